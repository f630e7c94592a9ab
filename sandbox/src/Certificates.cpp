/*
 * Generates a fresh test chain: a self-signed CA and a server certificate signed by it, each with
 * a new P-256 key. GenerateCertificates builds and signs the CA first, because the leaf's issuer
 * name and authority key identifier are read from it. It returns PEM text of the CA certificate,
 * the leaf certificate and the leaf's private key, in that order. The CA key is freed on return,
 * so nothing further can be signed with it. Every OpenSSL failure becomes a std::runtime_error
 * through Check, and the unique_ptr wrappers free what was already built.
 */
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

// Deleters that let std::unique_ptr own OpenSSL objects, so every early throw from Check still
// frees them.
struct TPkeyFree {
  void operator()(EVP_PKEY* AKey) const { EVP_PKEY_free(AKey); }
};
struct TX509Free {
  void operator()(X509* ACertificate) const { X509_free(ACertificate); }
};
struct TBioFree {
  void operator()(BIO* ABio) const { BIO_free(ABio); }
};
using TPkey = std::unique_ptr<EVP_PKEY, TPkeyFree>;
using TX509 = std::unique_ptr<X509, TX509Free>;
using TBio = std::unique_ptr<BIO, TBioFree>;

// AWhat names the failed step and is appended to the exception message.
void Check(bool AOk, const char* AWhat) {
  if (!AOk) throw std::runtime_error(std::string("certificate generation failed: ") + AWhat);
}

TPkey NewKey() {
  TPkey Key(EVP_EC_gen("P-256"));
  Check(Key != nullptr, "EC key");
  return Key;
}

// The issuer in the context is what "hash" and "keyid:always" read from. The CA passes itself, and
// the leaf passes the CA, whose subject key identifier must already be added. The extension is
// freed after X509_add_ext, which stores its own copy.
void AddExtension(X509* ACert, X509* AIssuer, int ANid, const std::string& AValue) {
  X509V3_CTX Ctx;
  X509V3_set_ctx_nodb(&Ctx);
  X509V3_set_ctx(&Ctx, AIssuer, ACert, nullptr, nullptr, 0);
  X509_EXTENSION* Ext = X509V3_EXT_conf_nid(nullptr, &Ctx, ANid, AValue.c_str());
  Check(Ext != nullptr, AValue.c_str());
  const int Ok = X509_add_ext(ACert, Ext, -1);
  X509_EXTENSION_free(Ext);
  Check(Ok == 1, "add extension");
}

// Random positive serial, so two generated sets never share issuer+serial.
void SetSerial(X509* ACert) {
  BIGNUM* Bn = BN_new();
  Check(Bn != nullptr && BN_rand(Bn, 64, BN_RAND_TOP_ANY, BN_RAND_BOTTOM_ANY) == 1, "serial");
  // The random number is written into the certificate's existing serial field in place.
  ASN1_INTEGER* Serial = BN_to_ASN1_INTEGER(Bn, X509_get_serialNumber(ACert));
  BN_free(Bn);
  Check(Serial != nullptr, "serial");
}

TX509 NewCert(EVP_PKEY* AKey, const std::string& ACommonName, long ANotBeforeSec,
              long ANotAfterSec) {
  TX509 Cert(X509_new());
  Check(Cert != nullptr, "X509_new");
  // Version value 2 means an X.509 v3 certificate, which the extensions require.
  Check(X509_set_version(Cert.get(), 2) == 1, "version");
  SetSerial(Cert.get());
  // Both validity bounds are offsets in seconds from the current time, so negative values lie in
  // the past.
  Check(X509_gmtime_adj(X509_getm_notBefore(Cert.get()), ANotBeforeSec) != nullptr, "notBefore");
  Check(X509_gmtime_adj(X509_getm_notAfter(Cert.get()), ANotAfterSec) != nullptr, "notAfter");
  Check(X509_set_pubkey(Cert.get(), AKey) == 1, "pubkey");
  X509_NAME* Name = X509_get_subject_name(Cert.get());
  // Only the subject is set here. Callers set the issuer before signing.
  X509_NAME_add_entry_by_txt(Name, "O", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>("Pagvela Sandbox"), -1, -1, 0);
  X509_NAME_add_entry_by_txt(Name, "CN", MBSTRING_UTF8,
                             reinterpret_cast<const unsigned char*>(ACommonName.c_str()), -1, -1,
                             0);
  return Cert;
}

std::string CertToPem(X509* ACert) {
  TBio Bio(BIO_new(BIO_s_mem()));
  Check(Bio && PEM_write_bio_X509(Bio.get(), ACert) == 1, "PEM write");
  char* Data = nullptr;
  // The BIO's data pointer is valid only while the BIO lives, so it is copied into the string
  // before the BIO is freed.
  const long Len = BIO_get_mem_data(Bio.get(), &Data);
  return std::string(Data, static_cast<size_t>(Len));
}

std::string KeyToPem(EVP_PKEY* AKey) {
  TBio Bio(BIO_new(BIO_s_mem()));
  Check(
      Bio && PEM_write_bio_PrivateKey(Bio.get(), AKey, nullptr, nullptr, 0, nullptr, nullptr) == 1,
      "PEM key write");
  char* Data = nullptr;
  const long Len = BIO_get_mem_data(Bio.get(), &Data);
  return std::string(Data, static_cast<size_t>(Len));
}

}  // namespace

TCertificateSet GenerateCertificates(const std::vector<std::string>& ADnsNames,
                                     const std::vector<std::string>& AIpAddresses, int AValidDays) {
  constexpr long Day = 24L * 3600L;
  // Back-dated an hour so a client clock slightly behind still accepts them.
  TPkey CaKey = NewKey();
  // The CA's validity is fixed at about ten years, whatever AValidDays is.
  TX509 Ca = NewCert(CaKey.get(), "Pagvela Sandbox Test CA", -3600L, 3650L * Day);
  Check(X509_set_issuer_name(Ca.get(), X509_get_subject_name(Ca.get())) == 1, "issuer");
  // pathlen:0 lets this CA sign only end certificates, not further CAs.
  AddExtension(Ca.get(), Ca.get(), NID_basic_constraints, "critical,CA:TRUE,pathlen:0");
  AddExtension(Ca.get(), Ca.get(), NID_key_usage, "critical,keyCertSign,cRLSign");
  AddExtension(Ca.get(), Ca.get(), NID_subject_key_identifier, "hash");
  Check(X509_sign(Ca.get(), CaKey.get(), EVP_sha256()) > 0, "CA sign");

  long NotBefore = -3600L;
  long NotAfter = static_cast<long>(AValidDays) * Day;
  // A negative AValidDays makes an already expired leaf. For −1, notAfter is one day ago and
  // notBefore 30 days before that. Zero gives a leaf valid from an hour ago until one minute from
  // now.
  if (AValidDays < 0) {
    NotBefore = NotAfter - 30L * Day;
  } else if (AValidDays == 0) {
    NotAfter = 60L;  // still valid for a minute
  }
  std::string San;
  for (const auto& Dns : ADnsNames) San += (San.empty() ? "DNS:" : ",DNS:") + Dns;
  for (const auto& Ip : AIpAddresses) San += (San.empty() ? "IP:" : ",IP:") + Ip;
  // The common name is the first DNS name, else the first IP address, else "sandbox".
  const std::string Cn = !ADnsNames.empty()      ? ADnsNames.front()
                         : !AIpAddresses.empty() ? AIpAddresses.front()
                                                 : std::string("sandbox");

  TPkey LeafKey = NewKey();
  TX509 Leaf = NewCert(LeafKey.get(), Cn, NotBefore, NotAfter);
  Check(X509_set_issuer_name(Leaf.get(), X509_get_subject_name(Ca.get())) == 1, "issuer");
  AddExtension(Leaf.get(), Ca.get(), NID_basic_constraints, "critical,CA:FALSE");
  AddExtension(Leaf.get(), Ca.get(), NID_key_usage, "critical,digitalSignature");
  AddExtension(Leaf.get(), Ca.get(), NID_ext_key_usage, "serverAuth");
  AddExtension(Leaf.get(), Ca.get(), NID_subject_key_identifier, "hash");
  AddExtension(Leaf.get(), Ca.get(), NID_authority_key_identifier, "keyid:always");
  if (!San.empty()) AddExtension(Leaf.get(), Ca.get(), NID_subject_alt_name, San);
  // The leaf is signed with the CA's key, not its own.
  Check(X509_sign(Leaf.get(), CaKey.get(), EVP_sha256()) > 0, "leaf sign");

  return TCertificateSet{CertToPem(Ca.get()), CertToPem(Leaf.get()), KeyToPem(LeafKey.get())};
}

}  // namespace PagvelaSandbox
