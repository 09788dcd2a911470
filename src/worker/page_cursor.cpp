#include "worker/page_cursor.h"

#include <glib.h>

// Deeper page trees are taken for broken ones, as no writer nests this far.
enum { PAGE_TREE_DEPTH = 64 };

typedef struct {
  pdf_obj *kids;  // kept
  int num;        // object number of the node, 0 when direct
  int len, next;
} CursorFrame;

struct PageCursor {
  CursorFrame frames[PAGE_TREE_DEPTH];
  int depth;
};

static void push_node(fz_context *ctx, PageCursor *c, pdf_obj *node)
{
  int num = pdf_to_num(ctx, node);
  for (int i = 0; i < c->depth; i++)
    if (num > 0 && c->frames[i].num == num)
      fz_throw(ctx, FZ_ERROR_FORMAT, "cycle in page tree");
  if (c->depth == PAGE_TREE_DEPTH)
    fz_throw(ctx, FZ_ERROR_FORMAT, "page tree too deep");
  pdf_obj *kids = pdf_dict_get(ctx, node, PDF_NAME(Kids));
  CursorFrame *f = &c->frames[c->depth++];
  f->kids = pdf_keep_obj(ctx, kids);
  f->num = num;
  f->len = pdf_array_len(ctx, kids);
  f->next = 0;
}

static void pop_node(fz_context *ctx, PageCursor *c)
{
  pdf_drop_obj(ctx, c->frames[--c->depth].kids);
}

PageCursor *page_cursor_new(fz_context *ctx, pdf_document *pdf)
{
  PageCursor *c = g_new0(PageCursor, 1);
  fz_try(ctx) push_node(ctx, c, pdf_dict_getp(ctx, pdf_trailer(ctx, pdf), "Root/Pages"));
  fz_catch(ctx) {
    g_free(c);
    fz_rethrow(ctx);
  }
  return c;
}

// A kid is a node of the tree as the library tells one from a page: by its
// type, or without one by having kids and no media box of its own.
static gboolean is_node(fz_context *ctx, pdf_obj *kid)
{
  pdf_obj *type = pdf_dict_get(ctx, kid, PDF_NAME(Type));
  if (type)
    return pdf_name_eq(ctx, type, PDF_NAME(Pages));
  return pdf_dict_get(ctx, kid, PDF_NAME(Kids)) && !pdf_dict_get(ctx, kid, PDF_NAME(MediaBox));
}

pdf_obj *page_cursor_next(fz_context *ctx, PageCursor *c)
{
  fz_try(ctx) {
    while (c->depth > 0) {
      CursorFrame *f = &c->frames[c->depth - 1];
      if (f->next >= f->len) {
        pop_node(ctx, c);
        continue;
      }
      pdf_obj *kid = pdf_array_get(ctx, f->kids, f->next++);
      if (!is_node(ctx, kid))
        break;
      push_node(ctx, c, kid);
    }
  }
  fz_catch(ctx) {
    while (c->depth > 0)
      pop_node(ctx, c);
    fz_rethrow(ctx);
  }
  if (c->depth == 0)
    return NULL;
  CursorFrame *f = &c->frames[c->depth - 1];
  return pdf_array_get(ctx, f->kids, f->next - 1);
}

void page_cursor_free(fz_context *ctx, PageCursor *c)
{
  if (!c)
    return;
  while (c->depth > 0)
    pop_node(ctx, c);
  g_free(c);
}
