#include <pagvela_sandbox/Certificates.h>

#include <openssl/bn.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <memory>
#include <stdexcept>

namespace PagvelaSandbox {
namespace {

struct TPkeyFree {
  void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
};
struct TX509Free {
  void operator()(X509* p) const { X509_free(p); }
};
struct TBioFree {
  void operator()(BIO* p) const { BIO_free(p); }
};
using TPkey = std::unique_ptr<EVP_PKEY, TPkeyFree>;
using TX509 = std::unique_ptr<X509, TX509Free>;
using TBio = std::unique_ptr<BIO, TBioFree>;

void Check(bool AOk, const char* AWhat) {
  if (!AOk) throw std::runtime_error(std::string("certificate generation failed: ") + AWhat);
}

TPkey NewKey() {
  TPkey key(EVP_EC_gen("P-256"));
  Check(key != nullptr, "EC key");
  return key;
}

void AddExtension(X509* ACert, X509* AIssuer, int ANid, const std::string& AValue) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, AIssuer, ACert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, ANid, AValue.c_str());
  Check(ext != nullptr, AValue.c_str());
  const int ok = X509_add_ext(ACert, ext, -1);
  X509_EXTENSION_free(ext);
  Check(ok == 1, "add extension");
}

// Random positive serial, so two generated sets never share issuer+serial.
void SetSerial(X509* ACert) {
  BIGNUM* bn = BN_new();
  Check(bn != nullptr && BN_rand(bn, 64, BN_RAND_TOP_ANY, BN_RAND_BOTTOM_ANY) == 1, "serial");
  ASN1_INTEGER* serial = BN_to_ASN1_INTEGER(bn, X509_get_serialNumber(ACert));
  BN_free(bn);
  Check(serial != nullptr, "serial");
}

TX509 NewCert(EVP_PKEY* AKey, const std::string& ACommonName, long ANotBeforeSec,
              long ANotAfterSec) {
  TX509 cert(X509_new());
  Check(cert != nullptr, "X509_new");
  Check(X509_set_version(cert.get(), 2) == 1, "version");
  SetSerial(cert.get());
  Check(X509_gmtime_adj(X509_getm_notBefore(cert.get()), ANotBeforeSec) != nullptr, "notBefore");
  Check(X509_gmtime_adj(X509_getm_notAfter(cert.get()), ANotAfterSec) != nullptr, "notAfter");
  Check(X509_set_pubkey(cert.get(), AKey) == 1, "pubkey");
  X509_NAME* name = X509_get_subject_name(cert.get());
  X509_NAME_add_entry_by_txt(name, "O", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>("Pagvela Sandbox"), -1, -1, 0);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8,
                             reinterpret_cast<const unsigned char*>(ACommonName.c_str()), -1, -1,
                             0);
  return cert;
}

std::string CertToPem(X509* ACert) {
  TBio bio(BIO_new(BIO_s_mem()));
  Check(bio && PEM_write_bio_X509(bio.get(), ACert) == 1, "PEM write");
  char* data = nullptr;
  const long len = BIO_get_mem_data(bio.get(), &data);
  return std::string(data, static_cast<size_t>(len));
}

std::string KeyToPem(EVP_PKEY* AKey) {
  TBio bio(BIO_new(BIO_s_mem()));
  Check(
      bio && PEM_write_bio_PrivateKey(bio.get(), AKey, nullptr, nullptr, 0, nullptr, nullptr) == 1,
      "PEM key write");
  char* data = nullptr;
  const long len = BIO_get_mem_data(bio.get(), &data);
  return std::string(data, static_cast<size_t>(len));
}

}  // namespace

TCertificateSet GenerateCertificates(const std::vector<std::string>& ADnsNames,
                                     const std::vector<std::string>& AIpAddresses, int AValidDays) {
  constexpr long Day = 24L * 3600L;
  // Back-dated an hour so a client clock slightly behind still accepts them.
  TPkey caKey = NewKey();
  TX509 ca = NewCert(caKey.get(), "Pagvela Sandbox Test CA", -3600L, 3650L * Day);
  Check(X509_set_issuer_name(ca.get(), X509_get_subject_name(ca.get())) == 1, "issuer");
  AddExtension(ca.get(), ca.get(), NID_basic_constraints, "critical,CA:TRUE,pathlen:0");
  AddExtension(ca.get(), ca.get(), NID_key_usage, "critical,keyCertSign,cRLSign");
  AddExtension(ca.get(), ca.get(), NID_subject_key_identifier, "hash");
  Check(X509_sign(ca.get(), caKey.get(), EVP_sha256()) > 0, "CA sign");

  long notBefore = -3600L;
  long notAfter = static_cast<long>(AValidDays) * Day;
  if (AValidDays < 0) {
    notBefore = notAfter - 30L * Day;
  } else if (AValidDays == 0) {
    notAfter = 60L;  // still valid for a minute
  }
  std::string san;
  for (const auto& dns : ADnsNames) san += (san.empty() ? "DNS:" : ",DNS:") + dns;
  for (const auto& ip : AIpAddresses) san += (san.empty() ? "IP:" : ",IP:") + ip;
  const std::string cn = !ADnsNames.empty()      ? ADnsNames.front()
                         : !AIpAddresses.empty() ? AIpAddresses.front()
                                                 : std::string("sandbox");

  TPkey leafKey = NewKey();
  TX509 leaf = NewCert(leafKey.get(), cn, notBefore, notAfter);
  Check(X509_set_issuer_name(leaf.get(), X509_get_subject_name(ca.get())) == 1, "issuer");
  AddExtension(leaf.get(), ca.get(), NID_basic_constraints, "critical,CA:FALSE");
  AddExtension(leaf.get(), ca.get(), NID_key_usage, "critical,digitalSignature");
  AddExtension(leaf.get(), ca.get(), NID_ext_key_usage, "serverAuth");
  AddExtension(leaf.get(), ca.get(), NID_subject_key_identifier, "hash");
  AddExtension(leaf.get(), ca.get(), NID_authority_key_identifier, "keyid:always");
  if (!san.empty()) AddExtension(leaf.get(), ca.get(), NID_subject_alt_name, san);
  Check(X509_sign(leaf.get(), caKey.get(), EVP_sha256()) > 0, "leaf sign");

  return TCertificateSet{CertToPem(ca.get()), CertToPem(leaf.get()), KeyToPem(leafKey.get())};
}

}  // namespace PagvelaSandbox
