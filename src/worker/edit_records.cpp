/*
 * Releases what the edit records own and copies a watermark spec. Each array freer frees the owned
 * pointers of `count` records, then the array itself.
 */
#include "worker/edit_records.h"

void ink_strokes_free(InkStroke *strokes, int count)
{
  // A NULL array is accepted with any count: the loop body never runs, and g_free(NULL) does
  // nothing.
  for (int i = 0; strokes && i < count; i++) {
    g_free(strokes[i].points);
    g_free(strokes[i].caption);
  }
  g_free(strokes);
}

void ink_stroke_line_ends(const InkStroke *stroke, int ends[2])
{
  ends[0] = stroke->line_ends[0];
  ends[1] = stroke->line_ends[1];
  if (stroke->shape == SHAPE_ARROW && ends[0] == LINE_END_NONE && ends[1] == LINE_END_NONE)
    ends[1] = LINE_END_CLOSED_ARROW;
}

void markup_items_free(MarkupItem *markups, int count)
{
  for (int i = 0; markups && i < count; i++)
    g_free(markups[i].rects);
  g_free(markups);
}

void note_items_free(NoteItem *notes, int count)
{
  for (int i = 0; notes && i < count; i++) {
    g_free(notes[i].contents);
    g_free(notes[i].rich_contents);
    image_buffer_unref(notes[i].image);
  }
  g_free(notes);
}

void field_overrides_free(FieldOverride *fields, int count)
{
  for (int i = 0; fields && i < count; i++)
    g_free(fields[i].value);
  g_free(fields);
}

void watermark_spec_free(WatermarkSpec *spec)
{
  if (!spec)
    return;
  g_free(spec->text);
  g_free(spec->ranges);
  g_free(spec);
}

WatermarkSpec *watermark_spec_copy(const WatermarkSpec *spec)
{
  if (!spec)
    return NULL;
  // The byte copy still shares text and ranges with the source; giving it its own strings lets
  // each spec be freed alone.
  WatermarkSpec *copy = (WatermarkSpec *)g_memdup2(spec, sizeof *spec);
  copy->text = g_strdup(spec->text);
  copy->ranges = g_strdup(spec->ranges);
  return copy;
}
