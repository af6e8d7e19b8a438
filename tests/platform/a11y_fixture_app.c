/* A small GTK 3 program whose fields the accessibility and input tests read and paste into: a
 * focused entry with its caret inside known text, a read-only text view with a selection and an
 * embedded button, and a password entry; with --web, a web page with a link inside a paragraph
 * and a focused text area instead; with --rich, an editable region of two paragraphs with the
 * caret in the second; with --table, a list of many rows (a container that manages its
 * descendants) above a focused entry. It keeps the X input focus, as there is no window manager
 * to give it. */
#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <string.h>
#include <webkit2/webkit2.h>

/* How often the window takes the focus back when it has lost it. */
enum { kRefocusIntervalMs = 200 };

static void name_accessible(GtkWidget *widget, const char *name, const char *id) {
  AtkObject *accessible = gtk_widget_get_accessible(widget);
  atk_object_set_name(accessible, name);
  atk_object_set_accessible_id(accessible, id);
}

static gboolean keep_focus(gpointer data) {
  GtkWindow *window = GTK_WINDOW(data);
  GdkWindow *gdk_window = gtk_widget_get_window(GTK_WIDGET(window));
  if (gdk_window != NULL && gtk_widget_get_mapped(GTK_WIDGET(window)) && !gtk_window_is_active(window)) {
    Display *display = GDK_DISPLAY_XDISPLAY(gdk_window_get_display(gdk_window));
    gdk_x11_display_error_trap_push(gdk_window_get_display(gdk_window));
    XSetInputFocus(display, GDK_WINDOW_XID(gdk_window), RevertToParent, CurrentTime);
    gdk_x11_display_error_trap_pop_ignored(gdk_window_get_display(gdk_window));
  }
  return G_SOURCE_CONTINUE;
}

static const char kWebPage[] =
    "<!DOCTYPE html><html><body>"
    "<p id=\"lead\">Read <a href=\"#more\">this link</a> now</p>"
    "<textarea id=\"reply\" autofocus>Web text</textarea>"
    "<script>document.getElementById('reply').focus();</script>"
    "</body></html>";

/* Rich text: an editable region of two paragraphs, the caret in the second after "Second bold wo". */
static const char kRichPage[] =
    "<!DOCTYPE html><html><body>"
    "<div id=\"body\" contenteditable=\"true\"><p>First paragraph</p><p>Second <b>bold</b> words</p></div>"
    "<script>"
    "const body = document.getElementById('body'); body.focus();"
    "const range = document.createRange(); range.setStart(body.children[1].lastChild, 3); range.collapse(true);"
    "const selection = window.getSelection(); selection.removeAllRanges(); selection.addRange(range);"
    "</script>"
    "</body></html>";

static void add_web_page(GtkWidget *window, const char *page) {
  GtkWidget *view = webkit_web_view_new();
  gtk_container_add(GTK_CONTAINER(window), view);
  webkit_web_view_load_html(WEBKIT_WEB_VIEW(view), page, NULL);
  gtk_widget_grab_focus(view);
}

static void add_fields(GtkWidget *window) {
  GtkWidget *box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 4);
  gtk_container_add(GTK_CONTAINER(window), box);

  GtkWidget *entry = gtk_entry_new();
  gtk_entry_set_text(GTK_ENTRY(entry), "Hello, Glint");
  name_accessible(entry, "Note", "note-entry");
  gtk_box_pack_start(GTK_BOX(box), entry, FALSE, FALSE, 0);

  GtkTextBuffer *buffer = gtk_text_buffer_new(NULL);
  gtk_text_buffer_set_text(buffer, "First line\nSecond line\n", -1);
  GtkWidget *story = gtk_text_view_new_with_buffer(buffer);
  gtk_text_view_set_editable(GTK_TEXT_VIEW(story), FALSE);
  name_accessible(story, "Story", "story-view");
  GtkTextIter end;
  gtk_text_buffer_get_end_iter(buffer, &end);
  GtkTextChildAnchor *anchor = gtk_text_buffer_create_child_anchor(buffer, &end);
  GtkWidget *button = gtk_button_new_with_label("Go");
  gtk_text_view_add_child_at_anchor(GTK_TEXT_VIEW(story), button, anchor);
  GtkTextIter select_start;
  GtkTextIter select_end;
  gtk_text_buffer_get_iter_at_offset(buffer, &select_start, 11);
  gtk_text_buffer_get_iter_at_offset(buffer, &select_end, 17);
  gtk_text_buffer_select_range(buffer, &select_start, &select_end);
  g_object_unref(buffer);
  gtk_box_pack_start(GTK_BOX(box), story, TRUE, TRUE, 0);

  GtkWidget *secret = gtk_entry_new();
  gtk_entry_set_visibility(GTK_ENTRY(secret), FALSE);
  gtk_entry_set_text(GTK_ENTRY(secret), "hunter2");
  name_accessible(secret, "Secret", "secret-entry");
  gtk_box_pack_start(GTK_BOX(box), secret, FALSE, FALSE, 0);

  gtk_widget_show_all(window);
  gtk_widget_grab_focus(entry);
  gtk_editable_set_position(GTK_EDITABLE(entry), 5);
}

/* Rows enough that a walk entering every one shows. */
enum { kTableRows = 600 };

static void add_table(GtkWidget *window) {
  GtkWidget *box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 4);
  gtk_container_add(GTK_CONTAINER(window), box);
  GtkListStore *rows = gtk_list_store_new(1, G_TYPE_STRING);
  for (int i = 0; i < kTableRows; ++i) {
    char text[32];
    g_snprintf(text, sizeof text, "Row %d", i);
    gtk_list_store_insert_with_values(rows, NULL, -1, 0, text, -1);
  }
  GtkWidget *table = gtk_tree_view_new_with_model(GTK_TREE_MODEL(rows));
  g_object_unref(rows);
  gtk_tree_view_insert_column_with_attributes(GTK_TREE_VIEW(table), -1, "Rows", gtk_cell_renderer_text_new(), "text", 0,
                                              NULL);
  name_accessible(table, "Rows", "rows-table");
  GtkWidget *scrolled = gtk_scrolled_window_new(NULL, NULL);
  gtk_container_add(GTK_CONTAINER(scrolled), table);
  gtk_box_pack_start(GTK_BOX(box), scrolled, TRUE, TRUE, 0);
  GtkWidget *entry = gtk_entry_new();
  gtk_entry_set_text(GTK_ENTRY(entry), "Below the rows");
  name_accessible(entry, "Note", "note-entry");
  gtk_box_pack_start(GTK_BOX(box), entry, FALSE, FALSE, 0);
  gtk_widget_show_all(window);
  gtk_widget_grab_focus(entry);
}

int main(int argc, char **argv) {
  gtk_init(&argc, &argv);
  g_object_set(gtk_settings_get_default(), "gtk-entry-select-on-focus", FALSE, NULL);

  GtkWidget *window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "Fixture window");
  gtk_window_set_default_size(GTK_WINDOW(window), 400, 300);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), NULL);

  if (argc > 1 && (strcmp(argv[1], "--web") == 0 || strcmp(argv[1], "--rich") == 0)) {
    add_web_page(window, strcmp(argv[1], "--web") == 0 ? kWebPage : kRichPage);
    gtk_widget_show_all(window);
  } else if (argc > 1 && strcmp(argv[1], "--table") == 0) {
    add_table(window);
  } else {
    add_fields(window);
  }
  gtk_window_present(GTK_WINDOW(window));
  g_timeout_add(kRefocusIntervalMs, keep_focus, window);

  gtk_main();
  return 0;
}
