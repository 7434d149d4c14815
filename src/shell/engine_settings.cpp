// The app shows one local page, served from memory, in one view. The engine's defaults are made for
// a browser: caches of pages and resources that a single page never reuses, and GPU compositing that
// a page of forms and tables does not need. Measured side by side with a bare window on a static page
// (bench/window_memory.py, figures in docs/performance.md):
// - accelerated compositing costs the web process about 110 MiB and paints the first frame later, so
//   it is off (the deal board's drag and drop and the dialogs' transitions draw fine without it);
// - the document-viewer cache model turns off the back/forward page cache and keeps the memory
//   cache small; the page's files are served with "no-store" anyway;
// - the script engine's optimizing tiers (DFG, and FTL above it) are off: they held 15-30 MiB of the
//   web process after the screens (value profiles, optimized code, their compiler threads' memory).
//   The page's script is short event handlers and list rendering that the baseline compiler runs
//   well: the calendar, the heaviest, draws 10-25 ms slower at 100k records, the other screens within
//   run-to-run noise. Without any compiler the process held 15-25 MiB less again, but screens took
//   10-40% longer, so the baseline tier stays.
#include "shell/engine_settings.h"

#include <cstdlib>

namespace tovrell::shell {

void limit_script_engine_tiers() {
  // A value the user set (for a measurement, say) stays.
  setenv("JSC_useDFGJIT", "false", 0);
}

WebKitWebContext* make_lean_web_context(WebKitWebsiteDataManager* data_manager) {
  WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(data_manager);
  webkit_web_context_set_cache_model(context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  return context;
}

void apply_lean_view_settings(WebKitWebView* view) {
  WebKitSettings* settings = webkit_web_view_get_settings(view);
  webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  webkit_settings_set_enable_page_cache(settings, FALSE);
  webkit_settings_set_enable_webgl(settings, FALSE);
  webkit_settings_set_enable_webaudio(settings, FALSE);
  webkit_settings_set_enable_media(settings, FALSE);
}

}  // namespace tovrell::shell
