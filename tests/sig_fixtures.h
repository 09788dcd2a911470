// A test PKI made with OpenSSL (explicit validity dates, CRLs, OCSP responses
// and RFC 3161 tokens at chosen times) and PDFs signed with the document
// library's signing interface and a signer of our own, so that every
// signature case is reproducible. Shared by the tests and the benchmark.
#pragma once

#include <openssl/evp.h>
#include <openssl/x509.h>
#include <stdint.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <mupdf/pdf.h>

// Times used by the PKI (Unix seconds, UTC).
constexpr int64_t T_2019 = 1546300800;
constexpr int64_t T_2020 = 1577836800;
constexpr int64_t T_2021_06 = 1622505600;
constexpr int64_t T_2022 = 1640995200;
constexpr int64_t T_2024 = 1704067200;
constexpr int64_t T_2025 = 1735689600;
constexpr int64_t T_2045 = 2366841600;

enum class KeyKind { EC_P256, RSA_2048 };

// A certificate and its private key; owned by the TestPki that made it.
struct TestCert {
  X509 *cert = nullptr;
  EVP_PKEY *key = nullptr;
};

struct CertSpec {
  std::string cn;
  std::string org = "Larkspindle Test";
  std::string country = "IT";
  const TestCert *issuer = nullptr;   // nullptr: self-signed
  int64_t not_before = T_2020;
  int64_t not_after = T_2045;
  bool ca = false;
  KeyKind key = KeyKind::EC_P256;
  std::string key_usage = "digitalSignature,nonRepudiation";   // empty: no extension
  std::string ext_key_usage;                                   // e.g. "critical,timeStamping"
  std::vector<std::pair<int, std::string>> extensions;         // more, as NID and OpenSSL text
};

class TestPki {
public:
  // Root and intermediate CAs, a signer under them, a TSA under the root, and
  // an untrusted root with a signer of its own. Keys are EC unless asked.
  TestPki();
  ~TestPki();
  TestPki(const TestPki &) = delete;
  TestPki &operator=(const TestPki &) = delete;

  const TestCert &make(const CertSpec &spec);

  const TestCert *root, *inter, *signer, *tsa, *untrusted_root, *untrusted_signer;

  static std::string der(const TestCert &c);
  static std::string pem(const TestCert &c);

  // A CRL of `issuer` listing each (certificate, revocation time).
  std::string crl(const TestCert &issuer, const std::vector<std::pair<const TestCert *, int64_t>> &revoked,
                  int64_t this_update) const;
  // A successful OCSP response of `responder` about `cert`, issued by `issuer`:
  // status 0 good, 1 revoked (at revoked_at), 2 unknown.
  std::string ocsp(const TestCert &responder, const TestCert &cert, const TestCert &issuer, int status,
                   int64_t this_update, int64_t revoked_at = 0) const;
  // An RFC 3161 token over `data` made by `tsa` at `when`.
  std::string timestamp_token(const std::string &data, int64_t when, const TestCert &tsa,
                              const EVP_MD *imprint = EVP_sha256()) const;

private:
  std::vector<std::unique_ptr<TestCert>> certs_;
  long next_serial_ = 1;
};

struct SignSpec {
  const TestPki *pki = nullptr;
  const TestCert *signer = nullptr;
  std::vector<const TestCert *> chain;   // carried beside the signer's certificate
  const EVP_MD *md = EVP_sha256();
  bool pss = false;
  int64_t signing_time = 0;              // signingTime attribute; 0: the CMS default (now)
  // A signature timestamp at this time from `tsa` (0: none).
  int64_t timestamp_time = 0;
  const TestCert *tsa = nullptr;
  std::vector<std::string> archival_crls, archival_ocsps;   // revocation-archival attribute
  bool doc_timestamp = false;            // a document timestamp at timestamp_time instead
  int docmdp = 0;                        // certification level P, 0 none
  std::string lock_action;               // FieldMDP: "All", "Include" or "Exclude"
  std::vector<std::string> lock_fields;
  std::string field = "Signature1";
  bool existing_field = false;           // sign the field named `field` that the PDF already has
  int page = 0;
  double rect[4] = { 50, 50, 250, 110 };   // page points, origin top left
  std::string raw_contents;              // when set, written as the signature as it stands
  // The second byte range stops this many bytes before the end of the
  // revision that adds the signature, leaving its trailer unsigned.
  int64_t range_short = 0;
};

// Signs the PDF in place, as an incremental update. Throws std::runtime_error.
void sign_pdf(const std::string &path, const SignSpec &spec);
// Adds, as an incremental update, a signature field that nobody signs,
// whose widget paints an opaque white box over `rect` of the page (page
// points, origin top left).
void add_unsigned_signature_field(const std::string &path, const std::string &name, int page,
                                  const double rect[4]);
// Opens the PDF, lets `edit` change it and saves incrementally in place.
void revise_pdf(const std::string &path, const std::function<void(fz_context *, pdf_document *)> &edit);
// Appends an incremental update written by hand: the objects as given
// ("N 0 obj ... endobj" is added around each body), a classic cross-reference
// table and a trailer that keeps Root and Info and points back to the
// previous section. The table lists the objects in `listed` (all of them
// when empty; {0} lists none) and each (number, offset) of `pointed`.
void append_update(const std::string &path, const std::vector<std::pair<int, std::string>> &objects,
                   const std::vector<int> &listed = {},
                   const std::vector<std::pair<int, int64_t>> &pointed = {});
// The same with a cross-reference table complete in itself, as some
// producers write every update: every object of the file at its latest
// definition, and a trailer (keeping Root, Info and ID) without /Prev.
void append_complete_update(const std::string &path, const std::vector<std::pair<int, std::string>> &objects);
