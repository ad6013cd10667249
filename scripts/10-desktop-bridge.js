// Desktop bridge: answers the panel's "tovik.tts.*" window messages with the shell's native
// speech, so the panel's own page code needs no change. The panel posts them to window.parent,
// which in a top-level page is the page's own window. Installs once per page and never throws
// into the page's code.
(function () {
  try {
    if (window.__TOVIK_DESKTOP_BRIDGE_INSTALLED__) return;
    window.__TOVIK_DESKTOP_BRIDGE_INSTALLED__ = true;
    window.__TOVIK_DESKTOP__ = true;

    var PLATFORM_DOMAIN = String("@TOVIK_PLATFORM_DOMAIN@").toLowerCase();
    var MAX_TEXT = 400;
    var PREFIX = "tovik.tts.";
    var nativeTtsProbed = false;
    var nativeTtsAvailable = false;

    function ignore() {}

    function invoke(cmd, args) {
      try {
        var shell = window.__TOVIK_SHELL__;
        var core = shell && shell.core;
        if (!core || typeof core.invoke !== "function") return null;
        return core.invoke(cmd, args);
      } catch (e) {
        return null;
      }
    }

    // Results of speak and stop mean nothing to the panel; a rejection must not surface as an
    // unhandled one in the page.
    function invokeIgnoringResult(cmd, args) {
      var pending = invoke(cmd, args);
      if (pending && typeof pending.then === "function") {
        try {
          pending.then(ignore, ignore);
        } catch (e) {}
      }
    }

    function isTrustedOrigin(origin) {
      if (origin === location.origin) return true;
      var host;
      try {
        host = new URL(origin).hostname;
      } catch (e) {
        return false;
      }
      return host === PLATFORM_DOMAIN ||
          host.endsWith("." + PLATFORM_DOMAIN) ||
          host === "localhost" || host === "127.0.0.1";
    }

    // Asked once per page, also when the first answer was a failure; until the answer comes,
    // speech counts as missing.
    function probeNativeTts() {
      if (nativeTtsProbed) return Promise.resolve(nativeTtsAvailable);
      nativeTtsProbed = true;
      var pending = invoke("tts_available", {});
      if (!pending || typeof pending.then !== "function") {
        nativeTtsAvailable = false;
        return Promise.resolve(false);
      }
      return Promise.resolve(pending).then(function (available) {
        nativeTtsAvailable = !!available;
        return nativeTtsAvailable;
      }, function () {
        nativeTtsAvailable = false;
        return false;
      });
    }

    // The first MAX_TEXT code units, without a lone high surrogate at the cut: half a character
    // cannot be spoken, and it cannot travel to the shell as well-formed text.
    function cutText(text) {
      var cut = text.slice(0, MAX_TEXT);
      var last = cut.charCodeAt(cut.length - 1);
      if (cut.length === MAX_TEXT && last >= 0xd800 && last <= 0xdbff) cut = cut.slice(0, -1);
      return cut.trim();
    }

    function speak(data) {
      var text = typeof data.text === "string" ? cutText(data.text) : "";
      if (!text) return;
      var lang = typeof data.lang === "string" ? data.lang : "fa-IR";
      var rate = typeof data.rate === "number" && data.rate > 0 && data.rate <= 2 ? data.rate : 1.0;
      probeNativeTts().then(function (available) {
        if (available) invokeIgnoringResult("tts_speak", { text: text, lang: lang, rate: rate });
      }).catch(ignore);
    }

    function stop() {
      if (nativeTtsAvailable) invokeIgnoringResult("tts_stop", {});
    }

    function answerPing(event) {
      var source = event.source || window;
      var targetOrigin = event.origin === "null" ? "*" : event.origin;
      probeNativeTts().then(function (available) {
        if (!available) return;
        try {
          source.postMessage({ type: "tovik.tts.pong" }, targetOrigin);
        } catch (e) {}
      }).catch(ignore);
    }

    window.addEventListener("message", function (event) {
      try {
        var data = event.data;
        if (!data || typeof data.type !== "string" || data.type.indexOf(PREFIX) !== 0) return;
        if (!isTrustedOrigin(event.origin)) return;
        if (data.type === "tovik.tts.speak") speak(data);
        else if (data.type === "tovik.tts.stop") stop();
        else if (data.type === "tovik.tts.ping") answerPing(event);
      } catch (e) {}
    });
  } catch (e) {}
})();
