#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>

#include "velloom/test/tls_server.h"

namespace velloom::test {
namespace {

// These deleters let unique_ptr free OpenSSL keys and certificates on every early return in
// create().
struct KeyFree {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
struct CertFree {
  void operator()(X509* c) const { X509_free(c); }
};
using Key = std::unique_ptr<EVP_PKEY, KeyFree>;
using Cert = std::unique_ptr<X509, CertFree>;

// Both issuer and subject are set in the context so that values such as "hash" and "keyid:always"
// can be computed from the certificates' keys. The certificate keeps its own copy of the
// extension, so the local one is freed here.
bool add_ext(X509* cert, X509* issuer, int nid, const std::string& value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value.c_str());
  if (ext == nullptr) return false;
  bool ok = X509_add_ext(cert, ext, -1) == 1;
  X509_EXTENSION_free(ext);
  return ok;
}

// Version value 2 means X.509 v3 (the field is zero-based). Validity runs from 86400 s (one day)
// back to 30 days ahead. With a null issuer the certificate is self-signed: its issuer name is its
// own subject, the extensions are computed against itself, and CA constraints are added.
Cert make_cert(EVP_PKEY* key, const std::string& cn, X509* issuer, EVP_PKEY* issuer_key, long serial) {
  Cert cert(X509_new());
  if (!cert) return nullptr;
  X509_set_version(cert.get(), 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), serial);
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), -24L * 3600);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), 30L * 24 * 3600);
  X509_set_pubkey(cert.get(), key);
  X509_NAME* name = X509_get_subject_name(cert.get());
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(cn.c_str()), -1,
                             -1, 0);
  X509_set_issuer_name(cert.get(), issuer ? X509_get_subject_name(issuer) : name);
  X509* iss = issuer ? issuer : cert.get();
  if (!add_ext(cert.get(), iss, NID_subject_key_identifier, "hash")) return nullptr;
  if (!issuer) {
    if (!add_ext(cert.get(), iss, NID_basic_constraints, "critical,CA:TRUE")) return nullptr;
    if (!add_ext(cert.get(), iss, NID_key_usage, "critical,keyCertSign,cRLSign")) return nullptr;
  }
  // keyid:always reads the issuer's subject key identifier. For the self-signed CA the issuer is
  // this certificate, so the subject key identifier must be added before this line.
  if (!add_ext(cert.get(), iss, NID_authority_key_identifier, "keyid:always")) return nullptr;
  (void)issuer_key;
  return cert;
}

// PEM_write_* functions return 1 on success. The fclose result is checked too, so an error when
// flushing at close still counts as failure.
bool write_pem(const std::string& path, const std::function<int(FILE*)>& writer) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) return false;
  bool ok = writer(f) == 1;
  return std::fclose(f) == 0 && ok;
}

}  // namespace

std::unique_ptr<TestCa> TestCa::create(const std::vector<std::string>& dns_names, std::string* why) {
  auto fail = [&](const char* what) -> std::unique_ptr<TestCa> {
    if (why) *why = what;
    return nullptr;
  };
  std::random_device rd;
  std::error_code ec;
  std::filesystem::path dir;
  // Up to 16 names made from two random numbers are tried. create_directory returns false when the
  // name already exists, so a collision simply moves on to the next attempt.
  for (int attempt = 0; attempt < 16; ++attempt) {
    dir = std::filesystem::temp_directory_path() /
          ("velloom-ca-" + std::to_string(rd()) + std::to_string(rd()));
    if (std::filesystem::create_directory(dir, ec)) break;
    dir.clear();
  }
  if (dir.empty()) return fail("cannot create a temporary folder");
  // The object is created before any key work. On any later failure, returning through fail()
  // destroys it, and its destructor deletes the folder.
  std::unique_ptr<TestCa> ca(new TestCa());
  ca->dir_ = dir.string();
  ca->ca_file_ = (dir / "ca.pem").string();
  ca->cert_file_ = (dir / "server.pem").string();
  ca->key_file_ = (dir / "server.key").string();

  Key ca_key(EVP_EC_gen("P-256"));
  Key server_key(EVP_EC_gen("P-256"));
  if (!ca_key || !server_key) return fail("key generation failed");

  Cert ca_cert = make_cert(ca_key.get(), "Velloom Test CA", nullptr, nullptr, 1);
  if (!ca_cert || X509_sign(ca_cert.get(), ca_key.get(), EVP_sha256()) == 0)
    return fail("CA certificate failed");

  // Serial 2 keeps it distinct from the CA's serial 1. Passing the CA as issuer skips the CA-only
  // extensions.
  Cert server = make_cert(server_key.get(), "localhost", ca_cert.get(), ca_key.get(), 2);
  if (!server) return fail("server certificate failed");
  std::string san = "DNS:localhost,IP:127.0.0.1";
  for (const auto& n : dns_names) san += ",DNS:" + n;
  // The extensions must be added before X509_sign, because the signature covers them.
  if (!add_ext(server.get(), ca_cert.get(), NID_subject_alt_name, san) ||
      !add_ext(server.get(), ca_cert.get(), NID_basic_constraints, "critical,CA:FALSE") ||
      !add_ext(server.get(), ca_cert.get(), NID_key_usage, "critical,digitalSignature") ||
      !add_ext(server.get(), ca_cert.get(), NID_ext_key_usage, "serverAuth")) {
    return fail("server certificate extensions failed");
  }
  if (X509_sign(server.get(), ca_key.get(), EVP_sha256()) == 0)
    return fail("server certificate signing failed");

  if (!write_pem(ca->ca_file_, [&](FILE* f) { return PEM_write_X509(f, ca_cert.get()); }) ||
      !write_pem(ca->cert_file_, [&](FILE* f) { return PEM_write_X509(f, server.get()); }) ||
      !write_pem(ca->key_file_, [&](FILE* f) {
        // The null cipher writes the private key unencrypted, so the server can load it without a
        // passphrase.
        return PEM_write_PrivateKey(f, server_key.get(), nullptr, nullptr, 0, nullptr, nullptr);
      })) {
    return fail("cannot write the PEM files");
  }
  return ca;
}

TestCa::~TestCa() {
  std::error_code ec;
  if (!dir_.empty()) std::filesystem::remove_all(dir_, ec);
}

}  // namespace velloom::test
