// Small OpenSSL helpers shared by the signature checks.
#pragma once

#include <openssl/asn1.h>
#include <openssl/x509.h>
#include <stdint.h>

#include <string>

// SHA-256 of the certificate's DER encoding as 32 raw bytes; empty on failure.
std::string x509_fingerprint(X509 *cert);
// The first commonName of the subject, at most 255 bytes; empty when none.
std::string x509_subject_cn(X509 *cert);
// The first entry of the name with this NID, at most 255 bytes.
std::string x509_name_entry(X509_NAME *name, int nid);
// Unix seconds (UTC) of an ASN.1 UTCTime or GeneralizedTime; 0 when absent or unreadable.
int64_t asn1_time_to_unix(const ASN1_TIME *t);
// Every error in OpenSSL's queue, oldest first, joined by "; "; `fallback`
// when the queue is empty. Empties the queue.
std::string openssl_error_text(const char *fallback);
// Copies `text` into a fixed buffer, cutting at a character boundary.
void copy_utf8(char *dst, size_t size, const char *text);
