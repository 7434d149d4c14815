// The app shows one local page, served from memory, in one view. The engine's defaults are made for
// a browser: caches of pages and resources that a single page never reuses, and GPU compositing that
// a page of forms and tables does not need. Measured side by side with a bare window on a static page
// (bench/window_memory.py, figures in docs/performance.md):
// - accelerated compositing costs the web process about 110 MiB and paints the first frame later, so
//   it is off (the deal board's drag and drop and the dialogs' transitions draw fine without it);
// - the document-viewer cache model turns off the back/forward page cache and keeps the memory
//   cache small; the page's files are served with "no-store" anyway;
#include "shell/engine_settings.h"

namespace tovrell::shell {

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
