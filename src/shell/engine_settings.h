#pragma once
// How the web engine is set up for one local page: see engine_settings.cpp for the measured reasons.
#include <webkit2/webkit2.h>

namespace tovrell::shell {

// Engine options read from the environment by the web process it starts; called before any thread.
void limit_script_engine_tiers();

// A web context for the app's page, storing its data through `data_manager`.
WebKitWebContext* make_lean_web_context(WebKitWebsiteDataManager* data_manager);

// Settings of the app's one web view.
void apply_lean_view_settings(WebKitWebView* view);

}  // namespace tovrell::shell
