#pragma once
// A test certificate authority and a leaf certificate for the IP address 127.0.0.1 signed by it,
// as PEM files in a temporary folder: HTTPS fakes on loopback that the one HTTP client can verify
// when, and only when, a test hands it the CA file.
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cstdio>
#include <string>

#include "apoyo.hpp"

namespace orquil::prueba {

class AutoridadPrueba {
 public:
  AutoridadPrueba() {
    clave_ca_ = EVP_EC_gen("P-256");
    ca_ = nuevo_certificado(clave_ca_, "Autoridad de prueba ORQUIL", nullptr, nullptr, true);
    clave_hoja_ = EVP_EC_gen("P-256");
    X509* hoja = nuevo_certificado(clave_hoja_, "127.0.0.1", ca_, clave_ca_, false);
    escribir_cert(archivo_ca(), ca_);
    escribir_cert(archivo_certificado(), hoja);
    FILE* f = std::fopen(archivo_clave().c_str(), "w");
    PEM_write_PrivateKey(f, clave_hoja_, nullptr, nullptr, 0, nullptr, nullptr);
    std::fclose(f);
    X509_free(hoja);
  }
  ~AutoridadPrueba() {
    X509_free(ca_);
    EVP_PKEY_free(clave_ca_);
    EVP_PKEY_free(clave_hoja_);
  }
  std::string archivo_ca() const { return (carpeta_ / "ca.pem").string(); }
  std::string archivo_certificado() const { return (carpeta_ / "hoja.pem").string(); }
  std::string archivo_clave() const { return (carpeta_ / "hoja.key").string(); }

 private:
  static void extension(X509* c, X509* emisor, int nid, const char* valor) {
    X509V3_CTX v;
    X509V3_set_ctx(&v, emisor ? emisor : c, c, nullptr, nullptr, 0);
    X509_EXTENSION* e = X509V3_EXT_conf_nid(nullptr, &v, nid, valor);
    X509_add_ext(c, e, -1);
    X509_EXTENSION_free(e);
  }
  static X509* nuevo_certificado(EVP_PKEY* clave, const char* cn, X509* emisor, EVP_PKEY* clave_emisor, bool es_ca) {
    static long serie = 1;
    X509* c = X509_new();
    X509_set_version(c, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(c), ++serie);
    X509_gmtime_adj(X509_getm_notBefore(c), -60);
    X509_gmtime_adj(X509_getm_notAfter(c), 3600);
    X509_set_pubkey(c, clave);
    X509_NAME* n = X509_get_subject_name(c);
    X509_NAME_add_entry_by_txt(n, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(cn), -1, -1, 0);
    X509_set_issuer_name(c, emisor ? X509_get_subject_name(emisor) : n);
    if (es_ca) {
      extension(c, emisor, NID_basic_constraints, "critical,CA:TRUE");
      extension(c, emisor, NID_key_usage, "critical,keyCertSign,cRLSign");
    } else {
      extension(c, emisor, NID_basic_constraints, "CA:FALSE");
      extension(c, emisor, NID_subject_alt_name, "IP:127.0.0.1");
      extension(c, emisor, NID_ext_key_usage, "serverAuth");
    }
    X509_sign(c, clave_emisor ? clave_emisor : clave, EVP_sha256());
    return c;
  }
  static void escribir_cert(const std::string& ruta, X509* c) {
    FILE* f = std::fopen(ruta.c_str(), "w");
    PEM_write_X509(f, c);
    std::fclose(f);
  }

  CarpetaTemporal carpeta_;
  EVP_PKEY* clave_ca_ = nullptr;
  EVP_PKEY* clave_hoja_ = nullptr;
  X509* ca_ = nullptr;
};

// An HTTPS server on 127.0.0.1 with a leaf of `ca`, routes filled by the test.
class ServidorHttpsPrueba {
 public:
  explicit ServidorHttpsPrueba(const AutoridadPrueba& ca)
      : s_(ca.archivo_certificado().c_str(), ca.archivo_clave().c_str()) {
    puerto = s_.bind_to_any_port("127.0.0.1");
    hilo_ = std::thread([this] { s_.listen_after_bind(); });
  }
  ~ServidorHttpsPrueba() {
    s_.stop();
    hilo_.join();
  }
  httplib::SSLServer& s() { return s_; }
  std::string base() const { return "https://127.0.0.1:" + std::to_string(puerto); }
  int puerto = 0;

 private:
  httplib::SSLServer s_;
  std::thread hilo_;
};

}  // namespace orquil::prueba
