// Every text a card shows comes from outside (clip text, file names, window and page titles, URLs,
// the user's notes): each must appear as text, never as markup the page runs or lays out.
import assert from "node:assert/strict";
import { describe, test } from "node:test";

import { pageSession } from "./harness.js";
import { hostWith, open, textClip } from "./page_fixtures.js";

const session = pageSession();

// Strings that close the element or attribute they land in and open one of their own. None holds
// a slash, which would split a file path's title.
const HOSTILE = [
  `<img src=x onerror="window.__injected=1">`,
  `"><b class="injected">bold`,
  `' autofocus onfocus='window.__injected=1`,
  `--><span class="injected">`,
  `&lt;i class="injected"&gt; &amp;`,
];

// Each field a card shows, where it lands, and the record or note that puts the text there.
const FIELDS = [
  // A document's title is its file name; documents reach the list through a search.
  { name: "title", selector: ".card-title", entry: (s, i) => ({ path: `/docs/${s}`, content: "body", mtime: 1700000000 + i, clip_type: "document" }), search: true },
  { name: "content", selector: ".snippet", entry: (s, i) => textClip(1700000000 + i, s) },
  { name: "source", selector: ".tallowby-source-label", entry: (s, i) => textClip(1700000000 + i, "body", { source_app: s, window_title: null }) },
  { name: "page title", selector: ".tallowby-source-title", entry: (s, i) => textClip(1700000000 + i, "body", { page_title: s }) },
  { name: "source url", selector: ".tallowby-source-url", entry: (s, i) => textClip(1700000000 + i, "body", { source_url: `https://example.com/?q=${s}` }), shown: (s) => `https://example.com/?q=${s}` },
  { name: "note", selector: ".favoriteMemoInput", entry: (s, i) => textClip(1700000000 + i, "body"), note: true },
];

describe("card escaping", () => {
  for (const field of FIELDS) {
    test(`the ${field.name} shows hostile text as text`, async () => {
      const entries = HOSTILE.map((s, i) => field.entry(s, i));
      const storage = field.note
        ? {
            "tallowby.favoritePaths.v1": entries.map((e) => e.path),
            "tallowby.favoriteNotes.v1": Object.fromEntries(entries.map((e, i) => [e.path, HOSTILE[i]])),
          }
        : {};
      const host = field.search ? hostWith([], { search: () => entries }) : hostWith(entries);
      const page = await open(session.browser, session.server, host, { storage });
      if (field.search) {
        await page.locator("#searchInput").fill("body");
        await page.locator("#searchInput").press("Enter");
      }
      await page.locator(".result-card").nth(HOSTILE.length - 1).waitFor();

      // Newest first: the last hostile string is on the first card.
      const shown = await page.locator(".result-card").evaluateAll(
        (cards, [selector, note]) => cards.map((card) => {
          const el = card.querySelector(selector);
          return el === null ? null : note ? el.value : el.textContent.trim();
        }),
        [field.selector, Boolean(field.note)],
      );
      const expected = HOSTILE.map((s) => (field.shown ? field.shown(s) : s)).reverse();
      assert.deepEqual(shown, expected);

      const injected = await page.evaluate(() => ({
        flag: globalThis.__injected ?? null,
        elements: document.querySelectorAll(".result-card img, .result-card b, .result-card i, .injected").length,
      }));
      assert.deepEqual(injected, { flag: null, elements: 0 });
      await page.close();
    });
  }
});
