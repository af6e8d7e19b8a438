// The page's pure helpers under Node: escaping, clip time, snippets, the search cache and the
// clipboard fallback chain.
import assert from "node:assert/strict";
import test from "node:test";

import { writeClipboardText } from "../../web/assets/clipboard.js";
import { clipTime, clipTitle, firstChars, selectionKey, sortByClipTime, sourceLabel } from "../../web/assets/clips.js";
import { escapeHtml } from "../../web/assets/escape.js";
import * as localTime from "../../web/assets/local_time.js";
import { SearchCache, cacheKey, flattenText, hasText, itemMatches } from "../../web/assets/search_cache.js";
import { snippetHtml, snippetText } from "../../web/assets/snippet.js";
import { normalizeSavedSearches } from "../../web/assets/storage.js";

test("escaping covers the five markup characters and plain values", () => {
  assert.equal(escapeHtml(`<a href="x" onclick='y'>&</a>`), "&lt;a href=&quot;x&quot; onclick=&#039;y&#039;&gt;&amp;&lt;/a&gt;");
  assert.equal(escapeHtml(null), "");
  assert.equal(escapeHtml(42), "42");
});

test("clip time comes from a text clip's path, else mtime", () => {
  const rows = [
    [{ path: "clipboard://1700000000", mtime: 5 }, 1700000000],
    [{ path: "clipboard://12345678", mtime: 5 }, 5], // fewer than 9 digits
    [{ path: "clipboard-image://1700000000-abcd", mtime: 9 }, 9],
    [{ path: "/docs/a.txt", mtime: "x" }, 0],
  ];
  for (const [entry, expected] of rows) assert.equal(clipTime(entry), expected, entry.path);
  const sorted = sortByClipTime([
    { path: "clipboard://1700000001" },
    { path: "b", mtime: 1700000002 },
    { path: "a", mtime: 1700000002 },
  ]).map((e) => e.path);
  assert.deepEqual(sorted, ["b", "a", "clipboard://1700000001"]);
});

test("titles, source labels and selection keys", () => {
  assert.equal(clipTitle({ path: "/home/u/notes/plan.txt" }), "plan.txt");
  assert.equal(clipTitle({ path: "clipboard://abc" }), "abc");
  assert.match(clipTitle({ path: "clipboard-image://1700000000-ffee" }), /\d\d.*\d\d.*\d\d.*\d\d/);
  assert.equal(sourceLabel({ path: "clipboard://1", source_app: " Editor ", window_title: "Doc" }), "Editor — Doc");
  assert.equal(sourceLabel({ path: "clipboard-image://1" }), "Screenshot OCR");
  assert.equal(sourceLabel({ path: "clipboard://1" }), "Clipboard");
  assert.equal(selectionKey({ path: "", content: "x".repeat(200) }), `clip::${"x".repeat(160)}`);

  // Characters are code points: a pair is never split, a lone half counts as one.
  const texts = ["", "abc", "a😀b", "😀😀😀", "\ud83dx", "x\ude00\ud83d", "😀".repeat(200), "é".repeat(170)];
  for (const count of [0, 1, 2, 3, 160]) {
    assert.deepEqual(texts.map((t) => firstChars(t, count)), texts.map((t) => Array.from(t).slice(0, count).join("")), `count ${count}`);
  }
});

test("local times read as toLocaleString gives them, through one formatter per style", () => {
  const made = [];
  const Original = Intl.DateTimeFormat;
  Intl.DateTimeFormat = function (...args) {
    made.push(args[1]);
    return new Original(...args);
  };
  try {
    const dayAndTime = { month: "2-digit", day: "2-digit", hour: "2-digit", minute: "2-digit" };
    const sameYear = (d) => d.getFullYear() === new Date().getFullYear();
    const styles = [
      [localTime.formatTime, (d) => d.toLocaleTimeString()],
      [localTime.formatHourMinute, (d) => d.toLocaleTimeString(undefined, { hour: "2-digit", minute: "2-digit" })],
      [(ms) => localTime.formatClipDate(ms), (d) => d.toLocaleString(undefined, sameYear(d) ? dayAndTime : { year: "numeric", ...dayAndTime })],
    ];
    const times = [0, 1700000000000, 1735689599999, Date.UTC(2026, 11, 16, 22, 5, 7), Date.now()];
    for (const [format, expected] of styles) {
      for (const ms of times) {
        assert.equal(format(ms), expected(new Date(ms)), `${ms}`);
        assert.equal(format(new Date(ms)), expected(new Date(ms)));
      }
      // A time past the Date range, and one that is not a number, read as the Date methods give them.
      assert.equal(format(8.64e15 + 1), "Invalid Date");
      assert.equal(format(Number.NaN), new Date(Number.NaN).toLocaleString());
    }
    // At most one each, the clip date's two (with the year and without) counted (a style used by
    // an earlier test has its formatter already), and no more later.
    assert.ok(made.length <= styles.length + 1, `${made.length} formatters`);
    const before = made.length;
    for (const [format] of styles) for (const ms of times) format(ms);
    assert.equal(made.length, before);
  } finally {
    Intl.DateTimeFormat = Original;
  }
  assert.equal(clipTitle({ path: "clipboard://99999999999999" }), "Invalid Date");
});

test("a clip's date shows its year exactly when that is not the current one", () => {
  const now = new Date(2026, 5, 15, 12, 0).getTime();
  const cases = [
    [new Date(2026, 0, 1, 0, 0), false],
    [new Date(2026, 11, 31, 23, 59), false],
    [new Date(2025, 11, 31, 23, 59), true],
    [new Date(2027, 0, 1, 0, 0), true],
    [new Date(1999, 6, 4, 8, 5), true],
  ];
  for (const [date, withYear] of cases) {
    const shown = localTime.formatClipDate(date.getTime(), now);
    assert.equal(shown.includes(String(date.getFullYear())), withYear, shown);
    // Month, day, hour and minute always, two digits each.
    const digits = shown.match(/\d+/g);
    for (const part of [date.getMonth() + 1, date.getDate(), date.getMinutes()]) assert.ok(digits.includes(String(part).padStart(2, "0")), `${shown} lacks ${part}`);
  }
});

test("snippet cuts around the first term and marks every term", () => {
  const long = `${"a ".repeat(500)}needle${" b".repeat(500)}`;
  const cut = snippetText(long, "needle");
  assert.ok(cut.startsWith("... "), cut.slice(0, 10));
  assert.ok(cut.endsWith(" ..."));
  assert.ok(cut.includes("needle"));

  assert.equal(snippetText("x".repeat(900), ""), `${"x".repeat(850)} ...`);
  assert.equal(snippetText("  one\u0007two \n\n three ", "zzz"), "one two three");
  assert.equal(snippetText("", "a"), "");

  // Longer terms win where occurrences overlap; markup and entities are never matched.
  assert.equal(snippetHtml("foobar & <b>", "foo foobar amp b"), "<mark>foobar</mark> &amp; &lt;<mark>b</mark>&gt;");
  assert.equal(snippetHtml("Case CASE case", "case"), "<mark>Case</mark> <mark>CASE</mark> <mark>case</mark>");
});

test("search cache flattens, keys, matches and stays bounded", () => {
  assert.equal(flattenText({ mtime: 3, content: "Hello", title: "T", extra: ["x", { deep: { deeper: "gone" } }] }), "Hello T 3 x");
  const loop = { content: "self" };
  loop.me = loop;
  assert.equal(flattenText(loop), "self");

  // Whether an item has text is what its flattened text says, without building it.
  const shared = { note: "  " };
  const items = [
    { path: "p" },
    { content: " \n\t " },
    { content: "", extra: [0] },
    { flag: false },
    { a: { b: { c: { d: "too deep" } } } },
    { a: { b: ["x"] } },
    loop,
    { first: shared, second: [shared] },
    [null, undefined, "", { text: "\u00a0" }],
    "  ",
    7,
  ];
  assert.deepEqual(items.map((item) => hasText(item)), items.map((item) => flattenText(item).trim() !== ""));
  assert.deepEqual(items.map((item) => hasText(item)), [true, false, true, true, false, true, true, false, false, false, true]);

  assert.equal(cacheKey({ path: "p", id: 1 }, 0), "p");
  assert.equal(cacheKey({ id: 7 }, 0), "7");
  assert.equal(cacheKey({ content: "abc" }, 4), "4:abc");

  assert.ok(itemMatches({ content: "The Ｃａｆé menu" }, "café MENU"));
  assert.ok(!itemMatches({ content: "cafe" }, "café"));
  assert.ok(itemMatches({ content: "anything" }, "   "));

  const cache = new SearchCache(3);
  cache.remember([{ path: "a", content: "alpha" }, { path: "b", content: "beta" }, { path: "c", content: "" }]);
  cache.remember([{ path: "d", content: "delta alpha" }, { path: "e", content: "alpha e" }]);
  assert.equal(cache.size, 3); // "a" was the earliest and went first
  const extended = cache.extend([{ path: "d", content: "delta alpha" }], "alpha");
  assert.deepEqual(extended.map((e) => e.path), ["d", "e"]);
  assert.equal(cache.extend([{ path: "x" }], "nothing-here"), null);
  cache.forgetPaths(new Set(["e"]));
  assert.equal(cache.extend([], "alpha").length, 1);
});

test("the search cache remembers a list as putting every item in and taking the earliest out would", () => {
  const plain = (items, list, limit) => {
    list.forEach((item, index) => {
      if (flattenText(item).trim()) items.set(cacheKey(item, index), item);
    });
    for (const key of items.keys()) {
      if (items.size <= limit) break;
      items.delete(key);
    }
  };
  let seed = 11;
  const random = (n) => {
    seed = (seed * 1103515245 + 12345) % 2147483648;
    return seed % n;
  };
  // Repeated paths, text only in the path, no text at all, items keyed by their place.
  const kinds = [
    (i) => ({ path: `p${i % 7}`, content: `c${i}` }),
    (i) => ({ path: `q${i}`, content: " " }),
    () => ({ content: "  " }),
    (i) => ({ id: i % 5, text: "t" }),
    (i) => ({ content: `loose ${i % 3}` }),
  ];
  for (const kindCount of [4, 5]) {
    const cache = new SearchCache(4);
    const expected = new Map();
    let list = [];
    for (let step = 0; step < 400; step += 1) {
      const item = kinds[random(kindCount)](step);
      const change = random(10);
      if (change < 6) list = [item, ...list];
      else if (change === 6) list = list.filter((_, i) => i !== random(list.length + 1));
      else if (change === 7) list = Array.from({ length: random(12) }, (_, i) => kinds[random(kindCount)](step + i));
      // else: the same list again
      cache.remember(list);
      plain(expected, list, 4);
      assert.deepEqual([...cache.items], [...expected], `step ${step}`);
    }
  }
});

test("saved searches are collapsed, de-duplicated without case and capped at 12", () => {
  assert.deepEqual(normalizeSavedSearches(["  Tax   Forms ", "tax forms", "", 5, "b"]), ["Tax Forms", "b"]);
  const many = Array.from({ length: 15 }, (_, i) => `s${i}`);
  assert.deepEqual(normalizeSavedSearches(many), many.slice(0, 12));
  assert.deepEqual(normalizeSavedSearches("not a list"), []);
});

test("clipboard writing falls back from the host to the web view's ways", async () => {
  const quiet = { warn: console.warn, error: console.error };
  console.warn = () => {};
  console.error = () => {};
  try {
    const calls = [];
    const failingHost = async (name) => {
      calls.push(name);
      throw "host clipboard busy";
    };
    const okNavigator = { clipboard: { writeText: async (t) => calls.push(`navigator:${t}`) } };
    assert.equal(await writeClipboardText("  hi  ", { invoke: failingHost, navigator: okNavigator }), true);
    assert.deepEqual(calls, ["write_clipboard_text", "navigator:hi"]);

    calls.length = 0;
    assert.equal(await writeClipboardText("  \n ", { invoke: failingHost, navigator: okNavigator }), false);
    assert.deepEqual(calls, []);

    const failingNavigator = { clipboard: { writeText: async () => Promise.reject(new Error("denied")) } };
    const area = { select() {}, remove() {}, setAttribute() {} };
    const doc = (copied) => ({ createElement: () => area, body: { appendChild() {} }, execCommand: () => copied });
    assert.equal(await writeClipboardText("x", { invoke: failingHost, navigator: failingNavigator, document: doc(true) }), true);
    await assert.rejects(
      writeClipboardText("x", { invoke: failingHost, navigator: failingNavigator, document: doc(false) }),
      /document.execCommand copy failed/,
    );
  } finally {
    Object.assign(console, quiet);
  }
});
