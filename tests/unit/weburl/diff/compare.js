// Runs the case generator once and checks every answer of weburl against whatwg-url, the URL
// Standard's reference implementation: each component of each URL, each failure, and domain to
// ASCII in both modes. Lists the first disagreements and fails when there is any.
//   node compare.js --driver PATH --modules DIR [--seed N] [--count N] [--wpt FILE] [--show N]
// --modules is the folder holding node_modules; --wpt first checks the reference itself against
// the web-platform-tests data, since it runs here on an older Node than it declares.
"use strict";

const { spawnSync } = require("node:child_process");
const { createRequire } = require("node:module");
const path = require("node:path");

function options(argv) {
  const out = { seed: "1", count: "20000", show: "20" };
  for (let i = 2; i < argv.length; i += 2) {
    const name = argv[i].replace(/^--/u, "");
    if (i + 1 >= argv.length || !["driver", "modules", "seed", "count", "wpt", "show"].includes(name)) {
      throw new Error(`unknown or incomplete option: ${argv[i]}`);
    }
    out[name] = argv[i + 1];
  }
  if (!out.driver || !out.modules) throw new Error("--driver and --modules are required");
  return out;
}

const opts = options(process.argv);
const load = createRequire(path.join(path.resolve(opts.modules), "package.json"));
const { URL } = load("whatwg-url");
const { domainParser } = load("whatwg-url/lib/url-miscellaneous.js");

const FIELDS = ["href", "origin", "protocol", "username", "password", "host", "hostname", "port",
  "pathname", "search", "hash"];

// ICU 72 carries the UTS #46 tables of Unicode 15.0, the reference those of a later version;
// these characters are mapped or allowed differently there, and nothing in weburl can change it.
const HOST_FIELDS = ["href", "origin", "host", "hostname"];
const NEWER_TABLES = ["\u180E", "\u206B", "\u04C0", "\u{2F868}", "\u2183", "\u1E9E"];

// weburl reads its input as UTF-8 text, each ill-formed sequence as U+FFFD; a leading U+FEFF
// is a character of that text, not a byte order mark.
const decoder = new TextDecoder("utf-8", { ignoreBOM: true });
const decode = (hex) => decoder.decode(Buffer.from(hex, "hex"));

function reference(input, base) {
  try {
    const url = base === null ? new URL(input) : new URL(input, base);
    return Object.fromEntries(FIELDS.map((f) => [f, url[f]]));
  } catch {
    return null;
  }
}

function domainReference(domain, beStrict) {
  const result = domainParser(domain, null, beStrict);
  return typeof result === "string" ? result : null;
}

// Bytes as a C string literal: what a test of the parser would be written with.
function literal(hex) {
  let out = "";
  for (const byte of Buffer.from(hex, "hex")) {
    if (byte === 0x22 || byte === 0x5c) out += `\\${String.fromCharCode(byte)}`;
    else if (byte >= 0x20 && byte < 0x7f) out += String.fromCharCode(byte);
    else if (byte === 0x09) out += "\\t";
    else if (byte === 0x0a) out += "\\n";
    else if (byte === 0x0d) out += "\\r";
    else out += `\\x${byte.toString(16).toUpperCase().padStart(2, "0")}`;
  }
  return `"${out}"`;
}

const show = (value) => (value === null ? "failure" : JSON.stringify(value));

function differences(got, want) {
  if (got === null || want === null) {
    return got === want ? [] : [`  weburl ${got === null ? "failure" : show(got.href)}, ` +
      `reference ${want === null ? "failure" : show(want.href)}`];
  }
  return FIELDS.filter((f) => got[f] !== want[f])
    .map((f) => `  ${f}: weburl ${show(got[f])}, reference ${show(want[f])}`);
}

function checkReferenceAgainstWpt(file) {
  const cases = JSON.parse(require("node:fs").readFileSync(file, "utf8"));
  const wrong = [];
  for (const c of cases) {
    if (typeof c !== "object") continue;
    const got = reference(c.input, c.base);
    const want = c.failure ? null : Object.fromEntries(FIELDS.filter((f) => f in c).map((f) => [f, c[f]]));
    const bad = got === null || want === null ? got !== want : Object.keys(want).some((f) => got[f] !== want[f]);
    if (bad) wrong.push(`${JSON.stringify(c.input)} against ${JSON.stringify(c.base)}`);
  }
  if (wrong.length > 0) {
    console.error(`the reference disagrees with ${path.basename(file)} on ${wrong.length} cases, ` +
      `so it cannot judge weburl (wrong version, or a Node it does not run on?):\n  ` +
      wrong.slice(0, 10).join("\n  "));
    process.exit(1);
  }
}

function main() {
  if (opts.wpt) checkReferenceAgainstWpt(opts.wpt);

  const run = spawnSync(opts.driver, [opts.seed, opts.count],
    { encoding: "utf8", maxBuffer: 1 << 30, stdio: ["ignore", "pipe", "inherit"] });
  if (run.error || run.status !== 0) {
    console.error(`${opts.driver} failed: ${run.error ?? `exit status ${run.status}, signal ${run.signal}`}`);
    process.exit(1);
  }

  let cases = 0;
  let known = 0;
  const disagreements = [];
  for (const line of run.stdout.split("\n")) {
    if (line === "") continue;
    const c = JSON.parse(line);
    ++cases;
    let text;
    let found;
    let onlyHosts = true;  // the tables decide hosts only: a difference elsewhere is a fault
    if ("domain" in c) {
      text = decode(c.domain);
      found = [];
      for (const [mode, beStrict] of [["lax", false], ["strict", true]]) {
        const want = domainReference(text, beStrict);
        if (c[mode] !== want) found.push(`  ${mode}: weburl ${show(c[mode])}, reference ${show(want)}`);
      }
      if (found.length > 0) found.unshift(`domain to ASCII of ${literal(c.domain)}`);
    } else {
      text = decode(c.input) + (c.base === null ? "" : decode(c.base));
      const want = reference(decode(c.input), c.base === null ? null : decode(c.base));
      found = differences(c.url, want);
      if (c.url !== null && want !== null) {
        onlyHosts = FIELDS.every((f) => c.url[f] === want[f] || HOST_FIELDS.includes(f));
      }
      if (found.length > 0) {
        found.unshift(`input ${literal(c.input)}` + (c.base === null ? "" : ` against ${literal(c.base)}`));
      }
    }
    if (found.length === 0) continue;
    if (NEWER_TABLES.some((ch) => text.includes(ch)) && onlyHosts) ++known;
    else disagreements.push(found.join("\n"));
  }

  const shown = Math.min(disagreements.length, Number(opts.show));
  if (shown > 0) {
    console.log(`first ${shown} of ${disagreements.length} disagreements (seed ${opts.seed}):`);
    disagreements.slice(0, shown).forEach((d, i) => console.log(`${i + 1}. ${d}`));
  }
  console.log(`weburl against whatwg-url: ${cases} cases, seed ${opts.seed}: ` +
    `${cases - known - disagreements.length} agree, ${known} differ only by ICU 72's older mapping tables, ` +
    `${disagreements.length} disagree`);
  if (cases !== Number(opts.count)) {
    console.error(`the driver gave ${cases} cases, not ${opts.count}`);
    process.exit(1);
  }
  process.exit(disagreements.length === 0 ? 0 : 1);
}

main();
