// Rich text of free-text boxes: the XHTML writer and parser round trip, the
// parser's reading of other applications' styles, hostile documents, the
// Pango attributes the canvas draws with, and the search pattern builder.
#include <gtest/gtest.h>

#include <pango/pangocairo.h>
#include <string.h>

#include <string>
#include <vector>

#include "annot/rich_text.h"
#include "worker/search_pattern.h"

namespace {

// One run of text and its format, compared whole so that vectors of runs can be checked with a
// single EXPECT_EQ.
struct Piece {
  std::string text;
  RichFormat format;
  bool operator==(const Piece &o) const { return text == o.text && format == o.format; }
};

// Lets gtest print a failing run as its text and its format in hex, switching the stream back to
// decimal afterwards.
std::ostream &operator<<(std::ostream &os, const Piece &r)
{
  return os << "{\"" << r.text << "\", 0x" << std::hex << r.format << std::dec << "}";
}

// Collects every run the parser hands to the callback. The text comes with a length and is copied
// with it. Clearing first means the emptiness check after a failed parse sees only this call's
// runs.
bool parse(const char *xhtml, std::vector<Piece> *runs)
{
  runs->clear();
  return rich_text_parse(
      xhtml,
      [](const char *text, gsize length, RichFormat f, gpointer data) {
        ((std::vector<Piece> *)data)->push_back({ std::string(text, length), f });
      },
      runs);
}

// Feeds each run whole (length -1) to a fresh writer. A NULL result becomes "", so "no XHTML"
// compares the same either way.
std::string write(const std::vector<Piece> &runs)
{
  RichWriter *w = rich_writer_new();
  for (const Piece &r : runs)
    rich_writer_add(w, r.text.c_str(), -1, r.format);
  char *xhtml = rich_writer_finish(w);
  std::string out = xhtml ? xhtml : "";
  g_free(xhtml);
  return out;
}

// Runs of the same format next to each other, merged, as the parser gives them.
std::vector<Piece> merged(const std::vector<Piece> &runs)
{
  std::vector<Piece> out;
  for (const Piece &r : runs) {
    // Empty runs are only dropped when they would start a new piece. For example
    // {"a",B},{"",0},{"b",B} gives {"ab",B}: the empty plain run is skipped and "b" then joins the
    // bold piece before it.
    if (!out.empty() && out.back().format == r.format)
      out.back().text += r.text;
    else if (!r.text.empty())
      out.push_back(r);
  }
  return out;
}

// Colour 0xff0000 with no style bits, shared by several cases below.
const RichFormat RED = rich_format_with_color(0, 0xff0000);

// The fixed prologue the writer puts before the first paragraph; the expected outputs are built on
// it.
const char *HEAD = "<?xml version=\"1.0\"?><body xmlns=\"http://www.w3.org/1999/xhtml\" "
                   "xmlns:xfa=\"http://www.xfa.org/schema/xfa-data/1.0/\" xfa:spec=\"2.0.2\">";

TEST(RichText, WriterOutput)
{
  // Unformatted text needs no XHTML, whatever its lines.
  EXPECT_EQ(write({ { "plain\ntext\n", 0 } }), "");
  // Only the formatted run is wrapped in a span; the plain one follows it bare in the same
  // paragraph.
  EXPECT_EQ(write({ { "ab", RICH_BOLD }, { "cd", 0 } }),
            std::string(HEAD) + "<p><span style=\"font-weight:bold;\">ab</span>cd</p></body>");
  // Declarations in their fixed order; a trailing newline leaves an empty paragraph.
  RichFormat all = rich_format_with_size(RICH_BOLD | RICH_ITALIC | RICH_UNDERLINE | RICH_STRIKE | RED, 14);
  EXPECT_EQ(write({ { "x<&>\n", all } }),
            std::string(HEAD) +
                "<p><span style=\"font-weight:bold;font-style:italic;text-decoration:underline line-through;"
                "font-size:14pt;color:#ff0000;\">x&lt;&amp;&gt;</span></p><p><br/></p></body>");
  // A size of 10 and a size of 300 both leave the format as it was, so neither is stored.
  EXPECT_EQ(rich_format_with_size(RICH_BOLD, 10), RICH_BOLD);
  EXPECT_EQ(rich_format_with_size(RICH_BOLD, 300), RICH_BOLD);
}

TEST(RichText, RoundTripOverStylesSizesAndColours)
{
  // The cases reach both ends of the size range (1 and 255), black as a colour distinct from none,
  // leading, trailing and doubled newlines, and characters the writer must escape. Every case
  // carries some format, so each one must produce XHTML.
  const std::vector<std::vector<Piece>> cases = {
    { { "bold", RICH_BOLD }, { " plain", 0 } },
    { { "it", RICH_ITALIC }, { "under", RICH_UNDERLINE }, { "struck", RICH_STRIKE } },
    { { "both", RICH_UNDERLINE | RICH_STRIKE } },
    { { "tiny", rich_format_with_size(0, 1) }, { "big", rich_format_with_size(RICH_BOLD, 255) } },
    { { "red", RED }, { "blue", rich_format_with_color(RICH_ITALIC, 0x0000ff) },
      { "black", rich_format_with_color(0, 0) } },
    { { "line one", RICH_BOLD }, { "\n", 0 }, { "line two", RED } },
    { { "a\n\nb", rich_format_with_size(0, 14) } },
    { { "ends with a break\n", RICH_ITALIC } },
    { { "\nstarts with a break", RICH_STRIKE } },
    { { "città ✓ \"quoted\" 'single' <tag> & amp", rich_format_with_color(RICH_BOLD, 0x123456) } },
  };
  for (const auto &runs : cases) {
    std::string xhtml = write(runs);
    ASSERT_FALSE(xhtml.empty());
    std::vector<Piece> back;
    ASSERT_TRUE(parse(xhtml.c_str(), &back)) << xhtml;
    // Line breaks come back as plain newlines of their own: compare the text
    // and, character by character outside the breaks, the format.
    std::string text, back_text;
    std::vector<RichFormat> formats, back_formats;
    for (const Piece &r : runs)
      for (char c : r.text) {
        text += c;
        // Entries are bytes, not characters, so each UTF-8 byte of "città ✓" gets one, alike on
        // both sides. For example {"line one",B},{"\n",0},{"line two",RED} gives eight B entries,
        // one 0, then eight RED.
        formats.push_back(c == '\n' ? 0 : r.format);
      }
    for (const Piece &r : back)
      for (char c : r.text) {
        back_text += c;
        back_formats.push_back(c == '\n' ? 0 : r.format);
      }
    EXPECT_EQ(back_text, text) << xhtml;
    EXPECT_EQ(back_formats, formats) << xhtml;
  }
}

TEST(RichText, ParserReadsOtherApplicationsMarkup)
{
  // The expected runs are checked after merged(), so the parser is free to split one format into
  // several neighbouring runs.
  struct Case {
    const char *xhtml;
    std::vector<Piece> runs;
  } cases[] = {
    // Elements and namespace prefixes.
    { "<html><body><p><b>b</b><strong>s</strong><i>i</i><em>e</em><u>u</u><s>x</s><del>d</del></p></body></html>",
      { { "bs", RICH_BOLD }, { "ie", RICH_ITALIC }, { "u", RICH_UNDERLINE }, { "xd", RICH_STRIKE } } },
    { "<x:body xmlns:x=\"http://www.w3.org/1999/xhtml\"><x:p><x:b>n</x:b></x:p></x:body>", { { "n", RICH_BOLD } } },
    // Styles: weights, sizes in px, short colours, rgb() with percentages,
    // unknown values leave what was inherited.
    { "<body><p style=\"font-weight:700\">w<span style=\"font-weight:normal\">n</span></p></body>",
      { { "w", RICH_BOLD }, { "n", 0 } } },
    { "<body><p><span style=\"font-size:13.3px\">ten</span><span style=\"font-size: 18 pt\">e</span></p></body>",
      { { "ten", 0 }, { "e", rich_format_with_size(0, 18) } } },
    { "<body><p><span style=\"color:#0f0\">g</span><span style=\"COLOR: RGB(100%, 0, 50.2 )\">m</span>"
      "<span style=\"color:red\">k</span></p></body>",
      { { "g", rich_format_with_color(0, 0x00ff00) }, { "m", rich_format_with_color(0, 0xff0032) }, { "k", 0 } } },
    { "<body><p style=\"text-decoration:underline\">u<span style=\"text-decoration-line:line-through\">s</span>"
      "</p></body>",
      { { "u", RICH_UNDERLINE }, { "s", RICH_STRIKE } } },
    { "<body><p style=\"font-size:12pt;color:#010203;font-style:oblique;bogus;x:y\">q</p></body>",
      { { "q", rich_format_with_color(rich_format_with_size(RICH_ITALIC, 12), 0x010203) } } },
    // Blank text between paragraphs is dropped, inside one it is kept; line
    // ends inside text and <br/> break lines.
    { "<body>\n  <p>a b</p>\n  <p> </p>\n</body>", { { "a b\n ", 0 } } },
    { "<body><p>one\r\ntwo<br/>three</p><div>four</div></body>", { { "one\ntwo\nthree\nfour", 0 } } },
  };
  for (const Case &c : cases) {
    std::vector<Piece> runs;
    ASSERT_TRUE(parse(c.xhtml, &runs)) << c.xhtml;
    // For example, "<b>b</b><strong>s</strong>" must give bold "bs" whether it arrives as one run
    // or two.
    EXPECT_EQ(merged(runs), c.runs) << c.xhtml;
  }
}

TEST(RichText, MalformedAndHostileInputFailsCleanly)
{
  // Well formed, but nested far beyond any free-text box.
  std::string deep = "<body><p>";
  // 100000 open spans: well formed, yet listed among the inputs that must fail.
  for (int i = 0; i < 100000; i++)
    deep += "<span>";
  deep += "x";
  for (int i = 0; i < 100000; i++)
    deep += "</span>";
  deep += "</p></body>";
  std::string huge_number = "<body><p><span style=\"font-size:1e308pt;color:rgb(1e308,-1e308,nan)\">x</span>"
                            "<span style=\"font-size:99999999999999999999999pt\">y</span></p></body>";
  // 5u << 20 is 5,242,880 letters in one paragraph; this is also expected to fail.
  std::string long_text = "<body><p>" + std::string(5u << 20, 'a') + "</p></body>";
  // The inputs are an empty string, unclosed and mismatched elements, an undeclared entity, text
  // that is not XML, an unterminated attribute, and the deep and long documents above.
  const char *failing[] = {
    "", "<body><p>unclosed</body>", "<body><p>a</p>", "<body><p>&nbsp;</p></body>", "not xml at all",
    "<body><p a=\"1></p></body>", deep.c_str(), long_text.c_str(), "<body></p></body>",
  };
  for (const char *xhtml : failing) {
    std::vector<Piece> runs;
    EXPECT_FALSE(parse(xhtml, &runs)) << std::string(xhtml).substr(0, 60);
    // A failed parse hands out no runs at all, not even those read before the fault.
    EXPECT_TRUE(runs.empty());
  }
  // With no input and no callback the parser just returns false.
  EXPECT_FALSE(rich_text_parse(NULL, NULL, NULL));

  // Out-of-range numbers are ignored, never converted.
  std::vector<Piece> runs;
  ASSERT_TRUE(parse(huge_number.c_str(), &runs));
  EXPECT_EQ(merged(runs), (std::vector<Piece>{ { "x", rich_format_with_color(0, 0xff0000) }, { "y", 0 } }));

  // A nesting that a free-text box can have still parses.
  std::string nested = "<body><p>";
  // A hundred levels must still parse, where a hundred thousand fail.
  for (int i = 0; i < 100; i++)
    nested += "<span style=\"font-weight:bold\">";
  nested += "n";
  for (int i = 0; i < 100; i++)
    nested += "</span>";
  nested += "</p></body>";
  ASSERT_TRUE(parse(nested.c_str(), &runs));
  EXPECT_EQ(merged(runs), (std::vector<Piece>{ { "n", RICH_BOLD } }));
}

TEST(RichText, PangoAttributesAndPlainFallback)
{
  // Font map, context and layout are released in reverse order at the end of the test.
  PangoFontMap *map = pango_cairo_font_map_new();
  PangoContext *context = pango_font_map_create_context(map);
  PangoLayout *layout = pango_layout_new(context);

  std::string xhtml = write({ { "ab", rich_format_with_size(RICH_BOLD, 20) }, { "cd", rich_format_with_color(0, 0x804020) } });
  // The third argument is the plain text used when the markup cannot be parsed, as the broken case
  // further down shows.
  rich_text_to_pango(layout, xhtml.c_str(), "fallback");
  EXPECT_STREQ(pango_layout_get_text(layout), "abcd");
  PangoAttrList *attrs = pango_layout_get_attributes(layout);
  ASSERT_NE(attrs, nullptr);
  PangoAttrIterator *it = pango_attr_list_get_iterator(attrs);
  PangoAttribute *scale = pango_attr_iterator_get(it, PANGO_ATTR_SCALE);
  PangoAttribute *weight = pango_attr_iterator_get(it, PANGO_ATTR_WEIGHT);
  ASSERT_TRUE(scale && weight);
  // Size 20 arrives as a scale of 2.0, against the 10 that rich_format_with_size treats as
  // carrying no size.
  EXPECT_DOUBLE_EQ(((PangoAttrFloat *)scale)->value, 2.0);
  EXPECT_EQ(((PangoAttrInt *)weight)->value, PANGO_WEIGHT_BOLD);
  // The first iterator range covers "ab" only; the colour starts on the next range, at byte 2.
  EXPECT_EQ(pango_attr_iterator_get(it, PANGO_ATTR_FOREGROUND), nullptr);
  ASSERT_TRUE(pango_attr_iterator_next(it));
  PangoAttribute *fg = pango_attr_iterator_get(it, PANGO_ATTR_FOREGROUND);
  ASSERT_NE(fg, nullptr);
  EXPECT_EQ(fg->start_index, 2u);
  // Pango channels are 16-bit, so an 8-bit value is widened by 257; 0x80 becomes 0x8080.
  EXPECT_EQ(((PangoAttrColor *)fg)->color.red, 0x80 * 257);
  EXPECT_EQ(((PangoAttrColor *)fg)->color.blue, 0x20 * 257);
  pango_attr_iterator_destroy(it);

  // Plain text keeps nothing of the broken markup; both are laid out
  // without kerning, over the whole text.
  rich_text_to_pango(layout, "<body><p><b>broken", "plain text");
  EXPECT_STREQ(pango_layout_get_text(layout), "plain text");
  // The returned list holds copies of the attributes, which the caller must free with
  // g_slist_free_full.
  GSList *left = pango_attr_list_get_attributes(pango_layout_get_attributes(layout));
  ASSERT_EQ(g_slist_length(left), 1u);
  PangoAttribute *features = (PangoAttribute *)left->data;
  ASSERT_EQ(features->klass->type, PANGO_ATTR_FONT_FEATURES);
  EXPECT_STREQ(((PangoAttrFontFeatures *)features)->features, "-kern");
  EXPECT_EQ(features->start_index, 0u);
  EXPECT_EQ(features->end_index, strlen("plain text"));
  g_slist_free_full(left, (GDestroyNotify)pango_attribute_destroy);

  g_object_unref(layout);
  g_object_unref(context);
  g_object_unref(map);

  // Each channel is clamped to 0..1, scaled by 255 and rounded. So 1.2 gives ff and -0.5 gives 00;
  // 0.5 gives 127.5, which rounds to 0x80; 0.92 gives 234.6, which rounds to 0xeb; 0.2 gives 51,
  // which is 0x33.
  EXPECT_EQ(rgb_to_hex(1, 0, 0), 0xff0000u);
  EXPECT_EQ(rgb_to_hex(1.2, -0.5, 0.5), 0xff0080u);
  EXPECT_EQ(rgb_to_hex(1.0, 0.92, 0.2), 0xffeb33u);
}

TEST(SearchPattern, EscapingWholeWordsAndCase)
{
  struct {
    const char *pattern;
    bool case_sensitive, whole_word, regex;
    const char *text;
    bool matches;
  } cases[] = {
    { "a.b", false, true, false, "x a.b y", true },
    { "a.b", false, true, false, "x axb y", false },
    { "a.b", false, true, false, "xa.b", false },
    { "a.b", false, true, false, "a.b_", false },
    { "a.b", false, false, true, "axb", true },
    { "ABC", false, false, false, "xabcx", true },
    { "ABC", true, false, false, "xabcx", false },
    { "ABC", false, true, true, "abc", false },   // a regular expression ignores both flags
  };
  // Without regex mode the dot is literal, so "axb" fails. A whole word needs non-word characters
  // around it, so "xa.b" and "a.b_" fail because the letter x and the underscore are word
  // characters.
  for (const auto &c : cases) {
    GRegex *re = search_regex_build(c.pattern, c.case_sensitive, c.whole_word, c.regex, NULL);
    ASSERT_NE(re, nullptr);
    // g_regex_match searches anywhere in the text, so a case-blind "ABC" is found inside "xabcx".
    EXPECT_EQ(g_regex_match(re, c.text, (GRegexMatchFlags)0, NULL), c.matches) << c.pattern << " in " << c.text;
    g_regex_unref(re);
  }
  GError *error = NULL;
  // An unbalanced group in regex mode gives no regex and sets the error, which is then cleared.
  EXPECT_EQ(search_regex_build("(", false, false, true, &error), nullptr);
  EXPECT_NE(error, nullptr);
  g_clear_error(&error);
}

}  // namespace
