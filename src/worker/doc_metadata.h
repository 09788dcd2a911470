// The label/value rows of the Properties window (METADATA): the document's
// information entries, and for PDF files its version, conformance, tagging
// and fast web view.
#pragma once

void worker_metadata(int doc_id);
