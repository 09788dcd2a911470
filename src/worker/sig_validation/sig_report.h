// The outcome of validating one signature: a fixed-size record without
// pointers, made on the worker and handed to the tab inside a result.
#pragma once

#include <stdint.h>

typedef enum {
  SIG_STATUS_TRUSTED = 0,        // intact, and the chain verifies
  SIG_STATUS_CERT_PROBLEM = 1,   // intact, but the certificate has a problem
  SIG_STATUS_ALTERED = 2,        // the signed bytes were changed
  SIG_STATUS_UNVERIFIABLE = 3,   // could not be verified
} SignatureStatus;

typedef enum {
  CERT_STATUS_OK = 0,
  CERT_STATUS_SELF_SIGNED = 1,
  CERT_STATUS_UNTRUSTED_ISSUER = 2,
  CERT_STATUS_EXPIRED = 3,
  CERT_STATUS_NO_CERTIFICATE = 4,
  CERT_STATUS_UNCHECKED = 5,
  CERT_STATUS_REVOKED = 6,
  CERT_STATUS_BAD_KEY_USAGE = 7,
  CERT_STATUS_NOT_YET_VALID = 8,   // not valid yet at the signing time
} CertificateStatus;

typedef enum {
  TRUST_ANCHOR_NONE = 0,
  TRUST_ANCHOR_USER = 1,
  TRUST_ANCHOR_BUILTIN = 2,
} TrustAnchorKind;

typedef enum {
  REVOCATION_NOT_CHECKED = 0,
  REVOCATION_GOOD = 1,
  REVOCATION_AFTER_SIGNING = 2,
  REVOCATION_REVOKED = 3,
} RevocationState;

// What a change after signing touched, for the panel to word it; the
// subject, keys, page and object of the report complete it.
typedef enum {
  CHANGE_WHAT_NONE = 0,
  CHANGE_WHAT_SIGNATURE_DATA,          // this signature's own dictionary
  CHANGE_WHAT_CATALOGUE,               // keys
  CHANGE_WHAT_CATALOGUE_REPLACED,
  CHANGE_WHAT_NAMES,                   // keys
  CHANGE_WHAT_PAGE,                    // verb, keys
  CHANGE_WHAT_PAGE_TREE,
  CHANGE_WHAT_PAGE_CONTENT,            // verb
  CHANGE_WHAT_ANNOTATION_LIST,
  CHANGE_WHAT_VALIDATION_DATA,
  CHANGE_WHAT_DOC_TIMESTAMP,
  CHANGE_WHAT_OTHER_SIGNATURE,
  CHANGE_WHAT_ACROFORM,                // verb, keys
  CHANGE_WHAT_FIELD_APPEARANCE,        // verb
  CHANGE_WHAT_LOCKED_APPEARANCE,       // subject (the field), verb
  CHANGE_WHAT_SIGNED_APPEARANCE,       // subject (the field), verb
  CHANGE_WHAT_SIGNATURE_FIELD_ADDED,   // subject
  CHANGE_WHAT_UNSIGNED_FIELD_ADDED,    // subject, page
  CHANGE_WHAT_FIELD_ADDED,             // subject
  CHANGE_WHAT_FIELD_CHANGED,           // subject, keys
  CHANGE_WHAT_LOCKED_FIELD_CHANGED,    // subject, keys
  CHANGE_WHAT_SIGNED_FIELD_CHANGED,    // subject, keys
  CHANGE_WHAT_FIELD_REMOVED,           // subject
  CHANGE_WHAT_NAMED_APPEARANCE,
  CHANGE_WHAT_ANNOTATION,              // subject (the subtype), verb
  CHANGE_WHAT_ANNOTATION_APPEARANCE,
  CHANGE_WHAT_METADATA,
  CHANGE_WHAT_NO_ROLE,                 // verb
  CHANGE_WHAT_UNUSED,                  // verb
  CHANGE_WHAT_HIDDEN_DEFINITION,       // object
  CHANGE_WHAT_OUTSIDE_SIGNED_BYTES,    // object
  CHANGE_WHAT_SHADOWED,                // object
} ChangeWhat;

typedef enum {
  CHANGE_VERB_NONE = 0,
  CHANGE_VERB_ADDED = 1,
  CHANGE_VERB_MODIFIED = 2,
  CHANGE_VERB_REMOVED = 3,
} ChangeVerb;

enum { SIG_MAX_REPORTS = 64 };

typedef struct SignatureReport {
  char field_name[128];
  char signer_cn[256];
  char signer_org[256];
  char signer_country[8];
  int64_t claimed_time;          // signingTime declared by the signer, 0 none
  int32_t changed_since_signing;
  int32_t status;                // SignatureStatus
  int32_t cert_status;           // CertificateStatus
  int32_t anchor;                // TrustAnchorKind, 0 unless cert_status is 0
  int32_t digest_ok;
  int32_t page;                  // -1 when the widget was not found
  double rect[4];                // x0, y0, x1, y1 in page points
  int32_t visible;
  int32_t changes_analysed;
  int32_t changes_forbidden;
  int32_t change_count;
  int32_t annot_change_count;
  int32_t appended_data;
  int32_t docmdp_p;
  // The change named to the user: the first one never permitted, else the
  // first one this signature's level refuses; CHANGE_WHAT_NONE for none.
  int32_t change_what;           // ChangeWhat
  int32_t change_verb;           // ChangeVerb
  int32_t change_page;           // 0-based page of an added field, -1 unknown
  char change_subject[128];      // the field's name or the annotation's subtype
  char change_keys[128];         // the changed keys, "/Fields, /SigFlags"
  int64_t proven_time;           // earliest time a valid timestamp proves, 0 none
  int32_t valid_at_proven_time;
  char tsa_name[96];
  int32_t revocation;            // RevocationState
  int64_t revocation_time;
  int32_t change_object;         // object of the named change, 0 when none
  char invalid_reason[160];      // Italian: why the signature could not be verified
  int32_t short_of_revision;     // the byte ranges stop before the end of the revision that added it
} SignatureReport;
