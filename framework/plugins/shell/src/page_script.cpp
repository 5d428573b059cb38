/*
 * A page script, returned as text, that adds shell.open to window.__SHELL__ and sends each call as
 * an "fw:shell:open" invoke. It also catches clicks on target="_blank" links with the http, https,
 * mailto or tel prefixes.
 */
#include "fw/shell/shell.h"

namespace fw::shell {

namespace {

// The script does nothing without window.__SHELL__. A click starting on a text node climbs to its
// element and then to the enclosing link. Only a matching link has its default navigation
// cancelled, and a rejected open is ignored.
constexpr std::string_view kScript = R"JS((function () {
  var api = window.__SHELL__;
  if (!api) return;
  var shell = api.shell || {};
  shell.open = function (path, openWith) {
    return api.core.invoke('fw:shell:open', { path: path, with: openWith });
  };
  api.shell = shell;
  var schemes = ['http://', 'https://', 'mailto:', 'tel:'];
  document.addEventListener('click', function (e) {
    var node = e.target;
    while (node && node.nodeType !== 1) node = node.parentNode;
    var a = node && node.closest ? node.closest('a') : null;
    if (!a || a.target !== '_blank') return;
    var href = a.href;
    if (typeof href !== 'string' || href === '') return;
    for (var i = 0; i < schemes.length; i++) {
      if (href.indexOf(schemes[i]) === 0) {
        e.preventDefault();
        shell.open(href).catch(function () {});
        return;
      }
    }
  });
})();
)JS";

}  // namespace

std::string_view page_script() {
  return kScript;
}

}  // namespace fw::shell
