// Reads the page view of a running program over the accessibility bus, in a
// process of its own, as a screen reader does:
//
//   atspi_reader PID
//
// finds the application of process PID, and in it the first object in the
// document role that has text, and prints what a screen reader gets of it,
// one item a line (texts escaped as C strings):
//
//   text "<all of its text>"
//   caret <offset>
//   selection <start> <end>            (one line per selection)
//   extents <x> <y> <width> <height>   (of each selection, in window coordinates)
//   line <start> <end> "<the line at the caret>"
//   child <role name> "<name>"         (one line per child)
//   link "<uri>"                       (one line per link of its hypertext)
//
// Exits 2 when the application or its document is not on the bus (yet).
#include <atspi/atspi.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static void print_escaped(const char *label, const char *text)
{
  char *escaped = g_strescape(text ? text : "", NULL);
  printf("%s \"%s\"\n", label, escaped);
  g_free(escaped);
}

static AtspiAccessible *find_application(guint pid)
{
  AtspiAccessible *desktop = atspi_get_desktop(0);
  int count = atspi_accessible_get_child_count(desktop, NULL);
  AtspiAccessible *found = NULL;
  for (int i = 0; i < count && !found; i++) {
    AtspiAccessible *app = atspi_accessible_get_child_at_index(desktop, i, NULL);
    if (!app)
      continue;
    if (atspi_accessible_get_process_id(app, NULL) == pid)
      found = app;
    else
      g_object_unref(app);
  }
  g_object_unref(desktop);
  return found;
}

static AtspiAccessible *find_document(AtspiAccessible *node, int depth)
{
  if (depth > 60)
    return NULL;
  AtspiRole role = atspi_accessible_get_role(node, NULL);
  if (role == ATSPI_ROLE_DOCUMENT_FRAME || role == ATSPI_ROLE_DOCUMENT_TEXT) {
    AtspiText *text = atspi_accessible_get_text_iface(node);
    if (text) {
      g_object_unref(text);
      return (AtspiAccessible *)g_object_ref(node);
    }
  }
  int count = atspi_accessible_get_child_count(node, NULL);
  for (int i = 0; i < count; i++) {
    AtspiAccessible *child = atspi_accessible_get_child_at_index(node, i, NULL);
    if (!child)
      continue;
    AtspiAccessible *found = find_document(child, depth + 1);
    g_object_unref(child);
    if (found)
      return found;
  }
  return NULL;
}

int main(int argc, char **argv)
{
  if (argc != 2) {
    fprintf(stderr, "usage: atspi_reader PID\n");
    return 1;
  }
  if (atspi_init() < 0) {
    fprintf(stderr, "atspi_reader: no accessibility bus\n");
    return 1;
  }
  AtspiAccessible *app = find_application((guint)strtoul(argv[1], NULL, 10));
  AtspiAccessible *doc = app ? find_document(app, 0) : NULL;
  if (!doc) {
    fprintf(stderr, "atspi_reader: %s\n", app ? "no document with text" : "no such application");
    return 2;
  }
  AtspiText *text = atspi_accessible_get_text_iface(doc);
  char *all = atspi_text_get_text(text, 0, -1, NULL);
  print_escaped("text", all);
  g_free(all);
  int caret = atspi_text_get_caret_offset(text, NULL);
  printf("caret %d\n", caret);
  int selections = atspi_text_get_n_selections(text, NULL);
  for (int i = 0; i < selections; i++) {
    AtspiRange *range = atspi_text_get_selection(text, i, NULL);
    if (!range)
      continue;
    printf("selection %d %d\n", range->start_offset, range->end_offset);
    AtspiRect *box = atspi_text_get_range_extents(text, range->start_offset, range->end_offset,
                                                  ATSPI_COORD_TYPE_WINDOW, NULL);
    if (box)
      printf("extents %d %d %d %d\n", box->x, box->y, box->width, box->height);
    g_free(box);
    g_free(range);
  }
  AtspiTextRange *line = atspi_text_get_string_at_offset(text, caret, ATSPI_TEXT_GRANULARITY_LINE, NULL);
  if (line) {
    char *label = g_strdup_printf("line %d %d", line->start_offset, line->end_offset);
    print_escaped(label, line->content);
    g_free(label);
    g_boxed_free(ATSPI_TYPE_TEXT_RANGE, line);
  }
  int children = atspi_accessible_get_child_count(doc, NULL);
  for (int i = 0; i < children; i++) {
    AtspiAccessible *child = atspi_accessible_get_child_at_index(doc, i, NULL);
    if (!child)
      continue;
    char *role = atspi_accessible_get_role_name(child, NULL);
    char *name = atspi_accessible_get_name(child, NULL);
    char *label = g_strdup_printf("child %s", role ? role : "?");
    print_escaped(label, name);
    g_free(label);
    g_free(role);
    g_free(name);
    g_object_unref(child);
  }
  AtspiHypertext *hypertext = atspi_accessible_get_hypertext_iface(doc);
  for (int i = 0; hypertext && i < atspi_hypertext_get_n_links(hypertext, NULL); i++) {
    AtspiHyperlink *link = atspi_hypertext_get_link(hypertext, i, NULL);
    char *uri = link ? atspi_hyperlink_get_uri(link, 0, NULL) : NULL;
    print_escaped("link", uri);
    g_free(uri);
    if (link)
      g_object_unref(link);
  }
  if (hypertext)
    g_object_unref(hypertext);
  g_object_unref(text);
  g_object_unref(doc);
  g_object_unref(app);
  fflush(stdout);
  return 0;
}
