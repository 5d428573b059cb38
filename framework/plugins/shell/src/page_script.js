// The shell-open facility's page API: __SHELL__.shell.open, and links with
// target "_blank" to the web, mail or telephone handed to it instead of
// navigating the web view.
(function () {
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
