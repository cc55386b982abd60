#pragma once
// A record's text as the page reads and sends it, through the record's reader and writer.
#include <gtest/gtest.h>

#include "core/json.hpp"

namespace orquil::prueba {

// The record read from `texto` (by name, and again as an array in the text's member order) is
// written back as that very text.
template <class R>
void vuelve_igual(const char* texto, json (*a_json)(const R&)) {
  SCOPED_TRACE(texto);
  const json j = json::parse(texto);
  EXPECT_EQ(a_texto(a_json(j.get<R>())), texto);
  json posicional = json::array();
  for (const auto& [k, v] : j.items()) posicional.push_back(v);
  EXPECT_EQ(a_texto(a_json(posicional.get<R>())), texto);
}

}  // namespace orquil::prueba
