// Shared pieces of the feature page tests: clip records, a host with a working clipboard, opening
// the page with seeded storage, and polling from Node.
import { setTimeout as sleep } from "node:timers/promises";

import { ScriptedHost, openPage } from "./harness.js";

export function textClip(seconds, content, extra = {}) {
  return { path: `clipboard://${seconds}`, content, mtime: seconds, clip_type: "text", image_width: 0, image_height: 0, ocr_status: "not_applicable", ...extra };
}

export function imageClip(seconds, content, extra = {}) {
  return { path: `clipboard-image://${seconds}-ab12`, content, mtime: seconds, clip_type: "image", image_width: 8, image_height: 4, ocr_status: content ? "ok" : "empty", ...extra };
}

// A host whose clipboard holds the last text written, so read-backs agree.
export function hostWith(clips, script = {}) {
  let clipboard = null;
  return new ScriptedHost({
    get_data_location: { data_dir: "/d", database_path: "/d/tallowby.db" },
    get_all_files: () => clips,
    get_ai_access_connection_status: { connected: false, device_name: null },
    write_clipboard_text: ({ text }) => {
      clipboard = text;
    },
    read_clipboard_text: () => clipboard,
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
