// The script the desktop shell injects before the page's own scripts. It defines
// the frozen window.__ZORVELIN__ (invoke, callback, uncallback, metadata) over a
// transport. In the shell the transport is the QWebChannel object "bridge"
// (invokable call(requestId, cmd, argsJson); signals answered(requestId, ok,
// valueJson), emitted(callbackId, messageJson) and refused(requestId, message), the
// last for a call the shell ran nothing for). Page tests install this same
// script after defining window.__ZORVELIN_TRANSPORT__, a function with the same
// shape as qtTransport below; it is read once, here, and never again.
// It also carries the window's drag region: a primary press on an element marked
// data-zorvelin-drag-region (present, or "true") itself moves the window, and the
// second press of a double click toggles maximise.
// Plain ES2019, no imports: the shell embeds this file as it is.
(function (global) {
  "use strict";
  if (typeof global.__ZORVELIN__ === "object" && global.__ZORVELIN__ !== null) return;

  // connect(answered, emitted, ready, fail, refused): ready(send) hands over the
  // sender, fail(error) reports that no transport can be had, refused(requestId,
  // message) that the shell ran nothing for a call (a page not of its own origin).
  function qtTransport(answered, emitted, ready, fail, refused) {
    if (typeof global.QWebChannel !== "function" || typeof global.qt !== "object" || global.qt === null ||
        !global.qt.webChannelTransport) {
      fail(new Error("Zorvelin bridge: no web channel transport"));
      return;
    }
    new global.QWebChannel(global.qt.webChannelTransport, function (channel) {
      var bridge = channel.objects && channel.objects.bridge;
      if (!bridge) {
        fail(new Error("Zorvelin bridge: the channel has no bridge object"));
        return;
      }
      bridge.answered.connect(answered);
      bridge.emitted.connect(emitted);
      if (bridge.refused) bridge.refused.connect(refused);
      ready(function (requestId, cmd, argsJson) { bridge.call(requestId, cmd, argsJson); });
    });
  }

  var connect = typeof global.__ZORVELIN_TRANSPORT__ === "function" ? global.__ZORVELIN_TRANSPORT__ : qtTransport;
  try { delete global.__ZORVELIN_TRANSPORT__; } catch { global.__ZORVELIN_TRANSPORT__ = undefined; }

  var nextRequestId = 1;
  var nextCallbackId = 1;
  var pending = new Map();   // requestId -> {resolve, reject}
  var callbacks = new Map(); // callbackId -> function
  var send = null;           // set once the transport is ready
  var broken = null;         // the Error when no transport can be had
  var queued = [];           // [requestId, cmd, argsJson] sent before the transport was ready

  function settle(requestId, ok, valueJson) {
    var entry = pending.get(requestId);
    if (!entry) return; // unknown or already answered: a call settles exactly once
    pending.delete(requestId);
    var value;
    try {
      value = valueJson === undefined || valueJson === "" ? null : JSON.parse(valueJson);
    } catch (e) {
      entry.reject(new Error("Zorvelin bridge: unreadable answer to " + entry.cmd + ": " + e.message));
      return;
    }
    if (ok) entry.resolve(value); else entry.reject(value);
  }

  // A failure of the bridge itself: an Error, never a value the page could take for a command's.
  function refuse(requestId, message) {
    var entry = pending.get(requestId);
    if (!entry) return;
    pending.delete(requestId);
    entry.reject(new Error("Zorvelin bridge: " + message));
  }

  function deliver(callbackId, messageJson) {
    var fn = callbacks.get(callbackId);
    if (typeof fn !== "function") return;
    var message;
    try { message = JSON.parse(messageJson); } catch { return; }
    fn(message);
  }

  function failAll(error) {
    broken = error;
    var waiting = queued;
    queued = [];
    for (var i = 0; i < waiting.length; i++) {
      var entry = pending.get(waiting[i][0]);
      pending.delete(waiting[i][0]);
      if (entry) entry.reject(error);
    }
  }

  function transmit(requestId, cmd, argsJson) {
    try {
      send(requestId, cmd, argsJson);
    } catch (e) {
      var entry = pending.get(requestId);
      pending.delete(requestId);
      if (entry) entry.reject(e instanceof Error ? e : new Error(String(e)));
    }
  }

  try {
    connect(
      function (requestId, ok, valueJson) { settle(Number(requestId), ok === true || ok === "true", valueJson); },
      function (callbackId, messageJson) { deliver(Number(callbackId), messageJson); },
      function (sender) {
        if (send || broken) return;
        send = sender;
        var waiting = queued;
        queued = [];
        for (var i = 0; i < waiting.length; i++) transmit(waiting[i][0], waiting[i][1], waiting[i][2]);
      },
      function (error) {
        if (send || broken) return;
        failAll(error instanceof Error ? error : new Error(String(error)));
      },
      function (requestId, message) { refuse(Number(requestId), String(message)); });
  } catch (e) {
    failAll(e instanceof Error ? e : new Error(String(e)));
  }

  function invoke(cmd, args) {
    return new Promise(function (resolve, reject) {
      if (broken) { reject(broken); return; }
      var argsJson;
      try {
        argsJson = JSON.stringify(args === undefined ? {} : args);
      } catch (e) {
        reject(e instanceof Error ? e : new Error(String(e)));
        return;
      }
      var requestId = nextRequestId++;
      pending.set(requestId, { resolve: resolve, reject: reject, cmd: String(cmd) });
      if (send) transmit(requestId, String(cmd), argsJson);
      else queued.push([requestId, String(cmd), argsJson]);
    });
  }

  function callback(fn) {
    if (typeof fn !== "function") throw new TypeError("Zorvelin bridge: callback needs a function");
    var id = nextCallbackId++;
    callbacks.set(id, fn);
    return id;
  }

  function uncallback(id) {
    callbacks.delete(Number(id));
  }

  var api = Object.freeze({
    invoke: invoke,
    callback: callback,
    uncallback: uncallback,
    metadata: Object.freeze({ window: Object.freeze({ label: "main" }) })
  });
  Object.defineProperty(global, "__ZORVELIN__", { value: api, writable: false, enumerable: false, configurable: false });

  function isDragRegion(element) {
    if (!element || typeof element.getAttribute !== "function") return false;
    var marker = element.getAttribute("data-zorvelin-drag-region");
    return marker === "" || marker === "true";
  }

  if (typeof global.addEventListener === "function") {
    global.addEventListener("mousedown", function (event) {
      // Only the marked surface itself: its buttons and other children stay clickable.
      if (event.button !== 0 || !isDragRegion(event.target)) return;
      event.preventDefault();
      var label = api.metadata.window.label;
      var cmd = event.detail === 2 ? "plugin:window|internal_toggle_maximize" : "plugin:window|start_dragging";
      invoke(cmd, { label: label }).catch(function () {});
    });
  }
})(typeof window !== "undefined" ? window : globalThis);
