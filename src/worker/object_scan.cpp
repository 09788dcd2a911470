#include "worker/object_scan.h"

#include <string.h>

// Bytes as the PDF syntax tells them apart: the regular bytes that make
// numbers, names and keywords (digits among them), white space, delimiters.
enum { BYTE_REGULAR, BYTE_DIGIT, BYTE_WHITE, BYTE_DELIM };

typedef struct ByteClasses {
  guint8 of[256];
  constexpr ByteClasses() : of()
  {
    of[0] = BYTE_WHITE;
    for (const char *c = "\t\n\f\r "; *c; c++)
      of[(unsigned char)*c] = BYTE_WHITE;
    for (const char *c = "()<>[]{}/%"; *c; c++)
      of[(unsigned char)*c] = BYTE_DELIM;
    for (int c = '0'; c <= '9'; c++)
      of[c] = BYTE_DIGIT;
  }
} ByteClasses;

static constexpr ByteClasses byte_class;

static inline gboolean is_regular(unsigned char c)
{
  return byte_class.of[c] <= BYTE_DIGIT;
}



// Digits past this many may not fit an integer: such numbers take the long way.
enum { QUICK_DIGITS = 18 };

static const unsigned char *regular_end(const unsigned char *p, const unsigned char *end)
{
  while (p < end && is_regular(*p))
    p++;
  return p;
}

// A number from `p` to `end` as the lexer reads one: an integer, a real, or neither.
static ScanToken scan_number(ByteScan *s, const unsigned char *p, const unsigned char *end)
{
  gboolean negative = *p == '-', real = *p == '.';
  int64_t value = *p >= '0' && *p <= '9' ? *p - '0' : 0;
  const unsigned char *q = p + 1;
  if (negative)
    while (q < end && *q == '-')
      q++;
  for (; q < end; q++) {
    if (*q >= '0' && *q <= '9')
      value = value < INT64_MAX / 10 - 10 ? value * 10 + (*q - '0') : INT64_MAX;
    else if (*q == '.' && !real)
      real = TRUE;
    else
      return SCAN_OTHER;
  }
  if (real)
    return SCAN_VALUE;
  s->i = negative ? -value : value;
  return SCAN_INT;
}

gboolean object_scan_word_is(const ByteScan *s, const char *word, size_t len)
{
  return s->word_len == len && memcmp(s->word, word, len) == 0;
}

G_ALWAYS_INLINE static inline ScanToken scan_token(ByteScan *s)
{
  const unsigned char *p = s->at, *end = s->end;
  for (;;) {
    while (p < end && byte_class.of[*p] == BYTE_WHITE)
      p++;
    if (p < end && *p == '%') {
      while (p < end && *p != '\n' && *p != '\r')
        p++;
      continue;
    }
    break;
  }
  s->at = p;
  if (p == end)
    return s->last ? SCAN_END : SCAN_SHORT;
  const unsigned char *q;
  unsigned char c = *p;
  if (byte_class.of[c] == BYTE_DIGIT || c == '-' || c == '.') {
    // Most tokens: a plain integer or real, read in one go.
    const unsigned char *digits = p + (c == '-');
    uint64_t value = 0;
    for (q = digits; q < end && byte_class.of[*q] == BYTE_DIGIT; q++)
      value = value * 10 + (*q - '0');
    gboolean quick = q - digits <= QUICK_DIGITS, real = q < end && *q == '.';
    if (real)
      for (q++; q < end && byte_class.of[*q] == BYTE_DIGIT; q++) {
      }
    if (quick && (q < end ? !is_regular(*q) : s->last)) {
      s->at = q;
      s->i = c == '-' ? -(int64_t)value : (int64_t)value;
      return real ? SCAN_VALUE : SCAN_INT;
    }
  }
  switch (c) {
  case '/':
    q = regular_end(p + 1, end);
    if (q == end && !s->last)
      return SCAN_SHORT;
    s->word = p + 1;
    s->word_len = (size_t)(q - p - 1);
    s->at = q;
    return SCAN_NAME;
  case '(': {
    // Parentheses balance inside a literal string unless escaped.
    int depth = 1;
    for (q = p + 1; q < end; q++) {
      if (*q == '\\')
        q++;
      else if (*q == '(')
        depth++;
      else if (*q == ')' && --depth == 0)
        break;
    }
    if (q >= end) {
      if (!s->last)
        return SCAN_SHORT;
      s->at = end;
      return SCAN_VALUE;
    }
    s->at = q + 1;
    return SCAN_VALUE;
  }
  case '<':
    if (p + 1 == end)
      return s->last ? SCAN_VALUE : SCAN_SHORT;
    if (p[1] == '<') {
      s->at = p + 2;
      return SCAN_OPEN_DICT;
    }
    q = (const unsigned char *)memchr(p + 1, '>', (size_t)(end - p - 1));
    if (!q && !s->last)
      return SCAN_SHORT;
    s->at = q ? q + 1 : end;
    return SCAN_VALUE;
  case '>':
    if (p + 1 == end)
      return s->last ? SCAN_OTHER : SCAN_SHORT;
    s->at = p + (p[1] == '>' ? 2 : 1);
    return p[1] == '>' ? SCAN_CLOSE_DICT : SCAN_OTHER;
  case '[':
    s->at = p + 1;
    return SCAN_OPEN_ARRAY;
  case ']':
    s->at = p + 1;
    return SCAN_CLOSE_ARRAY;
  case ')':
  case '{':
  case '}':
    s->at = p + 1;
    return SCAN_OTHER;
  }
  // A number or keyword that reaches the end of bytes that go on may go on too.
  q = regular_end(p, end);
  if (q == end && !s->last)
    return SCAN_SHORT;
  s->at = q;
  if ((c >= '0' && c <= '9') || c == '-' || c == '+' || c == '.')
    return scan_number(s, p, q);
  s->word = p;
  s->word_len = (size_t)(q - p);
  if (object_scan_word_is(s, "R", 1))
    return SCAN_R;
  return object_scan_word_is(s, "true", 4) || object_scan_word_is(s, "false", 5) || object_scan_word_is(s, "null", 4) ? SCAN_VALUE : SCAN_OTHER;
}

static int hex_digit(unsigned char c)
{
  return g_ascii_xdigit_value((char)c);
}

// A name as the lexer gives it, with #xx written out, cut to KEY_SIZE - 1 bytes.
static void scan_name(const ByteScan *s, char out[KEY_SIZE])
{
  size_t n = 0;
  for (size_t k = 0; k < s->word_len && n < KEY_SIZE - 1; k++) {
    unsigned char c = s->word[k];
    if (c == '#' && k + 2 < s->word_len && hex_digit(s->word[k + 1]) >= 0 && hex_digit(s->word[k + 2]) >= 0) {
      c = (unsigned char)(hex_digit(s->word[k + 1]) * 16 + hex_digit(s->word[k + 2]));
      k += 2;
    }
    out[n++] = (char)c;
  }
  out[n] = 0;
}

static gboolean name_is(const ByteScan *s, const char *name)
{
  if (!memchr(s->word, '#', s->word_len))
    return object_scan_word_is(s, name, strlen(name));
  char text[KEY_SIZE];
  scan_name(s, text);
  return strcmp(text, name) == 0;
}

// A dictionary or an array opens, as a value of the level around it. The
// keys are kept only when missing objects are told apart by them.
static gboolean open_level(ObjectLevels *l, int *depth, gboolean dict, gboolean by_key)
{
  if (*depth == MAX_DIRECT_DEPTH)
    return FALSE;
  if (*depth > 0)
    l->want_key[*depth - 1] = TRUE;
  int level = (*depth)++;
  if (by_key)
    g_strlcpy(l->key[level], level > 0 ? l->key[level - 1] : "", KEY_SIZE);
  l->dict[level] = dict;
  l->want_key[level] = dict;
  return TRUE;
}


ObjectScan object_scan_read(ByteScan *s, ObjectLevels *l, gboolean by_key, ObjectScanReference reference,
                            void *data, gboolean *tree_part)
{
  int depth = 0, ints = 0;
  int64_t older_int = 0, last_int = 0;
  gboolean type_key = FALSE;   // the key just read is the object's own /Type
  gboolean begun = FALSE;
  for (;;) {
    ScanToken tok = scan_token(s);
    if (tok == SCAN_INT) {
      older_int = last_int;
      last_int = s->i;
      ints++;
    } else if (tok == SCAN_R) {
      if (ints < 2)
        return OBJECT_UNREADABLE;
      reference(older_int, by_key && depth > 0 ? l->key[depth - 1] : "", data);
      ints = 0;
      if (depth == 0)
        return OBJECT_READ;
      continue;
    } else if (tok == SCAN_SHORT) {
      return OBJECT_SHORT;
    } else {
      ints = 0;
    }
    if (depth == 0) {
      // The object itself; a lone integer may still turn out a reference.
      if (begun && tok != SCAN_INT)
        return OBJECT_READ;
      begun = TRUE;
      if (tok == SCAN_OPEN_DICT || tok == SCAN_OPEN_ARRAY) {
        open_level(l, &depth, tok == SCAN_OPEN_DICT, by_key);
        type_key = FALSE;
        continue;
      }
      if (tok == SCAN_INT)
        continue;
      return tok == SCAN_NAME || tok == SCAN_VALUE ? OBJECT_READ : OBJECT_UNREADABLE;
    }
    int level = depth - 1;
    gboolean in_dict = l->dict[level];
    gboolean key_next = in_dict && l->want_key[level];
    switch (tok) {
    case SCAN_OPEN_DICT:
    case SCAN_OPEN_ARRAY:
      if (key_next || !open_level(l, &depth, tok == SCAN_OPEN_DICT, by_key))
        return OBJECT_UNREADABLE;
      type_key = FALSE;
      break;
    case SCAN_CLOSE_DICT:
    case SCAN_CLOSE_ARRAY:
      if ((tok == SCAN_CLOSE_DICT) != in_dict || (in_dict && !key_next))
        return OBJECT_UNREADABLE;
      if (--depth == 0)
        return OBJECT_READ;
      break;
    case SCAN_NAME:
      if (key_next) {
        if (by_key)
          scan_name(s, l->key[level]);
        l->want_key[level] = FALSE;
        type_key = depth == 1 && name_is(s, "Type");
        break;
      }
      if (type_key && (name_is(s, "Page") || name_is(s, "Pages")))
        *tree_part = TRUE;
      [[fallthrough]];
    case SCAN_INT:
    case SCAN_VALUE:
      // A value, then the next key: the integers of a reference after its
      // first one come where a key would.
      if (key_next && tok != SCAN_INT)
        return OBJECT_UNREADABLE;
      l->want_key[level] = in_dict;
      type_key = FALSE;
      break;
    default:
      return OBJECT_UNREADABLE;
    }
  }
}

ScanToken object_scan_token(ByteScan *s)
{
  return scan_token(s);
}
