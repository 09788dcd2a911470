#include "worker/object_scan.h"

#include <string.h>

// Bytes as the PDF syntax tells them apart: the regular bytes that make
// numbers, names and keywords (digits and the marks a number starts with
// among them), white space, and each delimiter that starts a token of its
// own kind.
enum {
  BYTE_REGULAR,
  BYTE_DIGIT,
  BYTE_MARK,
  BYTE_WHITE,
  BYTE_COMMENT,
  BYTE_SLASH,
  BYTE_STRING,
  BYTE_LESS,
  BYTE_GREATER,
  BYTE_OPEN_ARRAY,
  BYTE_CLOSE_ARRAY,
  BYTE_STRAY,   // ) { }
};

typedef struct ByteClasses {
  guint8 of[256];
  constexpr ByteClasses() : of()
  {
    of[0] = BYTE_WHITE;
    for (const char *c = "\t\n\f\r "; *c; c++)
      of[(unsigned char)*c] = BYTE_WHITE;
    for (const char *c = "){}"; *c; c++)
      of[(unsigned char)*c] = BYTE_STRAY;
    of[(unsigned char)'%'] = BYTE_COMMENT;
    of[(unsigned char)'/'] = BYTE_SLASH;
    of[(unsigned char)'('] = BYTE_STRING;
    of[(unsigned char)'<'] = BYTE_LESS;
    of[(unsigned char)'>'] = BYTE_GREATER;
    of[(unsigned char)'['] = BYTE_OPEN_ARRAY;
    of[(unsigned char)']'] = BYTE_CLOSE_ARRAY;
    for (int c = '0'; c <= '9'; c++)
      of[c] = BYTE_DIGIT;
    of[(unsigned char)'-'] = BYTE_MARK;
    of[(unsigned char)'.'] = BYTE_MARK;
  }
} ByteClasses;

static constexpr ByteClasses byte_class;

// Digits that always fit an integer.
enum { QUICK_DIGITS = 18 };

static inline gboolean is_regular(unsigned char c)
{
  return byte_class.of[c] <= BYTE_MARK;
}

static inline gboolean is_digit(unsigned char c)
{
  return byte_class.of[c] == BYTE_DIGIT;
}

static const unsigned char *regular_end(const unsigned char *p, const unsigned char *end)
{
  while (p < end && is_regular(*p))
    p++;
  return p;
}

// What the number from `p` to `end` is to the lexer: an integer, a real, or neither.
static ScanToken scan_number(const unsigned char *p, const unsigned char *end)
{
  gboolean real = *p == '.';
  const unsigned char *q = p + 1;
  if (*p == '-')
    while (q < end && *q == '-')
      q++;
  for (; q < end; q++) {
    if (is_digit(*q))
      continue;
    if (*q != '.' || real)
      return SCAN_OTHER;
    real = TRUE;
  }
  return real ? SCAN_VALUE : SCAN_INT;
}

// The value of an integer's bytes as the lexer takes it: its signs, then its
// digits, the largest value standing for any that does not fit.
static int64_t int_value(const unsigned char *p, size_t len)
{
  const unsigned char *q = p, *end = p + len;
  gboolean negative = *p == '-';
  while (q < end && (*q == '-' || *q == '+'))
    q++;
  int64_t value = 0;
  for (; q < end && value < INT64_MAX / 10 - 10; q++)
    value = value * 10 + (*q - '0');
  if (q < end)
    value = INT64_MAX;
  return negative ? -value : value;
}

gboolean object_scan_word_is(const ByteScan *s, const char *word, size_t len)
{
  return s->word_len == len && memcmp(s->word, word, len) == 0;
}

// The next token. Numbers are not valued here: most are never needed.
G_ALWAYS_INLINE static inline ScanToken scan_token(ByteScan *s)
{
  const unsigned char *p = s->at, *end = s->end, *q;
  guint8 kind;
  for (;; p++) {
    if (p == end) {
      s->at = p;
      return s->last ? SCAN_END : SCAN_SHORT;
    }
    kind = byte_class.of[*p];
    if (kind == BYTE_COMMENT)
      while (p + 1 < end && p[1] != '\n' && p[1] != '\r')
        p++;
    else if (kind != BYTE_WHITE)
      break;
  }
  s->at = p;
  switch (kind) {
  case BYTE_DIGIT:
  case BYTE_MARK: {
    // Most tokens: a plain integer or real, read in one go.
    for (q = p + (*p == '-'); q < end && is_digit(*q); q++) {
    }
    gboolean real = q < end && *q == '.';
    if (real)
      for (q++; q < end && is_digit(*q); q++) {
      }
    if (q < end ? !is_regular(*q) : s->last) {
      s->at = q;
      s->word = p;
      s->word_len = (size_t)(q - p);
      return real ? SCAN_VALUE : SCAN_INT;
    }
    break;
  }
  case BYTE_SLASH:
    q = regular_end(p + 1, end);
    if (q == end && !s->last)
      return SCAN_SHORT;
    s->word = p + 1;
    s->word_len = (size_t)(q - p - 1);
    s->at = q;
    return SCAN_NAME;
  case BYTE_STRING: {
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
  case BYTE_LESS:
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
  case BYTE_GREATER:
    if (p + 1 == end)
      return s->last ? SCAN_OTHER : SCAN_SHORT;
    s->at = p + (p[1] == '>' ? 2 : 1);
    return p[1] == '>' ? SCAN_CLOSE_DICT : SCAN_OTHER;
  case BYTE_OPEN_ARRAY:
    s->at = p + 1;
    return SCAN_OPEN_ARRAY;
  case BYTE_CLOSE_ARRAY:
    s->at = p + 1;
    return SCAN_CLOSE_ARRAY;
  case BYTE_STRAY:
    s->at = p + 1;
    return SCAN_OTHER;
  }
  unsigned char c = *p;
  // A number or keyword that reaches the end of bytes that go on may go on too.
  q = regular_end(p, end);
  if (q == end && !s->last)
    return SCAN_SHORT;
  s->at = q;
  s->word = p;
  s->word_len = (size_t)(q - p);
  if (is_digit(c) || c == '-' || c == '+' || c == '.')
    return scan_number(p, q);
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

static inline gboolean name_is(const ByteScan *s, const char *name)
{
  size_t len = strlen(name);
  if (s->word_len == len)
    return memcmp(s->word, name, len) == 0;
  // Each #xx written out is one byte: a longer name may be this one only
  // when it has them.
  if (s->word_len < len || s->word_len > 3 * len || !memchr(s->word, '#', s->word_len))
    return FALSE;
  char text[KEY_SIZE];
  scan_name(s, text);
  return strcmp(text, name) == 0;
}

// Where the entries asked for of the dictionary read lie, while it is read.
typedef struct {
  const char *const *keys;
  int count;
  ByteSpan *spans;
  int open;   // the entry read last when it is one asked for, else -1
  gboolean ended;   // the dictionary ended
} EntrySpans;

// The entry read last at the top level ends at `at`; the key of the next,
// NULL at the end of the dictionary, is in `s`.
static void entry_ends(EntrySpans *e, const ByteScan *s, const unsigned char *at, gboolean key)
{
  if (e->open >= 0)
    e->spans[e->open].len = (size_t)(at - e->spans[e->open].at);
  e->open = -1;
  e->ended = !key;
  for (int k = 0; key && k < e->count; k++)
    if (name_is(s, e->keys[k])) {
      e->open = k;
      e->spans[k].at = at;
    }
}

static void no_reference(int64_t, const char *, void *)
{
}

G_ALWAYS_INLINE static inline ObjectScan read_object(ByteScan *s, ObjectLevels *l, gboolean by_key,
                                                     ObjectScanReference reference, void *data, gboolean *tree_part,
                                                     EntrySpans *entries)
{
  // The last two integers read in a row, which an R makes a reference.
  const unsigned char *older = NULL, *newer = NULL;
  size_t older_len = 0, newer_len = 0;
  int ints = 0;
  ScanToken tok;
  // The object itself: integers that may turn out a reference, a direct
  // value, or a dictionary or an array read below.
  while ((tok = scan_token(s)) == SCAN_INT) {
    older = newer;
    older_len = newer_len;
    newer = s->word;
    newer_len = s->word_len;
    ints++;
  }
  if (tok == SCAN_SHORT)
    return OBJECT_SHORT;
  if (tok == SCAN_R) {
    if (ints < 2)
      return OBJECT_UNREADABLE;
    reference(int_value(older, older_len), "", data);
    return OBJECT_READ;
  }
  if (ints > 0 || tok == SCAN_NAME || tok == SCAN_VALUE)
    return OBJECT_READ;
  if (tok != SCAN_OPEN_DICT && tok != SCAN_OPEN_ARRAY)
    return OBJECT_UNREADABLE;
  // The level innermost: whether it is a dictionary, and one whose next
  // token is a key; whether the key just read is the object's own /Type.
  gboolean dict = tok == SCAN_OPEN_DICT, key_next = dict, type_key = FALSE;
  int depth = 1;
  l->dict[0] = dict;
  if (by_key)
    l->key[0][0] = 0;
  for (;;) {
    tok = scan_token(s);
    switch (tok) {
    case SCAN_INT:
      // The integers of a reference after its first one come where a key would.
      older = newer;
      older_len = newer_len;
      newer = s->word;
      newer_len = s->word_len;
      ints++;
      key_next = dict;
      type_key = FALSE;
      continue;
    case SCAN_R:
      if (ints < 2)
        return OBJECT_UNREADABLE;
      reference(int_value(older, older_len), by_key ? l->key[depth - 1] : "", data);
      ints = 0;
      continue;
    case SCAN_NAME:
      ints = 0;
      if (key_next) {
        if (entries && depth == 1)
          entry_ends(entries, s, s->word - 1, TRUE);
        if (by_key)
          scan_name(s, l->key[depth - 1]);
        key_next = FALSE;
        type_key = depth == 1 && name_is(s, "Type");
        continue;
      }
      if (type_key && (name_is(s, "Page") || name_is(s, "Pages")))
        *tree_part = TRUE;
      key_next = dict;
      type_key = FALSE;
      continue;
    case SCAN_VALUE:
      if (key_next)
        return OBJECT_UNREADABLE;
      ints = 0;
      key_next = dict;
      type_key = FALSE;
      continue;
    case SCAN_OPEN_DICT:
    case SCAN_OPEN_ARRAY:
      if (key_next || depth == MAX_DIRECT_DEPTH)
        return OBJECT_UNREADABLE;
      ints = 0;
      // Values inside keep the key of the value they make up.
      if (by_key)
        memcpy(l->key[depth], l->key[depth - 1], KEY_SIZE);
      dict = tok == SCAN_OPEN_DICT;
      l->dict[depth++] = dict;
      key_next = dict;
      type_key = FALSE;
      continue;
    case SCAN_CLOSE_DICT:
    case SCAN_CLOSE_ARRAY:
      if ((tok == SCAN_CLOSE_DICT) != dict || (dict && !key_next))
        return OBJECT_UNREADABLE;
      if (--depth == 0) {
        if (entries)
          entry_ends(entries, s, s->at - 2, FALSE);
        return OBJECT_READ;
      }
      // A value of the level around it ended: a key comes next there.
      ints = 0;
      dict = l->dict[depth - 1];
      key_next = dict;
      continue;
    case SCAN_SHORT:
      return OBJECT_SHORT;
    default:
      return OBJECT_UNREADABLE;
    }
  }
}

ObjectScan object_scan_read(ByteScan *s, ObjectLevels *l, gboolean by_key, ObjectScanReference reference,
                            void *data, gboolean *tree_part)
{
  return read_object(s, l, by_key, reference, data, tree_part, NULL);
}

gboolean object_scan_entries(ByteScan *s, ObjectLevels *l, const char *const keys[], int count, ByteSpan spans[])
{
  EntrySpans entries = { keys, count, spans, -1, FALSE };
  for (int k = 0; k < count; k++)
    spans[k] = {};
  gboolean tree_part = FALSE;
  return read_object(s, l, FALSE, no_reference, NULL, &tree_part, &entries) == OBJECT_READ && entries.ended;
}

ScanToken object_scan_token(ByteScan *s)
{
  // Plain integers short enough to fit, as the headers of object streams
  // hold, valued as they are read.
  const unsigned char *p = s->at, *end = s->end, *q;
  while (p < end && byte_class.of[*p] == BYTE_WHITE)
    p++;
  int64_t value = 0;
  for (q = p; q < end && q - p < QUICK_DIGITS && is_digit(*q); q++)
    value = value * 10 + (*q - '0');
  if (q > p && q < end && !is_regular(*q)) {
    s->at = q;
    s->word = p;
    s->word_len = (size_t)(q - p);
    s->i = value;
    return SCAN_INT;
  }
  ScanToken tok = scan_token(s);
  if (tok == SCAN_INT)
    s->i = int_value(s->word, s->word_len);
  return tok;
}
