// Test build of the window: once the page has loaded, it calls a command through the page's own
// bridge, takes a snapshot of the view, reports both on stdout and closes the window.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <set>
#include <string>

#include "shell/smoke_probe.h"

namespace tovrell::shell {
namespace {

// Kept here because the snapshot is taken several callbacks after run_smoke_probe has returned.
std::string g_snapshot_path;

// Tells a drawn page from a blank one by counting the different colours among every second pixel
// of every second row. Counting stops at 64, so 64 means "64 or more", while a page of one flat
// colour gives 1.
std::size_t distinct_colours(cairo_surface_t* surface) {
  cairo_surface_t* image = cairo_surface_map_to_image(surface, nullptr);
  int w = cairo_image_surface_get_width(image), h = cairo_image_surface_get_height(image);
  int stride = cairo_image_surface_get_stride(image);
  const unsigned char* data = cairo_image_surface_get_data(image);
  std::set<std::uint32_t> colours;
  for (int y = 0; y < h && colours.size() < 64; y += 2)
    for (int x = 0; x < w && colours.size() < 64; x += 2)
      colours.insert(*reinterpret_cast<const std::uint32_t*>(data + y * stride + x * 4) & 0x00FFFFFF);
  cairo_surface_unmap_image(surface, image);
  return colours.size();
}

// Destroys the whole top-level window, not just the view. It runs from an idle source, after
// on_snapshot has returned, so the view is not torn down inside its own callback.
gboolean close_window(gpointer view) {
  gtk_widget_destroy(gtk_widget_get_toplevel(GTK_WIDGET(view)));
  return G_SOURCE_REMOVE;
}

// A failed snapshot is reported and then takes the same way out as a good one, so the run still
// closes its window.
void on_snapshot(GObject* source, GAsyncResult* result, gpointer) {
  GError* error = nullptr;
  cairo_surface_t* surface = webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(source), result, &error);
  if (!surface) {
    std::printf("snapshot-error %s\n", error ? error->message : "?");
  } else {
    cairo_surface_write_to_png(surface, g_snapshot_path.c_str());
    std::printf("snapshot %s colours %zu\n", g_snapshot_path.c_str(), distinct_colours(surface));
    cairo_surface_destroy(surface);
  }
  std::printf("closing\n");
  std::fflush(stdout);
  g_idle_add(close_window, source);
}

gboolean take_snapshot(gpointer view) {
  webkit_web_view_get_snapshot(WEBKIT_WEB_VIEW(view), WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE,
                               nullptr, on_snapshot, nullptr);
  return G_SOURCE_REMOVE;
}

// The snapshot follows even when the command failed, so the output shows both results.
void on_command_done(GObject* source, GAsyncResult* result, gpointer) {
  GError* error = nullptr;
  JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, &error);
  if (!value) {
    std::printf("command-error %s\n", error ? error->message : "?");
  } else {
    // The string and the value both belong to this function and are released separately.
    char* text = jsc_value_to_string(value);
    std::printf("command %s\n", text ? text : "");
    g_free(text);
    g_object_unref(value);
  }
  std::fflush(stdout);
  // Give the page time to render its first screen before the snapshot.
  g_timeout_add(1500, take_snapshot, source);
}

}  // namespace

// Starts a chain in which each callback sets off the next: command reply, 1500 ms pause, snapshot,
// close. The script awaits the bridge's promise, so on_command_done receives the reply itself and
// not a pending promise.
void run_smoke_probe(void* web_view, const std::string& snapshot_path) {
  g_snapshot_path = snapshot_path;
  const char* body =
      "return await window.webkit.messageHandlers.invoke.postMessage("
      "JSON.stringify({cmd: 'check_has_user', args: {}}));";
  webkit_web_view_call_async_javascript_function(WEBKIT_WEB_VIEW(web_view), body, -1, nullptr, nullptr, nullptr,
                                                 nullptr, on_command_done, nullptr);
}

}  // namespace tovrell::shell
