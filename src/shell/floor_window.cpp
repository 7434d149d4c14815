// The floor of the window's memory and start-up: a bare GTK window with one WebKitGTK web view that
// shows a static page of about 150 KB, nothing else. bench/window_memory.py measures it beside the
// app. It speaks the tour build's protocol on stdout: "paint {json}" and "ready" once the page has
// loaded, "toured" on a line on stdin (a static page has no screens to visit).
//   tovrell-floor-window [--compositing=never|always] [--cache-model=viewer|browser]
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace {

// Appends numbered rows until the text holds at least 150 * 1024 = 153600 bytes, so the size
// decides how many rows there are. The text is the same on each run, which keeps measurements
// comparable.
std::string static_page() {
  std::string html =
      "<!doctype html><html><head><meta charset=\"utf-8\"><title>Floor</title><style>"
      "body{font:14px sans-serif;margin:24px;color:#111}table{border-collapse:collapse;width:100%}"
      "td,th{border-bottom:1px solid #ddd;padding:4px 8px;text-align:left}</style></head><body>"
      "<h1>A static page</h1><table><tr><th>Name</th><th>Email</th><th>Company</th><th>City</th></tr>";
  // The size is checked before a row is added, so the rows pass the target by less than one row.
  for (int i = 0; html.size() < 150 * 1024; ++i) {
    std::string n = std::to_string(i);
    html += "<tr><td>Person " + n + " Lastname</td><td>person" + n + "@example.com</td><td>Company " + n +
            " Limited</td><td>City " + n + "</td></tr>";
  }
  return html + "</table></body></html>";
}

// The text is the body of an async function, which is why it may return at top level. origin is in
// milliseconds since the Unix epoch and screen counts from it, so their sum is a wall-clock time.
constexpr const char* kFirstPaintScript = R"JS(
return JSON.stringify({ origin: performance.timeOrigin, screen: performance.now() });
)JS";

// Whatever arrives on stdin counts as the request; its text is not looked at. Removing the source
// makes this answer once.
gboolean on_tour(gint fd, GIOCondition, gpointer) {
  char buffer[64];
  (void)::read(fd, buffer, sizeof buffer);
  std::printf("toured\n");
  // stdout is fully buffered when it is a pipe, so without the flush a waiting reader would not
  // see the line.
  std::fflush(stdout);
  return G_SOURCE_REMOVE;
}

// If the script gave no value, an empty object is printed, so the reader still gets both lines.
// stdin is watched only from here on; a line sent earlier waits in the pipe.
void on_paint(GObject* source, GAsyncResult* result, gpointer) {
  JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, nullptr);
  char* text = value ? jsc_value_to_string(value) : nullptr;
  std::printf("paint %s\nready\n", text ? text : "{}");
  std::fflush(stdout);
  g_free(text);
  if (value) g_object_unref(value);
  g_unix_fd_add(STDIN_FILENO, G_IO_IN, on_tour, nullptr);
}

void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer) {
  if (event != WEBKIT_LOAD_FINISHED) return;
  webkit_web_view_call_async_javascript_function(view, kFirstPaintScript, -1, nullptr, nullptr, nullptr, nullptr,
                                                 on_paint, nullptr);
}

}  // namespace

// Arguments are checked before GTK starts, so an unknown word, GTK's own options included, ends
// with status 2 without needing a display. When a switch is repeated, the last one wins.
int main(int argc, char** argv) {
  bool accelerated = false;
  bool browser_cache = false;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--compositing=always") == 0) accelerated = true;
    else if (std::strcmp(argv[i], "--compositing=never") == 0) accelerated = false;
    else if (std::strcmp(argv[i], "--cache-model=browser") == 0) browser_cache = true;
    else if (std::strcmp(argv[i], "--cache-model=viewer") == 0) browser_cache = false;
    else {
      std::fprintf(stderr, "unknown argument: %s\n", argv[i]);
      return 2;
    }
  }
  gtk_init(&argc, &argv);
  WebKitWebContext* context = webkit_web_context_new();
  webkit_web_context_set_cache_model(context, browser_cache ? WEBKIT_CACHE_MODEL_WEB_BROWSER
                                                            : WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  // The context can only be given while the view is being constructed, so it goes in as a property
  // here.
  auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, nullptr));
  webkit_settings_set_hardware_acceleration_policy(
      webkit_web_view_get_settings(view),
      accelerated ? WEBKIT_HARDWARE_ACCELERATION_POLICY_ALWAYS : WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), nullptr);
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 1280, 800);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  gtk_widget_show_all(window);
  webkit_web_view_load_html(view, static_page().c_str(), nullptr);
  gtk_main();
  return 0;
}
