/*
 * Checks the search for a new version from its parts up to the whole command: strict base64url
 * decoding, version comparison, signature verification, and then buscar_version_nueva against a
 * local test service. The signature covers the encoded text as sent, so verification works on that
 * text and the payload is decoded from it. The command tests share a fixture that points the
 * service at a named case and runs the command. They also change the ORQUIL_ACTUALIZACION_*
 * environment variables, which belong to the whole process. Whatever goes wrong, the command still
 * succeeds and answers that there is nothing new.
 */
#include "core/actualizacion.hpp"
#include "apoyo_usuarios.hpp"
#include "core/codificacion.hpp"
#include "core/http_cliente.hpp"

namespace orquil::prueba {

TEST(Base64url, DecodificacionEstricta) {
  struct Caso {
    std::string texto;
    std::optional<std::string> bytes;  // nothing: decoding error
  };
  // Padding may be missing or partial, but not longer than the last group needs. Leftover bits
  // must be zero: QR holds the eight bits of A followed by 0001, so it is refused although it
  // would give the same byte as QQ. That leaves one spelling of the data characters for each
  // value.
  for (const Caso& c : std::vector<Caso>{
           {"", ""},
           {"QQ", "A"},
           {"QQ=", "A"},
           {"QQ==", "A"},
           {"QUI", "AB"},
           {"QUI=", "AB"},
           {"QUJD", "ABC"},
           {" QUJD\n", "ABC"},  // white space around is trimmed
           {"_-8", std::string("\xff\xef", 2)},
           {"QQ===", std::nullopt},   // more padding than canonical
           {"QUJD=", std::nullopt},   // padding where none belongs
           {"Q", std::nullopt},       // a single character in the last group
           {"QUJDR", std::nullopt},
           {"QR", std::nullopt},      // non-zero bits that carry no data
           {"QUJ", std::nullopt},
           {"QU+", std::nullopt},     // standard alphabet
           {"QU/", std::nullopt},
           {"Q Q", std::nullopt},     // inner white space
           {"Q=Q", std::nullopt},
           {"=QQ", std::nullopt},
           {"QQ==\xc3\xb1", std::nullopt}}) {
    auto r = decodificar_base64url(c.texto);
    EXPECT_EQ(r.ok(), c.bytes.has_value()) << "'" << c.texto << "'";
    // Both sides are checked before either is read, so a row whose outcome is wrong fails above
    // without reading a missing value.
    if (r.ok() && c.bytes) {
      EXPECT_EQ(*r, *c.bytes) << c.texto;
    }
  }
}

TEST(Version, PartesYComparacionCon0100) {
  struct Caso {
    const char* version;
    std::vector<uint64_t> partes;
    bool mas_nueva;
  };
  // Parts are compared one by one from the left, and when one list runs out first the shorter is
  // smaller, so 0.10 is older than 0.10.0. A piece that is not a number counts as 0: 0.11-beta
  // becomes 0, 11, 0, which is newer because 11 beats 10 before the last part matters.
  for (const Caso& c : std::vector<Caso>{
           {"v0.10.1", {0, 10, 1}, true},
           {"vv0.10.1", {0, 10, 1}, true},
           {"0.11", {0, 11}, true},
           {"1", {1}, true},
           {"0.11-beta", {0, 11, 0}, true},
           {"0.10.0", {0, 10, 0}, false},
           {"0.10", {0, 10}, false},  // a shorter prefix is smaller
           {"0.10.0.9", {0, 10, 0}, false},  // only three parts count
           {"0.9.99", {0, 9, 99}, false},
           {"V1.0.0", {0, 0, 0}, false},  // capital V reads as 0
           {"V1.11.0", {0, 11, 0}, true},
           {"+0.+11", {0, 11}, true},
           {"0 11", {0, 11}, true},
           {"0.99999999999999999999", {0, 0}, false},  // too large: 0
           {"", {0}, false},
       }) {
    EXPECT_EQ(partes_de_version(c.version), c.partes) << c.version;
    EXPECT_EQ(es_version_mas_nueva(c.version, "0.10.0"), c.mas_nueva) << c.version;
  }
  EXPECT_EQ(partes_de_version("0.10.0.9"), (std::vector<uint64_t>{0, 10, 0}));
}

// S + L, the same signature with its scalar not reduced: the equation still holds.
std::string sin_reducir(std::string firma) {
  // The bytes go from least to most significant, the order in which S is stored in the second half
  // of the signature.
  static const unsigned char L[32] = {0xed, 0xd3, 0xf5, 0x5c, 0x1a, 0x63, 0x12, 0x58, 0xd6, 0x9c, 0xf7,
                                      0xa2, 0xde, 0xf9, 0xde, 0x14, 0,    0,    0,    0,    0,    0,
                                      0,    0,    0,    0,    0,    0,    0,    0,    0,    0x10};
  unsigned acarreo = 0;
  for (int i = 0; i < 32; ++i) {
    // Plain char may be signed, so the byte is made unsigned before adding. With 0x20 in the first
    // place, 0x20 + 0xed is 0x10d: 0x0d is stored and 1 carried. A reduced S has a top byte of at
    // most 0x10, so the last sum is at most 0x21 and no carry is lost.
    unsigned v = static_cast<unsigned char>(firma[32 + i]) + L[i] + acarreo;
    firma[32 + i] = static_cast<char>(v & 0xff);
    acarreo = v >> 8;
  }
  return firma;
}

TEST(Firma, CasosLimite) {
  ParClaves k, otra;
  const std::string carga = R"({"version":"1.0","url":"https://x","notas":"ñ"})";
  const std::string datos = base64url(carga);
  const std::string firma = k.firmar(datos);
  const std::string clave = k.publica_texto();
  auto verifica = [&](std::string_view cl, std::string_view d, std::string_view f) {
    return verificar_firma(cl, d, f).has_value();
  };
  // Everything below differs from this accepted case in some detail; it is also asserted first
  // because the next line reads the result without checking it.
  ASSERT_TRUE(verifica(clave, datos, base64url(firma)));
  EXPECT_EQ(*verificar_firma(clave, datos, base64url(firma)), json::parse(carga));

  EXPECT_FALSE(verifica(otra.publica_texto(), datos, base64url(firma)));
  EXPECT_FALSE(verifica(clave, datos, base64url(otra.firmar(datos))));
  EXPECT_FALSE(verifica(clave, base64url(carga + " "), base64url(firma)));
  EXPECT_FALSE(verifica(clave, datos, base64url(k.firmar(carga))));  // over the payload, not the text
  // A verifier that checked the equation alone would accept this second form of the same
  // signature, so the range of S has to be checked as well.
  EXPECT_FALSE(verifica(clave, datos, base64url(sin_reducir(firma))));
  EXPECT_FALSE(verifica(clave, datos, base64url(firma.substr(0, 63))));
  EXPECT_FALSE(verifica(clave, datos, base64url(firma + "x")));
  EXPECT_FALSE(verifica(clave, datos, ""));
  EXPECT_FALSE(verifica("", datos, base64url(firma)));
  EXPECT_FALSE(verifica(clave.substr(0, 40), datos, base64url(firma)));
  // The 64 bytes of a signature take 86 characters, two in the last group, so two padding signs
  // are right and a third is refused.
  std::string firma_padded = base64url(firma) + "==";
  EXPECT_FALSE(verifica(clave, datos, firma_padded + "="));
  EXPECT_TRUE(verifica(clave, datos, base64url(firma) + "=="));

  // Trailing white space: the signature covers the text as sent, decoding trims it.
  const std::string con_espacio = datos + " \n";
  EXPECT_TRUE(verifica(clave, con_espacio, base64url(k.firmar(con_espacio))));
  EXPECT_FALSE(verifica(clave, con_espacio, base64url(firma)));

  // Signed but not a base64 JSON document.
  const std::string basura = base64url("no es json");
  // The signature here is right, so the refusal has to come from reading the payload. The same
  // holds for the two cases below.
  EXPECT_FALSE(verifica(clave, basura, base64url(k.firmar(basura))));
  EXPECT_FALSE(verifica(clave, "***", base64url(k.firmar("***"))));
  const std::string no_utf8 = base64url("\"\xff\"");
  EXPECT_FALSE(verifica(clave, no_utf8, base64url(k.firmar(no_utf8))));
}

class BuscarVersion : public ::testing::Test {
 protected:
  json buscar(const std::string& caso) {
    servicio.apuntar(caso);
    return p.ok("buscar_version_nueva");
  }
  // The comparison is with the whole object, so a version, address or note left over from a
  // refused answer fails the test even when hay is false.
  static json vacia() { return json{{"hay", false}, {"version", ""}, {"url", ""}, {"notas", ""}}; }
  // Members are built in this order and destroyed in reverse, so the service is there before the
  // context and outlives it.
  ServicioActualizaciones servicio;
  ContextoPrueba p;
};

TEST_F(BuscarVersion, VersionNuevaFirmada) {
  EXPECT_EQ(buscar("nueva"), (json{{"hay", true},
                                   {"version", "0.11.0"},
                                   {"url", "https://descargas.ejemplo/orquil-0.11.0.deb"},
                                   {"notas", "Arreglos"}}));
  EXPECT_EQ(buscar("redirige")["hay"], true);
  json largas = buscar("notas-largas");
  EXPECT_EQ(largas["hay"], true);
  EXPECT_EQ(largas["notas"], std::string(2000, 'n'));
}

TEST_F(BuscarVersion, DatosVerificadosQueNoSonNovedad) {
  // The signed data is still returned, but a download address without TLS is not offered as news.
  // Callers must therefore go by hay, not by whether version is filled.
  EXPECT_EQ(buscar("sin-tls"),
            (json{{"hay", false}, {"version", "0.11.0"}, {"url", "http://descargas.ejemplo/x.deb"}, {"notas", "n"}}));
  EXPECT_EQ(buscar("igual")["hay"], false);
  EXPECT_EQ(buscar("igual")["version"], "0.10.0");
}

TEST_F(BuscarVersion, CualquierFalloEsQueNoHayNada) {
  for (const char* caso : {"forjada", "firma-de-la-carga", "sin-firma", "no-json", "enorme", "error-500",
                           "no-modificado", "desconocido"}) {
    EXPECT_EQ(buscar(caso), vacia()) << caso;
  }
  // A key that is not the service's, or no key at all.
  servicio.apuntar("nueva");
  // The answer is properly signed, but the key configured now is another one, so it must be
  // dropped like a forged one.
  setenv("ORQUIL_ACTUALIZACION_CLAVE", servicio.otra.publica_texto().c_str(), 1);
  EXPECT_EQ(p.ok("buscar_version_nueva"), vacia());
  setenv("ORQUIL_ACTUALIZACION_CLAVE", "", 1);
  EXPECT_EQ(p.ok("buscar_version_nueva"), vacia());
}

TEST_F(BuscarVersion, SinServicioConfiguradoNoPregunta) {
  unsetenv("ORQUIL_ACTUALIZACION_URL");
  int antes = servicio.servidor.peticiones;
  // An address may remain even with the variable unset. The test then checks nothing, rather than
  // sending a request to that address.
  if (direccion_actualizaciones().empty()) {
    EXPECT_EQ(p.ok("buscar_version_nueva"), vacia());
    EXPECT_EQ(servicio.servidor.peticiones, antes);
  }
}

TEST_F(BuscarVersion, ServidorCaidoEsQueNoHayNada) {
  int puerto;
  {
    // The server lives only inside this block. Its port number outlives it, which leaves an
    // address where nothing should be listening.
    ServidorHttpPrueba cerrado([](httplib::Server&) {});
    puerto = cerrado.puerto;
  }
  setenv("ORQUIL_ACTUALIZACION_URL", ("http://127.0.0.1:" + std::to_string(puerto) + "/").c_str(), 1);
  // The key is the right one, so the connection is the only thing that can fail.
  setenv("ORQUIL_ACTUALIZACION_CLAVE", servicio.claves.publica_texto().c_str(), 1);
  EXPECT_EQ(p.ok("buscar_version_nueva"), vacia());
}

TEST(DireccionLocal, SoloHttpAEsteEquipoPorNumero) {
  struct Caso {
    const char* url;
    bool local;
  };
  // The host must be a loopback number written out. A name is refused even if it is localhost, and
  // so is a loopback number that is only the start of a longer name, the user part before an @, or
  // text in the query.
  for (const Caso& c : std::vector<Caso>{
           {"http://127.0.0.1:8080/a/", true},
           {"http://127.9.8.7/", true},
           {"http://[::1]:99/", true},
           {"https://127.0.0.1/", false},  // TLS needs no exception
           {"http://localhost/", false},
           {"http://127.0.0.1.ejemplo.com/", false},
           {"http://127.0.0.1@ejemplo.com/", false},
           {"http://ejemplo.com/?127.0.0.1", false},
           {"http://10.0.0.1/", false},
           {"ftp://127.0.0.1/", false},
           {"no es una url", false}}) {
    EXPECT_EQ(es_http_local(c.url), c.local) << c.url;
  }
}

}  // namespace orquil::prueba
