/*
 * Carries the layers (optional content groups) used by pages already grafted from `src` into
 * `dst`. organizer_carry_layers lists src's /OCGs by object number, sorted and without repeats so
 * find_layer can binary-search them, then keeps only the layers the map had already copied for
 * some page. It then works out each layer's default state from src's /D configuration.
 * write_layers adds the kept layers to dst's /OCProperties: /OCGs, the /D on/off lists, a filtered
 * /Order and filtered /RBGroups.
 */
#include "worker/organizer/plan_layers.h"

#include <stdlib.h>

// /Order arrays nested deeper than this count as carrying nothing, so recursion stays bounded even
// on a self-referencing array.
enum { ORDER_DEPTH_LIMIT = 32 };

// A layer of the source and its copy in the destination.
typedef struct {
  int source_num;
  pdf_obj *copy;   // NULL: no copied page uses it
  int on;          // its default state in the source
} CarriedLayer;

typedef struct {
  CarriedLayer *items;
  int count;
} CarriedLayers;

// Orders by source object number; find_layer's bsearch needs `items` sorted by this same
// comparison.
static int compare_layers(const void *a, const void *b)
{
  int x = ((const CarriedLayer *)a)->source_num, y = ((const CarriedLayer *)b)->source_num;
  return (x > y) - (x < y);
}

static CarriedLayer *find_layer(fz_context *ctx, const CarriedLayers *layers, pdf_obj *ocg)
{
  CarriedLayer key = { pdf_to_num(ctx, ocg), NULL, 0 };
  // A direct object or non-reference gives 0 and cannot be a listed layer.
  if (key.source_num <= 0)
    return NULL;
  return (CarriedLayer *)bsearch(&key, layers->items, layers->count, sizeof(CarriedLayer), compare_layers);
}

static void set_states(fz_context *ctx, const CarriedLayers *layers, pdf_obj *list, int on)
{
  for (int i = 0, n = pdf_array_len(ctx, list); i < n; i++) {
    CarriedLayer *layer = find_layer(ctx, layers, pdf_array_get(ctx, list, i));
    if (layer)
      layer->on = on;
  }
}

// Returns the array already under `key`, or puts a new empty one there, replacing any non-array
// value.
static pdf_obj *put_array(fz_context *ctx, pdf_obj *dict, pdf_obj *key)
{
  pdf_obj *list = pdf_dict_get(ctx, dict, key);
  return pdf_is_array(ctx, list) ? list : pdf_dict_put_array(ctx, dict, key, 4);
}

// The source's /Order (nested arrays of layers, a label first in some) with
// only the carried layers; NULL when none of them is in it.
static pdf_obj *carried_order(fz_context *ctx, pdf_document *dst, const CarriedLayers *layers, pdf_obj *order,
                              int depth)
{
  if (depth > ORDER_DEPTH_LIMIT)
    return NULL;
  // The caller owns the returned array; it is dropped here on failure or when nothing was carried.
  pdf_obj *out = pdf_new_array(ctx, dst, pdf_array_len(ctx, order));
  int carried = 0;
  fz_try(ctx) {
    for (int i = 0, n = pdf_array_len(ctx, order); i < n; i++) {
      pdf_obj *item = pdf_array_get(ctx, order, i);
      if (pdf_is_array(ctx, item)) {
        pdf_obj *inner = carried_order(ctx, dst, layers, item, depth + 1);
        if (inner) {
          pdf_array_push_drop(ctx, out, inner);
          // A nested array counts only when it carried a layer itself, and labels never count. For
          // example, [(Maps) [A B]] with only B carried gives [(Maps) [B']], and with neither
          // carried it gives NULL.
          carried++;
        }
      } else if (pdf_is_string(ctx, item)) {
        pdf_array_push_string(ctx, out, pdf_to_str_buf(ctx, item), pdf_to_str_len(ctx, item));
      } else {
        CarriedLayer *layer = find_layer(ctx, layers, item);
        if (layer && layer->copy) {
          pdf_array_push(ctx, out, layer->copy);
          carried++;
        }
      }
    }
  }
  fz_catch(ctx) {
    pdf_drop_obj(ctx, out);
    fz_rethrow(ctx);
  }
  if (!carried) {
    pdf_drop_obj(ctx, out);
    return NULL;
  }
  return out;
}

static void write_layers(fz_context *ctx, pdf_document *dst, const CarriedLayers *layers, pdf_obj *config)
{
  pdf_obj *root = pdf_dict_get(ctx, pdf_trailer(ctx, dst), PDF_NAME(Root));
  pdf_obj *props = pdf_dict_get(ctx, root, PDF_NAME(OCProperties));
  if (!pdf_is_dict(ctx, props))
    props = pdf_dict_put_dict(ctx, root, PDF_NAME(OCProperties), 2);
  pdf_obj *ocgs = put_array(ctx, props, PDF_NAME(OCGs));
  pdf_obj *dst_config = pdf_dict_get(ctx, props, PDF_NAME(D));
  if (!pdf_is_dict(ctx, dst_config))
    dst_config = pdf_dict_put_dict(ctx, props, PDF_NAME(D), 4);
  int base_off = pdf_name_eq(ctx, pdf_dict_get(ctx, dst_config, PDF_NAME(BaseState)), PDF_NAME(OFF));
  // With dst's BaseState OFF, an on layer goes into /ON; with BaseState ON or absent, only off
  // layers go into /OFF.
  for (int i = 0; i < layers->count; i++) {
    const CarriedLayer *layer = &layers->items[i];
    if (!layer->copy)
      continue;
    pdf_array_push(ctx, ocgs, layer->copy);
    // Only what differs from the destination's base state is listed.
    if (layer->on == base_off)
      pdf_array_push(ctx, put_array(ctx, dst_config, layer->on ? PDF_NAME(ON) : PDF_NAME(OFF)), layer->copy);
  }

  // The filtered order is appended after whatever /Order dst already has, keeping src's
  // arrangement.
  pdf_obj *order = carried_order(ctx, dst, layers, pdf_dict_get(ctx, config, PDF_NAME(Order)), 0);
  if (order) {
    pdf_obj *dst_order = put_array(ctx, dst_config, PDF_NAME(Order));
    for (int i = 0, n = pdf_array_len(ctx, order); i < n; i++)
      pdf_array_push(ctx, dst_order, pdf_array_get(ctx, order, i));
    // dst_order now holds its own references to the items, so the temporary array can go.
    pdf_drop_obj(ctx, order);
  }
  // Radio-button groups keep the members that came along.
  pdf_obj *groups = pdf_dict_get(ctx, config, PDF_NAME(RBGroups));
  for (int g = 0, count = pdf_array_len(ctx, groups); g < count; g++) {
    pdf_obj *group = pdf_array_get(ctx, groups, g), *kept = NULL;
    for (int i = 0, n = pdf_array_len(ctx, group); i < n; i++) {
      CarriedLayer *layer = find_layer(ctx, layers, pdf_array_get(ctx, group, i));
      if (!layer || !layer->copy)
        continue;
      // A group appears in dst only once one of its members came along, even if that is the only
      // one.
      if (!kept)
        kept = pdf_array_push_array(ctx, put_array(ctx, dst_config, PDF_NAME(RBGroups)), n);
      pdf_array_push(ctx, kept, layer->copy);
    }
  }
}

// The copy of the source's layer object `num` in the map's document.
static pdf_obj *graft_layer(fz_context *ctx, pdf_graft_map *map, pdf_document *src, int num)
{
  // A temporary reference to src's object, which the map resolves to its copy in dst.
  pdf_obj *source = pdf_new_indirect(ctx, src, num, 0);
  pdf_obj *copy = NULL;
  fz_try(ctx) copy = pdf_graft_mapped_object(ctx, map, source);
  fz_always(ctx) pdf_drop_obj(ctx, source);
  fz_catch(ctx) fz_rethrow(ctx);
  return copy;
}

void organizer_carry_layers(fz_context *ctx, pdf_document *dst, pdf_document *src, pdf_graft_map *map)
{
  pdf_obj *props = pdf_dict_getp(ctx, pdf_trailer(ctx, src), "Root/OCProperties");
  pdf_obj *ocgs = pdf_dict_get(ctx, props, PDF_NAME(OCGs));
  int n = pdf_array_len(ctx, ocgs);
  if (n <= 0)
    return;
  pdf_obj *config = pdf_dict_get(ctx, props, PDF_NAME(D));
  CarriedLayers layers = {};
  // `layers` changes inside fz_try and is read in fz_always, so it must survive the longjmp.
  fz_var(layers);
  fz_try(ctx) {
    // Entries with a non-positive number are skipped, so count never exceeds n.
    layers.items = (CarriedLayer *)fz_calloc(ctx, n, sizeof(CarriedLayer));
    for (int i = 0; i < n; i++) {
      int num = pdf_to_num(ctx, pdf_array_get(ctx, ocgs, i));
      if (num > 0)
        layers.items[layers.count++] = CarriedLayer{ num, NULL, 1 };
    }
    qsort(layers.items, layers.count, sizeof(CarriedLayer), compare_layers);
    int unique = 0;
    // Keeps the first of each run of equal numbers; without this, a layer listed twice in /OCGs
    // would be pushed twice.
    for (int i = 0; i < layers.count; i++)
      if (unique == 0 || layers.items[unique - 1].source_num != layers.items[i].source_num)
        layers.items[unique++] = layers.items[i];
    layers.count = unique;

    int any = 0;
    for (int i = 0; i < layers.count; i++) {
      // The map hands back the copy a page already made; a layer that no
      // page used is copied only now, and that copy goes again.
      int before = pdf_xref_len(ctx, dst);
      pdf_obj *copy = graft_layer(ctx, map, src, layers.items[i].source_num);
      // A copy numbered below the xref length taken before the graft already existed, so a page
      // made it. For example, with length 120, copy 87 is kept, while copy 120 is dropped and
      // objects 120 up to the new length are deleted.
      if (pdf_to_num(ctx, copy) > 0 && pdf_to_num(ctx, copy) < before) {
        layers.items[i].copy = copy;
        any = 1;
        continue;
      }
      pdf_drop_obj(ctx, copy);
      for (int num = before, after = pdf_xref_len(ctx, dst); num < after; num++)
        pdf_delete_object(ctx, dst, num);
    }
    // When no page used any layer, dst is left untouched.
    if (any) {
      // Default states follow src: every layer starts on unless BaseState is OFF. OFF is applied
      // after ON, so a layer listed in both ends off.
      int base_off = pdf_name_eq(ctx, pdf_dict_get(ctx, config, PDF_NAME(BaseState)), PDF_NAME(OFF));
      for (int i = 0; i < layers.count; i++)
        layers.items[i].on = !base_off;
      set_states(ctx, &layers, pdf_dict_get(ctx, config, PDF_NAME(ON)), 1);
      set_states(ctx, &layers, pdf_dict_get(ctx, config, PDF_NAME(OFF)), 0);
      write_layers(ctx, dst, &layers, config);
    }
  }
  fz_always(ctx) {
    // Releases only the references held here; the arrays in dst keep their own.
    for (int i = 0; i < layers.count; i++)
      pdf_drop_obj(ctx, layers.items[i].copy);
    fz_free(ctx, layers.items);
  }
  fz_catch(ctx) fz_rethrow(ctx);
}
