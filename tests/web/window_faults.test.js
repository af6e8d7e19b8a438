// The main window over a library of a few hundred clips, answered in pages as the back end does:
// the list and its searches cost what they show, and nothing the user types or reads is lost to
// a render, a capture, a dialog or the layout.
import assert from "node:assert/strict";
import { describe, test } from "node:test";

import { pageSession } from "./harness.js";
import {hostWith, libraryFiles, manyClips, open as openWith, snapshotsOf, status, statusIs, textClip, until} from './page_fixtures.js';

const session = pageSession();
const open = (host, options) => openWith(session.browser, session.server, host, options);

const cardCount = (page) => page.locator(".result-card").count();
const loadMoreText = (page) => page.locator(".tallowby-load-more span").textContent();

// A host over `clips` whose clipboard the test sets; a saved text becomes the newest clip.
function capturingHost(clips, script = {}) {
  const clipboard = { text: null };
  const saves = [];
  const host = hostWith(clips, {
    get_all_files: libraryFiles(clips),
    read_clipboard_text: () => clipboard.text,
    ...snapshotsOf(
        () => clipboard.text,
        ({text}) => {
          saves.push(text);
          const clip = textClip(1700200000 + saves.length, text);
          clips.unshift(clip);
          return clip;
        },
        ),
    ...script,
  });
  return { host, clipboard, saves };
}

async function copyElsewhere(page, clipboard, text) {
  clipboard.text = text;
  await page.waitForFunction((t) => document.querySelector(".result-card .snippet")?.textContent === t, text);
}

describe("the list in pages", () => {
  test("start, Load more, a saved search and Back to history show pages; no view fetches the whole library", async () => {
    const clips = manyClips(450);
    const host = hostWith(clips, {
      get_all_files: libraryFiles(clips),
      search: () => [clips[420]],
      find_related_copies: ({ path }) => ({ items: [{ ...clips.find((c) => c.path === path), relevance_score: 1, relevance_reasons: [], is_seed: true }], total: 1, in_period: 1 }),
    });
    const page = await open(host);
    await until(async () => (await cardCount(page)) === 200, "the first page");
    assert.equal(await loadMoreText(page), "Showing 200 of 450 clips. +200 more");
    await page.click("#tallowbyAllClipsLoadMoreBtn");
    await statusIs(page, "Showing 400 of 450 local clipboard clip(s).");
    assert.equal(await cardCount(page), 400);
    assert.equal(await loadMoreText(page), "Showing 400 of 450 clips. +50 more");
    await page.click("#tallowbyAllClipsLoadMoreBtn");
    await statusIs(page, "Showing 450 of 450 local clipboard clip(s).");
    assert.equal(await page.locator(".tallowby-load-more").count(), 0);
    const shown = await page.locator(".result-card .snippet").allTextContents();
    assert.deepEqual(shown, clips.map((c) => c.content));
    // Clear search keeps the limit: the list comes back as far as it was shown.
    await page.click("#clearSearchBtn");
    await statusIs(page, "Showing all local clipboard clips.");
    assert.equal(await cardCount(page), 450);
    const pages = host.callsOf("get_all_files").slice(0, 3);
    assert.deepEqual(pages, [
      { limit: 200 },
      { limit: 200, after_mtime: clips[199].mtime, after_path: clips[199].path },
      { limit: 200, after_mtime: clips[399].mtime, after_path: clips[399].path },
    ]);

    // A saved search leaves the list in its pages; so do Escape, a search and Back to history.
    await page.reload();
    await until(async () => (await cardCount(page)) === 200, "the first page again");
    await page.fill("#searchInput", "clip number");
    await page.click("#saveCurrentSearchBtn");
    await page.locator(".tallowbySaved, .savedSearchRunBtn").first().waitFor();
    assert.equal(await cardCount(page), 200);
    assert.equal(await loadMoreText(page), "Showing 200 of 450 clips. +200 more");
    await page.press("#searchInput", "Escape");
    await statusIs(page, "Showing all local clipboard clips.");
    await page.fill("#searchInput", "number 420");
    await page.press("#searchInput", "Enter");
    await page.waitForFunction(() => /^Showing \d+ result/.test(document.querySelector(".capture-status").textContent));
    await page.locator(".result-card", { hasText: "clip number 420" }).locator(".card-title").click();
    await page.click("#tallowbyFindRelatedBtn");
    await statusIs(page, "Found 0 related copies.");
    await page.click("#tallowbyRelatedBackBtn");
    await statusIs(page, "Showing all local clipboard clips.");
    assert.equal(await page.inputValue("#searchInput"), "number 420");
    assert.equal(await cardCount(page), 200);
    assert.ok(await page.locator("#tallowbyAllClipsLoadMoreBtn").isVisible());
    const whole = host.callsOf("get_all_files").filter((args) => args.limit === undefined);
    assert.deepEqual(whole, [], "no call asked for every stored file");
    await page.close();
  });

  test("note matches ask for the noted paths' rows only, and nothing without notes", async () => {
    const clips = manyClips(300);
    const host = hostWith(clips, { get_all_files: libraryFiles(clips), search: () => [] });
    const page = await open(host);
    await until(async () => (await cardCount(page)) === 200, "the first page");
    await page.fill("#searchInput", "falcon");
    await page.press("#searchInput", "Enter");
    await statusIs(page, "No matching clips found.");
    assert.deepEqual(host.callsOf("get_all_files").slice(1), []);

    const notes = { [clips[250].path]: "Project Falcon", [clips[10].path]: "unrelated", "/docs/x.txt": "falcon doc" };
    await page.evaluate((n) => localStorage.setItem("tallowby.favoriteNotes.v1", JSON.stringify(n)), notes);
    await page.press("#searchInput", "Enter");
    await statusIs(page, "Showing 1 result(s), including 1 note match(es).");
    assert.deepEqual(host.callsOf("get_all_files").slice(1), [{ paths: [clips[250].path] }]);
    assert.equal(await page.locator(".result-card .tallowby-note-match").count(), 1);
    await page.close();
  });
});

describe("nothing typed is lost", () => {
  test("typing in the instruction box and a note box goes on across a capture", async () => {
    const clips = manyClips(300);
    const { host, clipboard } = capturingHost(clips);
    const favorite = clips[3].path;
    const page = await open(host, { storage: { "tallowby.autoCapture.v1": "on", "tallowby.favoritePaths.v1": [favorite] } });
    await until(async () => (await cardCount(page)) === 200, "the first page");

    await page.click("#aiCommentInput");
    await page.keyboard.type("abc");
    await copyElsewhere(page, clipboard, "copied in another program");
    await page.keyboard.type("def");
    assert.equal(await page.evaluate(() => document.activeElement.id), "aiCommentInput");
    assert.equal(await page.inputValue("#aiCommentInput"), "abcdef");
    assert.equal(await page.inputValue("#contextPreview"), "abcdef");

    const note = page.locator(".favoriteMemoInput");
    await note.click();
    await page.keyboard.type("Project Falcon budget rev");
    await copyElsewhere(page, clipboard, "a second copy");
    await page.keyboard.type("iew notes");
    await page.keyboard.press("Enter");
    const stored = await page.evaluate((p) => JSON.parse(localStorage.getItem("tallowby.favoriteNotes.v1"))[p], favorite);
    assert.equal(stored, "Project Falcon budget review notes");
    await page.close();
  });

  test("a capture keeps the focused search box where it is, below the top control", async () => {
    const clips = manyClips(300);
    const { host, clipboard } = capturingHost(clips);
    const page = await open(host, { storage: { "tallowby.autoCapture.v1": "on" } });
    await page.setViewportSize({ width: 1280, height: 780 });
    await until(async () => (await cardCount(page)) === 200, "the first page");
    const place = () =>
      page.evaluate(() => ({
        box: document.getElementById("searchInput").getBoundingClientRect().top,
        bar: document.querySelector(".top-control").getBoundingClientRect().bottom,
        focused: document.activeElement.id,
      }));
    // The box just below the top control, the pointer over a card further down.
    await page.evaluate(() => {
      const box = document.getElementById("searchInput").getBoundingClientRect().top;
      const bar = document.querySelector(".top-control").getBoundingClientRect().bottom;
      window.scrollBy(0, box - bar - 10);
    });
    await page.click("#searchInput");
    await page.keyboard.type("ab");
    await page.mouse.move(400, 600);
    const before = await place();
    assert.ok(before.box > before.bar);
    await copyElsewhere(page, clipboard, "copied while searching");
    await page.keyboard.type("c");
    const after = await place();
    assert.deepEqual(after, before);
    assert.equal(await page.inputValue("#searchInput"), "abc");
    await page.close();
  });
});

describe("counts and clicks", () => {
  test("a search's count is of the cards shown, the search cache's matches included", async () => {
    const clips = manyClips(300, (i) => (i % 3 === 0 ? `shared word ${i}` : `other ${i}`));
    const answer = clips.slice(240, 260).filter((c) => c.content.startsWith("shared"));
    const host = hostWith(clips, { get_all_files: libraryFiles(clips), search: () => answer });
    const page = await open(host);
    await until(async () => (await cardCount(page)) === 200, "the first page");
    await page.fill("#searchInput", "shared");
    await page.press("#searchInput", "Enter");
    await page.waitForFunction(() => /^Showing \d+ result/.test(document.querySelector(".capture-status").textContent));
    const expected = answer.length + clips.slice(0, 200).filter((c) => c.content.startsWith("shared")).length;
    assert.equal(await cardCount(page), expected);
    assert.equal(await status(page), `Showing ${expected} result(s).`);
    await page.close();
  });

  test("a card click changes only the cards whose selection changed", async () => {
    const clips = manyClips(450);
    const host = hostWith(clips, { get_all_files: libraryFiles(clips) });
    const page = await open(host);
    await until(async () => (await cardCount(page)) === 200, "the first page");
    await page.click("#tallowbyAllClipsLoadMoreBtn");
    await until(async () => (await cardCount(page)) === 400, "the second page");
    await page.click("#tallowbyAllClipsLoadMoreBtn");
    await until(async () => (await cardCount(page)) === 450, "every clip");
    await page.evaluate(() => {
      window.__cards = [...document.querySelectorAll(".result-card")];
      window.__touched = new Set();
      new MutationObserver((records) => {
        for (const record of records) {
          const target = record.target.nodeType === Node.ELEMENT_NODE ? record.target : record.target.parentElement;
          window.__touched.add(target.closest(".result-card") ? window.__cards.indexOf(target.closest(".result-card")) : target.id || target.className);
        }
      }).observe(document.getElementById("tallowbyClipList"), { subtree: true, childList: true, attributes: true, characterData: true });
    });
    const touched = () => page.evaluate(() => [...window.__touched]);
    for (const [index, expected] of [
      [300, [300]],
      [12, [12, 300]],
    ]) {
      await page.evaluate(() => window.__touched.clear());
      await page.locator(".result-card").nth(index).locator(".card-title").click();
      await statusIs(page, "Copied clip to clipboard.");
      await page.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => setTimeout(resolve, 0))));
      assert.deepEqual((await touched()).sort((a, b) => a - b), expected);
    }
    const same = await page.evaluate(() => [...document.querySelectorAll(".result-card")].every((card, i) => card === window.__cards[i]));
    assert.equal(same, true);
    await page.close();
  });
});

describe("dialogs are modal", () => {
  test("Tab stays in the Save and editor dialogs, the page behind takes no focus, Escape closes them", async () => {
    const clips = manyClips(200);
    const saved = [{ id: "pack-1-a", title: "Kept prompt", content: "prompt body", createdAt: 1, selectedCount: 0, archived: false, archivedAt: null }];
    const host = hostWith(clips, { get_all_files: libraryFiles(clips) });
    const page = await open(host, { storage: { "tallowby.savedPacks.v1": saved } });
    await until(async () => (await cardCount(page)) === 200, "the first page");
    const focusInDialog = () => page.evaluate(() => Boolean(document.activeElement?.closest(".tallowby-modal")));

    await page.fill("#aiCommentInput", "an instruction");
    await page.click("#savePackBtn");
    await page.locator("#tallowbySaveItemModal").waitFor();
    for (const key of [...Array(8).fill("Tab"), ...Array(8).fill("Shift+Tab")]) {
      await page.keyboard.press(key);
      assert.equal(await focusInDialog(), true, key);
    }
    assert.equal(await page.evaluate(() => {
      document.getElementById("favoritesViewBtn").focus();
      return document.activeElement.id;
    }) === "favoritesViewBtn", false);
    await page.keyboard.press(" ");
    assert.equal(await page.evaluate(() => document.querySelector("#favoritesViewBtn").classList.contains("is-active")), false);
    await page.keyboard.press("Escape");
    assert.equal(await page.locator("#tallowbySaveItemModal").count(), 0);
    assert.equal(await page.evaluate(() => document.activeElement.id), "savePackBtn");
    assert.equal(await page.evaluate(() => document.getElementById("app").inert), false);

    await page.click("#savedPacksViewBtn");
    await page.locator(".tallowby-saved-pack-card button", { hasText: "Edit" }).click();
    await page.locator("#tallowbySavedPromptEditorModal").waitFor();
    for (let i = 0; i < 10; i += 1) {
      await page.keyboard.press("Tab");
      assert.equal(await focusInDialog(), true);
    }
    await page.keyboard.press("Escape");
    assert.equal(await page.locator("#tallowbySavedPromptEditorModal").count(), 0);
    await page.close();
  });
});

describe("restarts", () => {
  test("the clipboard's text that the last run stored is not stored again at start", async () => {
    const clips = manyClips(250);
    const { host, clipboard, saves } = capturingHost(clips);
    clipboard.text = clips[0].content;
    const page = await open(host, { storage: { "tallowby.autoCapture.v1": "on" } });
    await until(() => host.callsOf('read_clipboard_snapshot').length >= 2, 'two polls');
    assert.deepEqual(saves, []);
    clipboard.text = "a fresh copy";
    await until(() => saves.length === 1, "the fresh copy saved");
    // Started again with the fresh copy still on the clipboard.
    await page.reload();
    const reads = host.callsOf('read_clipboard_snapshot').length;
    await until(() => host.callsOf('read_clipboard_snapshot').length >= reads + 2, 'two polls after the restart');
    assert.deepEqual(saves, ["a fresh copy"]);
    await page.close();
  });
});

describe("layout", () => {
  test("at 1180 x 720 and 1280 x 780 nothing is cut, covered or pushed out of the window", async () => {
    const clips = manyClips(220);
    const saved = Array.from({ length: 30 }, (_, i) => ({ id: `pack-${i}-a`, title: `Prompt ${i}`, content: `body ${i} `.repeat(40), createdAt: i, selectedCount: 0, archived: false, archivedAt: null }));
    const host = hostWith(clips, {
      get_all_files: libraryFiles(clips),
      get_ai_access_connection_status: { connected: true, device_name: "Laptop" },
      get_ai_access_clip_items: [],
      sync_ai_access: ({ items }) => ({ synced: items.length, deleted: 0 }),
    });
    const page = await open(host, { storage: { "tallowby.savedPacks.v1": saved } });
    await until(async () => (await cardCount(page)) === 200, "the first page");
    for (const [width, height] of [
      [1180, 720],
      [1280, 780],
    ]) {
      await page.setViewportSize({ width, height });
      const placeholderFits = await page.evaluate(() => {
        const box = document.getElementById("searchInput");
        const style = getComputedStyle(box);
        const context = document.createElement("canvas").getContext("2d");
        context.font = `${style.fontSize} ${style.fontFamily}`;
        const room = box.clientWidth - parseFloat(style.paddingLeft) - parseFloat(style.paddingRight);
        return context.measureText(box.placeholder).width <= room;
      });
      assert.equal(placeholderFits, true, `placeholder at ${width}`);
    }

    await page.locator(".result-card .card-title").first().click();
    await page.locator(".tallowby-copy-toast.is-visible").waitFor();
    const overlap = await page.evaluate(() => {
      const a = document.querySelector(".tallowby-copy-toast").getBoundingClientRect();
      const b = document.querySelector(".version-label").getBoundingClientRect();
      return a.left < b.right && b.left < a.right && a.top < b.bottom && b.top < a.bottom;
    });
    assert.equal(overlap, false, "the toast covers the version");

    await page.click("#tallowbyAiAccessMenuBtn");
    await page.click("#tallowbyAiAccessSyncBtn");
    await page.locator(".tallowby-ai-sync-details strong", { hasText: "Synced" }).waitFor();
    assert.match(await page.locator(".tallowby-ai-sync-details").textContent(), /Synced\s+Last sync: /);
    const firstCardTop = await page.evaluate(() => window.scrollY + document.querySelector(".result-card").getBoundingClientRect().top);
    assert.ok(firstCardTop < 780, `the first card starts at ${firstCardTop} with the panel open`);

    await page.click("#tallowbyAiAccessCloseBtn");
    await page.click("#savedPacksViewBtn");
    const body = await page.evaluate(() => {
      const list = document.querySelector(".tallowby-saved-packs-body");
      return { bottom: list.getBoundingClientRect().bottom, scrolls: list.scrollHeight > list.clientHeight };
    });
    assert.equal(body.scrolls, true);
    assert.ok(body.bottom <= 780, `the saved prompts box ends at ${body.bottom}`);
    await page.close();
  });
});

describe("related copies in pages", () => {
  test("pages of 50, the period asked of the back end, the whole period only to copy", async () => {
    const now = Math.floor(Date.now() / 1000);
    const clips = manyClips(200);
    // 130 ranked entries: the seed, then 129 copies, every third of them older than a week.
    const ranked = Array.from({ length: 130 }, (_, i) => ({
      ...textClip(now - 60 - i * 60 - (i % 3 === 2 ? 30 * 86400 : 0), `related ${i}`),
      relevance_score: 1 - i / 200,
      relevance_reasons: [],
      is_seed: i === 0,
    }));
    ranked[0].path = clips[0].path;
    const inPeriod = (e, start, end) => (start === null && end === null) || (e.mtime > 0 && e.mtime * 1000 >= start && (end === null || e.mtime * 1000 <= end));
    const host = hostWith(clips, {
      get_all_files: libraryFiles(clips),
      find_related_copies: ({ offset, limit, start_ms, end_ms }) => {
        const kept = ranked.filter((e) => inPeriod(e, start_ms, end_ms));
        return { items: kept.slice(offset, offset + limit), total: ranked.length, in_period: kept.length };
      },
    });
    const page = await open(host);
    await until(async () => (await cardCount(page)) === 200, "the first page");
    await page.locator(".result-card").first().locator(".card-title").click();
    await page.click("#tallowbyFindRelatedBtn");
    await statusIs(page, "Found 129 related copies.");
    const cards = () => page.locator(".tallowby-related-card").count();
    assert.equal(await cards(), 50);
    assert.match(await page.locator(".tallowby-related-actions").textContent(), /130 copies in this period/);
    assert.equal(await page.locator("#tallowbyRelatedLoadMoreBtn").textContent(), "Show next 50");
    await page.click("#tallowbyRelatedLoadMoreBtn");
    await until(async () => (await cards()) === 100, "the second page");
    await page.click("#tallowbyRelatedLoadMoreBtn");
    await until(async () => (await cards()) === 130, "the third page");
    assert.equal(await page.locator("#tallowbyRelatedLoadMoreBtn").count(), 0);
    const heads = await page.locator(".tallowby-related-card .snippet").allTextContents();
    assert.deepEqual(heads, ranked.map((e) => e.content));

    await page.selectOption("#tallowbyRelatedRange", "7d");
    const week = ranked.filter((e) => e.mtime * 1000 >= Date.now() - 7 * 86400 * 1000);
    await page.waitForFunction((n) => document.querySelector(".tallowby-related-actions")?.textContent.includes(`${n} copies in this period`), week.length);
    assert.equal(await cards(), 50);
    const asked = host.callsOf("find_related_copies").at(-1);
    assert.equal(asked.offset, 0);
    assert.equal(asked.limit, 50);
    assert.ok(asked.start_ms !== null && asked.end_ms !== null);

    await page.click("#tallowbyRelatedCopyAllBtn");
    await statusIs(page, "Copied related copies with source details.");
    assert.deepEqual({ ...host.callsOf("find_related_copies").at(-1), start_ms: 0, end_ms: 0 }, { path: clips[0].path, offset: 0, limit: week.length, start_ms: 0, end_ms: 0 });
    const bundle = host.callsOf("write_clipboard_text").at(-1).text;
    assert.match(bundle, new RegExp(`^Related copies \\(${week.length}\\)`));
    await page.close();
  });
});
