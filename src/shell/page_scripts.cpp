/*
 * Supplies two pieces of JavaScript for the page: a fixed click listener that passes links to the
 * openLink message handler, and a generated statement that publishes the relay address.
 */
#include "shell/page_scripts.h"

#include "wire/json_writer.h"

namespace tovrell::shell {

// composedPath also finds a link inside an open shadow root, and the upper-casing covers SVG
// links, whose node name is a lower-case "a". Other URL schemes keep their default handling.
const char* const kLinkOpenerScript = R"JS((function () {
  document.addEventListener('click', function (e) {
    if (e.defaultPrevented || e.button !== 0 || e.metaKey || e.altKey) return;
    var path = e.composedPath(), a = null;
    for (var i = 0; i < path.length; i++) {
      var n = path[i];
      if (n && typeof n.nodeName === 'string' && n.nodeName.toUpperCase() === 'A') { a = n; break; }
    }
    if (!a || !a.href) return;
    if (a.target !== '_blank' && !e.ctrlKey && !e.shiftKey) return;
    var url;
    try { url = new URL(a.href); } catch (err) { return; }
    if (['http:', 'https:', 'mailto:', 'tel:'].indexOf(url.protocol) !== -1) {
      e.preventDefault();
      window.webkit.messageHandlers.openLink.postMessage(url.href);
    }
  });
})();)JS";

std::string config_script(const std::string& relay_base_url) {
  wire::Writer w;
  w.begin_object().field("relayBaseUrl", relay_base_url).end_object();
  // The JSON writer quotes and escapes the address, so a quote in it cannot end the string early.
  return "window.__TOVRELL__ = Object.freeze(" + w.str() + ");";
}

}  // namespace tovrell::shell
