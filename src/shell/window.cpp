// The window "main": a GTK window holding one web view on the app's own scheme.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstdlib>
#include <deque>
#include <memory>
#include <string>
#include <thread>
#include <utility>

#include "shell/automation.h"
#include "shell/context_menu.h"
#include "shell/engine_settings.h"
#include "shell/hand_over.h"
#include "shell/page_scripts.h"
#include "shell/shell_hooks.h"
#include "shell/web_policy.h"

namespace tovrell::shell {
namespace {

// A page call waiting for its answer: the reply handle and the script context the message came from
// (the answer's value is made in that context).
struct PendingCall {
  // Both pointers own a reference taken in hold_call and given up in reply_with. Copying the
  // struct takes no further reference, so however many copies exist, only one of them may be
  // answered.
  WebKitScriptMessageReply* reply;
  JSCContext* context;
};

// The one instance is made in run_window before any handler is connected, and it lives until the
// process ends. The callbacks reach it through g_shell, since they are connected with null user
// data.
struct Shell {
  ShellHooks hooks;
  GtkWidget* window = nullptr;
  WebKitWebView* view = nullptr;
  // Written in setup_done and read in on_invoke, both on the main loop, so neither this flag nor
  // the queue needs a lock.
  bool ready = false;  // set-up has returned; commands may run
  // Command messages that arrived before set-up returned, answered once it has.
  std::deque<std::pair<std::string, PendingCall>> pending;
};

Shell* g_shell = nullptr;

void open_externally(const std::string& uri) {
  // The scheme is checked again here: the page's own check is not trusted.
  if (!is_external_link(uri)) return;
  GError* error = nullptr;
  if (!g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &error)) {
    std::fprintf(stderr, "Could not open link: %s\n", error ? error->message : "unknown error");
    if (error) g_error_free(error);
  }
}

PendingCall hold_call(JSCValue* message, WebKitScriptMessageReply* reply) {
  // The answer may come long after the signal handler has returned, so the handle and the context
  // are kept alive by references of their own.
  webkit_script_message_reply_ref(reply);
  return PendingCall{reply, JSC_CONTEXT(g_object_ref(jsc_value_get_context(message)))};
}

// Has to run on the main thread and once for each held call, because it ends by dropping the
// references hold_call took.
void reply_with(PendingCall call, const std::string& envelope) {
  JSCValue* value = jsc_value_new_string(call.context, envelope.c_str());
  webkit_script_message_reply_return_value(call.reply, value);
  g_object_unref(value);
  g_object_unref(call.context);
  webkit_script_message_reply_unref(call.reply);
}

struct MainThreadReply {
  PendingCall call;
  std::string envelope;
};

gboolean deliver_reply(gpointer data) {
  // Takes back the object allocated in run_command, so it is freed on return, after its single
  // delivery.
  std::unique_ptr<MainThreadReply> r(static_cast<MainThreadReply*>(data));
  reply_with(r->call, r->envelope);
  return G_SOURCE_REMOVE;
}

void run_command(const std::string& message, PendingCall call) {
  // The callback carries bare pointers, so the hook has to call it exactly once: without a call
  // the page's request stays open and its references are kept, and a second call would release
  // them twice.
  g_shell->hooks.invoke(message, [call](std::string envelope) {
    // Answers come from the command thread or a task's own thread; they go back through the main loop,
    // in the order they were given.
    g_main_context_invoke(nullptr, deliver_reply, new MainThreadReply{call, std::move(envelope)});
  });
}

// Every path returns TRUE, which tells WebKit that the reply is dealt with here, either at once or
// later through the held handle. The call is held first so that refusals and real answers go out
// through the same reply_with.
gboolean on_invoke(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply, gpointer) {
  PendingCall call = hold_call(message, reply);
  const char* page_uri = webkit_web_view_get_uri(g_shell->view);
  if (!page_uri || !is_app_uri(page_uri)) {
    reply_with(call, R"({"ok":false,"error":"Commands are only answered to the app's own page"})");
    return TRUE;
  }
  if (!jsc_value_is_string(message)) {
    reply_with(call, R"({"ok":false,"error":"invalid message: expected a string"})");
    return TRUE;
  }
  char* text = jsc_value_to_string(message);
  std::string body = text ? text : "";
  g_free(text);
  // The message text is copied into the queue, as the JSCValue belongs to this signal. setup_done
  // later runs the queue from the front, so early commands start in the order the page sent them.
  if (!g_shell->ready) {
    g_shell->pending.emplace_back(std::move(body), call);
    return TRUE;
  }
  run_command(body, call);
  return TRUE;
}

// A message sent while another page is in the view, or one that is not a string, is dropped
// without an answer; this channel has no reply handle.
void on_open_link(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer) {
  const char* page_uri = webkit_web_view_get_uri(g_shell->view);
  if (!page_uri || !is_app_uri(page_uri)) return;
  JSCValue* value = webkit_javascript_result_get_js_value(result);
  if (!jsc_value_is_string(value)) return;
  char* text = jsc_value_to_string(value);
  open_externally(text ? text : "");
  g_free(text);
}

void serve_asset(WebKitURISchemeRequest* request, gpointer) {
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  if (!uri || !is_app_uri(uri)) {
    GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "Not found");
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  auto asset = g_shell->hooks.asset(app_path(uri));
  if (!asset) {
    GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "Not found");
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  // The bytes move to a heap string that the GBytes points into without copying. The free function
  // deletes that string when the last reference to the GBytes goes, which can be well after this
  // function has returned.
  auto* bytes = new std::string(std::move(asset->bytes));
  gsize size = bytes->size();
  GBytes* data = g_bytes_new_with_free_func(bytes->data(), size,
                                            [](gpointer p) { delete static_cast<std::string*>(p); }, bytes);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(data);
  // The stream holds its own reference to the data, so ours can go now.
  g_bytes_unref(data);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(size));
  webkit_uri_scheme_response_set_content_type(response, asset->mime.c_str());
  // The response takes ownership of these headers when they are set below, so they are not
  // released here.
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Security-Policy",
                              content_security_policy(g_shell->hooks.relay_base_url).c_str());
  soup_message_headers_append(headers, "Content-Type", asset->mime.c_str());
  soup_message_headers_append(headers, "X-Content-Type-Options", "nosniff");
  soup_message_headers_append(headers, "Cache-Control", "no-store");
  webkit_uri_scheme_response_set_http_headers(response, headers);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
}

// TRUE means the decision was made here, FALSE leaves it to WebKit's default, which lets an
// allowed navigation go on.
gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer) {
  // A response decision is another type, so this return must stay ahead of the cast to a
  // navigation decision.
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
  auto* nav = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
  WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(nav);
  WebKitURIRequest* request = webkit_navigation_action_get_request(action);
  const char* uri = webkit_uri_request_get_uri(request);
  std::string target = uri ? uri : "";
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    // A second window is never opened, not even for an app URI. The target can still go to the
    // desktop, but only after a click or key press, so a script cannot start other programs on its
    // own.
    webkit_policy_decision_ignore(decision);
    if (webkit_navigation_action_is_user_gesture(action)) open_externally(target);
    return TRUE;
  }
  switch (classify_navigation(target)) {
    case NavigationVerdict::Allow:
      return FALSE;
    case NavigationVerdict::OpenExternally:
      webkit_policy_decision_ignore(decision);
      // A redirect or script that moves the page to an https address is stopped without opening
      // anything; only a user's own action passes the link on.
      if (webkit_navigation_action_is_user_gesture(action)) open_externally(target);
      return TRUE;
    case NavigationVerdict::Refuse:
    default:
      webkit_policy_decision_ignore(decision);
      return TRUE;
  }
}

void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer) {
  if (event == WEBKIT_LOAD_FINISHED && g_shell->hooks.on_page_loaded) {
    // Moved out and cleared before the call, so the hook runs for the first finished load only and
    // not again on a reload, even one it causes itself.
    auto hook = std::move(g_shell->hooks.on_page_loaded);
    g_shell->hooks.on_page_loaded = nullptr;
    hook(view);
  }
}

// Returning null from "create" tells WebKit that no new view is made.
GtkWidget* refuse_new_window(WebKitWebView*, WebKitNavigationAction*, gpointer) { return nullptr; }

// Does not return: it runs from the window's "destroy" signal, or after gtk_main in run_window,
// and ends the process. Work that must be done before leaving belongs in before_exit.
void on_destroy(GtkWidget*, gpointer) {
  // The window is off the screen at once; what the page asked to change is written after that.
  if (GdkDisplay* display = gdk_display_get_default()) gdk_display_flush(display);
  if (g_shell->hooks.before_exit) g_shell->hooks.before_exit();
  // No destructors may race a running sync thread: leave without them.
  std::fflush(stdout);
  // _Exit does not flush the C streams, so buffered output would be lost without these two calls.
  std::fflush(stderr);
  std::_Exit(0);
}

// Called on the main loop once set-up has returned: the commands that waited run now.
gboolean setup_done(gpointer) {
  // From here on_invoke runs new commands directly. It cannot cut in ahead of the queue, as both
  // functions run on the main loop and the queue is emptied in this one callback.
  g_shell->ready = true;
  while (!g_shell->pending.empty()) {
    // The entry is taken out and popped before the command starts, so the queue no longer refers
    // to a call that may already have been answered.
    auto [message, call] = std::move(g_shell->pending.front());
    g_shell->pending.pop_front();
    run_command(message, call);
  }
  return G_SOURCE_REMOVE;
}

// Set-up (opening and preparing both databases, the secret store, the sync thread) runs beside the
// main loop, so the window and the page's first frame are painted meanwhile; the page's commands
// wait for it. A failure ends the process from that thread with the fatal report.
void start_setup() {
  std::thread([] {
    g_shell->hooks.setup();
    // g_idle_add may be called from any thread, and its callback runs on the main loop. That
    // hand-over keeps ready and pending away from the set-up thread.
    g_idle_add(setup_done, nullptr);
  }).detach();
}

}  // namespace

// Returns 101 when GTK cannot open a display. Otherwise it stays in the main loop until the
// process ends in on_destroy, so callers should not count on code after it.
int run_window(ShellHooks hooks, int argc, char** argv) {
  limit_script_engine_tiers();
  if (!gtk_init_check(&argc, &argv)) {
    return 101;
  }
  g_shell = new Shell();
  g_shell->hooks = std::move(hooks);

  std::string data_dir = g_shell->hooks.webview_dir();
  WebKitWebsiteDataManager* data_manager = webkit_website_data_manager_new(
      "base-data-directory", data_dir.c_str(), "base-cache-directory", (data_dir + "/cache").c_str(), nullptr);
  WebKitWebContext* context = make_lean_web_context(data_manager);
  // The scheme has to be registered before the start page is loaded, as each request for the app's
  // pages is answered by serve_asset.
  webkit_web_context_register_uri_scheme(context, kAppScheme, serve_asset, nullptr, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  // Without these two registrations WebKit would treat the custom scheme as an insecure origin and
  // keep cross-origin requests from using it.
  webkit_security_manager_register_uri_scheme_as_secure(security, kAppScheme);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kAppScheme);

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  // Injected at document start, so the configuration is there before the page's own scripts run,
  // and only in the top frame.
  WebKitUserScript* config = webkit_user_script_new(
      config_script(g_shell->hooks.relay_base_url).c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, config);
  webkit_user_script_unref(config);
  // Unlike the configuration, this one goes into all frames, so links inside a frame are covered
  // too.
  WebKitUserScript* links = webkit_user_script_new(kLinkOpenerScript, WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
                                                   WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, links);
  webkit_user_script_unref(links);
  // Each signal is connected before its handler name is registered, so no message can arrive while
  // nobody listens.
  g_signal_connect(content, "script-message-with-reply-received::invoke", G_CALLBACK(on_invoke), nullptr);
  webkit_user_content_manager_register_script_message_handler_with_reply(content, "invoke", nullptr);
  g_signal_connect(content, "script-message-received::openLink", G_CALLBACK(on_open_link), nullptr);
  webkit_user_content_manager_register_script_message_handler(content, "openLink");

  // The context, the content manager and the automation flag can only be given while the view is
  // being constructed, so all the set-up above has to come first.
  g_shell->view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager",
                                               content, "is-controlled-by-automation",
                                               static_cast<gboolean>(g_shell->hooks.automation), nullptr));
  if (g_shell->hooks.automation) allow_automation(context, g_shell->view);
  apply_lean_view_settings(g_shell->view);
  g_signal_connect(g_shell->view, "decide-policy", G_CALLBACK(on_decide_policy), nullptr);
  g_signal_connect(g_shell->view, "create", G_CALLBACK(refuse_new_window), nullptr);
  g_signal_connect(g_shell->view, "load-changed", G_CALLBACK(on_load_changed), nullptr);
  limit_context_menu(g_shell->view);

  g_shell->window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_widget_set_name(g_shell->window, "main");
  gtk_window_set_title(GTK_WINDOW(g_shell->window), "Tovrell");
  gtk_window_set_default_size(GTK_WINDOW(g_shell->window), 1280, 800);
  GdkGeometry geometry{};
  // The window opens at 1280 by 800 and can be shrunk to 900 by 600, but no further.
  geometry.min_width = 900;
  geometry.min_height = 600;
  gtk_window_set_geometry_hints(GTK_WINDOW(g_shell->window), nullptr, &geometry, GDK_HINT_MIN_SIZE);
  gtk_container_add(GTK_CONTAINER(g_shell->window), GTK_WIDGET(g_shell->view));
  g_signal_connect(g_shell->window, "destroy", G_CALLBACK(on_destroy), nullptr);
  serve_hand_over(g_shell->hooks.hand_over_fd, GTK_WINDOW(g_shell->window));
  gtk_widget_show_all(g_shell->window);

  // Loading only starts here; pages are served and painted once gtk_main runs. Set-up starts
  // beside it, and its closing idle callback also waits for the loop.
  webkit_web_view_load_uri(g_shell->view, kStartUri);
  start_setup();
  gtk_main();
  // Leaves by the same path as closing the window, so the return below is there for the compiler
  // only.
  on_destroy(nullptr, nullptr);
  return 0;
}

}  // namespace tovrell::shell
