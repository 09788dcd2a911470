// The trust store: the user's folder, bundles in PEM or DER, where an anchor
// came from, and the description of the built-in list.
#include <gtest/gtest.h>

#include <glib/gstdio.h>

#include <string>

#include "fixtures.h"
#include "sig_fixtures.h"
#include "worker/sig_validation/trust_store.h"

namespace {

// Each test gets a fresh temporary folder, deleted in TearDown, and its own TestPki whose
// certificates are written into that folder as files or bytes.
struct TrustStoreTest : testing::Test {
  std::string dir;
  TestPki pki;
  void SetUp() override { dir = fixture_temp_dir(); }
  void TearDown() override { fixture_remove_dir(dir); }
};

TEST_F(TrustStoreTest, FolderReadsPemBundlesAndDerFilesButNotSubfolders)
{
  // The bundle holds three PEM certificates with plain text between two of them. With signer.cer
  // in DER, that should give 4: notes.txt adds nothing, and tsa/other.pem is not counted because
  // subfolders are not read.
  std::string three = TestPki::pem(*pki.root) + "between the certificates\n" + TestPki::pem(*pki.inter) +
                      TestPki::pem(*pki.tsa);
  fixture_write_bytes(dir, "bundle.pem", three);
  fixture_write_bytes(dir, "signer.cer", TestPki::der(*pki.signer));
  fixture_write_bytes(dir, "notes.txt", "nothing to see");
  g_mkdir_with_parents((dir + "/tsa").c_str(), 0700);
  fixture_write_bytes(dir + "/tsa", "other.pem", TestPki::pem(*pki.untrusted_root));

  TrustStore *store = trust_store_new();
  EXPECT_EQ(trust_store_load_folder(store, dir.c_str()), 4);
  EXPECT_EQ(store->user_fingerprints.size(), 4u);
  // A folder that does not exist adds 0 certificates and leaves the store usable.
  EXPECT_EQ(trust_store_load_folder(store, (dir + "/missing").c_str()), 0);
  trust_store_free(store);

  TrustStore *tsa = trust_store_new();
  // The subfolder loaded on its own gives its one certificate, so the file was skipped above only
  // because of where it was.
  EXPECT_EQ(trust_store_load_folder(tsa, (dir + "/tsa").c_str()), 1);
  trust_store_free(tsa);
}

TEST_F(TrustStoreTest, BundlesStopAtWhatIsNotPem)
{
  std::string pem = TestPki::pem(*pki.root);
  std::string der = TestPki::der(*pki.inter);
  // Expected counts: a broken PEM block stops the scan, so the intermediate after it is never
  // added. DER bytes after a PEM certificate are not read either. DER on its own is one
  // certificate, and empty input adds none.
  struct Case {
    const char *name;
    std::string bytes;
    int added;
  } cases[] = {
    { "pem-then-garbage", pem + "-----BEGIN CERTIFICATE-----\ngarbage\n-----END CERTIFICATE-----\n" +
                              TestPki::pem(*pki.inter), 1 },
    { "der-after-pem", pem + der, 1 },
    { "der-alone", der, 1 },
    { "empty", "", 0 },
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    TrustStore *store = trust_store_new();
    EXPECT_EQ(trust_store_add_memory(store, c.bytes.data(), c.bytes.size(), TRUST_KIND_USER), c.added);
    trust_store_free(store);
  }
}

TEST_F(TrustStoreTest, AnchorKindSaysWhereTheCertificateCameFrom)
{
  std::string root = TestPki::pem(*pki.root), inter = TestPki::pem(*pki.inter);
  TrustStore *store = trust_store_new();
  trust_store_add_memory(store, root.data(), root.size(), TRUST_KIND_BUILTIN);
  trust_store_add_memory(store, inter.data(), inter.size(), TRUST_KIND_BUILTIN);
  trust_store_add_memory(store, inter.data(), inter.size(), TRUST_KIND_USER);
  // The root, added only as built-in, reports 2. The intermediate was added as both built-in and
  // user, and reports 1, so the user entry wins. A NULL store also reports 1.
  EXPECT_EQ(trust_store_anchor_kind(store, pki.root->cert), 2);
  EXPECT_EQ(trust_store_anchor_kind(store, pki.inter->cert), 1);   // in both: the user's
  EXPECT_EQ(trust_store_anchor_kind(NULL, pki.root->cert), 1);
  trust_store_free(store);
}

// The EU lists are not built into this program: the bundles are empty and
// the description has no generation time.
TEST_F(TrustStoreTest, BuiltInListIsEmptyAndUndated)
{
  TrustStore *store = trust_store_new();
  EXPECT_EQ(trust_store_add_eu_cas(store), 0);
  EXPECT_EQ(trust_store_add_eu_tsa(store), 0);
  EXPECT_EQ(trust_store_add_eu_cas(NULL), 0);
  trust_store_free(store);
  // The fields start non-zero, so reading zeros afterwards shows that trust_list_info wrote them.
  TrustListInfo info = { 5, 1 };
  EXPECT_EQ(trust_list_info(&info), 0);
  EXPECT_EQ(info.valid, 0);
  EXPECT_EQ(info.generated, 0);
  // With no generation time, the age of the list is -1 for the date given.
  EXPECT_EQ(trust_list_age_days(T_2025), -1);
}

}  // namespace
