#pragma once
// Shared by the benchmarks: a fresh temporary folder (left for the caller to remove).
#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <string>

inline std::filesystem::path carpeta_temporal() {
  std::string p = (std::filesystem::temp_directory_path() / "orquil-bench-XXXXXX").string();
  if (!mkdtemp(p.data())) std::abort();
  return p;
}
