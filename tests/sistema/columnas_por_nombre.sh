# A row reader finds its columns by name in the select list it reads: a name the list lacks, or a
# name two columns share, must stop the build rather than read another column's value. This
# compiles a small reader of each kind and checks the compiler refuses it for that reason, and that
# the same reader of a listed name builds and reads the position the list gives it.
# Usage: columnas_por_nombre.sh [PROGRAM] [REPOSITORY]   (the program is ignored)
set -eu
cd "${2:-$(dirname "$0")/../..}"
raiz=$(pwd)
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
cxx=${CXX:-c++}

# $1: the list's entries; $2: the name read. Writes $tmp/lector.cpp.
lector() {
  cat >"$tmp/lector.cpp" <<CPP
#include "core/columnas.hpp"
namespace orquil {
inline constexpr auto kLista = std::to_array<Columna>({$1});
}
int main() { return orquil::columna<orquil::kLista, "$2">(); }
CPP
}

compilar() { "$cxx" -std=c++20 -I"$raiz/src" "$tmp/lector.cpp" -o "$tmp/lector" 2>"$tmp/errores"; }

fallos=0
lector '{"id", "c.id"}, {"duracion", "MAX(1.0, c.duracion)"}, {"uso", "c.uso"}' uso
if ! compilar; then
  echo "a reader of a listed column does not build:"; cat "$tmp/errores"; fallos=1
elif "$tmp/lector"; [ $? -ne 2 ]; then
  echo "a reader of the third column did not read position 2"; fallos=1
fi

# Each: the list, the name read, the compiler's reason expected.
while IFS='|' read -r lista nombre motivo; do
  lector "$lista" "$nombre"
  if compilar; then
    echo "built a reader of \"$nombre\" from {$lista}: it must not"; fallos=1
  elif ! grep -q "$motivo" "$tmp/errores"; then
    echo "a reader of \"$nombre\" from {$lista} failed, but not because $motivo:"; cat "$tmp/errores"; fallos=1
  fi
done <<'CASOS'
{"id", "c.id"}, {"duracion", "c.duracion"}|titulo|the column list has no column of that name
{"id", "c.id"}, {"duracion", "c.duracion"}, {"id", "k.id"}|duracion|two columns of the list share a name
CASOS
exit $fallos
