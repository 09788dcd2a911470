// Documents for the tests, generated with the document library's own API.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

typedef struct fz_context fz_context;
typedef struct pdf_obj pdf_obj;

struct FixtureLink {
  int page;                 // page the link sits on
  double rect[4];           // x0, y0, x1, y1 in page points
  std::string uri;          // "#page=3", "https://…", "file.pdf#nameddest=x", …
  // Without a URI: a link annotation written as it stands, with these extra
  // entries in PDF syntax, e.g. "/A << /S /SubmitForm /F (https://x) >>".
  std::string entries;
};

struct FixtureOutline {
  std::string title;
  std::string uri;          // "#page=2", or an external address
  std::vector<FixtureOutline> children;
  bool open = false;
};

// An image XObject of a fixture PDF.
struct FixtureImage {
  std::string jpeg;         // JPEG file bytes (DCTDecode); empty for a small uncompressed RGB image
  int width = 4, height = 4;  // must match the JPEG
  bool stencil = false;     // an 8 x 8 stencil mask instead
  std::string jpx = "";     // a grey JPEG 2000 codestream (JPXDecode) instead of the JPEG
};

struct FixtureImageDraw {
  int image;                // index into FixturePdf::images
  double rect[4];           // x0, y0, x1, y1 in page points, origin at the top left
};

// An annotation of a fixture PDF. A "Square" is made by the document library
// with a filled appearance in `color`; any other subtype is written as it
// stands, without an appearance, with `entries` added in PDF syntax.
struct FixtureAnnot {
  int page;
  std::string subtype;      // "Square", "3D", ...
  double rect[4];           // x0, y0, x1, y1 in page points, origin at the top left
  double color[3] = { 1, 0, 0 };
  std::string entries = "";   // e.g. "/F 2 /C [0 0 1]"
};

// A form field of a fixture PDF, one widget. Radio buttons belong to the
// group named by `parent`; any other field with a `parent` becomes its kid
// ("parent.name").
struct FixtureField {
  int page = 0;
  std::string kind;         // "text", "check", "radio", "combo", "list", "button", "signature"
  std::string name;         // the partial name (/T); radio buttons take their group's
  std::string parent;
  double rect[4] = { 0, 0, 0, 0 };   // x0, y0, x1, y1 in page points, origin at the top left
  std::string value;        // /V: text, or the state name of a check box or radio group ("" none)
  int flags = 0;            // /Ff bits besides the kind's own
  std::vector<std::string> options;
  std::string on_state;     // check box or radio button: its "on" appearance state, drawn as a
                            // framed square, and an "Off" state showing the frame ("" none)
  std::string entries;      // further entries in PDF syntax, e.g. "/MaxLen 4 /AA << ... >>"
};

struct FixturePdf {
  int page_count = 1;
  std::vector<std::pair<double, double>> sizes;   // per page; missing pages use 612 x 792
  std::string text = "Page";                      // each page shows "<text> <n>"
  // When not empty, page i shows page_lines[i] instead: lines of 12 pt text
  // (UTF-8, Latin-1 characters only) 16 pt apart from the top of the page.
  std::vector<std::vector<std::string>> page_lines;
  // When set, each page shows these lines instead, in 18-point Helvetica from
  // x 36 with baselines 60, 84, 108, ... points below the top edge.
  std::vector<std::string> lines;
  std::vector<FixtureLink> links;
  std::vector<FixtureOutline> outline;
  std::vector<std::pair<std::string, int>> named_dests;   // name -> 0-based page
  std::string user_password;
  std::string owner_password;
  int encrypt_method = 0;                         // PDF_ENCRYPT_* with a password; 0: AES-256
  std::string version;                            // e.g. "2.0"; default library choice
  std::vector<FixtureImage> images;               // resources /Im0, /Im1, ... of the first page
  std::vector<FixtureImageDraw> image_draws;      // drawn on the first page, in this order
  std::vector<std::pair<std::string, std::string>> info;   // document information, e.g. {"Title", "..."}
  std::vector<std::string> output_intents;        // "S" names of the catalog's output intents
  bool tagged = false;                            // the catalog's MarkInfo says Marked
  std::vector<FixtureAnnot> annots;
  std::vector<FixtureField> fields;
  std::vector<std::string> calc_order;            // full names of fields, the form's /CO
};

// EXIF data: a TIFF part with IFD0 and the EXIF, GPS and thumbnail
// directories it points to, in that order, each followed by its values.
struct FixtureExifEntry {
  uint16_t tag = 0;
  uint16_t type = 0;
  uint32_t count = 0;
  std::string value;        // raw value bytes in the part's byte order
};

struct FixtureExif {
  bool little_endian = true;
  std::vector<FixtureExifEntry> ifd0, exif, gps, thumbnail;
};

// Entries of the usual types; numbers are written in the given byte order.
FixtureExifEntry fixture_exif_ascii(uint16_t tag, const std::string &text);   // adds the zero byte
FixtureExifEntry fixture_exif_ints(bool little, uint16_t tag, uint16_t type, const std::vector<uint32_t> &values);
FixtureExifEntry fixture_exif_rationals(bool little, uint16_t tag, uint16_t type,
                                        const std::vector<std::pair<uint32_t, uint32_t>> &values);
FixtureExifEntry fixture_exif_undefined(uint16_t tag, const std::string &bytes);
std::string fixture_exif_u16(bool little, uint32_t v);
std::string fixture_exif_u32(bool little, uint32_t v);
// Header ("II*\0" or "MM\0*"), IFD0 at offset 8; the EXIF and GPS pointer
// entries are appended to IFD0 when those directories are not empty.
std::string fixture_tiff(const FixtureExif &spec);
// A JPEG marker segment: FF, the marker, the big-endian length, the payload.
std::string fixture_jpeg_segment(uint8_t marker, const std::string &payload);
// An APP1 segment holding "Exif\0\0" and the TIFF part.
std::string fixture_exif_segment(const std::string &tiff);
// A baseline JPEG of a colour gradient made by the document library, with
// `segments` spliced in after its JFIF header.
std::string fixture_jpeg(int width, int height, const std::vector<std::string> &segments);
// The JPEG with its JFIF header's density replaced: units 0 (an aspect ratio
// only), 1 (dots per inch) or 2 (dots per centimetre).
// A black 128 x 64 JPEG 2000 codestream of two tiles, the first in three
// tile-parts, whose TLM marker lists only two tile-parts, as an encoder
// wrote it; `with_index` false: the same without the TLM marker.
std::string fixture_jpx_short_tile_index(bool with_index = true);
std::string fixture_jpeg_density(std::string jpeg, int units, int x, int y);

// Each writes the file and returns its path (inside `dir`).
std::string fixture_write_pdf(const std::string &dir, const std::string &name, const FixturePdf &spec);
// A text field of `page` called `name`, at x0, y0 - x1, y1 (page points from the top left).
FixtureField fixture_text_field(int page, const std::string &name, double x0, double y0, double x1, double y1);
// A one-page form (612 x 792 points) with a field of every kind, each widget
// with an appearance of its own: text and choice fields framed in blue on a
// pale yellow ground (their /MK, drawn by the document library), check boxes
// and radio buttons with the framed states of FixtureField::on_state. Its
// widgets, in the page's widget order:
enum FullFormWidget {
  FORM_NAME,      // text
  FORM_AMOUNT,    // number: AFNumber_Format(2,0,0,0,"",true) and its keystroke script
  FORM_OTHER,     // text holding "10"
  FORM_TOTAL,     // read-only, AFSimple_Calculate sum of amount and other, formatted as amount
  FORM_YES,       // check box, on state "Yes"
  FORM_AGREE,     // check box, on state "Agree"
  FORM_RED,       // radio group "color" of three: "Red", "Green", "Blue"
  FORM_GREEN,
  FORM_BLUE,
  FORM_DAYS,      // multiple-selection list: Mon, Tue, Wed
  FORM_FRUIT,     // editable combo box: Apple, Pear
  FORM_ID,        // read-only text holding "A-7"
  FORM_EMAIL,     // required text
  FORM_PIN,       // comb of 4
  FORM_NOTES,     // multi-line text
  FORM_WIDGET_COUNT
};
// Each widget's rectangle, page points from the top left.
extern const double fixture_full_form_rects[FORM_WIDGET_COUNT][4];
std::string fixture_write_full_form(const std::string &dir, const std::string &name);
// Value of each form field of a PDF by full name, as the document library
// reads it (a radio group's value is its chosen state).
std::vector<std::pair<std::string, std::string>> fixture_field_values(const std::string &path);
// Object numbers of the annotations of a page of a PDF, in the page's order.
std::vector<int> fixture_annot_numbers(const std::string &path, int page);
// A one-page PDF with this outline (every entry leading to the page), written
// as plain text so that outlines of many thousand entries are quick to make.
std::string fixture_write_outline_pdf(const std::string &dir, const std::string &name,
                                      const std::vector<FixtureOutline> &outline);
// A PDF written as it stands: objects[0] is object 1, the catalog.
std::string fixture_write_raw_pdf(const std::string &dir, const std::string &name,
                                  const std::vector<std::string> &objects);
std::string fixture_write_epub(const std::string &dir, const std::string &name, int chapters);
// A page at `broken_page` (0-based) holds no page description.
std::string fixture_write_xps(const std::string &dir, const std::string &name, int pages, bool openxps,
                              int broken_page = -1);
std::string fixture_write_cbz(const std::string &dir, const std::string &name, int pages);
std::string fixture_write_fb2(const std::string &dir, const std::string &name, int sections);
std::string fixture_write_svg(const std::string &dir, const std::string &name, double width, double height);
// A one-page PDF 1.4 written by hand whose first object is a linearization
// dictionary, as files prepared for fast web view begin.
std::string fixture_write_linearized_pdf(const std::string &dir, const std::string &name);
std::string fixture_write_bytes(const std::string &dir, const std::string &name, const std::string &bytes);

// Opens the PDF at `path` with a private context (authenticating with
// `password` when given), lets `edit` change it, and saves it whole to `out`
// (the same file when empty). `edit` may throw library failures.
struct pdf_document;
typedef void (*FixturePdfEdit)(fz_context *ctx, pdf_document *doc);
void fixture_edit_pdf(const std::string &path, FixturePdfEdit edit, const std::string &out = "");
// An object written in PDF syntax, added to the document; returns a new
// reference to it. Throws library failures.
pdf_obj *fixture_add_object(fz_context *ctx, pdf_document *doc, const std::string &text);
// The same, as a direct object of nobody's.
pdf_obj *fixture_parse_object(fz_context *ctx, pdf_document *doc, const std::string &text);

// A page of a document rendered at 72 dpi: RGB bytes, or empty when the file
// cannot be opened (with `password` when given) or drawn.
struct FixturePixels {
  int width = 0, height = 0;
  std::vector<unsigned char> rgb;
};
FixturePixels fixture_render_page(const std::string &path, int page, const std::string &password = "");
// A rectangle of device pixels (x0, y0, x1, y1) of a page drawn at `zoom`
// pixels per point, the same way: what a screen of that resolution shows there.
FixturePixels fixture_render_area(const std::string &path, int page, float zoom, const int box[4]);
// The largest difference of one colour value between two renders of the same
// size; 256 when their sizes differ.
int fixture_pixel_difference(const FixturePixels &a, const FixturePixels &b);

// A fresh temporary folder, removed with its contents by fixture_remove_dir.
std::string fixture_temp_dir(void);
void fixture_remove_dir(const std::string &dir);
// The names in a folder, sorted.
std::vector<std::string> fixture_dir_names(const std::string &dir);
std::string fixture_read_file(const std::string &path);
