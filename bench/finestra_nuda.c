/* The window benchmark's reference: a bare GTK 3 window holding a WebKitGTK
 * view that shows a one-line page, shown at once, with every default of the
 * two libraries. Its title is "Finestra nuda"; it runs until it is killed. */
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  GtkWidget* finestra = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(finestra), "Finestra nuda");
  gtk_window_set_default_size(GTK_WINDOW(finestra), 1000, 760);
  GtkWidget* vista = webkit_web_view_new();
  gtk_container_add(GTK_CONTAINER(finestra), vista);
  webkit_web_view_load_html(WEBKIT_WEB_VIEW(vista), "<h1>Finestra nuda</h1>", NULL);
  g_signal_connect(finestra, "destroy", G_CALLBACK(gtk_main_quit), NULL);
  gtk_widget_show_all(finestra);
  gtk_main();
  return 0;
}
