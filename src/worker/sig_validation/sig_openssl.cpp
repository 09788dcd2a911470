/*
 * Small OpenSSL wrappers that return plain values. Each clears OpenSSL's error queue when it
 * fails, so a later check never sees stale errors.
 */
#include "worker/sig_validation/sig_openssl.h"

#include <openssl/err.h>
#include <openssl/evp.h>
#include <string.h>

std::string x509_fingerprint(X509 *cert)
{
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  if (!cert || !X509_digest(cert, EVP_sha256(), md, &len)) {
    ERR_clear_error();
    return std::string();
  }
  // The raw digest bytes, not hex text.
  return std::string((const char *)md, len);
}

std::string x509_name_entry(X509_NAME *name, int nid)
{
  char buf[256];
  // The text is truncated to 255 bytes; -1 (no such entry) gives an empty string.
  if (!name || X509_NAME_get_text_by_NID(name, nid, buf, sizeof buf) < 0) {
    ERR_clear_error();
    return std::string();
  }
  return std::string(buf);
}

std::string x509_subject_cn(X509 *cert)
{
  return cert ? x509_name_entry(X509_get_subject_name(cert), NID_commonName) : std::string();
}

int64_t asn1_time_to_unix(const ASN1_TIME *t)
{
  struct tm tm;
  if (!t || !ASN1_TIME_to_tm(t, &tm)) {
    ERR_clear_error();
    return 0;
  }
  // Days from the epoch by the civil calendar, so no time zone is involved.
  int64_t y = (int64_t)tm.tm_year + 1900, m = tm.tm_mon + 1, d = tm.tm_mday;
  // January and February count as months of the previous year. Example: 1970-03-01 gives era 4,
  // yoe 370, doy 0, doe 135139, so days = 584388 + 135139 - 719468 = 59.
  y -= m <= 2;
  int64_t era = (y >= 0 ? y : y - 399) / 400;
  int64_t yoe = y - era * 400;
  int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  int64_t days = era * 146097 + doe - 719468;
  return days * 86400 + tm.tm_hour * 3600 + tm.tm_min * 60 + tm.tm_sec;
}

std::string openssl_error_text(const char *fallback)
{
  std::string text;
  const char *data = NULL;
  int flags = 0;
  unsigned long e;
  // Each entry is reason text plus any attached string data, and the queue is consumed oldest
  // first.
  while ((e = ERR_get_error_all(NULL, NULL, NULL, &data, &flags)) != 0) {
    if (!text.empty())
      text += "; ";
    const char *reason = ERR_reason_error_string(e);
    text += reason ? reason : "errore";
    if (data && *data && (flags & ERR_TXT_STRING)) {
      text += ": ";
      text += data;
    }
  }
  return text.empty() ? std::string(fallback ? fallback : "") : text;
}

void copy_utf8(char *dst, size_t size, const char *text)
{
  if (!dst || size == 0)
    return;
  size_t len = text ? strlen(text) : 0;
  // Example: "ab\xC3\xA9" into 4 bytes keeps "ab", since byte 3 continues the é.
  if (len >= size) {
    len = size - 1;
    // Never end inside a character: back off while the next byte continues one.
    while (len > 0 && ((unsigned char)text[len] & 0xC0) == 0x80)
      len--;
  }
  if (len)
    memcpy(dst, text, len);
  dst[len] = 0;
}
