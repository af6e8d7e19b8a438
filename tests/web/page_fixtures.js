// Shared pieces of the feature page tests: clip records, a host with a working clipboard, opening
// the page with seeded storage, and polling from Node.
import { setTimeout as sleep } from "node:timers/promises";

import { classifyClipForReview } from "../../web/assets/sensitive_review.js";
import { ScriptedHost, openPage } from "./harness.js";

export function textClip(seconds, content, extra = {}) {
  return { path: `clipboard://${seconds}`, content, mtime: seconds, clip_type: "text", image_width: 0, image_height: 0, ocr_status: "not_applicable", ...extra };
}

export function imageClip(seconds, content, extra = {}) {
  return { path: `clipboard-image://${seconds}-ab12`, content, mtime: seconds, clip_type: "image", image_width: 8, image_height: 4, ocr_status: content ? "ok" : "empty", ...extra };
}

// The back end's copy snapshots over a clipboard the test sets (`readText` answers its text): a
// text other than the last is a new copy with the next sequence number, and a save hands the
// text of the copy it names to `saveText`.
export function snapshotsOf(readText, saveText = () => null) {
  let sequence = 0;
  let last = null;
  const copies = new Map();
  return {
    read_clipboard_snapshot: async (args, host) => {
      const text = await readText(args, host);
      const trimmed = typeof text === 'string' ? text.trim() : '';
      if (!trimmed) return null;
      if (trimmed !== last) {
        sequence += 1;
        last = trimmed;
        copies.set(sequence, trimmed);
      }
      return {sequence, text: trimmed, too_large: false};
    },
    save_clipboard_snapshot: async ({sequence: which}, host) => {
      if (!copies.has(which)) throw 'That copy is no longer held; the next poll reads the clipboard again.';
      const clip = await saveText({text: copies.get(which)}, host);
      if (!clip) return null;
      const {content, ...rest} = clip;
      return rest;
    },
  };
}

// A host whose clipboard holds the last text written, so read-backs agree.
export function hostWith(clips, script = {}) {
  let clipboard = null;
  return new ScriptedHost({
    get_data_location: {data_dir: '/d', database_path: '/d/tallowby.db'},
    get_all_files: () => clips,
    scan_sensitive_clips: sensitiveScan(clips),
    get_ai_access_connection_status: { connected: false, device_name: null },
    write_clipboard_text: ({ text }) => {
      clipboard = text;
    },
    read_clipboard_text: () => clipboard,
    ...snapshotsOf(() => clipboard),
    ...script,
  });
}

// Opens the page in `browser` with the given storage (auto-capture off unless the storage says
// otherwise), set once before the page's scripts first run. A fake clock belongs to the whole
// browser context, so a file that uses one keeps it to a single test.
export async function open(browser, server, host, { storage = {}, clock = false, dialogs } = {}) {
  const entries = Object.entries({ "tallowby.autoCapture.v1": "off", ...storage }).map(([k, v]) => [k, typeof v === "string" ? v : JSON.stringify(v)]);
  const page = await openPage(browser, server, host, {
    dialogs,
    beforeLoad: async (p) => {
      if (clock) {
        // Paused from the start: only the test moves the page's time on.
        const start = Date.now();
        await p.clock.install({ time: start });
        await p.clock.pauseAt(start + 5000);
      }
      await p.addInitScript((seed) => {
        if (sessionStorage.getItem("tallowby-test-seeded")) return;
        sessionStorage.setItem("tallowby-test-seeded", "1");
        localStorage.clear();
        for (const [key, value] of seed) if (value !== "null") localStorage.setItem(key, value);
      }, entries);
    },
  });
  await page.locator(".capture-status").waitFor();
  return page;
}

// Polls from Node: a page under a fake clock never advances the page's own polling.
export async function until(check, what = "condition") {
  for (let i = 0; i < 1000; i += 1) {
    if (await check()) return;
    await sleep(10);
  }
  throw new Error(`${what} never held`);
}

export const status = (page) => page.locator(".capture-status").textContent();

export async function statusIs(page, text) {
  await page.waitForFunction((t) => document.querySelector(".capture-status")?.textContent === t, text);
}

const bytewise = (a, b) => (a < b ? -1 : a > b ? 1 : 0);

// get_all_files as the back end answers it over `clips` (kept up to date by the caller): the
// whole list by path, the rows of `paths`, or a page of the clips newest first after a position.
export function libraryFiles(clips) {
  return (args = {}) => {
    const byPath = [...clips].sort((a, b) => bytewise(a.path, b.path));
    if (args.paths) return byPath.filter((entry) => args.paths.includes(entry.path));
    if (args.limit === undefined) return byPath;
    const newest = byPath.filter((e) => /^clipboard(-image)?:\/\//.test(e.path)).sort((a, b) => b.mtime - a.mtime || bytewise(a.path, b.path));
    let start = 0;
    if (args.after_path !== undefined) {
      start = newest.findIndex((e) => e.mtime < args.after_mtime || (e.mtime === args.after_mtime && e.path > args.after_path));
      if (start < 0) start = newest.length;
    }
    const items = newest.slice(start, start + args.limit);
    const last = items.at(-1);
    const next = start + args.limit < newest.length ? { mtime: last.mtime, path: last.path } : null;
    return { items, total: newest.length, next };
  };
}

// `count` text clips a minute apart, newest first; clip i holds `text(i)`.
export function manyClips(count, text = (i) => `clip number ${i}`) {
  return Array.from({ length: count }, (_, i) => textClip(1700100000 - i * 60, text(i)));
}

// scan_sensitive_clips as the back end answers it over `clips`: a page of the clips by path after
// `after`, reviewed by the page's own rules, which the back end's answer alike
// (tests/fixtures/review_cases.json).
export function sensitiveScan(clips) {
  return ({ after = "", limit }) => {
    const byPath = clips.filter((e) => /^clipboard(-image)?:\/\//.test(e.path)).sort((a, b) => bytewise(a.path, b.path));
    const page = byPath.filter((e) => e.path > after).slice(0, limit);
    const items = page.map(classifyClipForReview).filter(Boolean);
    const next = page.length === limit ? page.at(-1).path : null;
    // The clips are counted by the first page only.
    return { items, scanned: page.length, total: after === "" ? byPath.length : null, next };
  };
}
