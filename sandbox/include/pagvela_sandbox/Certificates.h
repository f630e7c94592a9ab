#pragma once

#include <string>
#include <vector>

namespace PagvelaSandbox {

// A throw-away CA and a server certificate signed by it, all PEM encoded.
struct TCertificateSet {
  std::string CAPem;
  std::string CertPem;
  std::string KeyPem;  // private key of the server certificate
};

// Creates a fresh EC P-256 CA and a leaf certificate for the given DNS names and
// IP addresses (subjectAltName). AValidDays is the leaf's lifetime from now; a
// negative value gives a leaf that expired that many days ago (the CA itself stays
// valid), for testing a client against an expired certificate.
// Throws std::runtime_error when OpenSSL fails or an address does not parse.
TCertificateSet GenerateCertificates(const std::vector<std::string>& ADnsNames,
                                     const std::vector<std::string>& AIpAddresses, int AValidDays);

}  // namespace PagvelaSandbox
