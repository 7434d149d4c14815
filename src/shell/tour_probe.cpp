// Measurement build of the window. Once the page has loaded it reports, on stdout, when the first
// screen showed ("paint {json}"), then "ready". On a line on stdin it
// signs up a local account, adds a few records of every kind, reloads signed in and visits every
// screen (and the search dialog), then reports "toured" and stays open until it is ended. The
// memory itself is read from outside (bench/window_memory.py).
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "shell/tour_probe.h"

namespace tovrell::shell {
namespace {

// Looks for an h1 every 10 ms, so the reported time can lag the heading by about that much. If
// none shows within 30 seconds the script reports anyway, with a screen value of at least 30000.
constexpr const char* kFirstPaintScript = R"JS(
const until = async (test, ms) => {
  const end = performance.now() + ms;
  while (!test()) {
    if (performance.now() > end) return false;
    await new Promise((r) => setTimeout(r, 10));
  }
  return true;
};
await until(() => document.querySelector('h1'), 30000);
const screen = performance.now();
return JSON.stringify({ origin: performance.timeOrigin, screen });
)JS";

// Each command is awaited before the next, and a refused one throws, which ends the seeding. Round
// i = 7 makes a deal at stage stages[1], "qualified", with amount 8000 and an event five days
// back; events run from 12 days ago to 11 days ahead. ids is overwritten each round, so it ends
// with the records of i = 23. The stored sessionId is what lets the reloaded page start signed in.
constexpr const char* kSeedScript = R"JS(
const call = async (cmd, args) => {
  const reply = JSON.parse(await window.webkit.messageHandlers.invoke.postMessage(JSON.stringify({ cmd, args })));
  if (!reply.ok) throw new Error(cmd + ': ' + reply.error);
  return reply.value;
};
const session = await call('signup', { username: 'tour', password: 'tour-password-1', displayName: 'Tour Guide' });
const userId = session.user_id;
const ids = {};
const stages = ['lead', 'qualified', 'meeting', 'proposal', 'won', 'lost'];
for (let i = 0; i < 24; i++) {
  const company = await call('create_company', { data: { name: 'Company ' + i }, userId });
  const contact = await call('create_contact', { data: { first_name: 'First' + i, last_name: 'Last' + i, email: 'p' + i + '@example.com' }, userId });
  const deal = await call('create_deal', { data: { name: 'Deal ' + i, stage: stages[i % 6], amount: 1000 * (i + 1), company_id: company.id, contact_id: contact.id }, userId });
  await call('create_task', { data: { title: 'Task ' + i }, userId });
  await call('create_note', { data: { title: 'Note ' + i, body: 'Body of note ' + i }, userId });
  const day = new Date(Date.now() + (i - 12) * 86400000).toISOString().slice(0, 10);
  await call('create_event', { data: { title: 'Event ' + i, start_time: day + 'T10:00', end_time: day + 'T11:00' }, userId });
  Object.assign(ids, { contact: contact.id, company: company.id, deal: deal.id });
}
localStorage.setItem('sessionId', session.id);
return JSON.stringify(ids);
)JS";

// path is an argument supplied by visit_next. pushState fires no popstate event by itself, so one
// is dispatched by hand for the page's router to notice the new address. The 900 ms give the
// screen time to load before its heading is read.
constexpr const char* kVisitScript = R"JS(
history.pushState(null, '', path);
window.dispatchEvent(new PopStateEvent('popstate', { state: null }));
await new Promise((r) => setTimeout(r, 900));
return location.pathname + ' ' + (document.querySelector('h1, h2')?.textContent ?? '');
)JS";

// The value goes in through the prototype's setter because a UI framework such as React puts its
// own setter on the element and would otherwise take the input event for no change. "Last1" begins
// eleven seeded last names, 1 and 10 to 19. Without a search field the script carries on and
// counts whatever items it finds.
constexpr const char* kSearchScript = R"JS(
const key = (k, ctrl) => document.dispatchEvent(new KeyboardEvent('keydown', { key: k, ctrlKey: ctrl, bubbles: true }));
key('k', true);
await new Promise((r) => setTimeout(r, 400));
const field = document.querySelector('[cmdk-input]');
if (field) {
  Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set.call(field, 'Last1');
  field.dispatchEvent(new Event('input', { bubbles: true }));
}
await new Promise((r) => setTimeout(r, 700));
const hits = document.querySelectorAll('[cmdk-item]').length;
(field ?? document).dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true }));
await new Promise((r) => setTimeout(r, 300));
return 'search ' + hits;
)JS";

// State shared by the callbacks below, since a Done function receives only the script's text.
struct Tour {
  WebKitWebView* view = nullptr;
  std::vector<std::string> paths;
  // Also marks the phase: below paths.size() it is the next screen, equal to it the search is due,
  // and one above it the tour is over.
  std::size_t next = 0;
  // True only between the reload asked for by on_seeded and the end of that load, so that other
  // loads do not start the tour.
  bool reloading = false;
};

Tour g_tour;

void say(const std::string& line) {
  std::printf("%s\n", line.c_str());
  std::fflush(stdout);
}

using Done = void (*)(const std::string& value);

// Runs body as an async function on the page and hands its result to done as text. A script that
// throws also reaches done, as "error ..." text, so the sequence does not stall. done travels
// through the user-data pointer, which is why Done is a plain function pointer and cannot be a
// capturing lambda.
void run_script(const char* body, GVariant* arguments, Done done) {
  webkit_web_view_call_async_javascript_function(
      g_tour.view, body, -1, arguments, nullptr, nullptr, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        GError* error = nullptr;
        JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, &error);
        std::string text;
        if (!value) {
          text = std::string("error ") + (error ? error->message : "?");
          if (error) g_error_free(error);
        } else {
          char* s = jsc_value_to_string(value);
          text = s ? s : "";
          g_free(s);
          g_object_unref(value);
        }
        reinterpret_cast<Done>(data)(text);
      },
      reinterpret_cast<gpointer>(done));
}

void visit_next(const std::string& previous);

// Fits visit_next to a one-shot timer; the empty text means no screen has been visited yet, so no
// "visited" line is printed.
gboolean visit_later(gpointer) {
  visit_next("");
  return G_SOURCE_REMOVE;
}

// Passes itself as the callback of each script, so one screen is finished before the next begins.
// With the 13 paths of on_seeded, calls at next = 0 to 12 visit screens, 13 runs the search and 14
// prints "toured".
void visit_next(const std::string& previous) {
  if (!previous.empty()) say("visited " + previous);
  if (g_tour.next < g_tour.paths.size()) {
    const std::string& path = g_tour.paths[g_tour.next++];
    GVariantDict dict;
    g_variant_dict_init(&dict, nullptr);
    g_variant_dict_insert(&dict, "path", "s", path.c_str());
    run_script(kVisitScript, g_variant_dict_end(&dict), visit_next);
    return;
  }
  if (g_tour.next == g_tour.paths.size()) {
    // Moves next past the end, so that the search's own callback falls through to the last line
    // instead of searching again.
    ++g_tour.next;
    run_script(kSearchScript, nullptr, visit_next);
    return;
  }
  say("toured");
}

// A plain text search, enough for the compact output of JSON.stringify with string values that
// hold no escaped quotes. From {"contact":"c1","deal":"d3"} the key deal gives d3; a key that is
// absent, or whose value is not a string, gives an empty text.
std::string field_of(const std::string& json, const std::string& key) {
  auto at = json.find("\"" + key + "\":\"");
  if (at == std::string::npos) return {};
  // The 4 counts the two quotes around the key, the colon and the quote that opens the value.
  at += key.size() + 4;
  return json.substr(at, json.find('"', at) - at);
}

void on_reloaded(WebKitWebView*, WebKitLoadEvent event, gpointer) {
  if (event != WEBKIT_LOAD_FINISHED || !g_tour.reloading) return;
  g_tour.reloading = false;
  // The signed-in start sequence runs before the first screen is drawn.
  g_timeout_add(1500, visit_later, nullptr);
}

// The paths are built here because three of them need the ids of seeded records.
void on_seeded(const std::string& ids) {
  say("seeded " + ids);
  g_tour.paths = {"/",
                  "/contacts",
                  "/contacts/" + field_of(ids, "contact"),
                  "/companies",
                  "/companies/" + field_of(ids, "company"),
                  "/deals",
                  "/deals/" + field_of(ids, "deal"),
                  "/tasks",
                  "/notes",
                  "/calendar",
                  "/settings",
                  "/settings/sync",
                  "/"};
  // Set before the reload so that on_reloaded recognises the load that follows.
  g_tour.reloading = true;
  webkit_web_view_reload(g_tour.view);
}

gboolean on_go(gint fd, GIOCondition, gpointer) {
  // One line on stdin starts the tour (signals are left to the script engine, which uses SIGUSR1).
  char buffer[64];
  (void)::read(fd, buffer, sizeof buffer);
  run_script(kSeedScript, nullptr, on_seeded);
  return G_SOURCE_REMOVE;
}

// stdin is watched only after "ready" is out, so seeding cannot begin before the first screen has
// been timed.
void on_first_paint(const std::string& json) {
  say("paint " + json);
  say("ready");
  g_unix_fd_add(STDIN_FILENO, G_IO_IN, on_go, nullptr);
}

}  // namespace

void run_tour_probe(void* web_view) {
  // Stored first, because run_script takes the view from g_tour.
  g_tour.view = WEBKIT_WEB_VIEW(web_view);
  g_signal_connect(g_tour.view, "load-changed", G_CALLBACK(on_reloaded), nullptr);
  run_script(kFirstPaintScript, nullptr, on_first_paint);
}

}  // namespace tovrell::shell
