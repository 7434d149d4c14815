/*
 * Hands the app's one existing web view to a WebDriver session: each session start resets a shared
 * flag, the first request for a view takes it, and later requests get null.
 */
#include "shell/automation.h"

#include <gtk/gtk.h>

namespace tovrell::shell {
namespace {

bool g_view_handed_out = false;

WebKitWebView* hand_out_view(WebKitAutomationSession*, gpointer view) {
  // The app has one window: a second browsing context cannot be made.
  if (g_view_handed_out) return nullptr;
  g_view_handed_out = true;
  return WEBKIT_WEB_VIEW(view);
}

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer view) {
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, "Tovrell");
  webkit_application_info_set_version(info, 0, 1, 0);
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  // Reset per session, or a second session would be refused the view the first one took.
  g_view_handed_out = false;
  g_signal_connect(session, "create-web-view", G_CALLBACK(hand_out_view), view);
}

void close_window(WebKitWebView* view, gpointer) {
  // Gives the view itself when it sits in no window, hence the check before destroying.
  GtkWidget* window = gtk_widget_get_toplevel(GTK_WIDGET(view));
  if (gtk_widget_is_toplevel(window)) gtk_widget_destroy(window);
}

}  // namespace

void allow_automation(WebKitWebContext* context, WebKitWebView* view) {
  webkit_web_context_set_automation_allowed(context, TRUE);
  g_signal_connect(context, "automation-started", G_CALLBACK(on_automation_started), view);
  g_signal_connect(view, "close", G_CALLBACK(close_window), nullptr);
}

}  // namespace tovrell::shell
