# The program's folders are layers: a file includes only from its own folder, from a folder of its
# own layer, or from the layers below; and no two folders include each other, even through others.
# Reads every quoted #include of src/ and names each file that breaks the order.
# Usage: capas.sh [PROGRAM] [SOURCE_FOLDER]   (the program is ignored; the folder defaults to src/)
set -eu
cd "${2:-$(dirname "$0")/../../src}"

# Lowest first; folders sharing a line form one layer. Files directly under src/ (main.cpp) are on
# top of all.
CAPAS='
core
audio
library
scheduling streaming
log
traffic
generacion
ai
shell
'

{
  printf '%s\n' "$CAPAS" | sed 's/^/capa /'
  find . -mindepth 1 -maxdepth 1 -type d | sed 's|^\./|carpeta |'
  find . -type f | sed 's|^\./|archivo |'
  # "incluye FILE PATH" for every quoted include.
  find . -type f \( -name '*.cpp' -o -name '*.hpp' -o -name '*.h' -o -name '*.cc' \) -print0 |
    xargs -0 grep -HE '^[[:space:]]*#[[:space:]]*include[[:space:]]*"' |
    sed -E 's|^\./([^:]+):[[:space:]]*#[[:space:]]*include[[:space:]]*"([^"]+)".*|incluye \1 \2|' |
    sort
} | awk '
function carpeta(ruta) { return index(ruta, "/") ? substr(ruta, 1, index(ruta, "/") - 1) : "." }
function rango(c) { return (c in rangos) ? rangos[c] : n_capas }
# "a/b/../c" -> "a/c"; "" when it leaves src/.
function normal(ruta,   n, p, i, pila, k, out) {
  n = split(ruta, p, "/"); k = 0
  for (i = 1; i <= n; i++) {
    if (p[i] == "" || p[i] == ".") continue
    if (p[i] == "..") { if (k == 0) return ""; k--; continue }
    pila[++k] = p[i]
  }
  out = pila[1]; for (i = 2; i <= k; i++) out = out "/" pila[i]
  return out
}
function falla(texto) { print texto; fallos++ }
$1 == "capa" { if (NF > 1) { for (i = 2; i <= NF; i++) rangos[$i] = n_capas; n_capas++ }; next }
$1 == "carpeta" { carpetas[$2] = 1; next }
$1 == "archivo" { existe[$2] = 1; next }
$1 == "incluye" {
  archivo = $2; inc = $3; dir = archivo; sub(/\/?[^\/]*$/, "", dir)
  # Like the compiler: the folder of the including file first, then src/.
  destino = normal((dir == "" ? "" : dir "/") inc)
  if (!(destino in existe)) destino = normal(inc)
  if (!(destino in existe)) next
  desde = carpeta(archivo); hacia = carpeta(destino)
  if (desde == hacia) next
  n++; A_desde[n] = desde; A_hacia[n] = hacia; A_archivo[n] = archivo; A_inc[n] = inc
  nodos[desde] = 1; nodos[hacia] = 1; alcanza[desde, hacia] = 1
  if (!((desde, hacia) in ejemplo)) ejemplo[desde, hacia] = "src/" archivo
  if (rango(desde) == rango(hacia)) lateral[desde, hacia] = 1
}
END {
  for (c in carpetas)
    if (!(c in rangos)) falla("src/" c "/: carpeta fuera del orden de capas (añádela a CAPAS en tests/sistema/capas.sh)")
  # Which folder reaches which through includes: over every include, and over the includes within
  # one layer only (a cycle made of those breaks no order, so only the cycle itself tells it).
  for (k in nodos) for (i in nodos) for (j in nodos) {
    if ((i, k) in alcanza && (k, j) in alcanza) alcanza[i, j] = 1
    if ((i, k) in lateral && (k, j) in lateral) lateral[i, j] = 1
  }
  for (i = 1; i <= n; i++) {
    desde = A_desde[i]; hacia = A_hacia[i]; nombre = (desde == "." ? "src/" : desde)
    texto = "src/" A_archivo[i] " incluye \"" A_inc[i] "\": "
    if (rango(hacia) > rango(desde)) {
      texto = texto hacia " está en una capa por encima de " nombre
      if ((hacia, desde) in alcanza)
        texto = texto ", y " hacia " vuelve a incluir " nombre (((hacia, desde) in ejemplo) ? " (" ejemplo[hacia, desde] ")" : "")
      falla(texto)
    } else if (rango(hacia) == rango(desde) && (hacia, desde) in lateral)
      falla(texto "ciclo entre carpetas de una misma capa (" hacia " vuelve a incluir " nombre ")")
  }
  if (fallos) { print fallos " fallos en el orden de capas de src/"; exit 1 }
  print "Capas de src/ en orden: " n " includes entre carpetas revisados"
}'
