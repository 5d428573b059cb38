// The updater's page API: __SHELL__.updater.check and the Update handle's
// download, install, downloadAndInstall and close.
(function () {
  var api = window.__SHELL__;
  if (!api) return;
  function invoke(cmd, args) {
    return api.core.invoke(cmd, args);
  }
  function channelFor(onEvent) {
    var ch = new api.core.Channel();
    if (typeof onEvent === 'function') ch.onmessage = onEvent;
    return ch;
  }
  function restartWish(options) {
    return options && options.restartAfterInstall !== undefined ? !!options.restartAfterInstall : true;
  }
  function Update(meta) {
    this.rid = meta.rid;
    this.available = true;
    this.currentVersion = meta.currentVersion;
    this.version = meta.version;
    this.date = meta.date;
    this.body = meta.body;
    this.rawJson = meta.rawJson;
  }
  Update.prototype.download = function (onEvent, options) {
    var o = options || {};
    return invoke('fw:updater:download', { rid: this.rid, onEvent: channelFor(onEvent), timeout: o.timeout });
  };
  Update.prototype.install = function (options) {
    return invoke('fw:updater:install', { rid: this.rid, restartAfterInstall: restartWish(options) });
  };
  Update.prototype.downloadAndInstall = function (onEvent, options) {
    var o = options || {};
    return invoke('fw:updater:download_and_install', {
      rid: this.rid,
      onEvent: channelFor(onEvent),
      restartAfterInstall: restartWish(o),
      timeout: o.timeout
    });
  };
  Update.prototype.close = function () {
    return invoke('fw:resources:close', { rid: this.rid });
  };
  var updater = api.updater || {};
  updater.Update = Update;
  updater.check = function (options) {
    var o = options || {};
    return invoke('fw:updater:check', { timeout: o.timeout }).then(function (meta) {
      return meta ? new Update(meta) : null;
    });
  };
  api.updater = updater;
})();
