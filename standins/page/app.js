// Stand-in for the product's web page: talks to the app through the
// "braidnet" script message handler and window.__nativeDispatch, and to the
// service's WebSocket on the port given in the URL.
(function () {
  "use strict";

  const STATE_NAMES = ["LOGGED_OUT", "LOGGING_IN", "LOGGED_IN", "AUTO_CONNECTING",
                       "CONNECTING", "DISCONNECTING", "CONNECTED", "OVERLIMIT"];

  function post(cmd, data) {
    const bridge = window.webkit && window.webkit.messageHandlers &&
                   window.webkit.messageHandlers.braidnet;
    const text = JSON.stringify(data === undefined ? { cmd: cmd } : { cmd: cmd, data: data });
    if (bridge) bridge.postMessage(text);
  }

  // Messages from the app: shown in the list and echoed to the app's log.
  window.__nativeDispatch = function (message) {
    const item = document.createElement("li");
    item.textContent = JSON.stringify(message);
    item.dataset.type = message && message.type;
    document.getElementById("messages").appendChild(item);
    post("logInfo", { entry: "page received " + (message && message.type) });
    const data = (message && message.data) || {};
    if (message && /^prompts/.test(message.type)) {
      post("logInfo", { entry: "dialog " + data.cbGuid + " answered " + message.type });
    }
    if (message && message.type === "notificationCallback") {
      post("logInfo", { entry: "notification callback " + data.callbackId });
    }
  };

  const examples = {
    showNotification: { id: "demo", title: "Hello", caption: "A notification from the page",
                        activateCallbackId: "demo-clicked",
                        actions: [{ text: "Open", callbackId: "demo-open" }] },
    hideNotification: { id: "demo" },
    clearNotifications: {},
    showConfirmPopup: { msg: "Connect now?", title: "Braidnet", groupId: "demo-confirm",
                        yesText: "Yes", noText: "No", timeout: 30000 },
    showAlertPopup: { msg: "Something to know", title: "Braidnet", groupId: "demo-alert" },
    generateLogs: { email: "user@example.com", message: "Sent from the stand-in page" },
    delayedReconnect: { delay: 3000 },
    clearDelayedReconnect: {},
    windowOpenExternal: { url: "https://example.com/" },
    logInfo: { entry: "logInfo from the page" },
    logError: { entry: "logError from the page", exception: "Error: an example" },
    hideUi: {},
    close: {},
  };
  document.querySelectorAll("button[data-cmd]").forEach(function (button) {
    button.addEventListener("click", function () {
      post(button.dataset.cmd, examples[button.dataset.cmd]);
    });
  });
  // Hidden, the page can't ask to be shown by a click: it asks by itself.
  document.getElementById("hideAndShow").addEventListener("click", function () {
    post("hideUi");
    setTimeout(function () { post("showUi"); }, 2000);
  });

  // The service's WebSocket, reconnecting while it is away.
  const wsPort = new URLSearchParams(window.location.search).get("wsPort") || "9330";
  let socket = null;
  // Shows the service's state, and says so in the app's log when it changes.
  function showState(text) {
    const element = document.getElementById("state");
    if (element.textContent === text) return;
    element.textContent = text;
    post("logInfo", { entry: "page shows the state " + text });
  }
  function send(name, payload) {
    if (socket && socket.readyState === WebSocket.OPEN) {
      socket.send(JSON.stringify([name, payload === undefined ? null : payload, "braidnet_page"]));
    }
  }
  function connectService() {
    socket = new WebSocket("ws://127.0.0.1:" + wsPort + "/", "event-protocol");
    socket.onopen = function () {
      send("request_current_state");
      send("request_connected_server");
    };
    socket.onmessage = function (event) {
      let message;
      try { message = JSON.parse(event.data); } catch (e) { return; }
      if (!Array.isArray(message)) return;
      const name = message[0];
      const payload = message[1] || {};
      if (name === "report_current_state") {
        showState(STATE_NAMES[payload.state] || "UNKNOWN");
        if (payload.state === 6) send("request_connected_server");
      } else if (name === "report_connected_server") {
        const parts = [payload.displayName || payload.country, payload.city, payload.num];
        document.getElementById("server").textContent = parts.filter(Boolean).join(" ");
      }
    };
    socket.onclose = function () {
      showState("service not reachable");
      setTimeout(connectService, 1000);
    };
  }
  document.getElementById("connect").addEventListener("click", function () {
    send("server_auto_connect", { server: "auto" });
  });
  document.getElementById("disconnect").addEventListener("click", function () {
    send("server_disconnect");
  });

  connectService();
  post("logInfo", { entry: "page loaded" });
  post("ready");
})();
