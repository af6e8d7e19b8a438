/* text_view_app STATE-FILE TEXT: a window with one editable text view holding TEXT with the caret
 * at its end. After every change of the text or the caret it rewrites STATE-FILE: the caret's
 * character offset on the first line, then the whole text. It takes the X input focus back when
 * it loses it, as there is no window manager to give it. */
#include <gdk/gdkx.h>
#include <glib/gstdio.h>
#include <gtk/gtk.h>
#include <stdio.h>

/* How often the window takes the focus back when it has lost it. */
enum { kRefocusIntervalMs = 200 };

static const char *state_file;

static void write_state(GtkTextBuffer *buffer) {
  GtkTextIter start, end, caret;
  gtk_text_buffer_get_bounds(buffer, &start, &end);
  gtk_text_buffer_get_iter_at_mark(buffer, &caret, gtk_text_buffer_get_insert(buffer));
  char *text = gtk_text_buffer_get_text(buffer, &start, &end, FALSE);
  char *state = g_strdup_printf("%d\n%s", gtk_text_iter_get_offset(&caret), text);
  /* Written aside and renamed, so that a reader never sees half a state. */
  char *partial = g_strconcat(state_file, ".partial", NULL);
  if (g_file_set_contents(partial, state, -1, NULL)) g_rename(partial, state_file);
  g_free(partial);
  g_free(state);
  g_free(text);
}

static void on_changed(GtkTextBuffer *buffer, gpointer data) {
  (void)data;
  write_state(buffer);
}

static void on_mark_set(GtkTextBuffer *buffer, GtkTextIter *where, GtkTextMark *mark, gpointer data) {
  (void)where;
  (void)data;
  if (mark == gtk_text_buffer_get_insert(buffer)) write_state(buffer);
}

static gboolean keep_focus(gpointer data) {
  GtkWindow *window = GTK_WINDOW(data);
  GdkWindow *gdk_window = gtk_widget_get_window(GTK_WIDGET(window));
  if (gdk_window != NULL && gtk_widget_get_mapped(GTK_WIDGET(window)) && !gtk_window_is_active(window)) {
    GdkDisplay *display = gdk_window_get_display(gdk_window);
    gdk_x11_display_error_trap_push(display);
    XSetInputFocus(GDK_DISPLAY_XDISPLAY(display), GDK_WINDOW_XID(gdk_window), RevertToParent, CurrentTime);
    gdk_x11_display_error_trap_pop_ignored(display);
  }
  return G_SOURCE_CONTINUE;
}

int main(int argc, char **argv) {
  gtk_init(&argc, &argv);
  if (argc != 3) {
    fprintf(stderr, "usage: text_view_app STATE-FILE TEXT\n");
    return 2;
  }
  state_file = argv[1];

  GtkWidget *window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "Letter");
  gtk_window_set_default_size(GTK_WINDOW(window), 500, 300);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), NULL);

  GtkTextBuffer *buffer = gtk_text_buffer_new(NULL);
  gtk_text_buffer_set_text(buffer, argv[2], -1);
  GtkTextIter end;
  gtk_text_buffer_get_end_iter(buffer, &end);
  gtk_text_buffer_place_cursor(buffer, &end);
  GtkWidget *view = gtk_text_view_new_with_buffer(buffer);
  g_object_unref(buffer);
  atk_object_set_name(gtk_widget_get_accessible(view), "Letter body");
  gtk_container_add(GTK_CONTAINER(window), view);

  write_state(buffer);
  g_signal_connect(buffer, "changed", G_CALLBACK(on_changed), NULL);
  g_signal_connect(buffer, "mark-set", G_CALLBACK(on_mark_set), NULL);

  gtk_widget_show_all(window);
  gtk_widget_grab_focus(view);
  gtk_window_present(GTK_WINDOW(window));
  g_timeout_add(kRefocusIntervalMs, keep_focus, window);

  gtk_main();
  return 0;
}
