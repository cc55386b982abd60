#pragma once
// A program started by a test process that runs threads. Between fork and exec the child may make
// only calls that take no lock: a lock another thread held at the fork (the allocator's, under a
// sanitizer most of all) stays held in the child for good, and the child hangs before it ever
// runs the program. So everything the child needs, its arguments, its environment and the files
// it writes to, is made before the fork, and the child only moves descriptors and calls exec.
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

extern char** environ;

namespace orquil::prueba {

class Lanzamiento {
 public:
  // `args[0]` is found in PATH as execvp finds it; `entorno` is added to this process's own, each
  // variable replacing one of the same name (a later one of `entorno` too).
  explicit Lanzamiento(std::vector<std::string> args,
                       const std::vector<std::pair<std::string, std::string>>& entorno = {})
      : args_(std::move(args)) {
    if (args_.empty()) throw std::invalid_argument("sin programa");
    for (char** e = environ; e && *e; ++e) entorno_.push_back(*e);
    for (const auto& [k, v] : entorno) {
      std::erase_if(entorno_, [&](const std::string& x) { return x.compare(0, k.size() + 1, k + "=") == 0; });
      entorno_.push_back(k + "=" + v);
    }
    for (auto& a : args_) argv_.push_back(a.data());
    argv_.push_back(nullptr);
    for (auto& v : entorno_) envp_.push_back(v.data());
    envp_.push_back(nullptr);
  }

  // In the child: standard output and error to `salida` and `error` (-1 leaves them), then the
  // program; 127 when it cannot be run.
  [[noreturn]] void ejecutar(int salida = -1, int error = -1) const {
    if (salida >= 0) dup2(salida, 1);
    if (error >= 0) dup2(error, 2);
    execvpe(argv_[0], argv_.data(), envp_.data());
    _exit(127);
  }

 private:
  std::vector<std::string> args_, entorno_;
  std::vector<char*> argv_, envp_;
};

// A file opened before the fork for a child's output; -1 when it cannot be.
inline int abrir_para_hijo(const std::string& ruta, bool agregar = false) {
  return ::open(ruta.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | (agregar ? O_APPEND : O_TRUNC), 0644);
}

}  // namespace orquil::prueba
