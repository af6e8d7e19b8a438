// The floor of a start on screen: a bare web view of the main window's size showing 200 plain
// cards, open for SECONDS and then closed.
// usage: bare_cards_window SECONDS
#include <gtk/gtk.h>
#include <stdlib.h>
#include <string.h>
#include <webkit2/webkit2.h>

static gboolean quit(gpointer data) {
  (void)data;
  gtk_main_quit();
  return G_SOURCE_REMOVE;
}

int main(int argc, char** argv) {
  const double seconds = argc > 1 ? atof(argv[1]) : 4;
  gtk_init(NULL, NULL);
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 1280, 780);
  GtkWidget* view = webkit_web_view_new();
  gtk_container_add(GTK_CONTAINER(window), view);
  GString* html = g_string_new("<!doctype html><html><body style=\"font-family: sans-serif\">");
  char text[301];
  memset(text, 'x', 300);
  text[300] = '\0';
  for (int i = 0; i < 200; ++i) {
    g_string_append_printf(html,
                           "<article style=\"border:1px solid #ccc;margin:8px;padding:8px\"><input type=checkbox>"
                           "<h3>12/17 10:%d</h3><button>Favorite</button><button>Delete</button><p>Clipboard</p>"
                           "<p>%s</p></article>",
                           i % 60, text);
  }
  g_string_append(html, "</body></html>");
  webkit_web_view_load_html(WEBKIT_WEB_VIEW(view), html->str, "about:blank");
  g_string_free(html, TRUE);
  gtk_widget_show_all(window);
  g_timeout_add((guint)(seconds * 1000), quit, NULL);
  gtk_main();
  return 0;
}
