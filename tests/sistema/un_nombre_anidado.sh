# The one-name check reads the types nested in classes and namespaces. In a copy of src/, each planted
# type that takes the name of a type of the program's namespace makes it fail and name the file: in a
# class (after an access label, as a template, defined out of line), in a named sub-namespace, in an
# anonymous one, as an enum, as an alias or behind an attribute macro; and two namespace-level classes of one name still fail.
# A type inside a function, a name in a comment or a string, and an alias at namespace level of a
# .cpp (its own file's) are no such repeat, and pass.
# Usage: un_nombre_anidado.sh [PROGRAM]   (the program is ignored)
set -eu
source "$(dirname "$0")/apoyo/copia_plantada.sh"
revisar() { bash "$aqui/un_nombre_por_tipo.sh" - "$tmp"; }
falla_con() {
  local salida
  if salida=$(revisar); then
    echo "la revisión de nombres no falló; esperaba: $1 $2"
    exit 1
  fi
  grep -F -- "$2" <<<"$salida" | grep -qF -- "$1" || { printf 'esperaba: %s %s\nsalió:\n%s\n' "$1" "$2" "$salida"; exit 1; }
}

copia
plantar audio/relevo.cpp 'namespace orquil {\nvoid plantada() {\n  struct Carril {\n    int x;\n  };\n  enum class Evento { a };\n}\n}  // namespace orquil'
plantar audio/relevo.cpp '// struct Motor { struct Carril {}; };\nconst char* kPlantada = "struct Carril {};";'
plantar core/usuarios.cpp 'namespace orquil {\nusing Plantado = int;\n}  // namespace orquil'
plantar core/sesion.cpp 'namespace orquil {\nstruct PlantadaOtra {\n  using Plantado = long;\n};\n}  // namespace orquil'
revisar >/dev/null || { echo "un tipo local, un comentario o un alias de un .cpp hizo fallar la revisión"; revisar; exit 1; }

while IFS='|' read -r archivo codigo esperado; do
  copia
  plantar "$archivo" "$codigo"
  falla_con "src/$archivo:" "$esperado"
done <<'CASOS'
audio/relevo.cpp|namespace orquil {\nclass Plantada {\n  struct Carril {\n    int x;\n  };\n};\n}  // namespace orquil|orquil::Plantada::Carril repite el nombre de orquil::Carril (src/
audio/relevo.cpp|namespace orquil {\nclass Plantada {\n public:\n  struct Evento {};\n};\n}  // namespace orquil|orquil::Plantada::Evento repite el nombre de orquil::Evento (src/scheduling/eventos.hpp:
core/usuarios.cpp|namespace orquil {\nstruct Plantada {\n  template <typename T>\n  struct Motor {};\n};\n}  // namespace orquil|orquil::Plantada::Motor repite el nombre de orquil::Motor
core/usuarios.cpp|namespace orquil {\nstruct Plantada {\n  struct Motor;\n};\nstruct Plantada::Motor {\n  int x;\n};\n}  // namespace orquil|orquil::Plantada::Motor repite el nombre de orquil::Motor
library/importacion.cpp|namespace orquil::cmd {\nstruct Motor {};\n}  // namespace orquil::cmd|orquil::cmd::Motor repite el nombre de orquil::Motor
library/importacion.cpp|namespace orquil {\nnamespace detalle_plantado {\nstruct Evento {};\n}\n}  // namespace orquil|orquil::detalle_plantado::Evento repite el nombre de orquil::Evento
traffic/cortes.cpp|namespace orquil {\nnamespace {\nenum class Bloqueo { a, b };\n}\n}  // namespace orquil|orquil::(anónimo)::Bloqueo repite el nombre de orquil::Bloqueo (src/core/bd.hpp:
shell/pagina.cpp|namespace orquil {\nstruct Plantada {\n  using Manejador = int;\n};\n}  // namespace orquil|orquil::Plantada::Manejador repite el nombre de orquil::Manejador (src/
log/listas.cpp|namespace orquil {\nstruct Motor {\n  int x;\n};\n}  // namespace orquil|orquil::Motor se define 2 veces
log/listas.cpp|namespace orquil {\nnamespace {\nclass ORQUIL_CAPACIDAD("mutex") Cerrojo {};\n}\n}  // namespace orquil|orquil::(anónimo)::Cerrojo repite el nombre de orquil::Cerrojo
CASOS

echo "La revisión de nombres lee los tipos anidados"
