/*
 * Checks the HTTP client against servers on the loopback address: plain answers, redirects,
 * allowed schemes, limits of size and time, endless streams, and a certificate nobody vouches for.
 * The tests in the Http fixture talk to the routes set up below, and the TLS test brings its own
 * small listener. A test sends a request, looks at whether the result is ok, and then asks the
 * same client for the kind of its last failure, so the client has to be kept in a variable
 * wherever the reason matters.
 */
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <sys/socket.h>

#include "apoyo_usuarios.hpp"
#include "core/http_cliente.hpp"

namespace orquil::prueba {

using namespace std::chrono_literals;

namespace {

// One server for the whole table of client cases.
void rutas_de_prueba(httplib::Server& s) {
  s.Get("/eco", [](const httplib::Request& q, httplib::Response& r) {
    r.set_header("X-Eco", q.get_header_value("X-Prueba"));
    r.set_content("hola", "text/plain");
  });
  s.Post("/eco", [](const httplib::Request& q, httplib::Response& r) {
    // Joins the content type and the body, so one comparison shows that both arrived.
    r.set_content(q.get_header_value("Content-Type") + "|" + q.body, "text/plain");
  });
  s.Get("/falta", [](const httplib::Request&, httplib::Response& r) {
    r.status = 404;
    r.set_content("no", "text/plain");
  });
  s.Get("/redirige", [](const httplib::Request&, httplib::Response& r) { r.set_redirect("/eco"); });
  s.Get("/a-archivo", [](const httplib::Request&, httplib::Response& r) { r.set_redirect("file:///etc/hostname"); });
  s.Get("/bucle", [](const httplib::Request&, httplib::Response& r) { r.set_redirect("/bucle"); });
  s.Get("/grande", [](const httplib::Request&, httplib::Response& r) {
    // The server announces the length of this body in advance. The chunked route below sends the
    // same number of bytes without announcing it, so there the limit can only be kept by counting.
    r.set_content(std::string(5000, 'g'), "text/plain");
  });
  s.Get("/grande-a-trozos", [](const httplib::Request&, httplib::Response& r) {
    r.set_chunked_content_provider("text/plain", [](size_t, httplib::DataSink& sink) {
      std::string trozo(1000, 't');
      for (int i = 0; i < 5; ++i)
        if (!sink.write(trozo.data(), trozo.size())) return false;
      // Marks the normal end of a chunked body. The endless routes below return false instead,
      // which breaks the answer off.
      sink.done();
      return true;
    });
  });
  s.Get("/lenta", [](const httplib::Request&, httplib::Response& r) {
    // Longer than both the 300 ms the test allows and the 1200 ms it measures against, so a client
    // that waited for this answer would be noticed.
    std::this_thread::sleep_for(1500ms);
    r.set_content("tarde", "text/plain");
  });
  // Endless, like a radio stream, until the client goes away (bounded to 30 s all the same).
  s.Get("/flujo", [](const httplib::Request&, httplib::Response& r) {
    r.set_header("icy-name", "Radio Prueba");
    r.set_chunked_content_provider("audio/mpeg", [](size_t, httplib::DataSink& sink) {
      std::string trozo(512, 'm');
      for (int i = 0; i < 3000; ++i) {
        if (!sink.write(trozo.data(), trozo.size())) return false;
        std::this_thread::sleep_for(10ms);
      }
      return false;
    });
  });
  // One piece, then silence.
  s.Get("/callada", [](const httplib::Request&, httplib::Response& r) {
    r.set_chunked_content_provider("audio/mpeg", [](size_t, httplib::DataSink& sink) {
      sink.write("x", 1);
      // Silent for 5 seconds at most (100 times 50 ms), well beyond the 500 ms the test allows.
      // Asking whether the sink is writable lets the handler leave early once the client has gone.
      for (int i = 0; i < 100 && sink.is_writable(); ++i) std::this_thread::sleep_for(50ms);
      return false;
    });
  });
}

ClienteHttp cliente(OpcionesHttp o = {}) { return std::move(ClienteHttp::crear(o).valor()); }

PeticionHttp get(const std::string& url) {
  PeticionHttp p;
  p.url = url;
  return p;
}

}  // namespace

class Http : public ::testing::Test {
 protected:
  // GoogleTest builds the fixture anew for each test, so the request counter is not shared between
  // them.
  ServidorHttpPrueba servidor{rutas_de_prueba};
};

TEST_F(Http, PeticionesYRespuestas) {
  auto c = cliente();
  PeticionHttp p = get(servidor.url("/eco"));
  p.cabeceras = {{"X-Prueba", "sí"}};
  auto r = c.enviar(p);
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r->estado, 200);
  EXPECT_EQ(r->cuerpo, "hola");
  // The server sent "X-Eco"; looking it up in lower and then in upper case shows that header names
  // are matched without regard to case.
  ASSERT_NE(r->cabecera("x-eco"), nullptr);
  EXPECT_EQ(*r->cabecera("X-ECO"), "sí");

  PeticionHttp post = get(servidor.url("/eco"));
  post.metodo = "POST";
  post.cabeceras = {{"Content-Type", "application/json"}};
  post.cuerpo = R"({"a":1})";
  r = c.enviar(post);
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r->cuerpo, R"(application/json|{"a":1})");

  // Any status is an answer, not a failure.
  r = c.enviar(get(servidor.url("/falta")));
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->estado, 404);
  EXPECT_EQ(c.ultimo_fallo(), FalloHttp::Ninguno);
}

TEST_F(Http, Redirecciones) {
  auto r = cliente().enviar(get(servidor.url("/redirige")));
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->estado, 200);
  EXPECT_EQ(r->cuerpo, "hola");
  // The final address is the one reached after the redirect, not the one asked for.
  EXPECT_EQ(r->url_final, servidor.url("/eco"));

  OpcionesHttp sin;
  sin.seguir_redirecciones = false;
  r = cliente(sin).enviar(get(servidor.url("/redirige")));
  ASSERT_TRUE(r.ok());
  // With following turned off, the redirect itself is the answer and counts as a success.
  EXPECT_EQ(r->estado, 302);
  ASSERT_NE(r->cabecera("Location"), nullptr);

  // One redirect leaves HTTP for a local file and the other leads back to itself for ever. Both
  // must end as a protocol failure, not as an answer.
  for (const char* ruta : {"/a-archivo", "/bucle"}) {
    auto c = cliente();
    EXPECT_FALSE(c.enviar(get(servidor.url(ruta))).ok()) << ruta;
    EXPECT_EQ(c.ultimo_fallo(), FalloHttp::Protocolo) << ruta;
  }
}

TEST_F(Http, SoloHttpsNoSaleSinCifrar) {
  OpcionesHttp o;
  o.solo_https = true;
  auto c = cliente(o);
  // An error alone would not show that nothing was sent, so the server's request counter is
  // compared before and after.
  int antes = servidor.peticiones;
  auto r = c.enviar(get(servidor.url("/eco")));
  EXPECT_FALSE(r.ok());
  EXPECT_EQ(c.ultimo_fallo(), FalloHttp::Protocolo);
  EXPECT_EQ(servidor.peticiones, antes);
  for (const char* url : {"file:///etc/hostname", "ftp://127.0.0.1/", "gopher://127.0.0.1/"}) {
    // Default options here: these schemes are refused even when plain HTTP is allowed.
    auto otro = cliente();
    EXPECT_FALSE(otro.enviar(get(url)).ok()) << url;
    EXPECT_EQ(otro.ultimo_fallo(), FalloHttp::Protocolo) << url;
  }
}

TEST_F(Http, RespuestasDemasiadoGrandes) {
  OpcionesHttp o;
  o.max_bytes = 4096;
  for (const char* ruta : {"/grande", "/grande-a-trozos"}) {
    auto c = cliente(o);
    auto r = c.enviar(get(servidor.url(ruta)));
    EXPECT_FALSE(r.ok()) << ruta;
    EXPECT_EQ(c.ultimo_fallo(), FalloHttp::Grande) << ruta;
  }
  // The body is five pieces of 1000 bytes, so a limit of 5000 is met exactly and must still pass.
  o.max_bytes = 5000;
  EXPECT_TRUE(cliente(o).enviar(get(servidor.url("/grande-a-trozos"))).ok());
}

TEST_F(Http, TiemposAgotadosYConexionRechazada) {
  OpcionesHttp o;
  o.total = 300ms;
  auto c = cliente(o);
  auto inicio = std::chrono::steady_clock::now();
  EXPECT_FALSE(c.enviar(get(servidor.url("/lenta"))).ok());
  EXPECT_EQ(c.ultimo_fallo(), FalloHttp::TiempoAgotado);
  EXPECT_LT(std::chrono::steady_clock::now() - inicio, 1200ms);

  int puerto;
  {
    // This server exists only to obtain a port. It is gone at the end of the block, so the request
    // below finds nobody listening.
    ServidorHttpPrueba cerrado([](httplib::Server&) {});
    puerto = cerrado.puerto;
  }
  auto d = cliente();
  EXPECT_FALSE(d.enviar(get("http://127.0.0.1:" + std::to_string(puerto) + "/")).ok());
  EXPECT_EQ(d.ultimo_fallo(), FalloHttp::Conexion);
}

TEST_F(Http, FlujoSinFinQueElLlamadorDetiene) {
  OpcionesHttp o;
  // Zero lifts the size limit; it does not mean an empty body.
  o.max_bytes = 0;
  auto c = cliente(o);
  long estado = 0;
  std::string nombre;
  size_t bytes = 0;
  auto r = c.enviar_en_flujo(
      get(servidor.url("/flujo")),
      [&](const RespuestaHttp& cab) {
        estado = cab.estado;
        if (auto* n = cab.cabecera("icy-name")) nombre = *n;
        return true;
      },
      [&](std::string_view pieza) {
        bytes += pieza.size();
        // Returning false ends the transfer. With pieces of 512 bytes, that is once sixteen of
        // them have come in (16 x 512 = 8192).
        return bytes < 8192;
      });
  // A stop asked for by the caller is also reported as not ok, although headers and data were
  // delivered. Only the kind of failure tells it apart from a real one.
  EXPECT_FALSE(r.ok());
  EXPECT_EQ(c.ultimo_fallo(), FalloHttp::Detenido);
  EXPECT_EQ(estado, 200);
  EXPECT_EQ(nombre, "Radio Prueba");
  EXPECT_GE(bytes, 8192u);

  // Refused at the headers: no body byte is handed over.
  bytes = 0;
  r = c.enviar_en_flujo(get(servidor.url("/flujo")), [](const RespuestaHttp&) { return false; },
                        [&](std::string_view p) {
                          bytes += p.size();
                          return true;
                        });
  EXPECT_EQ(c.ultimo_fallo(), FalloHttp::Detenido);
  EXPECT_EQ(bytes, 0u);
}

TEST_F(Http, FlujoDetenidoDesdeOtroHiloYFlujoCallado) {
  OpcionesHttp o;
  o.max_bytes = 0;
  auto c = cliente(o);
  std::stop_source parar;
  std::atomic<size_t> bytes{0};
  std::atomic<std::chrono::steady_clock::time_point> parado{};
  // Stopped once the stream is flowing, as a relay that is switched off while on air.
  std::thread reloj([&] {
    // The result of the wait is not used: the stop is requested even if no byte came, so the
    // request below cannot hang. The byte check further down then fails the test.
    prueba::esperar([&] { return bytes.load() > 0; }, 15000);
    parado = std::chrono::steady_clock::now();
    parar.request_stop();
  });
  auto r = c.enviar_en_flujo(get(servidor.url("/flujo")), {}, [&](std::string_view p) {
    bytes += p.size();
    // The body callback never stops the stream, so only the token can.
    return true;
  }, parar.get_token());
  reloj.join();
  EXPECT_EQ(c.ultimo_fallo(), FalloHttp::Detenido);
  EXPECT_GT(bytes.load(), 0u);
  EXPECT_LT(std::chrono::steady_clock::now() - parado.load(), 2500ms);

  // This limit is about silence between bytes: the route sends one byte and then nothing. The
  // options are given when a client is created, hence a new one.
  o.lectura = 500ms;
  auto d = cliente(o);
  r = d.enviar_en_flujo(get(servidor.url("/callada")), {}, [](std::string_view) { return true; });
  EXPECT_FALSE(r.ok());
  EXPECT_EQ(d.ultimo_fallo(), FalloHttp::TiempoAgotado);
}

namespace {

// A TLS server on 127.0.0.1 with a certificate nobody vouches for: one handshake, then it closes.
class ServidorTlsAutofirmado {
 public:
  ServidorTlsAutofirmado() {
    clave_ = EVP_EC_gen("P-256");
    X509* cert = X509_new();
    ASN1_INTEGER_set(X509_get_serialNumber(cert), 1);
    X509_gmtime_adj(X509_getm_notBefore(cert), 0);
    X509_gmtime_adj(X509_getm_notAfter(cert), 3600);
    X509_set_pubkey(cert, clave_);
    X509_NAME* nombre = X509_get_subject_name(cert);
    X509_NAME_add_entry_by_txt(nombre, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("127.0.0.1"), -1, -1, 0);
    // Issuer and subject are the same and the certificate is signed with its own key, which makes
    // it self-signed. It is valid for an hour from now, so its dates give no reason to refuse it.
    X509_set_issuer_name(cert, nombre);
    X509_sign(cert, clave_, EVP_sha256());
    ctx_ = SSL_CTX_new(TLS_server_method());
    SSL_CTX_use_certificate(ctx_, cert);
    SSL_CTX_use_PrivateKey(ctx_, clave_);
    // The context holds its own reference to the certificate, so this one can be released. The key
    // is kept until the destructor.
    X509_free(cert);

    fd_ = escuchar_en_loopback(1, puerto);
    // The thread uses the socket and the TLS context, so it starts last, when both are ready.
    hilo_ = std::thread([this] {
      int c = accept(fd_, nullptr, nullptr);
      if (c < 0) return;
      timeval tv{5, 0};
      // A client that connects and then says nothing would otherwise hold the thread in the
      // handshake, and the destructor with it.
      setsockopt(c, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
      SSL* ssl = SSL_new(ctx_);
      SSL_set_fd(ssl, c);
      saludo_completo = SSL_accept(ssl) == 1;
      SSL_free(ssl);
      close(c);
    });
  }
  ~ServidorTlsAutofirmado() {
    // Wakes the thread if it is still waiting in accept. The join must come before the socket is
    // closed and the context is freed, because the thread uses both until it ends.
    shutdown(fd_, SHUT_RDWR);
    hilo_.join();
    close(fd_);
    SSL_CTX_free(ctx_);
    EVP_PKEY_free(clave_);
  }
  int puerto = 0;
  std::atomic<bool> saludo_completo{false};

 private:
  EVP_PKEY* clave_ = nullptr;
  SSL_CTX* ctx_ = nullptr;
  int fd_ = -1;
  std::thread hilo_;
};

}  // namespace

TEST(HttpTls, UnCertificadoSinAvalSeRechaza) {
  ServidorTlsAutofirmado s;
  OpcionesHttp o;
  o.solo_https = true;
  o.total = 10s;
  auto c = cliente(o);
  auto r = c.enviar(get("https://127.0.0.1:" + std::to_string(s.puerto) + "/"));
  EXPECT_FALSE(r.ok());
  // The port does answer, so the failure must be of the TLS kind and not a refused connection.
  EXPECT_EQ(c.ultimo_fallo(), FalloHttp::Tls) << r.error();
}

}  // namespace orquil::prueba
