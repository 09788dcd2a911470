// Signature benchmarks on generated documents signed with the test PKI:
// - validation time per signature through the worker, beside `pdfsig`
//   (offline, no OCSP) on the same files;
// - on a signed 2,000-page PDF with three follow-up revisions, the change
//   analysis beside the rest of the validation.
//
//   bench_sig make DIR BASE_PDF BIG_PDF   sign copies of the given PDFs into DIR
//                                         (one.pdf, eight.pdf, big.pdf) and write
//                                         the trusted root into DIR/trusted
//   bench_sig verify FILE TRUSTED         open FILE through the worker and run
//                                         VERIFY_SIGNATURES; prints "n seconds"
//   bench_sig analyse FILE TRUSTED        in this process: the whole validation
//                                         of FILE, and the change analysis alone;
//                                         prints "n validation_seconds analysis_seconds"
//   bench_sig compare DIR NSSDIR          the comparison, as child processes;
//                                         pdfsig reads its trust from NSSDIR
#include <glib.h>
#include <mupdf/pdf.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "bench_common.h"
#include "sig_fixtures.h"
#include "worker/sig_validation/sig_changes.h"
#include "worker/sig_validation/sig_fields.h"
#include "worker/sig_validation/sig_report.h"
#include "worker/sig_validation/sig_validate.h"

// Number of timed runs for each measurement. verify and analyse keep the quickest of these runs,
// and compare hands the count to bench_alternate_children for both children in turns.
enum { REPEATS = 5 };

// Reads the whole source into memory, then writes it out. The result is false if either step
// fails, and the buffer is freed in every case.
static bool copy_file(const char *from, const std::string &to)
{
  char *data = NULL;
  gsize length = 0;
  bool ok = g_file_get_contents(from, &data, &length, NULL) &&
            g_file_set_contents(to.c_str(), data, (gssize)length, NULL);
  g_free(data);
  return ok;
}

// Signatures as a signer would make them: the chain carried, a signature
// timestamp and the revocation evidence of the chain.
static SignSpec bench_spec(TestPki &pki, int n)
{
  SignSpec s;
  s.pki = &pki;
  s.signer = pki.signer;
  s.chain = { pki.inter };
  s.tsa = pki.tsa;
  s.timestamp_time = T_2025;
  // One CRL for the root and one for the intermediate, both dated T_2025, travel with each
  // signature as its revocation evidence.
  s.archival_crls = { pki.crl(*pki.root, {}, T_2025), pki.crl(*pki.inter, {}, T_2025) };
  s.field = "Signature" + std::to_string(n + 1);
  // Each signature gets its own band, 60 high and 70 apart. For n = 3 that is 250 to 310; from n =
  // 10 the bands start again at 40.
  s.rect[1] = 40 + 70 * (n % 10);
  s.rect[3] = s.rect[1] + 60;
  return s;
}

static int make(const std::string &dir, const char *base, const char *big)
{
  TestPki pki;
  try {
    std::string trusted = dir + "/trusted";
    // Creates DIR/trusted and DIR/trusted/tsa together, mode 0700. analyse reads signer trust from
    // the first and timestamp trust from the second.
    g_mkdir_with_parents((trusted + "/tsa").c_str(), 0700);
    std::string root = TestPki::pem(*pki.root);
    g_file_set_contents((trusted + "/root.pem").c_str(), root.data(), (gssize)root.size(), NULL);
    // The same root goes into the TSA folder because the test PKI's timestamp authority chains to
    // that root.
    g_file_set_contents((trusted + "/tsa/root.pem").c_str(), root.data(), (gssize)root.size(), NULL);

    std::string one = dir + "/one.pdf", eight = dir + "/eight.pdf", large = dir + "/big.pdf";
    // The copies stop at the first failure. The throw lands in the catch below, and make then
    // returns 1.
    if (!copy_file(base, one) || !copy_file(base, eight) || !copy_file(big, large))
      throw std::runtime_error("cannot copy the base documents");
    sign_pdf(one, bench_spec(pki, 0));
    // All eight signatures go into one file in turn, each as a new field (Signature1 to
    // Signature8) signing the revision before it.
    for (int i = 0; i < 8; i++)
      sign_pdf(eight, bench_spec(pki, i));

    // Signed, then: a note added, a second signature, validation data added.
    sign_pdf(large, bench_spec(pki, 0));
    // Page numbers here are zero-based, so the note goes on the document's second page. The
    // annotation and the page are dropped inside the callback.
    revise_pdf(large, [](fz_context *ctx, pdf_document *doc) {
      pdf_page *page = pdf_load_page(ctx, doc, 1);
      pdf_annot *note = pdf_create_annot(ctx, page, PDF_ANNOT_TEXT);
      pdf_set_annot_contents(ctx, note, "Checked");
      pdf_drop_annot(ctx, note);
      fz_drop_page(ctx, (fz_page *)page);
    });
    // The second signature (Signature2) covers the revision that added the note.
    sign_pdf(large, bench_spec(pki, 1));
    // The intermediate's CRL is built before the callback, which captures it by reference.
    std::string crl = pki.crl(*pki.inter, {}, T_2025);
    revise_pdf(large, [&](fz_context *ctx, pdf_document *doc) {
      // A DSS dictionary holding a CRLs array with one stream, attached to the catalog as the
      // final revision.
      pdf_obj *dss = pdf_add_new_dict(ctx, doc, 1);
      pdf_dict_puts_drop(ctx, dss, "CRLs", pdf_new_array(ctx, doc, 1));
      fz_buffer *buf = fz_new_buffer_from_copied_data(ctx, (const unsigned char *)crl.data(), crl.size());
      pdf_array_push_drop(ctx, pdf_dict_gets(ctx, dss, "CRLs"), pdf_add_stream(ctx, doc, buf, NULL, 0));
      fz_drop_buffer(ctx, buf);
      pdf_dict_puts_drop(ctx, pdf_dict_get(ctx, pdf_trailer(ctx, doc), PDF_NAME(Root)), "DSS", dss);
    });
  } catch (const std::exception &e) {
    fprintf(stderr, "bench_sig: %s\n", e.what());
    return 1;
  }
  return 0;
}

// The document is opened once, outside the timing, and then REPEATS verify requests are run
// against it. The count printed comes from the last run; the time printed is the quickest.
static int verify(const char *path, const char *trusted)
{
  BenchWorker worker;
  bench_worker_start(&worker);
  int status = 1;
  if (bench_worker_open(&worker, 1, path) > 0) {
    double best = 0;
    int n = 0;
    for (int i = 0; i < REPEATS; i++) {
      WorkerRequest *req = g_new0(WorkerRequest, 1);
      req->type = REQ_VERIFY_SIGNATURES;
      req->doc_id = 1;
      req->trusted_roots_dir = g_strdup(trusted);
      gint64 start = g_get_monotonic_time();
      WorkerResult *result = bench_worker_run(&worker, req, RESULT_SIGNATURES_DONE);
      double seconds = (g_get_monotonic_time() - start) / 1e6;
      n = result->report_count;
      // The first run always sets best; each later run replaces it only if it is quicker.
      if (i == 0 || seconds < best)
        best = seconds;
      worker_result_free(result);
    }
    printf("%d %.6f\n", n, best);
    status = n > 0 ? 0 : 1;
  }
  bench_worker_stop(&worker);
  return status;
}

// The same work as VERIFY_SIGNATURES, timed in two parts: the whole
// validation (change analysis included) and the change analysis alone.
static int analyse(const char *path, const char *trusted)
{
  // The 256u << 20 limit is 268,435,456 bytes for the resource store.
  fz_context *ctx = fz_new_context(NULL, NULL, 256u << 20);
  fz_register_document_handlers(ctx);
  pdf_document *doc = NULL;
  int status = 1;
  fz_try(ctx)
    doc = pdf_open_document(ctx, path);
  // If the open fails, the message is printed and the context dropped before doc is used, and the
  // function returns 1.
  fz_catch(ctx) {
    fprintf(stderr, "bench_sig: %s\n", fz_caught_message(ctx));
    fz_ignore_error(ctx);
    fz_drop_context(ctx);
    return 1;
  }
  std::vector<pdf_obj *> fields;
  // Only the top-level entries of the catalog's AcroForm Fields array are examined, and only the
  // signed ones are kept for the separate change timing.
  pdf_obj *all = pdf_dict_getl(ctx, pdf_trailer(ctx, doc), PDF_NAME(Root), PDF_NAME(AcroForm), PDF_NAME(Fields), NULL);
  for (int i = 0; i < pdf_array_len(ctx, all); i++)
    if (pdf_signature_is_signed(ctx, doc, pdf_array_get(ctx, all, i)))
      fields.push_back(pdf_array_get(ctx, all, i));

  double best_full = 0, best_changes = 0;
  int n = 0;
  for (int run = 0; run < REPEATS; run++) {
    // Both trust stores are rebuilt for each run, before the clock starts, so loading the folders
    // is not counted in the validation time.
    TrustStore *signers = trust_store_new();
    TrustStore *tsa = trust_store_new();
    trust_store_load_folder(signers, trusted);
    std::string tsa_dir = std::string(trusted) + "/tsa";
    trust_store_load_folder(tsa, tsa_dir.c_str());
    SignatureReport reports[SIG_MAX_REPORTS];
    gint64 start = g_get_monotonic_time();
    n = sig_validate_all(ctx, doc, signers, tsa, reports, SIG_MAX_REPORTS);
    double full = (g_get_monotonic_time() - start) / 1e6;
    trust_store_free(signers);
    trust_store_free(tsa);

    // Timed on its own after the full validation, one analysis per signed field up to where that
    // signature's signed bytes end. The entry count is summed so the status check can see that the
    // analysis found changes.
    start = g_get_monotonic_time();
    size_t entries = 0;
    for (pdf_obj *field : fields)
      entries += sig_analyse_changes(ctx, doc, field, sig_signed_end(ctx, doc, field)).entries.size();
    double changes = (g_get_monotonic_time() - start) / 1e6;
    if (run == 0 || full < best_full)
      best_full = full;
    if (run == 0 || changes < best_changes)
      best_changes = changes;
    // Only the last run decides the status. It needs at least one signature, at least one change
    // entry, and the first report marked as change-analysed.
    status = n > 0 && entries > 0 && reports[0].changes_analysed ? 0 : 1;
  }
  printf("%d %.6f %.6f\n", n, best_full, best_changes);
  pdf_drop_document(ctx, doc);
  fz_drop_context(ctx);
  return status;
}

static int count_pdfsig_signatures(const char *output)
{
  int n = 0;
  // Counts occurrences of "Signature #" in pdfsig's output. The p++ steps past each match so that
  // strstr finds the next one, and a NULL output gives 0.
  for (const char *p = output; p && (p = strstr(p, "Signature #")); p++)
    n++;
  return n;
}

static int compare(const char *self, const std::string &dir, const char *nss_dir)
{
  // Prefixing "sql:" tells NSS to read an SQLite certificate database from the directory.
  std::string nss = std::string("sql:") + nss_dir;
  std::string trusted = dir + "/trusted";
  printf("%-10s %4s | %14s %14s | %14s | %11s %6s\n", "file", "sigs", "verify request", "worker proc",
         "pdfsig proc", "proc ratio", "load");
  printf("%-10s %4s | %14s %14s | %14s | %10s\n", "", "", "ms/signature", "ms/signature", "ms/signature", "");
  int status = 0;
  // These are the three files written by make.
  for (const char *name : { "one.pdf", "eight.pdf", "big.pdf" }) {
    std::string path = dir + "/" + name;
    char *ours[] = { (char *)self, (char *)"verify", (char *)path.c_str(), (char *)trusted.c_str(), NULL };
    char *theirs[] = { (char *)"pdfsig", (char *)"-nssdir", (char *)nss.c_str(), (char *)"-no-ocsp",
                       (char *)path.c_str(), NULL };
    // "SIGNATURES SECONDS": the quickest VERIFY_SIGNATURES.
    LeastFigures inner = { 1, FALSE, {} };
    ChildBest worker = { ours, FALSE, least_figures_take, &inner, 0, {} };
    ChildBest pdfsig = { theirs, TRUE, NULL, NULL, 0, {} };
    bench_alternate_children(&worker, &pdfsig, REPEATS);
    // The worker's line is "SIGNATURES SECONDS", so figures[0] holds the count and figures[1]
    // holds the verify time.
    int n = (int)inner.figures[0];
    if (!worker.best.ok || !inner.seen || n <= 0) {
      fprintf(stderr, "bench_sig: %s: the worker's run failed\n", name);
      status = 1;
    } else {
      gboolean peer = peer_best_ok(&pdfsig);
      int counted = peer ? count_pdfsig_signatures(pdfsig.best.output) : 0;
      // If pdfsig's count disagrees with the worker's, its time and ratio are shown through
      // peer_cell as failed rather than compared.
      if (peer && counted != n) {
        fprintf(stderr, "peer failed: pdfsig found %d signatures in %s, the worker %d\n", counted, name, n);
        peer = FALSE;
      }
      char cells[2][32];
      double theirs_seconds = pdfsig.best.seconds;
      // Times are per signature. For example, figures[1] = 0.016 s over n = 8 prints 2.000 ms. The
      // ratio compares the whole worker process with the whole pdfsig process.
      printf("%-10s %4d | %14.3f %14.3f | %14s | %11s %6.2f\n", name, n, inner.figures[1] * 1000 / n,
             worker.best.seconds * 1000 / n, peer_cell(cells[0], 32, "%.3f", theirs_seconds * 1000 / n, peer),
             peer_cell(cells[1], 32, "%.2f", worker.best.seconds / theirs_seconds, peer), bench_load_average());
    }
    g_free(worker.best.output);
    g_free(pdfsig.best.output);
  }
  std::string big = dir + "/big.pdf";
  char *split[] = { (char *)self, (char *)"analyse", (char *)big.c_str(), (char *)trusted.c_str(), NULL };
  // The analyse child runs once, not in turns with a peer, and reports best-of-REPEATS times
  // itself.
  ChildRun parts = run_child(split, FALSE);
  int n = 0;
  double full = 0, changes = 0;
  // The child's output must parse into all three numbers, and the signature count must be
  // positive.
  if (parts.ok && parts.output && sscanf(parts.output, "%d %lf %lf", &n, &full, &changes) == 3 && n > 0) {
    // The rest is full minus changes. For full = 0.5 s and changes = 0.2 s this prints 300.0 ms
    // and a ratio of 0.67. MAX keeps the divisor at least 1e-9 when the two times are equal.
    printf("\nbig.pdf (2,000 pages, signed, then a note, a second signature and validation data):\n"
           "  whole validation %.1f ms, change analysis %.1f ms, the rest of the validation %.1f ms\n"
           "  (%d signatures; change analysis / rest = %.2f)\n",
           full * 1000, changes * 1000, (full - changes) * 1000, n, changes / MAX(full - changes, 1e-9));
  } else {
    fprintf(stderr, "bench_sig: the change analysis run failed\n");
    status = 1;
  }
  g_free(parts.output);
  printf("\nverify request: VERIFY_SIGNATURES alone (the document already open), best of %d.\n"
         "proc: whole process, start to exit, opening included (best of %d); pdfsig runs with\n"
         "-no-ocsp on a certificate database that trusts the test root; the two run in turns.\n"
         "load: the machine's load average over the last minute.\n",
         REPEATS, REPEATS);
  return status;
}

int main(int argc, char **argv)
{
  // Each mode needs its exact argument count. Anything else prints the usage line and exits with
  // 2.
  if (argc == 5 && strcmp(argv[1], "make") == 0)
    return make(argv[2], argv[3], argv[4]);
  if (argc == 4 && strcmp(argv[1], "verify") == 0)
    return verify(argv[2], argv[3]);
  if (argc == 4 && strcmp(argv[1], "analyse") == 0)
    return analyse(argv[2], argv[3]);
  if (argc == 4 && strcmp(argv[1], "compare") == 0)
    return compare(argv[0], argv[2], argv[3]);
  fprintf(stderr, "usage: %s make DIR BASE_PDF BIG_PDF | verify FILE TRUSTED | analyse FILE TRUSTED | compare DIR NSSDIR\n", argv[0]);
  return 2;
}
