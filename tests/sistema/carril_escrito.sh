# The registration check refuses a lane a registration does not spell. In a copy of src/, each planted
# registration whose lane comes through a name of the file (a constant, over several lines, in a
# text answer, or a helper's parameter) makes it fail and name the file and the command; one that
# spells TipoComando::… passes.
# Usage: carril_escrito.sh [PROGRAM]   (the program is ignored)
set -eu
source "$(dirname "$0")/apoyo/copia_plantada.sh"
revisar() { bash "$aqui/argumentos_declarados.sh" - "$tmp"; }

copia
plantar audio/comandos_motor.cpp 'namespace orquil {\nvoid plantada(TablaComandos& t) {\n  t.registrar("plantado", TipoComando::Dispositivo, {arg::numero("nivel")},\n              [](const Args& a, Contexto&) -> Resultado<json> { return json(a.numero("nivel")); });\n}\n}  // namespace orquil'
revisar >/dev/null || { echo "un carril escrito TipoComando::… hizo fallar la revisión"; revisar; exit 1; }

while IFS='|' read -r archivo codigo; do
  copia
  plantar "$archivo" "$codigo"
  if salida=$(revisar); then
    echo "la revisión de registros no falló con un carril dado por un nombre en $archivo"
    exit 1
  fi
  grep -F -- "\"plantado\" da su carril como" <<<"$salida" | grep -qF -- "src/$archivo:" ||
    { printf 'esperaba que nombrara src/%s y "plantado"; salió:\n%s\n' "$archivo" "$salida"; exit 1; }
done <<'CASOS'
audio/comandos_motor.cpp|namespace orquil {\nvoid plantada(TablaComandos& t) {\n  constexpr auto D = TipoComando::Dispositivo;\n  t.registrar("plantado", D, {arg::numero("nivel")},\n              [](const Args& a, Contexto&) -> Resultado<json> { return json(a.numero("nivel")); });\n}\n}  // namespace orquil
streaming/comandos_servidores_streaming.cpp|namespace orquil {\nvoid plantada(TablaComandos& t) {\n  const auto lento = TipoComando::AsincronoBloqueante;\n  t.registrar(\n      "plantado",\n      lento, {},\n      [](const Args&, Contexto&) -> Resultado<json> { return json(); });\n}\n}  // namespace orquil
core/usuarios.cpp|namespace orquil {\nvoid plantada(TablaComandos& t) {\n  auto carril = TipoComando::Sincrono;\n  t.registrar_texto("plantado", carril, {}, [](const Args&, Contexto&) -> Resultado<Respuesta> { return fallo("x"); });\n}\n}  // namespace orquil
library/importacion.cpp|namespace orquil {\nvoid plantada(TablaComandos& t, TipoComando tipo) {\n  t.registrar("plantado", tipo, Cambia{{"biblioteca"}}, {}, [](const Args&, Contexto&) -> Resultado<json> { return json(); });\n}\n}  // namespace orquil
CASOS

echo "La revisión de registros pide el carril escrito"
