// The fixture that runs the real server for a test judges how that server ended: a server that dies
// while its test runs (a crash, an abort, a sanitizer's report and its exit code) fails that test,
// whether or not the test looks; a server the test stops itself, or that stops cleanly at the
// end, fails nothing.
#include <gtest/gtest-spi.h>
#include <gmock/gmock.h>

#include "apoyo.hpp"

namespace orquil::prueba {
namespace {

// The failures the fixture reports while `con_servidor` runs (the fixture destroyed at its end),
// caught instead of failing this test.
template <class F>
std::vector<std::string> fallos_del_servidor(F con_servidor) {
  testing::TestPartResultArray fallos;
  {
    testing::ScopedFakeTestPartResultReporter captura(
        testing::ScopedFakeTestPartResultReporter::INTERCEPT_ONLY_CURRENT_THREAD, &fallos);
    con_servidor();
  }
  std::vector<std::string> textos;
  for (int i = 0; i < fallos.size(); ++i) textos.push_back(fallos.GetTestPartResult(i).message());
  return textos;
}

// Until the process has ended, without reaping it: the fixture still finds how.
bool termino(pid_t pid) {
  return esperar(
      [&] {
        siginfo_t info{};
        return waitid(P_PID, id_t(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid;
      },
      30000);
}

// The server's environment with the sanitizers' own handling of a crash signal off (their options
// kept), so a signal sent from outside ends it as the signal would, with no report of a fault that
// is not there.
std::vector<std::pair<std::string, std::string>> senales_sin_sanitizador() {
  std::vector<std::pair<std::string, std::string>> entorno;
  for (const char* v : {"ASAN_OPTIONS", "TSAN_OPTIONS", "UBSAN_OPTIONS"}) {
    const char* antes = std::getenv(v);
    entorno.emplace_back(v, std::string(antes ? antes : "") + ":handle_segv=0:handle_sigbus=0:handle_abort=0");
  }
  return entorno;
}

TEST(ServidorDePrueba, UnServidorQueMuerePorUnaSenalHaceFallarSuPrueba) {
  for (int senal : {SIGSEGV, SIGABRT, SIGBUS, SIGKILL}) {
    SCOPED_TRACE(strsignal(senal));
    const auto fallos = fallos_del_servidor([&] {
      ServidorPrueba s(senales_sin_sanitizador());
      EXPECT_EQ(s.comando("obtener_clientes")["ok"], true);
      // Sent from outside, as a fault inside would end it: the test goes on as if nothing happened.
      kill(s.pid(), senal);
      ASSERT_TRUE(termino(s.pid()));
    });
    ASSERT_EQ(fallos.size(), 1u) << testing::PrintToString(fallos);
    EXPECT_THAT(fallos[0], testing::HasSubstr("terminó por la señal " + std::to_string(senal)));
    EXPECT_THAT(fallos[0], testing::HasSubstr("antes de que la prueba lo detuviera"));
  }
}

// A sanitizer that finds a fault ends the program with an exit code of its own (1 for the address
// sanitizer, 66 for the thread sanitizer). Here a shell in front of the server ends with that code,
// with the server's stop, when the test asks it to.
TEST(ServidorDePrueba, UnServidorQueTerminaConElCodigoDeUnSanitizadorHaceFallarSuPrueba) {
  for (int codigo : {1, 66}) {
    SCOPED_TRACE(codigo);
    const auto fallos = fallos_del_servidor([&] {
      ServidorPrueba s({}, {"sh", "-c", "trap 'kill $p; wait $p; exit " + std::to_string(codigo) +
                                            "' USR1; \"$@\" & p=$!; wait $p",
                            "sh"});
      EXPECT_EQ(s.comando("obtener_clientes")["ok"], true);
      kill(s.pid(), SIGUSR1);
      ASSERT_TRUE(termino(s.pid()));
    });
    ASSERT_EQ(fallos.size(), 1u) << testing::PrintToString(fallos);
    EXPECT_THAT(fallos[0], testing::HasSubstr("terminó con el código " + std::to_string(codigo)));
  }
}

// What ends as a stop ends, or as the test itself ended it, is no failure.
TEST(ServidorDePrueba, UnServidorQueSeDetieneBienOQueDetieneLaPruebaNoFalla) {
  EXPECT_THAT(fallos_del_servidor([] {
                ServidorPrueba s;
                EXPECT_EQ(s.comando("obtener_clientes")["ok"], true);
              }),
              testing::IsEmpty())
      << "detenido al final de la prueba";
  EXPECT_THAT(fallos_del_servidor([] {
                ServidorPrueba s;
                const auto fin = s.terminar(SIGKILL);
                ASSERT_TRUE(fin);
                EXPECT_TRUE(WIFSIGNALED(*fin));
              }),
              testing::IsEmpty())
      << "terminado por la prueba";
  EXPECT_THAT(fallos_del_servidor([] {
                ServidorPrueba s;
                s.senal(SIGTERM);
                ASSERT_TRUE(termino(s.pid()));
              }),
              testing::IsEmpty())
      << "detenido por la prueba";
}

// A server that fails to start says why: what it wrote on standard error comes with the exception.
TEST(ServidorDePrueba, UnServidorQueNoArrancaDiceLoQueEscribio) {
  try {
    ServidorPrueba malo({}, {"sh", "-c", "echo 'sin arrancar' >&2; exit 3", "sh"});
    ADD_FAILURE() << "arrancó";
  } catch (const std::runtime_error& e) {
    EXPECT_THAT(e.what(), testing::HasSubstr("sin arrancar"));
  }
}

}  // namespace
}  // namespace orquil::prueba
