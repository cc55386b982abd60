/*
 * Reads, limits and stores the rotation rules, kept as one JSON document under a single
 * configuration key. The same reader serves the stored document and the save command's argument,
 * starting from the defaults and replacing only the fields it finds. Saving limits the numbers
 * first, then writes the rules and the category separations in one transaction. Reading falls back
 * to the defaults when the document cannot be used.
 */
#include "scheduling/reglas_rotacion.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <limits>

#include "core/base.hpp"

namespace orquil {
namespace {

constexpr const char* kClave = "reglas_rotacion";
// The order is part of the format: a position here is the index that asignar takes, the place in
// the array form, and for the first six the place in campo_numerico. Move a name in all of them
// together.
constexpr const char* kCampos[] = {"separacion_cancion_min", "separacion_artista_min", "separacion_album_min",
                                   "max_cancion_por_dia",    "max_artista_por_hora",   "obligatorias_por_dia",
                                   "relajar_si_falta"};

// Valid for i from 0 to 5 only; the seventh field is a boolean and asignar handles it before
// calling here. The pointer refers into r.
int64_t* campo_numerico(ReglasRotacion& r, size_t i) {
  int64_t* campos[] = {&r.separacion_cancion_min, &r.separacion_artista_min, &r.separacion_album_min,
                       &r.max_cancion_por_dia,    &r.max_artista_por_hora,   &r.obligatorias_por_dia};
  return campos[i];
}

// Sets field i from v; answers the reason when v does not fit the field.
std::optional<std::string> asignar(ReglasRotacion& r, size_t i, const json& v) {
  if (i == 6) {
    if (!v.is_boolean()) return texto_tipo_invalido(v, "a boolean");
    r.relajar_si_falta = v.get<bool>();
    return std::nullopt;
  }
  // Must come before the signed check, because is_number_integer also accepts unsigned values and
  // reading 9223372036854775808 as int64_t would not keep its value.
  if (v.is_number_unsigned()) {
    uint64_t u = v.get<uint64_t>();
    if (u > static_cast<uint64_t>(std::numeric_limits<int64_t>::max()))
      return fmt::format("invalid value: integer `{}`, expected i64", u);
    *campo_numerico(r, i) = static_cast<int64_t>(u);
    return std::nullopt;
  }
  // A number with a fraction part, even 60.0, is refused rather than rounded.
  if (!v.is_number_integer()) return texto_tipo_invalido(v, "i64");
  *campo_numerico(r, i) = v.get<int64_t>();
  return std::nullopt;
}

}  // namespace

// Unknown keys are ignored and absent fields keep their defaults, but the first value of the wrong
// type fails the whole read.
Resultado<ReglasRotacion> leer_reglas_de_json(const json& j) {
  ReglasRotacion r;
  if (j.is_object()) {
    for (auto it = j.begin(); it != j.end(); ++it)
      for (size_t i = 0; i < 7; ++i)
        if (it.key() == kCampos[i])
          if (auto e = asignar(r, i, it.value())) return fallo(*e);
    return r;
  }
  if (j.is_array()) {
    // The array form is positional and may be short: [180, 60] sets the song and artist
    // separations and leaves the other five at their defaults.
    if (j.size() > 7) return fallo(fmt::format("invalid length {}, expected at most 7 values", j.size()));
    for (size_t i = 0; i < j.size(); ++i)
      if (auto e = asignar(r, i, j[i])) return fallo(*e);
    return r;
  }
  return fallo(texto_tipo_invalido(j, "struct ReglasRotacion"));
}

// Never reports an error: a failed read, a missing key, bad JSON or one unsuitable field each give
// the complete defaults, not a partial mix. Values come back as stored, since limits are applied
// on saving.
ReglasRotacion leer_reglas_rotacion(Bd& bd) {
  auto texto = capturar_bd([&] { return leer_config(bd, kClave); });
  if (!texto || !*texto) return {};
  // The strict parser refuses a repeated key and anything after the value, as a stored document
  // must be whole to be trusted.
  auto doc = parsear_json_estricto(**texto);
  if (!doc) return {};
  auto r = leer_reglas_de_json(*doc);
  return r ? *r : ReglasRotacion{};
}

// The keys must match kCampos exactly; a key spelled differently would be skipped on reading and
// its field would return to the default.
json reglas_a_json(const ReglasRotacion& r) {
  return json{{"separacion_cancion_min", r.separacion_cancion_min},
              {"separacion_artista_min", r.separacion_artista_min},
              {"separacion_album_min", r.separacion_album_min},
              {"max_cancion_por_dia", r.max_cancion_por_dia},
              {"max_artista_por_hora", r.max_artista_por_hora},
              {"obligatorias_por_dia", r.obligatorias_por_dia},
              {"relajar_si_falta", r.relajar_si_falta}};
}

std::string serializar_reglas_rotacion(const ReglasRotacion& r) { return a_texto(reglas_a_json(r)); }

// Out-of-range numbers move to the nearest limit instead of failing: a song separation of -5
// becomes 0 and 20000 becomes 10080, the minutes in a week.
ReglasRotacion limitar_reglas(ReglasRotacion r) {
  r.separacion_cancion_min = std::clamp<int64_t>(r.separacion_cancion_min, 0, 10080);
  r.separacion_artista_min = std::clamp<int64_t>(r.separacion_artista_min, 0, 1440);
  r.separacion_album_min = std::clamp<int64_t>(r.separacion_album_min, 0, 1440);
  r.max_cancion_por_dia = std::clamp<int64_t>(r.max_cancion_por_dia, 0, 100);
  r.max_artista_por_hora = std::clamp<int64_t>(r.max_artista_por_hora, 0, 60);
  r.obligatorias_por_dia = std::clamp<int64_t>(r.obligatorias_por_dia, 0, 50);
  return r;
}

Resultado<ReglasRotacion> guardar_reglas_en_base(Bd& bd, const ReglasRotacion& reglas,
                                                 const std::vector<std::pair<int64_t, std::optional<int64_t>>>& seps) {
  ReglasRotacion limitadas = limitar_reglas(reglas);
  // The commit comes last, once the rules and every separation are written, so the two are stored
  // together.
  auto hecho = capturar_bd([&] {
    Transaccion tx(bd);
    guardar_config(bd, kClave, serializar_reglas_rotacion(limitadas));
    auto s = bd.preparar("UPDATE categorias SET separacion_min = ?1 WHERE id = ?2");
    for (const auto& [id, minutos] : seps) {
      std::optional<int64_t> valor;
      // A pair without minutes leaves valor empty, which clears the category's own separation; 0
      // is a value and is stored as such. If an id repeats, the last pair wins.
      if (minutos) valor = std::clamp<int64_t>(*minutos, 0, 10080);
      // The one prepared statement serves every pair, and SQLite refuses new bindings on a
      // statement that has run until it is reset.
      s.reiniciar();
      s.bind(1, valor).bind(2, id);
      s.ejecutar();
    }
    tx.confirmar();
  });
  if (!hecho) return fallo(hecho.error());
  // Answers with the limited values, so the caller sees what was stored rather than what it sent.
  return limitadas;
}

void registrar_comandos_reglas(TablaComandos& t) {
  t.registrar("obtener_reglas_rotacion", TipoComando::Sincrono, {}, [](const Args&, Contexto& ctx) -> Resultado<json> {
    auto bd = abrir_base(ctx);
    if (!bd) return fallo(bd.error());
    return reglas_a_json(leer_reglas_rotacion(*bd));
  });
  t.registrar("guardar_reglas_rotacion", TipoComando::Sincrono,
              {arg::registro<ReglasRotacion>("reglas", leer_reglas_de_json), arg::pares("separaciones")},
              [](const Args& a, Contexto& ctx) -> Resultado<json> {
                auto bd = abrir_base(ctx);
                if (!bd) return fallo(bd.error());
                auto r = guardar_reglas_en_base(*bd, a.get<ReglasRotacion>("reglas"),
                                                a.get<std::vector<Par>>("separaciones"));
                if (!r) return fallo(r.error());
                return reglas_a_json(*r);
              });
}

}  // namespace orquil
