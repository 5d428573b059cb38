// A bare WebKitGTK program with no framework: it loads the same page from a
// custom scheme and exits when the page has loaded. The baseline of the
// start-up and idle-memory benchmarks. With a second argument it stays
// running once the page has loaded and creates that file instead; then it
// also takes the cache model that the program's backend sets, so that the
// memory figures compare the same WebKit settings.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

static std::string page;
static const char* loaded_file = nullptr;

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  if (argc > 2) loaded_file = argv[2];
  std::ifstream in(argv[1], std::ios::binary);
  page.assign(std::istreambuf_iterator<char>(in), {});
  gtk_init(nullptr, nullptr);
  WebKitWebContext* ctx = webkit_web_context_new();
  if (loaded_file) webkit_web_context_set_cache_model(ctx, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  webkit_web_context_register_uri_scheme(
      ctx, "app",
      [](WebKitURISchemeRequest* r, gpointer) {
        GInputStream* s =
            g_memory_input_stream_new_from_data(page.data(), static_cast<gssize>(page.size()), nullptr);
        webkit_uri_scheme_request_finish(r, s, static_cast<gint64>(page.size()), "text/html");
        g_object_unref(s);
      },
      nullptr, nullptr);
  GtkWidget* win = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(win), 1400, 900);
  GtkWidget* view = webkit_web_view_new_with_context(ctx);
  gtk_container_add(GTK_CONTAINER(win), view);
  g_signal_connect(view, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent ev, gpointer) {
                     if (ev != WEBKIT_LOAD_FINISHED) return;
                     if (loaded_file) {
                       std::ofstream(loaded_file).flush();
                       return;
                     }
                     std::fflush(nullptr);
                     std::_Exit(0);
                   }),
                   nullptr);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), "app://localhost/index.html");
  gtk_widget_show_all(win);
  gtk_main();
  return 1;
}
