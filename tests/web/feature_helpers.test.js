// The main page's feature helpers under Node: the restricted-data patterns against the shared
// cases, the sensitive-cleanup review rules and masks, the prompt text, the saved prompts
// library, related-copies periods and bundles, and the AI Access snapshot checks.
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import test, { beforeEach } from "node:test";

import { checkSyncItems, normalizeAiAccessError, otherSince, savedPromptSyncItem, scopeText } from "../../web/assets/ai_access_snapshot.js";
import { assemblePrompt, defaultSaveName } from "../../web/assets/prompt_text.js";
import { entriesInPeriod, parseLocalDate, periodRange, relatedBundle } from "../../web/assets/related_bundle.js";
import { classifyRestricted, withUnicodeWords } from "../../web/assets/restricted_patterns.js";
import {
  SAVED_PROMPT_LIMIT,
  moveActivePrompt,
  newSavedPrompt,
  readSavedPrompts,
  readSavedPromptsStrict,
  writeSavedPrompts,
} from "../../web/assets/saved_prompts_store.js";
import { classifyClipForReview, maskSecret, sortReviewItems } from "../../web/assets/sensitive_review.js";

// A web storage for the modules that read and write the page's keys.
class MemoryStorage {
  #items = new Map();
  get length() {
    return this.#items.size;
  }
  key(i) {
    return [...this.#items.keys()][i] ?? null;
  }
  getItem(k) {
    return this.#items.has(k) ? this.#items.get(k) : null;
  }
  setItem(k, v) {
    this.#items.set(k, String(v));
  }
  removeItem(k) {
    this.#items.delete(k);
  }
  clear() {
    this.#items.clear();
  }
}
globalThis.localStorage = new MemoryStorage();
beforeEach(() => localStorage.clear());

const SHARED_CASES = JSON.parse(readFileSync(new URL("../fixtures/restricted_cases.json", import.meta.url), "utf8")).cases;

const REVIEW_CASES = JSON.parse(readFileSync(new URL("../fixtures/review_cases.json", import.meta.url), "utf8")).cases;

test("the page's review rules answer every shared review case as the back end does", () => {
  assert.ok(REVIEW_CASES.length > 40);
  for (const c of REVIEW_CASES) {
    const item = classifyClipForReview({ path: "clipboard://1", content: c.content, mtime: 1 });
    const found = item ? { category: item.category, reason: item.reason, displayLine: item.displayLine, maskedLine: item.maskedLine } : null;
    assert.deepEqual(found, c.item, c.name);
  }
});

test("the page classifier answers every shared restricted-data case as the back end does", () => {
  assert.ok(SHARED_CASES.length > 0);
  for (const c of SHARED_CASES) assert.equal(classifyRestricted(c.text), c.kind, c.name);
});

test("the page's word classes and boundaries are Unicode ones wherever the pattern means them", () => {
  const rows = [
    [/\w+/, "fie\u0300vre!", "fie\u0300vre"],
    [/\w+/, "\u0bae\u0bb0\u0bc1", "\u0bae\u0bb0\u0bc1"],
    [/\w+/, "a\u20ddb", "a\u20ddb"],
    [/\w+/, "snake\u203fcase", "snake\u203fcase"],
    [/\w+/, "\u0645\u06cc\u200c\u062e\u0648", "\u0645\u06cc\u200c\u062e\u0648"],
    [/[\w-]+/, "ab\u0301-c.", "ab\u0301-c"],
    [/\W+/, "ab\u0301 !c", " !"],
    [/\bx/, "\u0301x", null],
    [/x\b/, "x\u0301", null],
    [/e\B/, "e\u0301", "e"],
    [/\\b/, "a\\b", "\\b"],
    [/[\b]/, "a\bc", "\b"],
    [/[\]\w]+/, "]a\u0301", "]a\u0301"],
  ];
  for (const [pattern, text, first] of rows) {
    assert.equal(withUnicodeWords(pattern).exec(text)?.[0] ?? null, first, `${pattern} in ${JSON.stringify(text)}`);
  }
});

test("sensitive cleanup sorts each clip into its review category", () => {
  const rows = [
    ["Ab3dEf7hJk9mNp2Q", "secret-one-line", "High-entropy one-line text"],
    ["Ab3dEf7h Jk9mNp2Q", null],
    ["Monday", "short-one-line", "Password-like short text"],
    ["monday", null],
    ["2024-01-31", null],
    ["12:30", null],
    ["482913", "short-one-line", "OTP-like numeric code"],
    ["notes\ndb_password = abcdefghijkl", "large-secret-text", "Secret-like assignment line"],
    ["notes\npassword = abcdefghijkl", "secret-one-line", "Restricted data: credential"],
    ["card 4111 1111 1111 1111", "secret-one-line", "Restricted data: payment card"],
    ["-----BEGIN DSA PRIVATE KEY-----\nMIIB", "large-secret-text", "Private key block"],
    ["Authorization: Bearer abcdefghijk", "secret-one-line", "Authorization Bearer token"],
    ["ghp_abcdefghijkl", "secret-one-line", "API-key-like prefix"],
    ["https://example.com/a?b=c", null],
    ["someone@example.com", null],
    ["example.com/path", null],
    ["first line\nsecond line", null],
    ["   ", null],
  ];
  for (const [content, category, reason] of rows) {
    const item = classifyClipForReview({ path: "clipboard://1700000000", content, mtime: 1 });
    assert.equal(item?.category ?? null, category, JSON.stringify(content));
    if (category) assert.equal(item.reason, reason, JSON.stringify(content));
  }
  assert.equal(classifyClipForReview({ path: "", content: "Monday1" }), null);
});

test("the masked line hides the secret part and restricted data entirely", () => {
  const assignment = classifyClipForReview({ path: "clipboard://1", content: "notes\ndb_password = abcdefghijkl" });
  assert.equal(assignment.displayLine, "db_password = abcdefghijkl");
  assert.equal(assignment.maskedLine, "db_password = ab******kl");
  const card = classifyClipForReview({ path: "clipboard://1", content: "4111111111111111" });
  assert.deepEqual([card.displayLine, card.maskedLine], ["Potentially sensitive content", "[content hidden]"]);
  const rows = [
    ["123456", "******"],
    ["123", "****"],
    ["12345678901234", "************"],
    ["abc", "***"],
    ["abcdefg", "a***g"],
    ["abcdefghijklmnop", "ab******op"],
    ["abcdefghijklmnopqrstuvwxyz", "abcd********wxyz"],
    ["  ", ""],
  ];
  for (const [secret, mask] of rows) assert.equal(maskSecret(secret), mask, secret);
});

test("review items sort by category order, newest first within one", () => {
  const items = [
    { path: "a", category: "short-one-line", mtime: 9 },
    { path: "b", category: "large-secret-text", mtime: 1 },
    { path: "c", category: "secret-one-line", mtime: 2 },
    { path: "d", category: "secret-one-line", mtime: 5 },
  ];
  assert.deepEqual(sortReviewItems(items).map((i) => i.path), ["d", "c", "b", "a"]);
});

test("the prompt text joins the instruction and the selected texts in selection order", () => {
  const sep = "\n\n----------------\n\n";
  const a = { path: "clipboard://2", content: " first " };
  const b = { path: "clipboard://1", content: "second" };
  const shot = { path: "clipboard-image://3-aa", clip_type: "image", content: "ocr words" };
  const blank = { path: "clipboard://4", content: "   " };
  assert.equal(assemblePrompt(" Summarise ", [a, b], new Set()), `Summarise${sep}first${sep}second`);
  assert.equal(assemblePrompt("", [a, shot, b], new Set()), `first${sep}second`);
  assert.equal(assemblePrompt("", [a, shot, b], new Set([shot.path])), `first${sep}ocr words${sep}second`);
  assert.equal(assemblePrompt("Only this", [blank], new Set()), "Only this");
  assert.equal(assemblePrompt("  ", [shot], new Set()), "");
  const date = new Date(2026, 0, 5, 7, 4);
  assert.equal(defaultSaveName(2, date), "New saved item - 2 clips - 01/05 07:04");
  assert.equal(defaultSaveName(1, date), "New saved item - 1 clip - 01/05 07:04");
  assert.equal(defaultSaveName(0, date), "New saved item - 01/05 07:04");
});

test("saved prompts: invalid records are dropped, fields normalised, 200 kept", () => {
  localStorage.setItem(
    "tallowby.savedPacks.v1",
    JSON.stringify([
      { id: " p1 ", title: " One ", content: " text ", createdAt: 5, archived: 1, extra: "kept" },
      { id: "p2", title: "", content: "no title" },
      { id: "p3", title: "Three", content: "x", selectedCount: "2", archivedAt: 9 },
      "not a record",
    ]),
  );
  const [one, three] = readSavedPrompts();
  assert.equal(readSavedPrompts().length, 2);
  assert.deepEqual([one.id, one.title, one.content, one.archived, one.extra, one.selectedCount], ["p1", "One", "text", true, "kept", 0]);
  assert.equal(typeof one.archivedAt, "number");
  assert.deepEqual([three.archived, three.archivedAt, three.selectedCount], [false, null, 2]);
  assert.throws(() => readSavedPromptsStrict(), /Could not read saved prompts\. Sync was not started\./);

  localStorage.setItem("tallowby.savedPacks.v1", "{broken");
  assert.deepEqual(readSavedPrompts(), []);
  assert.throws(() => readSavedPromptsStrict(), /Could not read saved prompts/);

  const list = Array.from({ length: SAVED_PROMPT_LIMIT }, (_, i) => newSavedPrompt({ title: `t${i}`, content: "c", selectedCount: 0 }, 1000 + i));
  writeSavedPrompts([newSavedPrompt({ title: "newest", content: "c", selectedCount: 1 }), ...list]);
  const stored = readSavedPrompts();
  assert.equal(stored.length, SAVED_PROMPT_LIMIT);
  assert.equal(stored[0].title, "newest");
  assert.equal(stored.at(-1).title, `t${SAVED_PROMPT_LIMIT - 2}`);
  assert.match(stored[0].id, /^pack-\d+-[0-9a-f]+$/);
});

test("moving an Active prompt leaves the archived ones in their stored places", () => {
  const p = (id, archived = false) => ({ id, archived });
  const list = [p("a1"), p("x1", true), p("a2"), p("a3"), p("x2", true)];
  const ids = (l) => l.map((r) => r.id);
  assert.deepEqual(ids(moveActivePrompt(list, "a3", "a1", "after")), ["a1", "x1", "a3", "a2", "x2"]);
  assert.deepEqual(ids(moveActivePrompt(list, "a1", "a3", "after")), ["a2", "x1", "a3", "a1", "x2"]);
  assert.deepEqual(ids(moveActivePrompt(list, "a3", "a1", "before")), ["a3", "x1", "a1", "a2", "x2"]);
  assert.deepEqual(ids(moveActivePrompt(list, "x1", "a1", "before")), ids(list));
  assert.deepEqual(ids(moveActivePrompt(list, "a1", "a1", "after")), ids(list));
});

test("related copies: each period selects the copies inside it", () => {
  const now = new Date(2026, 11, 16, 15, 30);
  const at = (d, h = 12) => new Date(2026, 11, d, h).getTime() / 1000;
  const items = [
    { path: "today", mtime: at(16, 0) + 1 },
    { path: "yesterday", mtime: at(15) },
    { path: "six days", mtime: at(10, 0) },
    { path: "seven days", mtime: at(9, 23) },
    { path: "no time", mtime: 0 },
  ];
  const paths = (preset, from = "", to = "") => entriesInPeriod(items, periodRange(preset, from, to, now)).map((i) => i.path);
  assert.deepEqual(paths("today"), ["today"]);
  assert.deepEqual(paths("7d"), ["today", "yesterday", "six days"]);
  assert.deepEqual(paths("30d"), ["today", "yesterday", "six days", "seven days"]);
  assert.deepEqual(paths("all"), items.map((i) => i.path));
  assert.deepEqual(paths("custom", "2026-12-09", "2026-12-10"), ["six days", "seven days"]);
  assert.deepEqual(paths("custom", "2026-12-15", "2026-12-15"), ["yesterday"]);
  assert.equal(periodRange("custom", "2026-12-11", "2026-12-10", now), null);
  assert.equal(periodRange("custom", "2026-02-30", "2026-03-01", now), null);
  assert.equal(periodRange("custom", "2026-1-05", "2026-03-01", now), null);
  assert.equal(parseLocalDate("2024-02-29")?.getDate(), 29);
});

test("the related bundle lists the oldest copy first with its source details", () => {
  const bundle = relatedBundle([
    { content: " newer text ", mtime: 1700000200, source_app: "Editor", window_title: "  Notes   draft " },
    { content: "   ", mtime: 1700000300 },
    { content: "older text", mtime: 1700000100, page_title: "A page", source_url: "https://example.com/x" },
  ]);
  assert.equal(
    bundle,
    [
      "Related copies (2)",
      "--- Copy 1 ---\nCopied: 2023-11-14T22:15:00.000Z\nPage: A page\nURL: https://example.com/x\nContent:\nolder text",
      "--- Copy 2 ---\nCopied: 2023-11-14T22:16:40.000Z\nSource: Editor — Notes draft\nContent:\nnewer text",
    ].join("\n\n"),
  );
  assert.equal(relatedBundle([{ content: " " }]), "");
});

const ALL_ON = { favorite_clips: true, saved_prompts: true, other_clips: true, other_time_range: "all" };

function clipItem(id, extra = {}) {
  return { local_item_id: id, item_type: "clip", title: "Clip", content: `text ${id}`, source_label: "Clipboard", mtime: 1, is_favorite: true, sync_reason: "favorite", archived: false, ...extra };
}

test("sync items: ineligible dropped, restricted excluded, repeats merged in place", () => {
  const prompt = savedPromptSyncItem({ id: "pack-1", title: "", content: "Review this", createdAt: 1700000000123, archived: true });
  assert.deepEqual(prompt, {
    local_item_id: "pack-1",
    item_type: "saved_prompt",
    title: "Saved prompt",
    content: "Review this",
    source_label: "Saved prompt archive",
    local_created_at: 1700000000123,
    mtime: 1700000000,
    is_favorite: false,
    sync_reason: "saved_prompt",
    archived: true,
  });
  const clips = [
    clipItem("a", { extra_field: "dropped" }),
    clipItem("card", { content: "pay with 4111 1111 1111 1111" }),
    clipItem("b", { is_favorite: false, sync_reason: "other" }),
    clipItem("c", { is_favorite: false, sync_reason: "favorite" }), // reason and flag disagree
    clipItem("a", { content: "second value" }),
  ];
  const { items, excluded } = checkSyncItems(clips, [prompt], ALL_ON);
  assert.equal(excluded, 1);
  assert.deepEqual(items.map((i) => `${i.item_type}:${i.local_item_id}`), ["clip:a", "clip:b", "saved_prompt:pack-1"]);
  assert.equal(items[0].content, "second value");
  assert.ok(!("extra_field" in items[0]));

  const onlyPrompts = checkSyncItems(clips, [prompt], { ...ALL_ON, favorite_clips: false, other_clips: false });
  assert.deepEqual(onlyPrompts.items.map((i) => i.local_item_id), ["pack-1"]);
});

test("sync items: local-only data or an incomplete eligible item stops the whole snapshot", () => {
  const localOnly = /An eligible item contains local-only data\. Sync was not started\./;
  const rows = [
    { content: "data:IMAGE/png;base64,AAAA" },
    { title: "C:\\Users\\me\\a.txt" },
    { title: "\\\\server\\share" },
    { source_label: " /home/me" },
    { local_item_id: "/Users/me/x" },
    { title: "FILE:///etc/passwd" },
  ];
  for (const change of rows) assert.throws(() => checkSyncItems([clipItem("a", change)], [], ALL_ON), localOnly, JSON.stringify(change));
  assert.doesNotThrow(() => checkSyncItems([clipItem("a", { title: "/homework notes" })], [], ALL_ON));
  assert.throws(() => checkSyncItems([clipItem("a", { content: "" })], [], ALL_ON), /An eligible item is incomplete\./);
  // Ineligible items are never checked.
  assert.doesNotThrow(() => checkSyncItems([clipItem("a", { content: "" })], [], { ...ALL_ON, favorite_clips: false }));
});

test("scope texts, the other-clips start time and error normalising", () => {
  const s = (f, p, o, range = "all") => scopeText({ favorite_clips: f, saved_prompts: p, other_clips: o, other_time_range: range });
  assert.equal(s(true, true, true), "All clips and saved prompts — All dates");
  assert.equal(s(true, true, true, "30"), "Favorites and saved prompts; all other clips — Last 30 days");
  assert.equal(s(true, false, true), "All clips — All dates");
  assert.equal(s(false, true, true, "7"), "Saved prompts; all other clips — Last 7 days");
  assert.equal(s(true, true, false, "30"), "Favorites and saved prompts");
  assert.equal(s(false, false, true, "365"), "All other clips — Last 365 days");
  assert.equal(s(false, false, false), "No categories");

  const now = 1700000000500;
  assert.equal(otherSince({ ...ALL_ON, other_time_range: "30" }, now), 1700000000 - 2592000);
  assert.equal(otherSince(ALL_ON, now), null);
  assert.equal(otherSince({ ...ALL_ON, other_clips: false, other_time_range: "30" }, now), null);

  const fallback = "Fallback.";
  assert.deepEqual(normalizeAiAccessError({ code: "reconnect_required", message: "Connect again." }, fallback), { code: "reconnect_required", message: "Connect again." });
  assert.deepEqual(normalizeAiAccessError('{"code":"x"}', fallback), { code: "x", message: fallback });
  assert.deepEqual(normalizeAiAccessError("plain words", fallback), { code: "", message: fallback });
  assert.deepEqual(normalizeAiAccessError(undefined, fallback), { code: "", message: fallback });
});
