// Launcher guard: keeps a panel window from showing the platform's launcher. The platform host
// serves its launcher at the root and for every address it does not know, and apps under
// "/app/<name>" sometimes send the window to the root, by a plain assignment of the location
// that no page code can catch. Running at document start of every load, the guard sends the top
// frame back to the window's start address when it lands on the launcher's entry page (or on a
// page that page sent it to), a few times in a row at most, so that a start address that itself
// leads to the launcher is left alone instead of bouncing for ever. Installs once per page,
// calls no native command and never throws into the page's code.
(function () {
  try {
    if (window.__TK_SCOPE_GUARD__) return;
    window.__TK_SCOPE_GUARD__ = true;

    // Query keys of sign-in and hand-off addresses, which return to the panel by themselves.
    var KEEP_PARAMS = ["auth", "next", "redirect", "share", "tovik_sso", "signin", "login",
                       "ticket"];
    var BOUNCE_KEY = "tovik.scope.bounce";
    var BOUNCE_WINDOW_MS = 15000;
    var MAX_RETURNS = 3;
    var MAX_RETURNS_IN_ADDRESS = 2;
    var PANEL_PATH = /^\/app\/([^\/]+)/;
    var BROWSER_PANEL = "/app/browser";

    function isLauncherEntry(p) {
      return p === "" || p === "/" || p === "/index.html" || p === "/index.htm" || p === "/home";
    }

    // URL's own origin is "null" for every address of a scheme without one, which would make
    // any two such addresses alike; scheme, host and port are compared as the parser gives them.
    function sameOrigin(a, b) {
      return a.protocol === b.protocol && a.host === b.host;
    }

    // The address to send the window back to, or "" to leave it alone. Pure: reads no global,
    // storage or clock.
    function scopeTarget(startStr, hereStr, refStr) {
      var start, here;
      try {
        start = new URL(startStr);
        here = new URL(hereStr);
      } catch (e) {
        return "";
      }
      if (!sameOrigin(start, here)) return "";
      var panel = PANEL_PATH.exec(start.pathname);
      if (!panel) return "";
      var ownPanel = "/app/" + panel[1];
      if (ownPanel === BROWSER_PANEL) return "";
      var path = here.pathname;
      if (path === ownPanel || path.indexOf(ownPanel + "/") === 0) return "";
      for (var i = 0; i < KEEP_PARAMS.length; i++) {
        if (here.searchParams.has(KEEP_PARAMS[i])) return "";
      }
      if (isLauncherEntry(path)) return start.href;
      if (refStr) {
        var ref = null;
        try {
          ref = new URL(refStr);
        } catch (e) {}
        if (ref && sameOrigin(ref, start) && isLauncherEntry(ref.pathname)) return start.href;
      }
      return "";
    }

    window.__tkScopeTarget = scopeTarget;

    // Whether the run of returns recorded in sessionStorage allows one more; records it when it
    // does. Throws when the storage cannot be read or written or holds text that is not JSON.
    function allowedByRecord() {
      var storage = window.sessionStorage;
      var count = 0;
      var now = Date.now();
      var text = storage.getItem(BOUNCE_KEY);
      if (text) {
        var record = JSON.parse(text);
        if (record && typeof record.t === "number" && now - record.t < BOUNCE_WINDOW_MS &&
            typeof record.n === "number") {
          count = record.n | 0;
        }
      }
      if (count >= MAX_RETURNS) return false;
      storage.setItem(BOUNCE_KEY, JSON.stringify({ n: count + 1, t: now }));
      return true;
    }

    function countInAddress(text) {
      try {
        var found = /[?&]tkb=(\d+)/.exec(text);
        return found ? parseInt(found[1], 10) | 0 : 0;
      } catch (e) {
        return 0;
      }
    }

    // Without storage the count travels in the address the guard returns to. An app that drops
    // the query on its way to the root loses it, so the referrer, when it is a page of the start
    // address's origin (normally the page the guard returned to), counts as well: the returns
    // stay bounded instead of starting again from 0 at every landing.
    function returnWithCountInAddress(target, here, referrer) {
      var count = countInAddress(here);
      var ref = null;
      try {
        ref = referrer ? new URL(referrer) : null;
      } catch (e) {}
      if (ref && sameOrigin(ref, new URL(target))) {
        count = Math.max(count, countInAddress(referrer));
      }
      if (count >= MAX_RETURNS_IN_ADDRESS) return;
      try {
        var url = new URL(target);
        url.searchParams.set("tkb", String(count + 1));
        location.replace(url.href);
      } catch (e) {}
    }

    if (window.top !== window) return;
    var start = window.__TK_PANEL_URL;
    if (typeof start !== "string" || start === "") return;
    var here = location.href;
    var referrer = "";
    try {
      referrer = document.referrer ? String(document.referrer) : "";
    } catch (e) {
      referrer = "";
    }
    var target = scopeTarget(start, here, referrer);
    if (!target) return;
    var allowed;
    try {
      allowed = allowedByRecord();
    } catch (e) {
      returnWithCountInAddress(target, here, referrer);
      return;
    }
    if (allowed) location.replace(target);
  } catch (e) {}
})();
