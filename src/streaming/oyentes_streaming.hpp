#pragma once
// Listener counts read from the servers' public status pages, trying the methods that fit the
// account's kind, the one that worked last time first.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/json.hpp"
#include "core/resultado.hpp"
#include "streaming/config_streaming.hpp"

namespace orquil {

struct ConteoOyentes {
  uint64_t oyentes = 0;
  std::optional<uint64_t> pico;
  std::string metodo;
};
json a_json(const ConteoOyentes& c);

// A count as the servers write it: non-negative integers, negatives as 0, fractions cut, huge
// values saturated, and texts of digits (blanks around, optional "+"). Anything else: no value.
std::optional<uint64_t> leer_entero_json(const json& v);
std::string normalizar_montaje(std::string_view montaje);
std::vector<std::string> metodos_oyentes(std::string_view tipo, const std::optional<std::string>& recordado);

struct OpcionesOyentes {
  std::chrono::milliseconds espera{5000};
  // AzuraCast is asked on the schemes' own ports; tests point them elsewhere.
  std::optional<uint16_t> puerto_https, puerto_http;
};

Resultado<ConteoOyentes> obtener_oyentes(const ConfigStreaming& c, const std::optional<std::string>& metodo,
                                         const OpcionesOyentes& o = {});

// One call per server at a time: a call arriving while one with the same server runs shares its answer.
class VuelosOyentes {
 public:
  Resultado<ConteoOyentes> obtener(const ConfigStreaming& c, const std::optional<std::string>& metodo,
                                   const OpcionesOyentes& o = {});
  // Calls now waiting for another call's answer.
  int en_espera() const { return en_espera_.load(); }

 private:
  struct Vuelo;
  std::mutex m_;
  std::map<std::string, std::shared_ptr<Vuelo>> en_curso_;
  std::atomic<int> en_espera_{0};
};

}  // namespace orquil
