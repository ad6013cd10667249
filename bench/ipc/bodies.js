// The page side of body_bench: window.__BENCH__ = {key, sizes (MiB)} is set before this runs.
(function () {
  if (window.__bodyBench) return;
  window.__bodyBench = true;
  var bench = window.__BENCH__;
  var MiB = 1 << 20;

  // Each shape fills `bytes` (give or take one element) with the smallest elements of its kind.
  function repeated(open, item, close, bytes) {
    var n = Math.max(1, Math.floor((bytes - open.length - close.length) / (item.length + 1)));
    return open + (item + ',').repeat(n - 1) + item + close;
  }
  var deep = new Array(128).join('[') + new Array(128).join(']');  // 127 levels, inside one more
  var SHAPES = {
    'empty objects': function (b) { return repeated('[', '{}', ']', b); },
    'deep arrays': function (b) { return repeated('[', deep, ']', b); },
    'short strings': function (b) { return repeated('[', '""', ']', b); },
    'numbers': function (b) { return repeated('[', '0', ']', b); },
    'object members': function (b) {
      var parts = [], used = 2, i = 0;
      while (used < b - 16) { var m = '"' + (i++).toString(36) + '":0'; parts.push(m); used += m.length + 1; }
      return '{' + parts.join(',') + '}';
    },
    'one long string': function (b) { return '{"data":"' + 'A'.repeat(b - 11) + '"}'; },
    'one long number': function (b) { return '[' + '1'.repeat(b - 2) + ']'; },
  };

  function post(cmd, body, key) {
    return fetch('tovik-ipc://localhost/' + cmd, {
      method: 'POST', body: body,
      headers: { 'Content-Type': 'application/json', 'Tovik-Invoke-Key': key }
    }).then(function (r) { return r.text().then(function (t) { return { status: r.status, text: t }; }); });
  }
  function call(cmd, args) {
    return post(cmd, JSON.stringify(args || {}), bench.key).then(function (r) { return JSON.parse(r.text); });
  }
  function measure(name, mib, body, key, command) {
    return call('bench_mark').then(function () {
      return post(command || 'tts_available', body, key);
    }).then(function (answer) {
      return call('bench_read').then(function (m) {
        return { shape: name, mib: mib, bytes: body.length, status: answer.status,
                 answer: answer.text.slice(0, 80), rise_mib: m.rise_mib, hold_ms: m.hold_ms };
      });
    });
  }

  window.addEventListener('load', function () {
    var rows = [];
    var chain = Promise.resolve();
    bench.sizes.forEach(function (mib) {
      var bytes = Math.floor(mib * MiB);
      chain = chain.then(function () {
        return measure('engine only (wrong key)', mib, 'x'.repeat(bytes), 'wrong-key');
      }).then(function (row) { rows.push(row); });
      // The one command that reads a long text: a piece of an update, decoded and stored.
      chain = chain.then(function () {
        return call('tovik_update_begin', { filename: 'body-bench.deb' });
      }).then(function () {
        return measure('update chunk', mib, SHAPES['one long string'](bytes), bench.key, 'tovik_update_chunk');
      }).then(function (row) { rows.push(row); });
      Object.keys(SHAPES).forEach(function (name) {
        chain = chain.then(function () {
          return measure(name, mib, SHAPES[name](bytes), bench.key);
        }).then(function (row) { rows.push(row); });
      });
    });
    chain.then(function () { return call('bench_done', { rows: rows }); },
               function (e) { return call('bench_done', { error: String(e), rows: rows }); });
  });
})();
