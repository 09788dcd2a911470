#include "worker/sig_validation/sig_validate.h"

#include <openssl/cms.h>
#include <openssl/err.h>
#include <string.h>

#include <set>
#include <string>
#include <vector>

#include "worker/sig_validation/sig_certs.h"
#include "worker/sig_validation/sig_changes.h"
#include "worker/sig_validation/sig_fields.h"
#include "worker/sig_validation/sig_openssl.h"
#include "worker/sig_validation/sig_revocation.h"
#include "worker/sig_validation/sig_verifier.h"
#include "worker/worker.h"
#include "worker/worker_internal.h"
#include "worker/worker_jobs.h"

// Bounds that keep hostile files cheap.
enum {
  MAX_DOC_TIMESTAMPS = 64,
  MAX_DSS_ENTRIES = 256,
};

typedef struct DocTimestamp {
  int64_t covered_end;   // how many bytes of the file it covers
  int64_t gen_time;
} DocTimestamp;

// The library part of one signature: everything read from the document.
// Plain values only, so that a throw skips nothing.
typedef struct {
  int d;
  int64_t covered_end;
  char *contents;         // fz_malloc'd
  size_t contents_length;
} SignatureFacts;

// The signature whose change analysis runs: what was read of it before.
typedef struct PendingSignature {
  SignatureFacts f;
  bool library_failed;
  int64_t e;                    // its covered end, 0 when unknown
  ChangeAnalysis *changes;      // NULL when not analysed
} PendingSignature;

// A validation run, kept from one step to the next.
struct SigValidation {
  fz_context *ctx;
  pdf_document *doc;
  const TrustStore *signer_store;
  pdf_pkcs7_verifier *verifier;
  SignatureReport *out;
  int max;
  int count;
  int visits;
  int page_budget;
  X509_STORE *tsa_store;
  X509_STORE *owned_tsa;
  std::vector<DocTimestamp> doc_timestamps;
  RevocationEvidence evidence;
  std::set<int> visited;
  std::vector<pdf_obj *> fields;   // kept: the signed fields, validated in order
  size_t next;                     // the next field to begin
  PendingSignature pending;
  bool pending_active;
};

/* ---- the run ---- */

typedef void (*EvidenceAdd)(RevocationEvidence *, const unsigned char *, size_t);

// The first entries of one array of the document security store.
static void read_dss_list(SigValidation *w, const char *key, EvidenceAdd add)
{
  fz_context *ctx = w->ctx;
  std::vector<pdf_obj *> streams;
  streams.reserve(MAX_DSS_ENTRIES);   // no allocation inside the try
  fz_try(ctx) {
    pdf_obj *dss = pdf_dict_gets(ctx, pdf_dict_get(ctx, pdf_trailer(ctx, w->doc), PDF_NAME(Root)), "DSS");
    pdf_obj *array = pdf_is_dict(ctx, dss) ? pdf_dict_gets(ctx, dss, key) : NULL;
    int n = MIN(pdf_array_len(ctx, array), MAX_DSS_ENTRIES);
    for (int i = 0; i < n; i++)
      streams.push_back(pdf_keep_obj(ctx, pdf_array_get(ctx, array, i)));
  }
  fz_catch(ctx)
    fz_report_error(ctx);
  for (pdf_obj *s : streams) {
    Bytes der = sig_load_stream_bytes(ctx, s);
    if (!der.empty())
      add(&w->evidence, der.data(), der.size());
  }
  sig_drop_objects(ctx, streams);
}

static void read_dss(SigValidation *w)
{
  read_dss_list(w, "Certs", revocation_evidence_add_cert);
  read_dss_list(w, "OCSPs", revocation_evidence_add_ocsp);
  read_dss_list(w, "CRLs", revocation_evidence_add_crl);
}

static void collect_doc_timestamps(SigValidation *w)
{
  std::vector<pdf_obj *> fields;
  int visits = 0;
  sig_collect_fields(w->ctx, w->doc, COLLECT_DOC_TIMESTAMPS, MAX_DOC_TIMESTAMPS, &visits, NULL, &fields);
  for (pdf_obj *field : fields) {
    Bytes token, data;
    int64_t end = 0;
    if (!sig_doc_timestamp_data(w->ctx, w->doc, field, &token, &data, &end))
      continue;
    TimestampCheck ts = sig_verify_timestamp_token(token.data(), token.size(), data.data(), data.size(),
                                                   w->tsa_store);
    if (ts.valid)
      w->doc_timestamps.push_back({ end, ts.gen_time });
  }
  sig_drop_objects(w->ctx, fields);
}

// Why the library's digest result means the signature cannot be verified.
static const char *digest_reason(int d)
{
  switch (d) {
  case PDF_SIGNATURE_ERROR_NO_CERTIFICATE:
    return "la firma non contiene il certificato del firmatario";
  case PDF_SIGNATURE_ERROR_NOT_SIGNED:
    return "il campo non contiene una firma";
  default:
    return "la struttura della firma e' illeggibile o non supportata";
  }
}

static void read_signature_facts(SigValidation *w, pdf_obj *field, SignatureReport *r, SignatureFacts *f,
                                 const std::string &range_problem)
{
  fz_context *ctx = w->ctx;
  pdf_pkcs7_distinguished_name *dn = NULL;
  char *name = NULL;
  fz_var(dn);
  fz_var(name);
  fz_try(ctx) {
    name = pdf_load_field_name(ctx, field);
    copy_utf8(r->field_name, sizeof r->field_name, name);
    dn = pdf_signature_get_signatory(ctx, w->verifier, w->doc, field);
    if (dn) {
      copy_utf8(r->signer_cn, sizeof r->signer_cn, dn->cn);
      copy_utf8(r->signer_org, sizeof r->signer_org, dn->o);
      copy_utf8(r->signer_country, sizeof r->signer_country, dn->c);
    }
    // The library hashes only byte ranges that were found sound.
    if (range_problem.empty())
      f->d = pdf_check_digest(ctx, w->verifier, w->doc, field);
    r->changed_since_signing = pdf_signature_incremental_change_since_signing(ctx, w->doc, field) ? 1 : 0;
    f->covered_end = sig_signed_end(ctx, w->doc, field);
    sig_locate_widget(ctx, w->doc, field, r, &w->page_budget);
    f->contents_length = pdf_signature_contents(ctx, w->doc, field, &f->contents);
  }
  fz_always(ctx) {
    pdf_signature_drop_distinguished_name(ctx, dn);
    fz_free(ctx, name);
  }
  fz_catch(ctx) {
    fz_report_error(ctx);
    f->d = PDF_SIGNATURE_ERROR_UNKNOWN;
    f->covered_end = -1;   // marks a library error
  }
}

// What the change analysis found, in the report's terms: the first change
// that is never permitted, else the first one this signature's DocMDP
// level refuses.
static void apply_change_analysis(SignatureReport *r, const ChangeReport &changes)
{
  r->changes_analysed = changes.ok;
  r->appended_data = changes.changed;
  r->docmdp_p = changes.docmdp_p;
  if (!changes.ok)
    return;
  r->changes_forbidden = !changes.all_permitted;
  r->change_count = (int32_t)changes.entries.size();
  const ChangeEntry *shown = NULL;
  for (const ChangeEntry &e : changes.entries) {
    if (e.kind == CHANGE_ANNOTATION)
      r->annot_change_count++;
    if (e.kind == CHANGE_NOT_PERMITTED && (!shown || shown->kind != CHANGE_NOT_PERMITTED))
      shown = &e;
  }
  if (!shown)
    for (const ChangeEntry &e : changes.entries)
      if (!sig_change_permitted(e.kind, changes.docmdp_p)) {
        shown = &e;
        break;
      }
  if (shown) {
    r->change_what = shown->what;
    r->change_verb = shown->verb;
    r->change_page = shown->page;
    copy_utf8(r->change_subject, sizeof r->change_subject, shown->subject.c_str());
    copy_utf8(r->change_keys, sizeof r->change_keys, shown->keys.c_str());
    r->change_object = shown->num;
  }
}

static bool subfilter_is_sha1(fz_context *ctx, pdf_obj *field)
{
  bool sha1 = false;
  fz_var(sha1);
  fz_try(ctx) {
    pdf_obj *v = pdf_dict_get_inheritable(ctx, field, PDF_NAME(V));
    sha1 = sig_name_is(ctx, pdf_dict_get(ctx, v, PDF_NAME(SubFilter)), "adbe.pkcs7.sha1");
  }
  fz_catch(ctx)
    fz_report_error(ctx);
  return sha1;
}

// The first part of a signature: its byte ranges, digest, field and widget,
// read from the document. Its change analysis follows in parts.
static void begin_signature(SigValidation *w, pdf_obj *field)
{
  fz_context *ctx = w->ctx;
  SignatureReport *r = &w->out[w->count];
  memset(r, 0, sizeof *r);
  r->status = SIG_STATUS_UNVERIFIABLE;
  r->cert_status = CERT_STATUS_UNCHECKED;
  r->page = -1;
  r->change_page = -1;

  std::string range_problem;
  pdf_obj *sigdict = NULL;
  fz_var(sigdict);
  fz_try(ctx)
    sigdict = pdf_dict_get_inheritable(ctx, field, PDF_NAME(V));
  fz_catch(ctx)
    fz_report_error(ctx);
  std::vector<SigByteRange> ranges;
  range_problem = sig_check_byte_ranges(ctx, w->doc, sigdict, &ranges);

  SignatureFacts f = { PDF_SIGNATURE_ERROR_UNKNOWN, 0, NULL, 0 };
  read_signature_facts(w, field, r, &f, range_problem);
  bool library_failed = f.covered_end < 0;
  bool sha1 = subfilter_is_sha1(ctx, field);
  if (sha1)
    f.d = PDF_SIGNATURE_ERROR_UNKNOWN;   // never treated as verified
  int64_t e = MAX(f.covered_end, 0);
  // A signature that leaves its own cross-reference section and trailer
  // outside is not what makes its revision part of the document.
  if (f.d == PDF_SIGNATURE_ERROR_OKAY && !sig_covers_own_revision(ctx, w->doc, field, e)) {
    f.d = PDF_SIGNATURE_ERROR_UNKNOWN;
    r->short_of_revision = 1;
  }
  r->digest_ok = f.d == PDF_SIGNATURE_ERROR_OKAY;
  if (!range_problem.empty())
    copy_utf8(r->invalid_reason, sizeof r->invalid_reason, range_problem.c_str());
  else if (sha1)
    copy_utf8(r->invalid_reason, sizeof r->invalid_reason,
              "il formato adbe.pkcs7.sha1 non e' considerato verificabile");
  else if (library_failed)
    copy_utf8(r->invalid_reason, sizeof r->invalid_reason, "errore nella lettura della firma");
  else if (r->short_of_revision)
    copy_utf8(r->invalid_reason, sizeof r->invalid_reason, "la firma non copre tutta la revisione che l'ha aggiunta");
  else if (f.d != PDF_SIGNATURE_ERROR_OKAY && f.d != PDF_SIGNATURE_ERROR_DIGEST_FAILURE)
    copy_utf8(r->invalid_reason, sizeof r->invalid_reason, digest_reason(f.d));

  PendingSignature *pending = &w->pending;
  pending->f = f;
  pending->library_failed = library_failed;
  pending->e = e;
  pending->changes = f.d == PDF_SIGNATURE_ERROR_OKAY && e > 0 ? sig_changes_begin(ctx, field, e) : NULL;
  w->pending_active = true;
}

// The rest of a signature, once its change analysis is complete: the
// signer's chain, timestamps and revocation, and the verdict.
static void finish_signature(SigValidation *w)
{
  fz_context *ctx = w->ctx;
  SignatureReport *r = &w->out[w->count];
  PendingSignature *pending = &w->pending;
  SignatureFacts f = pending->f;
  bool library_failed = pending->library_failed;
  int64_t e = pending->e;
  if (pending->changes)
    apply_change_analysis(r, sig_changes_report(pending->changes));
  sig_changes_free(ctx, pending->changes);
  pending->changes = NULL;
  w->pending_active = false;

  const unsigned char *contents = (const unsigned char *)f.contents;
  size_t length = library_failed ? 0 : f.contents_length;
  CMS_ContentInfo *cms = NULL;

  if (!library_failed && length > 0) {
    if (length <= SIG_MAX_CONTENTS)
      r->cert_status = sig_check_pkcs7(w->signer_store, contents, length, 0, &r->claimed_time, &r->anchor);
    else
      r->cert_status = CERT_STATUS_UNCHECKED;
    const unsigned char *p = contents;
    if (length <= SIG_MAX_CONTENTS)
      cms = d2i_CMS_ContentInfo(NULL, &p, (long)length);
    ERR_clear_error();
  }
  if (cms) {
    // The earliest time a valid timestamp proves.
    TimestampCheck own = sig_signature_timestamp(cms, w->tsa_store);
    int64_t proven = 0;
    if (own.valid) {
      proven = own.gen_time;
      copy_utf8(r->tsa_name, sizeof r->tsa_name, own.tsa_name.c_str());
    }
    for (const DocTimestamp &ts : w->doc_timestamps)
      if (e > 0 && ts.covered_end >= e && (proven == 0 || ts.gen_time < proven))
        proven = ts.gen_time;
    r->proven_time = proven;

    // An expired certificate may have been valid when a timestamp proves the
    // signature existed; one that was not valid yet then stays untrusted.
    if (r->cert_status == CERT_STATUS_EXPIRED && proven != 0) {
      int anchor = 0;
      int then = sig_check_pkcs7(w->signer_store, contents, length, proven, NULL, &anchor);
      if (then == CERT_STATUS_OK) {
        r->cert_status = CERT_STATUS_OK;
        r->valid_at_proven_time = 1;
        r->anchor = anchor;
      } else if (then == CERT_STATUS_NOT_YET_VALID) {
        r->cert_status = CERT_STATUS_NOT_YET_VALID;
      }
    }
    if (r->cert_status == CERT_STATUS_OK && w->signer_store) {
      sig_read_revocation_archival(cms, &w->evidence);
      RevocationVerdict v = sig_revocation_for_signer(cms, w->signer_store->store,
                                                      r->valid_at_proven_time ? proven : 0, proven,
                                                      &w->evidence);
      r->revocation = v.state;
      r->revocation_time = v.state >= REVOCATION_AFTER_SIGNING ? v.time : 0;
      if (v.state == REVOCATION_REVOKED)
        r->cert_status = CERT_STATUS_REVOKED;
    }
    CMS_ContentInfo_free(cms);
  }

  if (r->cert_status != CERT_STATUS_OK)
    r->anchor = TRUST_ANCHOR_NONE;
  if (library_failed)
    r->status = SIG_STATUS_UNVERIFIABLE;
  else if (f.d == PDF_SIGNATURE_ERROR_OKAY)
    r->status = r->cert_status == CERT_STATUS_OK ? SIG_STATUS_TRUSTED : SIG_STATUS_CERT_PROBLEM;
  else if (f.d == PDF_SIGNATURE_ERROR_DIGEST_FAILURE)
    r->status = SIG_STATUS_ALTERED;
  else
    r->status = SIG_STATUS_UNVERIFIABLE;
  fz_free(ctx, f.contents);
  ERR_clear_error();
  w->count++;
}

SigValidation *sig_validation_begin(fz_context *ctx, pdf_document *doc, const TrustStore *signer_store,
                                    const TrustStore *tsa_store, SignatureReport *out, int max)
{
  SigValidation *w = new SigValidation();
  w->ctx = ctx;
  w->doc = doc;
  w->signer_store = signer_store;
  w->out = out;
  w->max = MIN(MAX(max, 0), (int)SIG_MAX_REPORTS);
  w->page_budget = SIG_PAGE_BUDGET;
  w->owned_tsa = tsa_store ? NULL : X509_STORE_new();
  w->tsa_store = tsa_store ? tsa_store->store : w->owned_tsa;
  revocation_evidence_init(&w->evidence);
  if (!ctx || !doc || !out || w->max <= 0)
    return w;

  read_dss(w);
  collect_doc_timestamps(w);

  fz_try(ctx)
    w->verifier = sig_verifier_new(ctx, signer_store);
  fz_catch(ctx) {
    fz_report_error(ctx);
    w->verifier = NULL;
  }
  if (w->verifier)
    sig_collect_fields(ctx, doc, COLLECT_SIGNED, (size_t)w->max, &w->visits, &w->visited, &w->fields);
  return w;
}

bool sig_validation_step(SigValidation *w, gint64 until)
{
  bool first = true;
  while (w->pending_active || w->next < w->fields.size()) {
    if (!first && g_get_monotonic_time() >= until)
      return false;
    first = false;
    if (!w->pending_active) {
      begin_signature(w, w->fields[w->next++]);
    } else if (!w->pending.changes || sig_changes_step(w->ctx, w->pending.changes, w->doc)) {
      finish_signature(w);
      // One signature per step at most.
      return w->next >= w->fields.size();
    }
  }
  return true;
}

int sig_validation_count(const SigValidation *w)
{
  return w->count;
}

int sig_validation_signature_count(const SigValidation *w)
{
  return (int)w->fields.size();
}

void sig_validation_free(SigValidation *w)
{
  if (!w)
    return;
  fz_context *ctx = w->ctx;
  if (w->pending_active) {
    sig_changes_free(ctx, w->pending.changes);
    fz_free(ctx, w->pending.f.contents);
  }
  sig_drop_objects(ctx, w->fields);
  pdf_drop_verifier(ctx, w->verifier);
  X509_STORE_free(w->owned_tsa);
  revocation_evidence_free(&w->evidence);
  ERR_clear_error();
  delete w;
}

int sig_validate_all(fz_context *ctx, pdf_document *doc, const TrustStore *signer_store,
                     const TrustStore *tsa_store, SignatureReport *out, int max)
{
  if (!ctx || !doc || !out || max <= 0)
    return 0;
  SigValidation *w = sig_validation_begin(ctx, doc, signer_store, tsa_store, out, max);
  while (!sig_validation_step(w, G_MAXINT64))
    ;
  int count = w->count;
  sig_validation_free(w);
  return count;
}

/* ---- the handler ---- */

// What a validation keeps between its steps. The document is kept, so that
// the fields and the signed revision it holds stay valid, and a document
// closed or read again meanwhile is told by its identity.
typedef struct {
  fz_document *doc;
  TrustStore *signers, *tsa;
  SignatureReport *reports;
  SigValidation *validation;
} VerifyStep;

static void verify_step_free(void *data)
{
  VerifyStep *step = (VerifyStep *)data;
  sig_validation_free(step->validation);
  trust_store_free(step->signers);
  trust_store_free(step->tsa);
  g_free(step->reports);
  fz_drop_document(worker_context(), step->doc);
  g_free(step);
}

// The one result: the reports of a validation that ran to its end, none
// for one that was stopped.
static void verify_end(WorkerRequest *req, gboolean complete, gboolean cancelled)
{
  WorkerResult *result = worker_result_new(RESULT_SIGNATURES_DONE, req->doc_id);
  VerifyStep *step = (VerifyStep *)req->step;
  int n = step && complete ? sig_validation_count(step->validation) : 0;
  if (n > 0) {
    result->reports = (SignatureReport *)g_memdup2(step->reports, sizeof(SignatureReport) * (gsize)n);
    result->report_count = n;
  }
  result->cancelled = cancelled;
  post_result(result);
  if (step)
    verify_step_free(step);
  req->step = NULL;
  worker_work_end(req->work_id);
}

// The first step: the trust stores loaded, the document's validation data
// read and its signed fields found.
static VerifyStep *verify_begin(fz_document *doc, pdf_document *pdf, const char *trusted_dir)
{
  fz_context *ctx = worker_context();
  VerifyStep *step = g_new0(VerifyStep, 1);
  step->doc = fz_keep_document(ctx, doc);
  step->signers = trust_store_new();
  step->tsa = trust_store_new();
  if (trusted_dir) {
    trust_store_load_folder(step->signers, trusted_dir);
    char *tsa_dir = g_build_filename(trusted_dir, "tsa", NULL);
    trust_store_load_folder(step->tsa, tsa_dir);
    g_free(tsa_dir);
  }
  // The bundles are large: only a signed document needs them.
  if (doc_has_signed_signature(ctx, pdf)) {
    trust_store_add_eu_cas(step->signers);
    trust_store_add_eu_tsa(step->tsa);
  }
  step->reports = g_new0(SignatureReport, SIG_MAX_REPORTS);
  step->validation = sig_validation_begin(ctx, pdf, step->signers, step->tsa, step->reports, SIG_MAX_REPORTS);
  return step;
}

void worker_verify_signatures_step(WorkerRequest *req)
{
  fz_context *ctx = worker_context();
  fz_document *doc = worker_find_document(req->doc_id);
  VerifyStep *step = (VerifyStep *)req->step;
  pdf_document *pdf = doc ? pdf_specifics(ctx, doc) : NULL;
  // Closed or read again since the last step: a later request validates
  // the document as it is now.
  if (!pdf || (step && step->doc != doc)) {
    verify_end(req, FALSE, FALSE);
    return;
  }
  if (worker_work_stopped(req->doc_id, req->work_id)) {
    verify_end(req, FALSE, TRUE);
    return;
  }
  if (!step) {
    req->step = verify_begin(doc, pdf, req->trusted_roots_dir);
    req->step_free = verify_step_free;
    if (sig_validation_signature_count(((VerifyStep *)req->step)->validation) == 0)
      verify_end(req, TRUE, FALSE);
    return;
  }
  if (sig_validation_step(step->validation, g_get_monotonic_time() + WORKER_STEP_US))
    verify_end(req, TRUE, FALSE);
}
