/*
 * Loads a picture file the user chooses and places it on the current page as an image note.
 * image_stamp_choose opens a file dialog filtered to the formats gdk-pixbuf knows; on_image_chosen
 * looks the tab up again by document id, then calls image_stamp_load and image_stamp_place.
 * Loading checks file size and pixel count before decoding, decodes through a loader that stops
 * once the announced size is too large, applies embedded orientation, and keeps the file's bytes
 * when possible or re-encodes to PNG or JPEG. A preview with its long side at most
 * PREVIEW_MAX_SIDE becomes premultiplied pixels in the ImageBuffer beside the encoded bytes.
 * Placing records an undo step, adds the note centred at the visible target and selects it.
 */
#include "annot/image_stamp.h"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <glib/gi18n.h>
#include <glib/gstdio.h>
#include <string.h>

#include "annot/annot_geometry.h"
#include "annot/annot_selection.h"
#include "annot/annot_undo.h"
#include "app/tabs/doc_tab.h"
#include "view/page_layout.h"

// Longest side, in pixels, of the preview kept for drawing.
#define PREVIEW_MAX_SIDE 2048
// Bytes fed to the loader per write, so a refusal from size-prepared stops decoding between
// chunks.
#define READ_CHUNK (64 * 1024)

/* ---- loading ---- */

static void set_error(GError **error, int code, const char *message)
{
  g_set_error_literal(error, GDK_PIXBUF_ERROR, code, message);
}

static gboolean too_large(int w, int h)
{
  // Zero or negative sizes never count as too large; the product is taken in 64 bits, so 50000 ×
  // 50000 = 2.5e9 does not overflow.
  return w > 0 && h > 0 && (guint64)w * (guint64)h > IMAGE_STAMP_MAX_PIXELS;
}

static void too_large_error(GError **error, int w, int h)
{
  // The limit is shown in megapixels by dividing it by 1024 × 1024.
  g_set_error(error, GDK_PIXBUF_ERROR, GDK_PIXBUF_ERROR_INSUFFICIENT_MEMORY,
              _("The image is too large (%d × %d pixels): at most %u megapixels can be placed."), w, h,
              IMAGE_STAMP_MAX_PIXELS / (1024 * 1024));
}

typedef struct Decode {
  // Set by on_size_prepared once the announced size is too large.
  gboolean refused;
  int width, height;
} Decode;

// The loader says how large the image will be before it allocates it.
static void on_size_prepared(GdkPixbufLoader *loader, int width, int height, gpointer data)
{
  (void)loader;
  Decode *d = (Decode *)data;
  d->width = width;
  d->height = height;
  d->refused = too_large(width, height);
}

static GdkPixbuf *decode(GBytes *bytes, const char *format, GError **error)
{
  // The loader is bound to the format gdk_pixbuf_get_file_info reported, not one guessed from the
  // data.
  GdkPixbufLoader *loader = gdk_pixbuf_loader_new_with_type(format, error);
  if (!loader)
    return NULL;
  Decode d = {};
  g_signal_connect(loader, "size-prepared", G_CALLBACK(on_size_prepared), &d);
  gsize length;
  const guint8 *data = (const guint8 *)g_bytes_get_data(bytes, &length);
  gboolean ok = TRUE;
  // Stops after a failed write or a refusal; a 200 KiB file goes in as 64, 64, 64 and 8 KiB
  // writes.
  for (gsize at = 0; ok && !d.refused && at < length; at += READ_CHUNK)
    ok = gdk_pixbuf_loader_write(loader, data + at, MIN((gsize)READ_CHUNK, length - at), error);
  GError *close_error = NULL;
  // A close error is collected only when every write succeeded and nothing was refused; otherwise
  // `error` already holds the reason or is replaced below.
  gboolean closed = gdk_pixbuf_loader_close(loader, ok && !d.refused ? &close_error : NULL);
  GdkPixbuf *pixbuf = NULL;
  if (d.refused) {
    // A refusal can leave a write error behind; it is cleared and replaced by the size message.
    g_clear_error(error);
    too_large_error(error, d.width, d.height);
  } else if (ok && !closed) {
    // Writes succeeded but closing failed: the close error becomes the caller's.
    g_propagate_error(error, close_error);
    close_error = NULL;
  } else if (ok && !(pixbuf = gdk_pixbuf_loader_get_pixbuf(loader)))
    set_error(error, GDK_PIXBUF_ERROR_CORRUPT_IMAGE, _("The image file holds no picture."));
  // The loader owns the pixbuf it returns; this reference keeps it after the loader is released.
  if (pixbuf)
    g_object_ref(pixbuf);
  g_clear_error(&close_error);
  g_object_unref(loader);
  return pixbuf;
}

static GBytes *read_file(const char *path, GError **error)
{
  GStatBuf st;
  // A failed stat falls through, leaving g_file_get_contents to report the problem.
  if (g_stat(path, &st) == 0 && (guint64)st.st_size > IMAGE_STAMP_MAX_FILE_BYTES) {
    g_set_error(error, G_FILE_ERROR, G_FILE_ERROR_FAILED, _("The image file is too large (%u MB at most)."),
                IMAGE_STAMP_MAX_FILE_BYTES / (1024 * 1024));
    return NULL;
  }
  char *contents = NULL;
  gsize length = 0;
  if (!g_file_get_contents(path, &contents, &length, error))
    return NULL;
  // The byte block takes ownership of `contents`.
  return g_bytes_new_take(contents, length);
}

static gboolean kept_as_is(const char *format)
{
  // Formats whose original bytes are kept when the image needs no turning; any other format is
  // re-encoded.
  static const char *const formats[] = { "png", "jpeg", "tiff", "gif", "bmp", "pnm" };
  for (const char *f : formats)
    if (strcmp(format, f) == 0)
      return TRUE;
  return FALSE;
}

static GBytes *encode(GdkPixbuf *pixbuf, gboolean jpeg, GError **error)
{
  char *buffer = NULL;
  gsize length = 0;
  // JPEG sources are re-encoded as JPEG at quality 92, everything else as PNG.
  gboolean ok = jpeg ? gdk_pixbuf_save_to_buffer(pixbuf, &buffer, &length, "jpeg", error, "quality", "92", NULL)
                     : gdk_pixbuf_save_to_buffer(pixbuf, &buffer, &length, "png", error, NULL);
  return ok ? g_bytes_new_take(buffer, length) : NULL;
}

// Premultiplied 0xAARRGGBB words, row after row.
static guint8 *premultiplied_pixels(GdkPixbuf *pixbuf)
{
  int w = gdk_pixbuf_get_width(pixbuf), h = gdk_pixbuf_get_height(pixbuf);
  int channels = gdk_pixbuf_get_n_channels(pixbuf), stride = gdk_pixbuf_get_rowstride(pixbuf);
  gboolean alpha = gdk_pixbuf_get_has_alpha(pixbuf);
  const guint8 *src = gdk_pixbuf_read_pixels(pixbuf);
  // One packed word per pixel, so each row is exactly 4 × w bytes.
  guint32 *out = g_new(guint32, (gsize)w * h);
  for (int y = 0; y < h; y++) {
    const guint8 *s = src + (gsize)y * stride;
    for (int x = 0; x < w; x++, s += channels) {
      // Without alpha every pixel is opaque; each colour is scaled by a/255, so red 200 at alpha
      // 128 becomes 200 × 128 / 255 = 100.
      guint32 a = alpha ? s[3] : 255;
      out[(gsize)y * w + x] = a << 24 | (s[0] * a / 255) << 16 | (s[1] * a / 255) << 8 | (s[2] * a / 255);
    }
  }
  return (guint8 *)out;
}

ImageBuffer *image_stamp_load(const char *path, int *width, int *height, GError **error)
{
  int fw = 0, fh = 0;
  // Reads only the file header for its format and size.
  GdkPixbufFormat *format = gdk_pixbuf_get_file_info(path, &fw, &fh);
  if (!format) {
    // An unrecognised format is told apart from a file that does not exist.
    if (g_file_test(path, G_FILE_TEST_EXISTS))
      set_error(error, GDK_PIXBUF_ERROR_UNKNOWN_TYPE, _("Unsupported image format"));
    else
      g_set_error(error, G_FILE_ERROR, G_FILE_ERROR_NOENT, _("The file does not exist."));
    return NULL;
  }
  // A header that gives no size passes this check; decode's size-prepared check covers that case.
  if (too_large(fw, fh)) {
    too_large_error(error, fw, fh);
    return NULL;
  }
  char *name = gdk_pixbuf_format_get_name(format);
  GBytes *bytes = read_file(path, error);
  GdkPixbuf *decoded = bytes ? decode(bytes, name, error) : NULL;
  // Yields a new pixbuf turned by the embedded orientation, or the same image when there is none.
  GdkPixbuf *oriented = decoded ? gdk_pixbuf_apply_embedded_orientation(decoded) : NULL;
  ImageBuffer *image = NULL;
  if (oriented) {
    const char *orientation = gdk_pixbuf_get_option(decoded, "orientation");
    // An absent orientation or "1" means no turning, so the original bytes can be kept for the
    // listed formats.
    gboolean upright = !orientation || strcmp(orientation, "1") == 0;
    GBytes *encoded = upright && kept_as_is(name) ? g_bytes_ref(bytes)
                                                   : encode(oriented, strcmp(name, "jpeg") == 0, error);
    if (encoded) {
      // The caller gets the full oriented size, not the preview's.
      int w = gdk_pixbuf_get_width(oriented), h = gdk_pixbuf_get_height(oriented), m = MAX(w, h);
      // A 4000 × 3000 image gives m = 4000 and a 2048 × 1536 preview.
      GdkPixbuf *preview = m > PREVIEW_MAX_SIDE
                               ? gdk_pixbuf_scale_simple(oriented, MAX(w * PREVIEW_MAX_SIDE / m, 1),
                                                         MAX(h * PREVIEW_MAX_SIDE / m, 1), GDK_INTERP_BILINEAR)
                               : GDK_PIXBUF(g_object_ref(oriented));
      if (preview) {
        int pw = gdk_pixbuf_get_width(preview), ph = gdk_pixbuf_get_height(preview);
        // A stride of 4 × pw matches the packing of premultiplied_pixels.
        image = image_buffer_new(encoded, premultiplied_pixels(preview), pw, ph, 4 * pw);
        *width = w;
        *height = h;
        g_object_unref(preview);
      } else {
        // Scaling failed: the encoded bytes are released and no image is returned.
        g_bytes_unref(encoded);
        set_error(error, GDK_PIXBUF_ERROR_INSUFFICIENT_MEMORY, _("Not enough memory to show the image."));
      }
    }
  }
  g_clear_object(&oriented);
  g_clear_object(&decoded);
  if (bytes)
    g_bytes_unref(bytes);
  g_free(name);
  return image;
}

/* ---- placing ---- */

void image_stamp_place(DocTab *tab, ImageBuffer *image, int width, int height)
{
  // Nothing is placed without an image, pages, or a positive size.
  if (!image || !tab->render.pages || tab->doc.page_count <= 0 || width <= 0 || height <= 0)
    return;
  // The annotation lists must exist before the note is added to them.
  annot_lists_ensure(tab);
  int page;
  double cx, cy;
  // Gives the target page and the centre point for the new note.
  annot_visible_target(tab, &page, &cx, &cy);
  if (!annot_page_valid(tab, page))
    return;
  const PageInfo *p = &tab->render.pages[page];
  // Pixels are taken at 96 per inch and turned into points: 960 px becomes 720 pt.
  double w = width * 72.0 / 96.0, h = height * 72.0 / 96.0;
  // Fits the image into half the page's width and height, never enlarging: 720 × 540 pt on a 612 ×
  // 792 page gives s = min(396/540, 306/720, 1) = 0.425, so 306 × 229.5 pt.
  double s = MIN(MIN(p->height_pt / 2 / h, p->width_pt / 2 / w), 1.0);
  w *= s;
  h *= s;

  // The undo step is recorded before the note is appended.
  undo_push(tab);
  NoteItem *note = g_new0(NoteItem, 1);
  note->page = page;
  note->kind = NOTE_IMAGE;
  note->box[0] = cx - w / 2;
  note->box[1] = cy - h / 2;
  note->box[2] = cx + w / 2;
  note->box[3] = cy + h / 2;
  note->contents = g_strdup("");
  // The note keeps its own reference; on_image_chosen releases the loader's afterwards.
  note->image = image_buffer_ref(image);
  g_ptr_array_add(tab->annots.notes, note);
  annot_set_dirty(tab);

  if (tab->annots.tool == ANNOT_TOOL_SELECT)
    annot_selection_clear(tab);
  // Then the select tool is set and only the new note, last in the notes list, is selected.
  tab->annots.tool = ANNOT_TOOL_SELECT;
  selection_set_single(tab, SEL_NOTE, tab_note_count(&tab->annots) - 1);
  annot_tool_modes_refresh(tab);
  tab_canvas_redraw(&tab->widgets);
}

/* ---- the file dialog ---- */

typedef struct ImageChoice {
  App *app;
  // The document id, not a tab pointer, is kept while the dialog is open.
  int doc_id;
} ImageChoice;

static void show_failure(TabWidgets *widgets, const GError *error)
{
  GtkAlertDialog *alert = gtk_alert_dialog_new("%s", _("Cannot open the image"));
  // Detail text is added only when the error has a non-empty message.
  if (error && error->message && *error->message)
    gtk_alert_dialog_set_detail(alert, error->message);
  GtkRoot *root = widgets->canvas ? gtk_widget_get_root(widgets->canvas) : NULL;
  gtk_alert_dialog_show(alert, GTK_IS_WINDOW(root) ? GTK_WINDOW(root) : NULL);
  g_object_unref(alert);
}

static void on_image_chosen(GObject *source, GAsyncResult *result, gpointer data)
{
  ImageChoice *choice = (ImageChoice *)data;
  // NULL when the dialog was cancelled or failed; nothing is shown then.
  GFile *file = gtk_file_dialog_open_finish(GTK_FILE_DIALOG(source), result, NULL);
  // A tab closed while the dialog was open is not found, and the choice is dropped.
  DocTab *tab = file ? app_find_tab_by_doc_id(choice->app, choice->doc_id) : NULL;
  if (tab) {
    char *path = g_file_get_path(file);
    GError *error = NULL;
    int w = 0, h = 0;
    // A file without a local path loads nothing, and the alert shows only its title.
    ImageBuffer *image = path ? image_stamp_load(path, &w, &h, &error) : NULL;
    if (image) {
      image_stamp_place(tab, image, w, h);
      image_buffer_unref(image);
    } else {
      show_failure(&tab->widgets, error);
    }
    g_clear_error(&error);
    g_free(path);
  }
  g_clear_object(&file);
  // The choice is freed on every path.
  g_free(choice);
}

void image_stamp_choose(App *app)
{
  DocTab *tab = app_current_tab(app);
  // No dialog for a tab that cannot be annotated.
  if (!tab_can_annotate(tab))
    return;
  GtkFileDialog *dialog = gtk_file_dialog_new();
  gtk_file_dialog_set_title(dialog, _("Add image"));
  GtkFileFilter *images = gtk_file_filter_new();
  gtk_file_filter_set_name(images, _("Images"));
  // The filter accepts every MIME type and file suffix of every format gdk-pixbuf lists.
  GSList *formats = gdk_pixbuf_get_formats();
  for (GSList *l = formats; l; l = l->next) {
    GdkPixbufFormat *format = (GdkPixbufFormat *)l->data;
    char **mime_types = gdk_pixbuf_format_get_mime_types(format);
    for (char **m = mime_types; m && *m; m++)
      gtk_file_filter_add_mime_type(images, *m);
    g_strfreev(mime_types);
    char **extensions = gdk_pixbuf_format_get_extensions(format);
    for (char **e = extensions; e && *e; e++)
      gtk_file_filter_add_suffix(images, *e);
    g_strfreev(extensions);
  }
  g_slist_free(formats);
  GListStore *filters = g_list_store_new(GTK_TYPE_FILE_FILTER);
  g_list_store_append(filters, images);
  gtk_file_dialog_set_filters(dialog, G_LIST_MODEL(filters));
  gtk_file_dialog_set_default_filter(dialog, images);
  gtk_file_dialog_set_modal(dialog, TRUE);
  // Handed to on_image_chosen, which frees it.
  ImageChoice *choice = g_new0(ImageChoice, 1);
  choice->app = app;
  choice->doc_id = tab->doc.doc_id;
  // The dialog's parent is the annotation bar's window when there is a bar, else the main window.
  GtkWidget *window = app->bars.annot_bar ? GTK_WIDGET(gtk_widget_get_root(app->bars.annot_bar)) : app->window.main_window;
  gtk_file_dialog_open(dialog, GTK_IS_WINDOW(window) ? GTK_WINDOW(window) : NULL, NULL, on_image_chosen, choice);
  // Local references are dropped once the dialog has been started.
  g_object_unref(filters);
  g_object_unref(images);
  g_object_unref(dialog);
}
