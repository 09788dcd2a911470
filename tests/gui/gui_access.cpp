/*
 * Works out the name a screen reader would give a GTK accessible, using GTK's naming rules by
 * role, and checks states and which objects need a name, all through GTK's public test functions.
 * gui_accessible_name first moves from a compound widget's inner button to the widget around it,
 * gives up on roles whose naming is prohibited, and then text_of tries, in turn, labelled-by
 * targets, the label property, a text box's text or a range's value text, the children's text, and
 * finally the tooltip. Pieces are joined with single spaces. Relation targets are found by
 * matching the addresses in a relation's printed value against every widget of the toplevel
 * windows. gui_accessible_walk visits visible, non-hidden objects depth first, and
 * gui_accessible_find runs on top of it.
 */
#include "gui/gui_access.h"

#include <string.h>

#include <algorithm>
#include <vector>

namespace {

// Bit flags returned by naming(). PROHIBITED is never combined with the others, and it makes
// gui_accessible_name return an empty string.
enum { FROM_AUTHOR = 1, FROM_CONTENT = 2, PROHIBITED = 4 };

// How each role may be named (GTK's table, after WAI-ARIA).
int naming(GtkAccessibleRole role)
{
  switch ((int)role) {
  case GTK_ACCESSIBLE_ROLE_BUTTON:
  case GTK_ACCESSIBLE_ROLE_CELL:
  case GTK_ACCESSIBLE_ROLE_CHECKBOX:
  case GTK_ACCESSIBLE_ROLE_COLUMN_HEADER:
  case GTK_ACCESSIBLE_ROLE_COMMENT:
  case GTK_ACCESSIBLE_ROLE_GRID_CELL:
  case GTK_ACCESSIBLE_ROLE_HEADING:
  case GTK_ACCESSIBLE_ROLE_LABEL:
  case GTK_ACCESSIBLE_ROLE_LINK:
  case GTK_ACCESSIBLE_ROLE_MENU_ITEM:
  case GTK_ACCESSIBLE_ROLE_MENU_ITEM_CHECKBOX:
  case GTK_ACCESSIBLE_ROLE_MENU_ITEM_RADIO:
  case GTK_ACCESSIBLE_ROLE_OPTION:
  case GTK_ACCESSIBLE_ROLE_RADIO:
  case GTK_ACCESSIBLE_ROLE_ROW:
  case GTK_ACCESSIBLE_ROLE_ROW_HEADER:
  case GTK_ACCESSIBLE_ROLE_SWITCH:
  case GTK_ACCESSIBLE_ROLE_TAB:
  case GTK_ACCESSIBLE_ROLE_TOOLTIP:
  case GTK_ACCESSIBLE_ROLE_TREE_ITEM:
  case GTK_ACCESSIBLE_ROLE_WIDGET:
    // Named by the author (label or labelled-by) or from their children's text.
    return FROM_AUTHOR | FROM_CONTENT;
  case GTK_ACCESSIBLE_ROLE_BANNER:
  case GTK_ACCESSIBLE_ROLE_CAPTION:
  case GTK_ACCESSIBLE_ROLE_COMMAND:
  case GTK_ACCESSIBLE_ROLE_COMPOSITE:
  case GTK_ACCESSIBLE_ROLE_GENERIC:
  case GTK_ACCESSIBLE_ROLE_INPUT:
  case GTK_ACCESSIBLE_ROLE_LANDMARK:
  case GTK_ACCESSIBLE_ROLE_LEGEND:
  case GTK_ACCESSIBLE_ROLE_NONE:
  case GTK_ACCESSIBLE_ROLE_PARAGRAPH:
  case GTK_ACCESSIBLE_ROLE_PRESENTATION:
  case GTK_ACCESSIBLE_ROLE_RANGE:
  case GTK_ACCESSIBLE_ROLE_SECTION:
  case GTK_ACCESSIBLE_ROLE_SECTION_HEAD:
  case GTK_ACCESSIBLE_ROLE_SELECT:
  case GTK_ACCESSIBLE_ROLE_STATUS:
  case GTK_ACCESSIBLE_ROLE_STRUCTURE:
  case GTK_ACCESSIBLE_ROLE_TIME:
    // gui_accessible_name gives these roles an empty name, even when they have a label.
    return PROHIBITED;
  default:
    // Any other role is named only by its author, unless text_of reaches it as a child or as a
    // labelled-by target.
    return FROM_AUTHOR;
  }
}

bool is_range(GtkAccessibleRole role)
{
  // Reached as a child or reference, these roles add their value text rather than their children's
  // text.
  return role == GTK_ACCESSIBLE_ROLE_METER || role == GTK_ACCESSIBLE_ROLE_PROGRESS_BAR ||
         role == GTK_ACCESSIBLE_ROLE_SCROLLBAR || role == GTK_ACCESSIBLE_ROLE_SLIDER ||
         role == GTK_ACCESSIBLE_ROLE_SPIN_BUTTON;
}

// The public test API tells a property's value when asked whether it holds
// a value it never holds.
bool string_property(GtkAccessible *a, GtkAccessibleProperty property, std::string *out)
{
  // An unset property reports false and leaves out untouched.
  if (!gtk_test_accessible_has_property(a, property))
    return false;
  // check_property returns NULL when the value matches. Asking for "\x01" therefore returns the
  // actual value, and a NULL result means the value really was "\x01".
  char *value = gtk_test_accessible_check_property(a, property, "\x01");
  *out = value ? value : "\x01";
  g_free(value);
  return true;
}

void collect_widgets(GtkWidget *w, std::vector<GtkAccessible *> &out)
{
  // Pre-order: the widget, then its subtree. Hidden and invisible widgets are included too.
  out.push_back(GTK_ACCESSIBLE(w));
  for (GtkWidget *c = gtk_widget_get_first_child(w); c; c = gtk_widget_get_next_sibling(c))
    collect_widgets(c, out);
}

// The objects a relation refers to: its printed value names each object's
// address, held up against every widget of the shown windows.
std::vector<GtkAccessible *> relation_targets(GtkAccessible *a, GtkAccessibleRelation relation)
{
  std::vector<GtkAccessible *> targets;
  if (!gtk_test_accessible_has_relation(a, relation))
    return targets;
  char *printed = gtk_test_accessible_check_relation(a, relation, NULL);
  if (!printed)
    return targets;
  std::vector<GtkAccessible *> candidates;
  GListModel *toplevels = gtk_window_get_toplevels();
  for (guint i = 0; i < g_list_model_get_n_items(toplevels); i++) {
    GtkWidget *w = GTK_WIDGET(g_list_model_get_item(toplevels, i));
    // The reference from get_item is dropped at once. The widget pointer is used only for the
    // collection below.
    g_object_unref(w);
    collect_widgets(w, candidates);
  }
  std::vector<std::pair<const char *, GtkAccessible *>> found;
  for (GtkAccessible *c : candidates) {
    char address[40];
    // Formatted as "<%p>", the same way the printed relation shows each object, so strstr finds
    // where that object is listed.
    g_snprintf(address, sizeof address, "<%p>", (void *)c);
    if (const char *at = strstr(printed, address))
      found.push_back({ at, c });
  }
  // Sorting on the position within printed puts the targets back in relation order. For example,
  // with printed "<0xB> <0xA>", the object 0xB comes first.
  std::sort(found.begin(), found.end());
  for (const auto &f : found)
    targets.push_back(f.second);
  g_free(printed);
  return targets;
}

void append(std::string &res, const std::string &text)
{
  // No leading space when res is still empty.
  if (!res.empty())
    res += " ";
  res += text;
}

bool not_just_space(const char *text)
{
  // A NULL or empty text counts as just space.
  for (const char *p = text; p && *p; p = g_utf8_next_char(p))
    if (!g_unichar_isspace(g_utf8_get_char(p)))
      return true;
  return false;
}

// nodes holds the labelled-by targets already followed. is_ref marks a labelled-by target, which
// may be hidden and whose own labelled-by is not followed. is_child marks a node reached as a
// child while collecting content.
void text_of(GtkAccessible *a, std::vector<GtkAccessible *> &nodes, std::string &res, bool is_ref, bool is_child)
{
  GtkAccessibleRole role = gtk_accessible_get_accessible_role(a);
  // A hidden node adds nothing unless it was referenced.
  if (!is_ref && gui_accessible_state_set(a, GTK_ACCESSIBLE_STATE_HIDDEN))
    return;
  if (naming(role) & FROM_AUTHOR) {
    // A labelled-by relation wins over the label property. Once it is followed the function
    // returns, even if the targets gave no text.
    if (!is_ref && gtk_test_accessible_has_relation(a, GTK_ACCESSIBLE_RELATION_LABELLED_BY)) {
      for (GtkAccessible *target : relation_targets(a, GTK_ACCESSIBLE_RELATION_LABELLED_BY)) {
        // A target that was already followed is skipped, so labels that refer to each other cannot
        // recurse without end.
        if (std::find(nodes.begin(), nodes.end(), target) != nodes.end())
          continue;
        nodes.push_back(target);
        text_of(target, nodes, res, true, false);
      }
      return;
    }
    std::string label;
    // An empty label falls through to the later sources.
    if (string_property(a, GTK_ACCESSIBLE_PROPERTY_LABEL, &label) && !label.empty()) {
      append(res, label);
      return;
    }
  }
  // Only children and references give their own field text or value. A top-level text box or
  // slider is named by its label or tooltip instead.
  if (is_child || is_ref) {
    if (role == GTK_ACCESSIBLE_ROLE_TEXT_BOX) {
      // Whitespace-only text adds nothing, and the node still returns without looking at its
      // children.
      if (GTK_IS_EDITABLE(a) && not_just_space(gtk_editable_get_text(GTK_EDITABLE(a))))
        append(res, gtk_editable_get_text(GTK_EDITABLE(a)));
      return;
    }
    if (is_range(role)) {
      std::string value;
      if (string_property(a, GTK_ACCESSIBLE_PROPERTY_VALUE_TEXT, &value))
        append(res, value);
      return;
    }
  }
  // Children's text is gathered separately, so the tooltip is used only when no child contributed
  // anything.
  if (((naming(role) & FROM_CONTENT) || is_ref || is_child) && GTK_IS_WIDGET(a)) {
    std::string content;
    for (GtkWidget *c = gtk_widget_get_first_child(GTK_WIDGET(a)); c; c = gtk_widget_get_next_sibling(c))
      text_of(GTK_ACCESSIBLE(c), nodes, content, false, true);
    if (!content.empty()) {
      append(res, content);
      return;
    }
  }
  // The last resort: a tooltip that is not just whitespace.
  if (GTK_IS_WIDGET(a)) {
    const char *tip = gtk_widget_get_tooltip_text(GTK_WIDGET(a));
    if (not_just_space(tip))
      append(res, tip);
  }
}

// A drop-down's, menu button's or colour button's inner button is named
// for the widget around it.
GtkAccessible *named_for(GtkAccessible *a)
{
  // A non-widget accessible is named as itself.
  if (!GTK_IS_WIDGET(a))
    return a;
  GtkWidget *w = GTK_WIDGET(a), *parent = gtk_widget_get_parent(w);
  // Only these inner buttons are redirected. Any other widget keeps its own name.
  if ((GTK_IS_TOGGLE_BUTTON(w) && (GTK_IS_DROP_DOWN(parent) || GTK_IS_MENU_BUTTON(parent))) ||
      (GTK_IS_BUTTON(w) && (GTK_IS_COLOR_DIALOG_BUTTON(parent) || GTK_IS_FONT_DIALOG_BUTTON(parent))))
    return GTK_ACCESSIBLE(parent);
  return a;
}

}  // namespace

bool gui_accessible_has_state(GtkAccessible *a, GtkAccessibleState state)
{
  return gtk_test_accessible_has_state(a, state);
}

bool gui_accessible_state_set(GtkAccessible *a, GtkAccessibleState state)
{
  // A state that was never set counts as not set.
  if (!gtk_test_accessible_has_state(a, state))
    return false;
  // CHECKED and PRESSED are tristate, so they are compared with GTK_ACCESSIBLE_TRISTATE_TRUE.
  // Every other state is compared with TRUE, and a NULL result means it matched.
  char *wrong = state == GTK_ACCESSIBLE_STATE_CHECKED || state == GTK_ACCESSIBLE_STATE_PRESSED
                    ? gtk_test_accessible_check_state(a, state, GTK_ACCESSIBLE_TRISTATE_TRUE)
                    : gtk_test_accessible_check_state(a, state, TRUE);
  bool set = wrong == NULL;
  g_free(wrong);
  return set;
}

std::string gui_accessible_name(GtkAccessible *accessible)
{
  GtkAccessible *a = named_for(accessible);
  if (naming(gtk_accessible_get_accessible_role(a)) & PROHIBITED)
    return "";
  // nodes starts empty for each call, so each name computation follows a given target only once.
  std::vector<GtkAccessible *> nodes;
  std::string res;
  text_of(a, nodes, res, false, false);
  return res;
}

void gui_accessible_walk(GtkAccessible *root, const std::function<void(GtkAccessible *)> &visit)
{
  // An invisible widget or a hidden object prunes its whole subtree.
  if ((GTK_IS_WIDGET(root) && !gtk_widget_get_visible(GTK_WIDGET(root))) ||
      gui_accessible_state_set(root, GTK_ACCESSIBLE_STATE_HIDDEN))
    return;
  visit(root);
  GtkAccessible *child = gtk_accessible_get_first_accessible_child(root);
  while (child) {
    gui_accessible_walk(child, visit);
    // The next sibling is fetched before the child's reference is released.
    GtkAccessible *next = gtk_accessible_get_next_accessible_sibling(child);
    g_object_unref(child);
    child = next;
  }
}

GtkAccessible *gui_accessible_find(GtkAccessible *root, GtkAccessibleRole role, const char *name)
{
  GtkAccessible *found = NULL;
  // The walk visits every node, but only the first match in pre-order is kept. The name is
  // computed only when the role matches.
  gui_accessible_walk(root, [&](GtkAccessible *a) {
    if (!found && gtk_accessible_get_accessible_role(a) == role && gui_accessible_name(a) == name)
      found = a;
  });
  return found;
}

// Roles whose children a screen reader takes as part of them (WAI-ARIA's
// "children presentational").
static bool presentational_children(GtkAccessibleRole role)
{
  switch ((int)role) {
  case GTK_ACCESSIBLE_ROLE_BUTTON:
  case GTK_ACCESSIBLE_ROLE_CHECKBOX:
  case GTK_ACCESSIBLE_ROLE_IMG:
  case GTK_ACCESSIBLE_ROLE_MENU_ITEM_CHECKBOX:
  case GTK_ACCESSIBLE_ROLE_MENU_ITEM_RADIO:
  case GTK_ACCESSIBLE_ROLE_METER:
  case GTK_ACCESSIBLE_ROLE_PROGRESS_BAR:
  case GTK_ACCESSIBLE_ROLE_SCROLLBAR:
  case GTK_ACCESSIBLE_ROLE_SLIDER:
  case GTK_ACCESSIBLE_ROLE_SWITCH:
  case GTK_ACCESSIBLE_ROLE_TAB:
  case GTK_ACCESSIBLE_ROLE_TOGGLE_BUTTON:
    return true;
  default:
    return false;
  }
}

static bool inside_presentational(GtkAccessible *a)
{
  bool inside = false;
  GtkAccessible *p = gtk_accessible_get_accessible_parent(a);
  // A popover is a part of its own, whoever its parent.
  while (p && !inside && !GTK_IS_POPOVER(p) && !GTK_IS_ROOT(p)) {
    inside = presentational_children(gtk_accessible_get_accessible_role(p));
    GtkAccessible *up = gtk_accessible_get_accessible_parent(p);
    // Each parent's reference is released after its own parent has been fetched.
    g_object_unref(p);
    p = up;
  }
  // p is still held when the loop ended on inside, on a popover or on a root.
  g_clear_object(&p);
  return inside;
}

bool gui_accessible_needs_name(GtkAccessible *a)
{
  GtkAccessibleRole role = gtk_accessible_get_accessible_role(a);
  // Objects inside a button, slider, tab or other presentational role are spoken as part of it and
  // need no name of their own.
  if (role == GTK_ACCESSIBLE_ROLE_NONE || role == GTK_ACCESSIBLE_ROLE_PRESENTATION || inside_presentational(a))
    return false;
  switch ((int)role) {
  case GTK_ACCESSIBLE_ROLE_BUTTON:
  case GTK_ACCESSIBLE_ROLE_CHECKBOX:
  case GTK_ACCESSIBLE_ROLE_COMBO_BOX:
  case GTK_ACCESSIBLE_ROLE_LINK:
  case GTK_ACCESSIBLE_ROLE_LIST_ITEM:
  case GTK_ACCESSIBLE_ROLE_MENU_ITEM:
  case GTK_ACCESSIBLE_ROLE_MENU_ITEM_CHECKBOX:
  case GTK_ACCESSIBLE_ROLE_MENU_ITEM_RADIO:
  case GTK_ACCESSIBLE_ROLE_METER:
  case GTK_ACCESSIBLE_ROLE_RADIO:
  case GTK_ACCESSIBLE_ROLE_SEARCH_BOX:
  case GTK_ACCESSIBLE_ROLE_SLIDER:
  case GTK_ACCESSIBLE_ROLE_SPIN_BUTTON:
  case GTK_ACCESSIBLE_ROLE_SWITCH:
  case GTK_ACCESSIBLE_ROLE_TAB:
  case GTK_ACCESSIBLE_ROLE_TEXT_BOX:
  case GTK_ACCESSIBLE_ROLE_TOGGLE_BUTTON:
    return true;
  default: {
    // For roles not listed above, only a focusable widget needs a name.
    if (!GTK_IS_WIDGET(a) || !gtk_widget_get_focusable(GTK_WIDGET(a)))
      return false;
    // Containers that pass the focus on, and the text inside a field (the
    // field carries the name).
    GtkWidget *w = GTK_WIDGET(a);
    return !(GTK_IS_SCROLLED_WINDOW(w) || GTK_IS_VIEWPORT(w) || GTK_IS_PANED(w) || GTK_IS_NOTEBOOK(w) ||
             GTK_IS_TEXT(w));
  }
  }
}

std::string gui_accessible_describe(GtkAccessible *a)
{
  char *role = g_enum_to_string(GTK_TYPE_ACCESSIBLE_ROLE, gtk_accessible_get_accessible_role(a));
  // For example: GTK_ACCESSIBLE_ROLE_BUTTON GtkButton "Open".
  std::string text = std::string(role) + " " + G_OBJECT_TYPE_NAME(a) + " \"" + gui_accessible_name(a) + "\"";
  g_free(role);
  return text;
}
