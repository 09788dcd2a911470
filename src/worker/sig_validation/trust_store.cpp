/*
 * Builds an X509 store of trust anchors from certificate bundles held in memory, in files, in a
 * folder or in compiled-in GResources, and records each accepted certificate's fingerprint as user
 * or built-in. Every loader funnels through trust_store_add_bundle into trust_store_add_cert; the
 * bundle reader takes PEM and falls back to a single DER certificate, and the size and count caps
 * are checked before parsing. trust_store_anchor_kind later looks an anchor up in the two
 * fingerprint sets. The description of the built-in list is read from a key file once per process
 * behind a GOnce and copied out on each call.
 */
#include "worker/sig_validation/trust_store.h"

#include <glib/gstdio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <sys/stat.h>

#include "worker/sig_validation/sig_openssl.h"

// Caps on the certificates read from one bundle, the regular files loaded from one folder and the
// byte size of the list description.
enum {
  MAX_BUNDLE_CERTS = 8192,
  MAX_FOLDER_FILES = 1024,
  MAX_DESCRIPTION = 64 * 1024,
};
static const size_t MAX_BUNDLE_BYTES = 16u << 20;
static const char TRUST_RESOURCE_PREFIX[] = "/org/tessaloom/trust/";

TrustStore *trust_store_new(void)
{
  X509_STORE *x = X509_STORE_new();
  if (!x)
    return NULL;
  // With partial chains allowed, any certificate in the store can end a chain, not only a
  // self-signed root, so an intermediate can serve as an anchor.
  X509_STORE_set_flags(x, X509_V_FLAG_PARTIAL_CHAIN);
  TrustStore *store = new TrustStore();
  store->store = x;
  return store;
}

void trust_store_free(TrustStore *store)
{
  if (!store)
    return;
  X509_STORE_free(store->store);
  delete store;
}

// Returns 1 when the store accepted the certificate, else 0, and records the fingerprint only
// then. A certificate whose fingerprint comes back empty still counts as added but sits in neither
// set, so trust_store_anchor_kind treats it as a user anchor.
int trust_store_add_cert(TrustStore *store, X509 *cert, int kind)
{
  if (!store || !cert)
    return 0;
  int added = X509_STORE_add_cert(store->store, cert);
  ERR_clear_error();
  if (!added)
    return 0;
  std::string fp = x509_fingerprint(cert);
  if (!fp.empty())
    (kind == TRUST_KIND_BUILTIN ? store->builtin_fingerprints : store->user_fingerprints).insert(fp);
  return 1;
}

int trust_store_add_bundle(TrustStore *store, const void *bytes, size_t length, int kind)
{
  // BIO_new_mem_buf takes an int length, hence the INT32_MAX cap.
  if (!store || !bytes || length == 0 || length > (size_t)INT32_MAX)
    return 0;
  BIO *bio = BIO_new_mem_buf(bytes, (int)length);
  if (!bio)
    return 0;
  int added = 0, read = 0;
  // Stops at the first block that is not a PEM certificate or after MAX_BUNDLE_CERTS; a
  // certificate the store rejects is read but not counted in `added`.
  while (read < MAX_BUNDLE_CERTS) {
    X509 *cert = PEM_read_bio_X509(bio, NULL, NULL, NULL);
    if (!cert)
      break;
    read++;
    added += trust_store_add_cert(store, cert, kind);
    X509_free(cert);
  }
  if (read == 0) {
    // Not PEM: the whole file may be one DER certificate.
    ERR_clear_error();
    const unsigned char *p = (const unsigned char *)bytes;
    X509 *cert = d2i_X509(NULL, &p, (long)length);
    if (cert) {
      added += trust_store_add_cert(store, cert, kind);
      X509_free(cert);
    }
  }
  BIO_free(bio);
  ERR_clear_error();
  return added;
}

int trust_store_add_memory(TrustStore *store, const void *bytes, size_t length, int kind)
{
  // The one size check for every in-memory source, so files and resources share the
  // MAX_BUNDLE_BYTES limit.
  if (!store || !bytes || length < 1 || length > MAX_BUNDLE_BYTES)
    return 0;
  return trust_store_add_bundle(store, bytes, length, kind);
}

int trust_store_load_file(TrustStore *store, const char *path)
{
  if (!store || !path)
    return 0;
  // Checked before reading, so that a huge file is never loaded.
  GStatBuf st;
  // g_stat follows links; only a regular, non-empty file up to MAX_BUNDLE_BYTES is read.
  // Certificates loaded from files always count as user anchors.
  if (g_stat(path, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size <= 0 ||
      (guint64)st.st_size > MAX_BUNDLE_BYTES)
    return 0;
  char *data = NULL;
  gsize length = 0;
  if (!g_file_get_contents(path, &data, &length, NULL))
    return 0;
  int added = trust_store_add_memory(store, data, length, TRUST_KIND_USER);
  g_free(data);
  return added;
}

int trust_store_load_folder(TrustStore *store, const char *folder)
{
  if (!store || !folder)
    return 0;
  GDir *dir = g_dir_open(folder, 0, NULL);
  if (!dir)
    return 0;
  int added = 0, files = 0;
  const char *name;
  // lstat does not follow links, so links and other non-regular entries are skipped and do not
  // count toward MAX_FOLDER_FILES; files are taken in the directory's own order.
  while (files < MAX_FOLDER_FILES && (name = g_dir_read_name(dir))) {
    char *path = g_build_filename(folder, name, NULL);
    GStatBuf st;
    if (g_lstat(path, &st) == 0 && S_ISREG(st.st_mode)) {
      files++;
      added += trust_store_load_file(store, path);
    }
    g_free(path);
  }
  g_dir_close(dir);
  return added;
}

static gpointer register_trust_resource(gpointer)
{
  trust_register_resource();
  return NULL;
}

void trust_resources_register(void)
{
  // g_once runs the registration a single time, even when several threads ask at once.
  static GOnce once = G_ONCE_INIT;
  g_once(&once, register_trust_resource, NULL);
}

// Returns a new reference to the bytes under the prefix, or NULL when there are none; the caller
// unrefs it.
static GBytes *trust_resource(const char *name)
{
  trust_resources_register();
  char *path = g_strconcat(TRUST_RESOURCE_PREFIX, name, NULL);
  GBytes *bytes = g_resource_lookup_data(trust_get_resource(), path, G_RESOURCE_LOOKUP_FLAGS_NONE, NULL);
  g_free(path);
  return bytes;
}

int trust_store_load_resource(TrustStore *store, const char *name)
{
  GBytes *bytes = trust_resource(name);
  if (!bytes)
    return 0;
  gsize length = 0;
  const void *data = g_bytes_get_data(bytes, &length);
  int added = trust_store_add_memory(store, data, length, TRUST_KIND_BUILTIN);
  g_bytes_unref(bytes);
  return added;
}

int trust_store_add_eu_cas(TrustStore *store)
{
  return store ? trust_store_load_resource(store, "eu-qualified-cas.pem") : 0;
}

int trust_store_add_eu_tsa(TrustStore *store)
{
  return store ? trust_store_load_resource(store, "eu-tsa.pem") : 0;
}

// Returns 2 only when the fingerprint is in the built-in set and not in the user set, so a
// certificate the user also copied in counts as user. A missing store or anchor, or an empty
// fingerprint, gives 1.
int trust_store_anchor_kind(const TrustStore *store, X509 *anchor)
{
  if (!store || !anchor)
    return 1;
  std::string fp = x509_fingerprint(anchor);
  if (!fp.empty() && store->builtin_fingerprints.count(fp) && !store->user_fingerprints.count(fp))
    return 2;
  return 1;
}

/* ---- the description of the built-in list ---- */

static TrustListInfo trust_info;

// Resets the info first; it stays invalid when the resource is missing, is at least
// MAX_DESCRIPTION bytes, is not a key file, or its `generated` value is not ISO 8601. A time
// without an offset is read in the local zone.
static gpointer read_trust_list_info(gpointer)
{
  trust_info = TrustListInfo();
  GBytes *bytes = trust_resource("eu-trust-list.ini");
  if (!bytes)
    return NULL;
  gsize length = 0;
  const char *data = (const char *)g_bytes_get_data(bytes, &length);
  if (length < MAX_DESCRIPTION) {
    GKeyFile *kf = g_key_file_new();
    if (g_key_file_load_from_data(kf, data, length, G_KEY_FILE_NONE, NULL)) {
      char *text = g_key_file_get_string(kf, "eu-trust-list", "generated", NULL);
      GTimeZone *local = g_time_zone_new_local();
      GDateTime *when = text ? g_date_time_new_from_iso8601(text, local) : NULL;
      if (when) {
        trust_info.generated = g_date_time_to_unix(when);
        trust_info.valid = 1;
        g_date_time_unref(when);
      }
      g_time_zone_unref(local);
      g_free(text);
    }
    g_key_file_free(kf);
  }
  g_bytes_unref(bytes);
  return NULL;
}

// Returns the valid flag; `out` may be NULL to ask only whether the description was read.
int trust_list_info(TrustListInfo *out)
{
  static GOnce once = G_ONCE_INIT;
  g_once(&once, read_trust_list_info, NULL);
  if (out)
    *out = trust_info;
  return trust_info.valid;
}

// Whole days since generation, rounded down, or -1 when that time is unknown or in the future.
// Example: generated at 1000000 and now at 1000000 + 3*86400 + 500 gives 3.
int trust_list_age_days(int64_t now)
{
  TrustListInfo info;
  if (!trust_list_info(&info) || info.generated <= 0 || info.generated > now)
    return -1;
  return (int)((now - info.generated) / 86400);
}
