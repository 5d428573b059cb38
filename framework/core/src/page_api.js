// The framework's page API, run at the start of every document of every
// window before the page's own scripts. Invokes travel as a POST to
// ipc://localhost/<command> with a text/plain body (a simple request, so no
// preflight), which carries large payloads faster than a script message and
// lets the native side read the caller's Origin header, which a page cannot
// forge. Status 200 resolves, any other status rejects; the body is the JSON
// text of the value.
(function () {
  'use strict';
  if (window.__SHELL__) return;
  var IPC = 'ipc://localhost/';
  var nextChannel = 1;
  var channels = new Map();
  var listeners = new Map();
  var nextListener = 1;

  function Channel() {
    this.id = nextChannel++;
    this.onmessage = function () {};
    channels.set(this.id, this);
  }
  Channel.prototype.toJSON = function () { return { __channel__: this.id }; };

  function invoke(cmd, args) {
    var raw = args instanceof ArrayBuffer || ArrayBuffer.isView(args);
    var body;
    try {
      body = raw ? args : JSON.stringify(args === undefined ? {} : args);
    } catch (e) {
      return Promise.reject('invoke: arguments cannot be serialized: ' + e);
    }
    var url = IPC + encodeURIComponent(String(cmd)) + (raw ? '?raw=1' : '');
    return fetch(url, { method: 'POST', body: body, headers: { 'Content-Type': 'text/plain' } })
      .then(function (resp) {
        return resp.text().then(function (text) {
          var value;
          try { value = text.length ? JSON.parse(text) : null; } catch (e) { value = text; }
          if (resp.status === 200) return value;
          throw value;
        });
      }, function (err) {
        throw 'invoke: the native side could not be reached: ' + err;
      });
  }

  // Called by the native side (in the page's own world).
  var ipc = {
    channel: function (id, message) {
      var ch = channels.get(id);
      if (ch && typeof ch.onmessage === 'function') ch.onmessage(message);
    },
    event: function (ev) {
      var set = listeners.get(ev.event);
      if (!set) return;
      set.forEach(function (fn) { try { fn({ event: ev.event, payload: ev.payload, id: ev.id }); } catch (e) { console.error(e); } });
    }
  };
  Object.defineProperty(window, '__SHELL_IPC__', { value: Object.freeze(ipc), configurable: false, writable: false });

  var label = null;
  function currentLabel() { return label; }

  function listen(event, handler) {
    var set = listeners.get(event);
    if (!set) { set = new Set(); listeners.set(event, set); }
    set.add(handler);
    var id = nextListener++;
    return invoke('fw:event:listen', { event: event }).then(function () {
      return function unlisten() {
        set.delete(handler);
        if (set.size === 0) {
          listeners.delete(event);
          return invoke('fw:event:unlisten', { event: event });
        }
        return Promise.resolve();
      };
    }, function (err) { set.delete(handler); throw err; });
  }
  function once(event, handler) {
    var un = null;
    return listen(event, function (e) { if (un) un(); handler(e); }).then(function (u) { un = u; return u; });
  }

  function Window(l) { this.label = l; }
  ['minimize', 'toggle_maximize', 'close', 'destroy', 'show', 'hide', 'set_focus', 'is_visible',
   'is_maximized', 'is_minimized', 'is_focused', 'is_decorated', 'is_resizable', 'title',
   'outer_position', 'outer_size', 'inner_position', 'inner_size', 'scale_factor', 'start_dragging',
   'internal_toggle_maximize', 'is_always_on_top', 'maximize', 'unmaximize', 'center', 'set_title'].forEach(function (op) {
    var name = op.replace(/_([a-z])/g, function (m, c) { return c.toUpperCase(); });
    Window.prototype[name] = function () { return invoke('fw:window:' + op, { label: this.label }); };
  });
  Window.prototype.setAlwaysOnTop = function (value) {
    return invoke('fw:window:set_always_on_top', { label: this.label, value: !!value });
  };
  Window.prototype.setSize = function (size) {
    return invoke('fw:window:set_size', { label: this.label, value: size });
  };
  Window.prototype.setPosition = function (pos) {
    return invoke('fw:window:set_position', { label: this.label, value: pos });
  };
  Window.prototype.listen = function (event, handler) { return listen(event, handler); };
  Window.prototype.emit = function (event, payload) { return invoke('fw:event:emit', { event: event, payload: payload }); };
  Window.prototype.onResized = function (h) { return listen('window:resized', h); };
  Window.prototype.onMoved = function (h) { return listen('window:moved', h); };
  Window.prototype.once = function (event, handler) { return once(event, handler); };
  // While a page listens, a close request of its window comes here instead of
  // closing it. The window is destroyed after the handler unless the handler
  // calls preventDefault() on the event.
  Window.prototype.onCloseRequested = function (h) {
    var self = this;
    return listen('window:close-requested', function (e) {
      var prevented = false;
      var ev = {
        event: e.event, payload: e.payload, id: e.id,
        preventDefault: function () { prevented = true; },
        isPreventDefault: function () { return prevented; }
      };
      var close = function () {
        if (!prevented) invoke('fw:window:destroy', { label: self.label }).catch(function () {});
      };
      Promise.resolve().then(function () { return h(ev); })
        .then(close, function (err) { console.error(err); close(); });
    });
  };

  function getCurrentWindow() { return new Window(currentLabel()); }
  function getAllWindows() {
    return invoke('fw:window:get_all_windows', {}).then(function (labels) {
      return labels.map(function (l) { return new Window(l); });
    });
  }

  function WebviewWindow(l, options) {
    Window.call(this, l);
    var self = this;
    this._created = invoke('fw:webview:create_webview_window', { label: l, options: options || {} });
    this._created.then(function () { ipc.event({ event: 'shell://created', payload: { label: l } }); },
                       function (err) { ipc.event({ event: 'shell://error', payload: err }); });
  }
  WebviewWindow.prototype = Object.create(Window.prototype);
  WebviewWindow.prototype.created = function () { return this._created; };
  WebviewWindow.getByLabel = function (l) {
    return invoke('fw:window:get_all_windows', {}).then(function (labels) {
      return labels.indexOf(l) >= 0 ? new Window(l) : null;
    });
  };

  function unsupported(ns) {
    return new Proxy({}, { get: function (t, k) {
      if (k === 'then') return undefined;
      return function () { return invoke('fw:' + ns + ':' + String(k), arguments[0] || {}); };
    } });
  }

  var api = {
    app: {
      getVersion: function () { return invoke('fw:app:version', {}); },
      getName: function () { return invoke('fw:app:name', {}); },
      getIdentifier: function () { return invoke('fw:app:identifier', {}); },
      getFrameworkVersion: function () { return invoke('fw:app:framework_version', {}); }
    },
    core: { invoke: invoke, Channel: Channel, isNative: true },
    dpi: {},
    event: {
      listen: listen, once: once,
      emit: function (event, payload) { return invoke('fw:event:emit', { event: event, payload: payload }); },
      emitTo: function (target, event, payload) {
        return invoke('fw:event:emit_to', { target: target, event: event, payload: payload });
      }
    },
    image: unsupported('image'),
    menu: unsupported('menu'),
    mocks: {},
    path: unsupported('path'),
    tray: unsupported('tray'),
    webview: { getAllWebviews: function () { return invoke('fw:webview:get_all_webviews', {}); } },
    webviewWindow: { WebviewWindow: WebviewWindow, getCurrentWebviewWindow: getCurrentWindow },
    window: { Window: Window, getCurrentWindow: getCurrentWindow, getAllWindows: getAllWindows }
  };
  Object.defineProperty(window, '__SHELL__', { value: api, configurable: false, writable: false, enumerable: false });
  Object.defineProperty(api, '__setLabel', { value: function (l) { if (label === null) label = l; } });

  // Drag regions: a press on an element that carries data-shell-drag-region
  // moves the window; a double click toggles maximize.
  document.addEventListener('mousedown', function (e) {
    if (e.button !== 0) return;
    var t = e.target;
    if (!(t instanceof Element) || !t.hasAttribute('data-shell-drag-region')) return;
    e.preventDefault();
    var op = e.detail === 2 ? 'internal_toggle_maximize' : 'start_dragging';
    invoke('fw:window:' + op, { label: currentLabel() }).catch(function () {});
  }, true);
})();
