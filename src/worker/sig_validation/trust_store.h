// The certificates signature validation trusts: those the user copied into
// the trusted-roots folder (kind 1) and the compiled-in bundles (kind 2). Each
// store remembers where its anchors came from, so that a chain can tell
// whether it ended in a certificate of the built-in list.
#pragma once

#include <gio/gio.h>
#include <openssl/x509.h>
#include <stddef.h>
#include <stdint.h>

#include <set>
#include <string>

enum { TRUST_KIND_USER = 1, TRUST_KIND_BUILTIN = 2 };

typedef struct TrustStore {
  X509_STORE *store;                        // every certificate in it is an anchor
  std::set<std::string> user_fingerprints;  // SHA-256 of the DER, 32 raw bytes
  std::set<std::string> builtin_fingerprints;
} TrustStore;

typedef struct TrustListInfo {
  int64_t generated;   // Unix seconds, 0 when unknown
  int valid;
} TrustListInfo;

TrustStore *trust_store_new(void);
void trust_store_free(TrustStore *store);
int trust_store_add_cert(TrustStore *store, X509 *cert, int kind);
int trust_store_add_bundle(TrustStore *store, const void *bytes, size_t length, int kind);
int trust_store_add_memory(TrustStore *store, const void *bytes, size_t length, int kind);
int trust_store_load_file(TrustStore *store, const char *path);
int trust_store_load_folder(TrustStore *store, const char *folder);
int trust_store_load_resource(TrustStore *store, const char *name);
int trust_store_add_eu_cas(TrustStore *store);
int trust_store_add_eu_tsa(TrustStore *store);
// TRUST_ANCHOR_BUILTIN when the certificate is only in the built-in set, else
// TRUST_ANCHOR_USER (also without a store).
int trust_store_anchor_kind(const TrustStore *store, X509 *anchor);

// The description of the built-in trusted list, read once; any thread.
int trust_list_info(TrustListInfo *out);
int trust_list_age_days(int64_t now);

// Registers the compiled-in bundles once per process (start-up does it; the
// lookups make sure).
void trust_resources_register(void);
extern "C" GResource *trust_get_resource(void);
extern "C" void trust_register_resource(void);
