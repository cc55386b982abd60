# The program's folders are layers: a file includes only from its own folder, from a folder of its
# own layer, or from the layers below; and no two folders include each other, even through others.
# Reads every quoted #include of src/ and names each file that breaks the order.
# The same holds for the database: each table has one owning folder, which alone writes its schema
# steps (CREATE TABLE, ALTER TABLE, its indexes and triggers), and a folder's SQL names only tables
# of its own layer or of the layers below. The SQL is read in the string literals (adjacent ones
# joined, as the compiler joins them), as the table name after FROM, JOIN, INTO, UPDATE, TABLE or ON
# (upper case, as this code writes its SQL), and in the literal the record helpers take as the table
# (sql_insertar, sql_actualizar, guardar_fila). So that nothing escapes it, a table name may arrive
# as a value (a format field, an appended string, a variable) only inside those helpers.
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

# Every table and the folder that owns it.
TABLAS='
core: configuracion usuarios registro_usuarios cambios_datos canciones_cambiadas
library: canciones categorias
scheduling: historial_reproduccion clocks clock_elementos rejilla_semana rejilla_fechas programas eventos
streaming: streaming_eventos
log: pauta pauta_lista_items plantilla_pauta plantilla_lista_items listas_reproduccion listas_reproduccion_items listas_programadas logs_finales
traffic: clientes campanas campana_audios plantillas_corte
ai: ia_uso voz_uso ia_registro
'

{
  printf '%s\n' "$CAPAS" | sed 's/^/capa /'
  printf '%s\n' "$TABLAS" | awk -F': *' 'NF == 2 { n = split($2, t, " "); for (i = 1; i <= n; i++) print "dueno", t[i], $1 }'
  find . -mindepth 1 -maxdepth 1 -type d | sed 's|^\./|carpeta |'
  find . -type f | sed 's|^\./|archivo |'
  # "incluye FILE PATH" for every quoted include.
  find . -type f \( -name '*.cpp' -o -name '*.hpp' -o -name '*.h' -o -name '*.cc' \) -print0 |
    xargs -0 grep -HE '^[[:space:]]*#[[:space:]]*include[[:space:]]*"' |
    sed -E 's|^\./([^:]+):[[:space:]]*#[[:space:]]*include[[:space:]]*"([^"]+)".*|incluye \1 \2|' |
    sort
  # "nombra FILE TABLE" for every table name a file's SQL holds, "esquema FILE TABLE" for each table
  # a schema statement works on, and "crea FILE TABLE" for each it creates.
  find . -type f \( -name '*.cpp' -o -name '*.hpp' -o -name '*.h' -o -name '*.cc' \) -print0 | xargs -0 perl -e '
    my $ayudantes = "core/campos_registro.hpp";
    for my $f (@ARGV) {
      open(my $h, "<", $f) or die "$f: $!"; local $/; my $t = <$h>; close $h;
      my ($sql, $pegado) = ("", 0);
      # The code without comments, each literal that is a bare name kept as it is and any other as "".
      my $codigo = "";
      # Comments, raw and plain string literals, character literals, blanks (line breaks of a macro
      # too), anything else.
      while ($t =~ m{\G(?:(//[^\n]*)|(/\*.*?\*/)|R"([^(\s]*)\((.*?)\)\3"|"((?:[^"\\\n]|\\.)*)"|\x27(?:[^\x27\\\n]|\\.)*\x27|((?:\s|\\\n)+)|([^\s"\x27/R]+|.))}gs) {
        next if defined $1 || defined $2;
        if (defined $6) { $codigo .= " "; next }
        my $lit = defined $4 ? $4 : $5;
        if (defined $lit) {
          $sql .= ($pegado ? "" : "\n;\n") . $lit; $pegado = 1;
          $codigo .= $lit =~ /^[a-z_][a-z0-9_]*$/ ? "\"$lit\"" : "\"\"";
        } else { $pegado = 0; $codigo .= $& }
      }
      (my $archivo = $f) =~ s{^\./}{};
      my %visto;
      my $nombre = qr/([a-z_][a-z0-9_]*)\b/;
      while ($sql =~ /\b(?:FROM|JOIN|INTO|UPDATE|TABLE(?:\s+IF\s+(?:NOT\s+)?EXISTS)?|ON)\s+$nombre/g) {
        print "nombra $archivo $1\n" unless $visto{"n $1"}++;
      }
      # The record helpers take the table as a literal of its own: the first argument of
      # sql_insertar and sql_actualizar, the second of guardar_fila.
      my $arg = qr/(?:[^(),"]|"[^"]*"|(\((?:[^()"]|"[^"]*"|(?-1))*\)))*/;
      while ($codigo =~ /\b(?:sql_insertar|sql_actualizar)\s*\(\s*"(?<t>[a-z_][a-z0-9_]*)"|\bguardar_fila\s*\($arg,\s*"(?<t>[a-z_][a-z0-9_]*)"/g) {
        my $tabla = $+{t};
        print "nombra $archivo $tabla\n" unless $visto{"n $tabla"}++;
      }
      # Everywhere but in the helpers themselves, a table name that arrives as a value (a format
      # field, a string appended, a variable handed to a helper) is one this check cannot read.
      if ($archivo ne $ayudantes) {
        for my $grupo (split /\n;\n/, $sql) {
          print "oculta $archivo\n" if $grupo =~ /\b(?:FROM|JOIN|INTO|UPDATE|TABLE)\s*(?:\{|$)/ && !$visto{"o"}++;
        }
        print "oculta $archivo\n" if $codigo =~ /\b(?:sql_insertar|sql_actualizar)\s*\(\s*[^"\s]|\bguardar_fila\s*\($arg,\s*[^"\s]/ && !$visto{"o"}++;
      }
      while ($sql =~ /\bCREATE\s+TABLE\s+(?:IF\s+NOT\s+EXISTS\s+)?$nombre/g) {
        print "crea $archivo $1\n" unless $visto{"c $1"}++;
      }
      while ($sql =~ /\b(?:CREATE\s+TABLE\s+(?:IF\s+NOT\s+EXISTS\s+)?|ALTER\s+TABLE\s+|CREATE\s+(?:UNIQUE\s+)?INDEX\s[^;]*?\bON\s+|CREATE\s+TRIGGER\s[^;]*?\bON\s+)$nombre/g) {
        print "esquema $archivo $1\n" unless $visto{"e $1"}++;
      }
    }' | sort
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
$1 == "dueno" { dueno[$2] = $3; next }
$1 == "nombra" || $1 == "esquema" || $1 == "crea" { m++; M_que[m] = $1; M_archivo[m] = $2; M_tabla[m] = $3; next }
$1 == "archivo" { existe[$2] = 1; next }
$1 == "oculta" { falla("src/" $2 " pasa el nombre de una tabla como valor, que esta revisión no lee: escríbelo como literal en la consulta o como argumento de sql_insertar, sql_actualizar o guardar_fila"); next }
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
  for (t in dueno) if (!(dueno[t] in rangos)) falla("tabla " t ": su dueño, " dueno[t] ", no es una carpeta de CAPAS")
  for (i = 1; i <= m; i++) {
    archivo = M_archivo[i]; tabla = M_tabla[i]; desde = carpeta(archivo)
    if (M_que[i] == "crea") {
      creada[tabla] = 1
      if (!(tabla in dueno))
        falla("src/" archivo " crea la tabla " tabla ", que no tiene dueño (añádela a TABLAS en tests/sistema/capas.sh)")
      continue
    }
    if (!(tabla in dueno)) continue
    if (M_que[i] == "esquema") {
      if (desde != dueno[tabla])
        falla("src/" archivo " cambia el esquema de la tabla " tabla ", que es de " dueno[tabla] ": sus pasos van en src/" dueno[tabla] "/")
      continue
    }
    nombres++
    if (rango(dueno[tabla]) > rango(desde))
      falla("src/" archivo " nombra la tabla " tabla ": su dueño, " dueno[tabla] ", está en una capa por encima de " (desde == "." ? "src/" : desde))
  }
  for (t in dueno) if (!(t in creada)) falla("tabla " t " en TABLAS: ningún archivo de src/ la crea")
  if (fallos) { print fallos " fallos en el orden de capas de src/"; exit 1 }
  print "Capas de src/ en orden: " n " includes entre carpetas y " nombres " nombres de tablas revisados"
}'
