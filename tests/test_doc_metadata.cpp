// METADATA through the worker's queue: information entries, dates, version,
// conformance, tagging, fast web view and encryption of generated PDFs.
#include <gtest/gtest.h>
#include <mupdf/pdf.h>

#include <string>
#include <utility>
#include <vector>

#include "fixtures.h"
#include "worker_harness.h"

namespace {

using Rows = std::vector<std::pair<std::string, std::string>>;

// Each test gets its own temporary directory for the generated files, removed in TearDown, and a
// WorkerHarness that carries requests to the worker's queue and results back.
class DocMetadata : public testing::Test {
protected:
  void SetUp() override { dir = fixture_temp_dir(); }
  void TearDown() override { fixture_remove_dir(dir); }

  // Opens path under doc_id unless path is empty, which asks about an id never opened, then pushes
  // a METADATA request, waits for the matching result and pairs meta_labels with meta_values in
  // the worker's order.
  Rows metadata(int doc_id, const std::string &path)
  {
    if (!path.empty()) {
      WorkerResult *opened = h.open(doc_id, path);
      // A failed open returns no rows without asking for metadata.
      if (!opened || opened->error) {
        ADD_FAILURE() << "cannot open " << path;
        return {};
      }
    }
    h.push(make_request(REQ_METADATA, doc_id));
    WorkerResult *r = h.wait_for(RESULT_METADATA_DONE, doc_id);
    Rows rows;
    if (!r) {
      ADD_FAILURE() << "no METADATA result";
      return rows;
    }
    EXPECT_EQ(r->error, nullptr);
    for (int i = 0; i < r->meta_count; i++)
      rows.emplace_back(r->meta_labels[i], r->meta_values[i]);
    return rows;
  }

  WorkerHarness h;
  std::string dir;
};

}  // namespace

TEST_F(DocMetadata, Pdf14WithInformationAndTwoStandards)
{
  FixturePdf spec;
  spec.version = "1.4";
  spec.info = { { "Title", "Quarterly <b>report</b>" }, { "Author", "Ada Rossi" },
                { "Subject", "Numbers" }, { "Keywords", "a, b" }, { "Creator", "Writer 3" },
                { "Producer", "Press 9" },
                { "CreationDate", "D:2023031514" },                 // to the hour: no time shown
                { "ModDate", "D:20240229235959+05'30'" } };       // zone not applied
  // GTS_Other is not a known intent and adds nothing, so the conformance row lists only PDF/A and
  // PDF/X, in that order.
  spec.output_intents = { "GTS_PDFA1", "GTS_Other", "GTS_PDFX" };
  spec.tagged = true;
  // The Creator and Producer entries come out under their own labels, markup in the title is kept
  // as text, and the technical rows follow the information rows.
  EXPECT_EQ(metadata(1, fixture_write_pdf(dir, "a.pdf", spec)),
            (Rows{ { "Format", "PDF 1.4" },
                   { "Encryption", "None" },
                   { "Title", "Quarterly <b>report</b>" },
                   { "Author", "Ada Rossi" },
                   { "Subject", "Numbers" },
                   { "Keywords", "a, b" },
                   { "Creator application", "Writer 3" },
                   { "PDF Producer", "Press 9" },
                   { "Creation date", "15 March 2023" },
                   { "Modification date", "29 February 2024, 23:59" },
                   { "PDF version", "1.4 (Acrobat 5.x)" },
                   { "PDF conformance", "PDF/A (ISO 19005), PDF/X (ISO 15930)" },
                   { "Tagged PDF", "Yes" },
                   { "Fast Web View", "No" } }));
}

TEST_F(DocMetadata, Pdf20WithEngineeringStandardAndOddDates)
{
  FixturePdf spec;
  spec.version = "2.0";
  // "2021" has no D: prefix yet is read as a year and filled out to 1 January; "D:20241399" has
  // month 13, so it is shown exactly as stored.
  spec.info = { { "Title", "Plant" }, { "CreationDate", "2021" }, { "ModDate", "D:20241399" } };
  spec.output_intents = { "GTS_PDFE1" };
  EXPECT_EQ(metadata(1, fixture_write_pdf(dir, "e.pdf", spec)),
            (Rows{ { "Format", "PDF 2.0" },
                   { "Encryption", "None" },
                   { "Title", "Plant" },
                   { "Creation date", "1 January 2021" },
                   { "Modification date", "D:20241399" },
                   { "PDF version", "2.0 (ISO 32000-2)" },
                   { "PDF conformance", "PDF/E (ISO 24517)" },
                   { "Tagged PDF", "No" },
                   { "Fast Web View", "No" } }));
}

TEST_F(DocMetadata, LinearizedFileWithoutIntentsAndOtherKinds)
{
  // Without output intents the conformance row says None, and the linearized file reports Fast Web
  // View.
  EXPECT_EQ(metadata(1, fixture_write_linearized_pdf(dir, "web.pdf")),
            (Rows{ { "Format", "PDF 1.4" },
                   { "Encryption", "None" },
                   { "PDF version", "1.4 (Acrobat 5.x)" },
                   { "PDF conformance", "None" },
                   { "Tagged PDF", "No" },
                   { "Fast Web View", "Yes" } }));
  // Not a PDF: the information rows only.
  Rows epub = metadata(2, fixture_write_epub(dir, "b.epub", 1));
  ASSERT_FALSE(epub.empty());
  EXPECT_EQ(epub[0].first, "Format");
  // rfind with position 0 only looks for the prefix at the start, so this checks that no label
  // begins with PDF.
  for (const auto &row : epub)
    EXPECT_EQ(row.first.rfind("PDF", 0), std::string::npos) << row.first;
  // A document that is not open: no rows, no error.
  EXPECT_TRUE(metadata(7, "").empty());
}

// The methods of an encrypted PDF's security handler, in words of our own
// rather than the library's.
TEST_F(DocMetadata, EncryptionSaysMethodAndKeyLength)
{
  struct {
    int method;
    const char *text;
  } cases[] = {
    { PDF_ENCRYPT_AES_256, "AES, 256-bit key" },
    { PDF_ENCRYPT_AES_128, "AES, 128-bit key" },
    { PDF_ENCRYPT_RC4_128, "RC4, 128-bit key" },
    { PDF_ENCRYPT_RC4_40, "RC4, 40-bit key" },
  };
  // Each case uses a new document id and file name, so no case reads a document an earlier case
  // left open.
  int id = 1;
  for (const auto &c : cases) {
    FixturePdf spec;
    spec.owner_password = "owner";   // opens without a password
    spec.encrypt_method = c.method;
    Rows rows = metadata(id, fixture_write_pdf(dir, "locked" + std::to_string(id) + ".pdf", spec));
    id++;
    ASSERT_GE(rows.size(), 2u) << c.text;
    // Encryption is the second row, right after Format, as in the unencrypted cases.
    EXPECT_EQ(rows[1], (std::pair<std::string, std::string>{ "Encryption", c.text }));
  }
}
