/*
 * Provides two GTK widgets used inside a tab chip. TabSlot holds one child and reports a width
 * equal to the child's width plus extra, multiplied by progress. tab_slot_animate_to moves
 * progress over 200 ms along an ease-out curve driven by a frame-clock tick, or sets it at once
 * when animations are off or the widget is unmapped. During the animation the child keeps the
 * width it last had at full size, so it is clipped by the hidden overflow rather than reflowed.
 * TabTitle holds a full label and a short label, keeps the short text in step through
 * notify::label, and allocates whichever one fits the width it is given.
 */
#include "app/tabs/tab_slot.h"

#include <math.h>
#include <string.h>

// Animation length in microseconds, which is 200 ms.
#define SLOT_ANIMATION_US 200000
// A tolerance below 1.0, so that a progress reached through floating arithmetic still counts as
// full width.
#define SLOT_FULL 0.999
// Title widths are measured in approximate characters of the label's font: at most 20 for the
// natural width and at least 10 for the minimum.
#define TITLE_NATURAL_CHARS 20
#define TITLE_MINIMUM_CHARS 10

/* ---- TabSlot ---- */

struct _TabSlot {
  GtkWidget parent_instance;
  GtkWidget *child;
  // Pixels added to the child's width before scaling by progress.
  int extra;
  // Width factor between 0 and 1; tab_slot_init starts it at 1.0.
  double progress;
  int held_width;                  // the child's width, kept while animating
  // The frame-tick callback of a running animation, 0 when none runs.
  guint tick_id;
  // Animation start in monotonic microseconds, and the progress values it runs from and to.
  gint64 start_time;
  double from;
  double to;
};

G_DEFINE_TYPE(TabSlot, tab_slot, GTK_TYPE_WIDGET)

double tab_slot_progress_at(double from, double to, gint64 elapsed_us)
{
  // Example: at 100000 µs, t is 0.5 and r is 0.5, so an animation from 0 to 1 gives 1 - 0.125 =
  // 0.875; most of the change happens early. A negative elapsed time clamps to `from`, and
  // anything past 200 ms gives `to`.
  double t = CLAMP((double)elapsed_us / SLOT_ANIMATION_US, 0.0, 1.0);
  double r = 1.0 - t;
  return from + (to - from) * (1.0 - r * r * r);   // ease-out cubic
}

static void tab_slot_measure(GtkWidget *widget, GtkOrientation orientation, int for_size,
                             int *minimum, int *natural, int *minimum_baseline,
                             int *natural_baseline)
{
  TabSlot *slot = LARK_TAB_SLOT(widget);
  if (orientation == GTK_ORIENTATION_HORIZONTAL) {
    int child_min = 0, child_nat = 0;
    // Both sizes are scaled by progress. Example: child natural 120, extra 8 and progress 0.5 give
    // a natural width of 64.
    gtk_widget_measure(slot->child, orientation, -1, &child_min, &child_nat, NULL, NULL);
    *minimum = (int)round((child_min + slot->extra) * slot->progress);
    *natural = (int)round((child_nat + slot->extra) * slot->progress);
    *minimum_baseline = *natural_baseline = -1;
    return;
  }
  // For height-for-width, extra is taken back off the offered width, never going below 0, because
  // at full size the child gets the width minus extra.
  int size = for_size < 0 ? -1 : MAX(0, for_size - slot->extra);
  // While it animates, the child keeps the width it had.
  if (slot->progress < SLOT_FULL && slot->held_width >= 1)
    size = slot->held_width;
  gtk_widget_measure(slot->child, orientation, size, minimum, natural, minimum_baseline,
                     natural_baseline);
}

static void tab_slot_size_allocate(GtkWidget *widget, int width, int height, int baseline)
{
  TabSlot *slot = LARK_TAB_SLOT(widget);
  int child_min = 0;
  // The child's minimum is needed for the clamp below.
  gtk_widget_measure(slot->child, GTK_ORIENTATION_HORIZONTAL, -1, &child_min, NULL, NULL, NULL);
  int child_width;
  // At full size the child takes all the width beyond extra, and that width is remembered as
  // held_width for the next animation.
  if (slot->progress >= SLOT_FULL) {
    child_width = MAX(width - slot->extra, child_min);
    slot->held_width = child_width;
  } else {
    // A held_width of 0 (never allocated at full size) falls back to the full-size computation.
    child_width = slot->held_width > 0 ? slot->held_width : MAX(width - slot->extra, child_min);
  }
  // The child never gets less than its minimum. Anything wider than the slot is clipped by the
  // hidden overflow set in tab_slot_init.
  child_width = MAX(child_width, child_min);
  GtkAllocation allocation = { 0, 0, child_width, height };
  gtk_widget_size_allocate(slot->child, &allocation, baseline);
}

static gboolean tab_slot_tick(GtkWidget *widget, GdkFrameClock *clock, gpointer data)
{
  (void)data;
  TabSlot *slot = LARK_TAB_SLOT(widget);
  // Frame time and g_get_monotonic_time share the monotonic microsecond clock, so elapsed can be
  // compared with SLOT_ANIMATION_US.
  gint64 elapsed = gdk_frame_clock_get_frame_time(clock) - slot->start_time;
  slot->progress = tab_slot_progress_at(slot->from, slot->to, elapsed);
  // The measure functions read progress, so every frame needs a new size request.
  gtk_widget_queue_resize(widget);
  if (elapsed < SLOT_ANIMATION_US)
    return G_SOURCE_CONTINUE;
  // tick_id is cleared before returning REMOVE, so tab_slot_animate_to and dispose do not try to
  // remove a callback that is already gone.
  slot->tick_id = 0;
  return G_SOURCE_REMOVE;
}

void tab_slot_animate_to(TabSlot *slot, double target)
{
  GtkWidget *widget = GTK_WIDGET(slot);
  // A running animation is stopped, and the new one starts from the current progress, so reversing
  // halfway continues from where the width is.
  if (slot->tick_id) {
    gtk_widget_remove_tick_callback(widget, slot->tick_id);
    slot->tick_id = 0;
  }
  gboolean animations = FALSE;
  g_object_get(gtk_widget_get_settings(widget), "gtk-enable-animations", &animations, NULL);
  // An unmapped widget gets no frame ticks to advance on, so it jumps straight to the target, as
  // it does when animations are off.
  if (animations && gtk_widget_get_mapped(widget)) {
    slot->from = slot->progress;
    slot->to = target;
    slot->start_time = g_get_monotonic_time();
    slot->tick_id = gtk_widget_add_tick_callback(widget, tab_slot_tick, NULL, NULL);
  } else {
    slot->progress = target;
    gtk_widget_queue_resize(widget);
  }
}

static void tab_slot_dispose(GObject *object)
{
  TabSlot *slot = LARK_TAB_SLOT(object);
  // The tick is removed before the child goes away, because tab_slot_tick queues resizes on this
  // widget.
  if (slot->tick_id) {
    gtk_widget_remove_tick_callback(GTK_WIDGET(slot), slot->tick_id);
    slot->tick_id = 0;
  }
  // g_clear_pointer unparents the child and sets the pointer to NULL, so a repeated dispose leaves
  // it alone.
  g_clear_pointer(&slot->child, gtk_widget_unparent);
  G_OBJECT_CLASS(tab_slot_parent_class)->dispose(object);
}

static void tab_slot_class_init(TabSlotClass *klass)
{
  G_OBJECT_CLASS(klass)->dispose = tab_slot_dispose;
  GtkWidgetClass *widget_class = GTK_WIDGET_CLASS(klass);
  widget_class->measure = tab_slot_measure;
  widget_class->size_allocate = tab_slot_size_allocate;
  gtk_widget_class_set_css_name(widget_class, "tabslot");
}

static void tab_slot_init(TabSlot *slot)
{
  slot->progress = 1.0;
  // Clips the child whenever the slot is narrower than the child.
  gtk_widget_set_overflow(GTK_WIDGET(slot), GTK_OVERFLOW_HIDDEN);
}

GtkWidget *tab_slot_new(GtkWidget *child, int extra)
{
  TabSlot *slot = (TabSlot *)g_object_new(tab_slot_get_type(), NULL);
  // The slot becomes the child's parent; the child is unparented in dispose.
  slot->child = child;
  slot->extra = extra;
  gtk_widget_set_parent(child, GTK_WIDGET(slot));
  return GTK_WIDGET(slot);
}

/* ---- TabTitle ---- */

struct _TabTitle {
  GtkWidget parent_instance;
  GtkWidget *full_label;
  GtkWidget *short_label;
  // Which label is currently child-visible, so visibility is only changed when the choice flips.
  int full_shown;
};

G_DEFINE_TYPE(TabTitle, tab_title, GTK_TYPE_WIDGET)

static const char *after_marker(const char *text)
{
  // Returns the text after a leading marker, or the text itself. Either way the result points into
  // the same string.
  size_t marker = strlen(TAB_TITLE_DIRTY_MARKER);
  if (strlen(text) >= marker && strncmp(text, TAB_TITLE_DIRTY_MARKER, marker) == 0)
    return text + marker;
  return text;
}

static gboolean extension_char(char c)
{
  return g_ascii_isalnum(c) || c == '-' || c == '_';
}

// Example: "report.final.pdf" gives "report.final" because the last dot is used. "notes.tar gz"
// stays whole because of the space. ".bashrc" stays whole because its dot starts the name.
char *tab_title_short_text(const char *text)
{
  const char *name = after_marker(text);
  const char *dot = strrchr(name, '.');
  if (!dot || dot == name)
    return g_strdup(text);
  size_t length = strlen(dot + 1);
  // A trailing dot (length 0) or a suffix longer than 8 keeps the whole title.
  if (length < 1 || length > 8)
    return g_strdup(text);
  for (const char *p = dot + 1; *p; p++)
    if (!extension_char(*p))
      return g_strdup(text);
  // The cut is measured from text, not name, so a leading marker stays in the short form.
  return g_strndup(text, (gsize)(dot - text));
}

static void tab_title_update_short(GObject *full_label, GParamSpec *pspec, gpointer data)
{
  (void)pspec;
  TabTitle *title = LARK_TAB_TITLE(data);
  // Runs on every change of the full label. The short label is written only when its text differs,
  // which avoids a needless relayout.
  char *short_text = tab_title_short_text(gtk_label_get_text(GTK_LABEL(full_label)));
  if (strcmp(short_text, gtk_label_get_text(GTK_LABEL(title->short_label))) != 0)
    gtk_label_set_text(GTK_LABEL(title->short_label), short_text);
  g_free(short_text);
}

// What a title shows at the very least: the marker, the first character and "…".
static int stub_width(TabTitle *title)
{
  const char *text = gtk_label_get_text(GTK_LABEL(title->full_label));
  const char *name = after_marker(text);
  // An empty name gives 0, leaving the minimum to the other terms in tab_title_measure.
  if (!*name)
    return 0;
  const char *second = g_utf8_find_next_char(name, NULL);
  // The first character is taken in UTF-8 steps, so a multibyte first letter is not split.
  size_t first_length = second ? (size_t)(second - name) : strlen(name);
  // The first "%.*s" copies the marker bytes (zero of them when there is no marker), and the
  // second copies the first character.
  char *stub = g_strdup_printf("%.*s%.*s\xe2\x80\xa6", (int)(name - text), text, (int)first_length,
                               name);
  // Measured with a layout from this widget, so it uses the same font as the labels.
  PangoLayout *layout = gtk_widget_create_pango_layout(GTK_WIDGET(title), stub);
  int width = 0;
  pango_layout_get_pixel_size(layout, &width, NULL);
  g_object_unref(layout);
  g_free(stub);
  // Four pixels of slack are added to the measured stub.
  return width + 4;
}

static int characters_wide(TabTitle *title, int count)
{
  PangoContext *context = gtk_widget_get_pango_context(title->full_label);
  PangoFontMetrics *metrics = pango_context_get_metrics(context, NULL, NULL);
  int width = pango_font_metrics_get_approximate_char_width(metrics) * count;
  pango_font_metrics_unref(metrics);
  // The Pango-unit width is rounded up to pixels. Example: 7475 units times 10 is 74750, and
  // (74750 + 1023) / 1024 gives 73.
  return (width + PANGO_SCALE - 1) / PANGO_SCALE;
}

static void tab_title_measure(GtkWidget *widget, GtkOrientation orientation, int for_size,
                              int *minimum, int *natural, int *minimum_baseline,
                              int *natural_baseline)
{
  TabTitle *title = LARK_TAB_TITLE(widget);
  if (orientation == GTK_ORIENTATION_HORIZONTAL) {
    int full_natural = 0, short_minimum = 0;
    gtk_widget_measure(title->full_label, orientation, -1, NULL, &full_natural, NULL, NULL);
    gtk_widget_measure(title->short_label, orientation, -1, &short_minimum, NULL, NULL, NULL);
    *natural = MIN(full_natural, characters_wide(title, TITLE_NATURAL_CHARS));
    // Many chips scroll rather than shrink to a letter each: a chip keeps
    // room for the start of its name.
    int readable = MAX(characters_wide(title, TITLE_MINIMUM_CHARS), stub_width(title));
    *minimum = MIN(*natural, MAX(short_minimum, readable));
    *minimum_baseline = *natural_baseline = -1;
    return;
  }
  // Both labels are measured for the same width and the larger of each value is kept, so the
  // height does not change when the shown label switches.
  int m[2], n[2], mb[2], nb[2];
  GtkWidget *labels[2] = { title->full_label, title->short_label };
  for (int i = 0; i < 2; i++)
    gtk_widget_measure(labels[i], orientation, for_size, &m[i], &n[i], &mb[i], &nb[i]);
  *minimum = MAX(m[0], m[1]);
  *natural = MAX(n[0], n[1]);
  *minimum_baseline = MAX(mb[0], mb[1]);
  *natural_baseline = MAX(nb[0], nb[1]);
}

static void tab_title_size_allocate(GtkWidget *widget, int width, int height, int baseline)
{
  TabTitle *title = LARK_TAB_TITLE(widget);
  int full_natural = 0;
  gtk_widget_measure(title->full_label, GTK_ORIENTATION_HORIZONTAL, -1, NULL, &full_natural,
                     NULL, NULL);
  // The full label is used only when the width reaches its natural width; otherwise the short
  // label ellipsizes at its end.
  int fits = width >= full_natural;
  if (fits != title->full_shown) {
    // Child visibility only decides which label is mapped; both labels are still measured above.
    gtk_widget_set_child_visible(title->full_label, fits);
    gtk_widget_set_child_visible(title->short_label, !fits);
    title->full_shown = fits;
  }
  GtkAllocation allocation = { 0, 0, width, height };
  // Only the label on show is allocated.
  gtk_widget_size_allocate(fits ? title->full_label : title->short_label, &allocation, baseline);
}

static void tab_title_dispose(GObject *object)
{
  TabTitle *title = LARK_TAB_TITLE(object);
  g_clear_pointer(&title->full_label, gtk_widget_unparent);
  g_clear_pointer(&title->short_label, gtk_widget_unparent);
  G_OBJECT_CLASS(tab_title_parent_class)->dispose(object);
}

static void tab_title_class_init(TabTitleClass *klass)
{
  G_OBJECT_CLASS(klass)->dispose = tab_title_dispose;
  GtkWidgetClass *widget_class = GTK_WIDGET_CLASS(klass);
  widget_class->measure = tab_title_measure;
  widget_class->size_allocate = tab_title_size_allocate;
  gtk_widget_class_set_css_name(widget_class, "tabtitle");
}

static void tab_title_init(TabTitle *title)
{
  // A file name may hold a line break: it shows as a mark, on one line.
  title->full_label = gtk_label_new(NULL);
  gtk_label_set_single_line_mode(GTK_LABEL(title->full_label), TRUE);
  gtk_widget_set_parent(title->full_label, GTK_WIDGET(title));
  title->short_label = gtk_label_new(NULL);
  gtk_label_set_single_line_mode(GTK_LABEL(title->short_label), TRUE);
  gtk_label_set_ellipsize(GTK_LABEL(title->short_label), PANGO_ELLIPSIZE_END);
  gtk_widget_set_parent(title->short_label, GTK_WIDGET(title));
  // The short label starts hidden, matching full_shown = 1.
  gtk_widget_set_child_visible(title->short_label, FALSE);
  title->full_shown = 1;
  g_signal_connect(title->full_label, "notify::label", G_CALLBACK(tab_title_update_short), title);
}

GtkWidget *tab_title_new(const char *text, GtkWidget **full_label)
{
  TabTitle *title = (TabTitle *)g_object_new(tab_title_get_type(), NULL);
  gtk_widget_set_valign(GTK_WIDGET(title), GTK_ALIGN_CENTER);
  // The text is set after tab_title_init has connected notify::label, so tab_title_update_short
  // fills the short label straight away.
  gtk_label_set_text(GTK_LABEL(title->full_label), text);
  if (full_label)
    *full_label = title->full_label;
  return GTK_WIDGET(title);
}
