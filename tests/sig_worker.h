// What the signature tests share: one test PKI per program, a folder that
// trusts its root, signed fixtures and validation through the worker's queue.
#pragma once

#include <gtest/gtest.h>

#include <glib/gstdio.h>

#include <string>
#include <vector>

#include "fixtures.h"
#include "sig_fixtures.h"
#include "worker/sig_validation/sig_report.h"
#include "worker_harness.h"

// Made once per test program.
inline TestPki &test_pki()
{
  static TestPki p;
  return p;
}

// Signers made once per test program, beside the PKI's own.
inline const TestCert &rsa_signer()
{
  static const TestCert &c = [] () -> const TestCert & {
    CertSpec s;
    s.cn = "Rita RSA";
    s.issuer = test_pki().inter;
    s.key = KeyKind::RSA_2048;
    return test_pki().make(s);
  }();
  return c;
}

inline const TestCert &expired_signer()
{
  static const TestCert &c = [] () -> const TestCert & {
    CertSpec s;
    s.cn = "Edgar Expired";
    s.issuer = test_pki().inter;
    s.not_before = T_2020;
    s.not_after = T_2022;
    return test_pki().make(s);
  }();
  return c;
}

class SigTest : public ::testing::Test {
protected:
  void SetUp() override
  {
    dir = fixture_temp_dir();
    trusted = dir + "/trusted";
    g_mkdir_with_parents((trusted + "/tsa").c_str(), 0700);
    fixture_write_bytes(trusted, "root.pem", TestPki::pem(*test_pki().root));
    fixture_write_bytes(trusted + "/tsa", "root.pem", TestPki::pem(*test_pki().root));
  }
  void TearDown() override { fixture_remove_dir(dir); }

  // A one-page PDF signed by Alice through the intermediate, unless the recipe is changed afterwards.
  SignSpec alice()
  {
    SignSpec s;
    s.pki = &test_pki();
    s.signer = test_pki().signer;
    s.chain = { test_pki().inter };
    s.tsa = test_pki().tsa;
    return s;
  }
  std::string blank(const std::string &name, int pages = 1)
  {
    FixturePdf spec;
    spec.page_count = pages;
    spec.info = { { "Title", "Signed document AAAA" } };
    return fixture_write_pdf(dir, name, spec);
  }
  std::string signed_pdf(const std::string &name, const SignSpec &spec)
  {
    std::string path = blank(name);
    sign_pdf(path, spec);
    return path;
  }

  std::vector<SignatureReport> verify(const std::string &path, const char *folder = "")
  {
    WorkerHarness h;
    WorkerResult *open = h.open(1, path);
    EXPECT_TRUE(open && !open->error) << (open && open->error ? open->error : "timeout");
    WorkerRequest *req = make_request(REQ_VERIFY_SIGNATURES, 1);
    req->trusted_roots_dir = g_strdup(*folder ? folder : trusted.c_str());
    h.push(req);
    WorkerResult *r = h.wait_for(RESULT_SIGNATURES_DONE, 1);
    std::vector<SignatureReport> reports;
    if (!r) {
      ADD_FAILURE() << "no signature result";
      return reports;
    }
    EXPECT_EQ(r->reports == nullptr, r->report_count == 0);
    reports.assign(r->reports, r->reports + r->report_count);
    return reports;
  }

  std::string dir, trusted;
};
