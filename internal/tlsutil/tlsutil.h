#pragma once
// The browser console's TLS certificate: made once, self-signed, and then
// loaded on every start, so a browser told once to trust it keeps trusting it.
//
//   auto c = tlsutil::LoadOrCreate("tls/web.crt", "tls/web.key", {"foh.local", "192.168.1.10"});
//   if (!c) return base::Wrap(c.error(), "web");
//   log.Info("web: certificate", {{"sha256", tlsutil::Fingerprint(c->Cert)}});
//
// The certificate file holds PEM "CERTIFICATE" blocks (mode 0644), the key
// file one unencrypted PKCS #8 "PRIVATE KEY" block (mode 0600); missing
// folders are made with mode 0750.

#include <string>
#include <vector>

#include "internal/base/error.h"

namespace tovanel::tlsutil {

// A certificate chain with its private key, ready for a TLS server.
struct Certificate {
  std::vector<std::string> Chain;  // DER of each certificate, the leaf first
  std::string CertPEM;             // the chain in PEM
  std::string KeyPEM;              // the private key in PEM (secret)
};

struct Loaded {
  Certificate Cert;
  bool Created = false;  // made just now rather than loaded
};

// Loads the pair from the two files when both exist, makes and writes a new
// self-signed pair for hosts when neither does, and refuses anything else
// with "tls: need both <cert> and <key> (or neither, to generate them)".
// Other errors come back as they happened.
base::Result<Loaded> LoadOrCreate(const std::string& certPath, const std::string& keyPath,
                                  const std::vector<std::string>& hosts);

// The SHA-256 of the leaf certificate's DER in lower-case hex; empty when
// the chain is empty.
std::string Fingerprint(const Certificate& c);

// The pair in memory: a chain of certificates and the key that matches the
// first. Errors: no certificate or no key found, a key that does not match.
base::Result<Certificate> FromPEM(std::string certPEM, std::string keyPEM);

namespace detail {
struct PEMPair {
  std::string Cert;
  std::string Key;
};
// A new self-signed certificate for hosts (IP addresses and DNS names, in
// order; empty entries skipped): ECDSA P-256, valid from an hour ago for 825
// days, for server authentication only.
base::Result<PEMPair> SelfSigned(const std::vector<std::string>& hosts);
}  // namespace detail

}  // namespace tovanel::tlsutil
