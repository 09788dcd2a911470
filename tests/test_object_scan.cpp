// Objects read straight from their bytes: which references they hold (and
// under which key), whether they are pages or page tree nodes, and which the
// library could not read. Every object is also read cut short at each of its
// bytes, as from a piece of a file that goes on: a cut either asks for more
// or gives what the whole gives.
#include <gtest/gtest.h>

#include <stdint.h>

#include <string>
#include <vector>

#include "worker/object_scan.h"

namespace {

struct Read {
  ObjectScan result;
  std::vector<std::string> refs;   // "number key"
  bool tree_part;
};

void on_reference(int64_t num, const char *key, void *data)
{
  auto *refs = static_cast<std::vector<std::string> *>(data);
  refs->push_back(std::to_string(num) + " " + key);
}

Read read(const std::string &bytes, size_t len, bool last, bool by_key)
{
  static ObjectLevels levels;
  ByteScan s = {};
  s.at = reinterpret_cast<const unsigned char *>(bytes.data());
  s.end = s.at + len;
  s.last = last;
  Read r = {};
  gboolean tree_part = FALSE;
  r.result = object_scan_read(&s, &levels, by_key, on_reference, &r.refs, &tree_part);
  r.tree_part = tree_part;
  return r;
}

std::string nested(int depth)
{
  return std::string(depth, '[') + std::string(depth, ']');
}

TEST(ObjectScan, ReferencesPagesAndWhatTheLibraryCannotRead)
{
  const struct {
    std::string bytes;
    ObjectScan result;
    std::vector<std::string> refs;   // keys as kept by key
    bool tree_part;
  } cases[] = {
    { "<< /Type /Page /Parent 3 0 R /Rotate 90 >>", OBJECT_READ, { "3 Parent" }, true },
    { "<</Type/Pages/Kids[4 0 R 5 0 R]/Count 2>>", OBJECT_READ, { "4 Kids", "5 Kids" }, true },
    { "<< /T#79pe /P#61ge >>", OBJECT_READ, {}, true },
    { "<< /Sub << /Type /Page >> /Type /Font >>", OBJECT_READ, {}, false },
    { "[ /Type /Page ]", OBJECT_READ, {}, false },
    { "<< /Type (Page) /Pages /Page >>", OBJECT_READ, {}, false },
    { "12 0 R", OBJECT_READ, { "12 " }, false },
    { "+7 0 R", OBJECT_READ, { "7 " }, false },
    { "42", OBJECT_READ, {}, false },
    { "-.5 1 0 R", OBJECT_READ, {}, false },
    { "/Name", OBJECT_READ, {}, false },
    { "null", OBJECT_READ, {}, false },
    { "[ (a (nested) \\) 5 0 R) 6 0 R ]", OBJECT_READ, { "6 " }, false },
    { "<3130> ", OBJECT_READ, {}, false },
    { "<< /A#42 [1 2.5 -3 0 R 1234567890123456789 0 R] >>", OBJECT_READ,
      { "-3 AB", "1234567890123456789 AB" }, false },
    { "<< /K [ 1 0 R << /X 2 0 R >> 3 0 R ] /L 4 0 R >>", OBJECT_READ,
      { "1 K", "2 X", "3 K", "4 L" }, false },
    { "<< /A 1 % 5 0 R >>\n/B 6 0 R >>", OBJECT_READ, { "6 B" }, false },
    { "<< /S (x) /A <00ff> /B [true false null] >> stream\n5 0 R", OBJECT_READ, {}, false },
    { "<</A 1 2 >>", OBJECT_READ, {}, false },
    { nested(MAX_DIRECT_DEPTH), OBJECT_READ, {}, false },
    { nested(MAX_DIRECT_DEPTH + 1), OBJECT_UNREADABLE, {}, false },
    { "<< /A >>", OBJECT_UNREADABLE, {}, false },
    { "<< 1 /A >>", OBJECT_UNREADABLE, {}, false },
    { "<< (x) 1 >>", OBJECT_UNREADABLE, {}, false },
    { "<< << >> 1 >>", OBJECT_UNREADABLE, {}, false },
    { "<< /A 1 ]", OBJECT_UNREADABLE, {}, false },
    { "[ 1 >>", OBJECT_UNREADABLE, {}, false },
    { "[ 1 R ]", OBJECT_UNREADABLE, {}, false },
    { "R", OBJECT_UNREADABLE, {}, false },
    { "[ 1 2 3abc ]", OBJECT_UNREADABLE, {}, false },
    { "<< /A endobj >>", OBJECT_UNREADABLE, {}, false },
    { "<< /A 1 0 R", OBJECT_UNREADABLE, { "1 A" }, false },
    { "{ }", OBJECT_UNREADABLE, {}, false },
    { ")", OBJECT_UNREADABLE, {}, false },
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.bytes);
    for (bool by_key : { false, true }) {
      Read whole = read(c.bytes, c.bytes.size(), true, by_key);
      std::vector<std::string> refs;
      for (const std::string &ref : c.refs)
        refs.push_back(by_key ? ref : ref.substr(0, ref.find(' ') + 1));
      EXPECT_EQ(whole.result, c.result);
      EXPECT_EQ(whole.refs, refs);
      EXPECT_EQ(whole.tree_part, c.tree_part);
      for (size_t cut = 0; cut < c.bytes.size(); cut++) {
        SCOPED_TRACE(cut);
        Read part = read(c.bytes, cut, false, by_key);
        if (part.result != OBJECT_SHORT) {
          EXPECT_EQ(part.result, whole.result);
          EXPECT_EQ(part.refs, whole.refs);
          EXPECT_EQ(part.tree_part, whole.tree_part);
        }
      }
    }
  }
}

// Tokens one at a time, as the headers of object streams and the objects'
// own "number generation obj" are read: integers valued as the library
// values them.
TEST(ObjectScan, TokensOneAtATime)
{
  std::string bytes = "12 -7 +3 --4 2.5 /N#41me obj R 99999999999999999999 ";
  const struct {
    ScanToken token;
    int64_t i;
    const char *word;
  } want[] = {
    { SCAN_INT, 12, NULL }, { SCAN_INT, -7, NULL },      { SCAN_INT, 3, NULL },
    { SCAN_INT, -4, NULL }, { SCAN_VALUE, 0, NULL },     { SCAN_NAME, 0, "N#41me" },
    { SCAN_OTHER, 0, "obj" }, { SCAN_R, 0, NULL },       { SCAN_INT, INT64_MAX, NULL },
    { SCAN_END, 0, NULL },
  };
  ByteScan s = {};
  s.at = reinterpret_cast<const unsigned char *>(bytes.data());
  s.end = s.at + bytes.size();
  s.last = TRUE;
  for (const auto &w : want) {
    ScanToken token = object_scan_token(&s);
    EXPECT_EQ(token, w.token);
    if (w.token == SCAN_INT) {
      EXPECT_EQ(s.i, w.i);
    }
    if (w.word) {
      EXPECT_EQ(std::string(reinterpret_cast<const char *>(s.word), s.word_len), w.word);
    }
  }
}

} // namespace
