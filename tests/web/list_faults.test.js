// Places where a view once assumed the whole library was loaded, and what the window showed
// wrongly, each on a library of a few hundred clips answered in pages as the back end does.
import assert from "node:assert/strict";
import { describe, test } from "node:test";

import { pageSession } from "./harness.js";
import {
  hostWith,
  imageClip,
  libraryFiles,
  manyClips,
  open as openWith,
  snapshotsOf,
  status,
  statusIs,
  textClip,
  until,
} from "./page_fixtures.js";

const session = pageSession();
const open = (host, options) => openWith(session.browser, session.server, host, options);

const cardCount = (page) => page.locator(".result-card").count();
const loadMoreText = (page) => page.locator(".tallowby-load-more span").textContent();
const snippets = (page) => page.locator(".result-card .snippet").allTextContents();

// A host over `clips` in pages, whose delete_clip removes the row.
function pagedHost(clips, script = {}) {
  return hostWith(clips, {
    get_all_files: libraryFiles(clips),
    delete_clip: ({ path }) => {
      const at = clips.findIndex((clip) => clip.path === path);
      if (at >= 0) clips.splice(at, 1);
      return at >= 0;
    },
    ...script,
  });
}

async function firstPage(page) {
  await until(async () => (await cardCount(page)) === 200, "the first page");
}

describe("the pages stay whole", () => {
  test("a capture from an empty favourites view shows All clips from its newest page on", async () => {
    const clips = manyClips(450);
    const shot = imageClip(1700300000, "shot text");
    const host = pagedHost(clips, {
      save_clipboard_image_clip: () => {
        clips.unshift(shot);
        return { status: "saved", clip: shot, ocr_status: "ok", message: "", events: [] };
      },
    });
    const page = await open(host);
    await firstPage(page);
    await page.click("#favoritesViewBtn");
    await statusIs(page, "No favorites saved yet.");
    await page.click("#captureScreenshotBtn");
    await page.waitForFunction(() => /^Captured screenshot at .+; OCR text extracted\.$/.test(document.querySelector(".capture-status").textContent));
    assert.equal(await page.locator("#allClipsViewBtn.is-active").count(), 1);
    assert.equal(await cardCount(page), 200);
    assert.equal(await loadMoreText(page), "Showing 200 of 451 clips. +200 more");
    await page.click("#tallowbyAllClipsLoadMoreBtn");
    await statusIs(page, "Showing 400 of 451 local clipboard clip(s).");
    assert.deepEqual(await snippets(page), ["shot text", ...clips.slice(1, 400).map((clip) => clip.content)]);
    await page.close();
  });

  test("Clear search in the favourites view keeps every favourite, the old ones too", async () => {
    const clips = manyClips(450);
    const favorites = [clips[3].path, clips[420].path];
    const page = await open(pagedHost(clips), { storage: { "tallowby.favoritePaths.v1": favorites } });
    await firstPage(page);
    await page.click("#favoritesViewBtn");
    await statusIs(page, "Showing all 2 favorite clip(s).");
    await page.fill("#searchInput", "anything");
    await page.click("#clearSearchBtn");
    await page.waitForFunction(() => document.activeElement?.id === "searchInput" && document.getElementById("searchInput").value === "");
    await statusIs(page, "Showing all 2 favorite clip(s).");
    assert.equal(await page.locator("#favoritesViewBtn.is-active").count(), 1);
    assert.deepEqual(await snippets(page), [clips[3].content, clips[420].content]);
    await page.close();
  });

  // Each way of deleting leaves the page full, with the next clips moved up into it.
  const deletions = [
    {
      how: "a card's Delete",
      gone: [7],
      act: async (page) => page.locator(".result-card").nth(7).locator(".deleteClipBtn").click(),
      told: "Deleted clip.",
    },
    {
      how: "Delete selected",
      gone: [0, 150],
      act: async (page) => {
        for (const at of [0, 150]) await page.locator(".result-card").nth(at).locator(".itemCheck").check();
        await page.click("#deleteSelectedClipsBtn");
      },
      told: "Deleted 2 selected clips.",
    },
  ];
  for (const { how, gone, act, told } of deletions) {
    test(`${how} fills the page up again from the clips not yet shown`, async () => {
      const clips = manyClips(450);
      const kept = clips.filter((_, i) => !gone.includes(i)).map((clip) => clip.content);
      const page = await open(pagedHost(clips));
      await firstPage(page);
      await act(page);
      await statusIs(page, told);
      assert.equal(await cardCount(page), 200);
      assert.equal(await loadMoreText(page), `Showing 200 of ${450 - gone.length} clips. +200 more`);
      assert.deepEqual(await snippets(page), kept.slice(0, 200));
      await page.click("#tallowbyAllClipsLoadMoreBtn");
      await statusIs(page, `Showing 400 of ${450 - gone.length} local clipboard clip(s).`);
      assert.deepEqual(await snippets(page), kept.slice(0, 400));
      await page.close();
    });
  }

  test("a Load more whose fetch fails says so and shows no count it does not have", async () => {
    const clips = manyClips(450);
    const pages = libraryFiles(clips);
    let failing = true;
    const page = await open(
      pagedHost(clips, {
        get_all_files: (args) => {
          if (args.after_path !== undefined && failing) throw "database is locked";
          return pages(args);
        },
      }),
    );
    await firstPage(page);
    await page.click("#tallowbyAllClipsLoadMoreBtn");
    await statusIs(page, "Could not load more local clipboard clips.");
    assert.equal(await cardCount(page), 200);
    assert.equal(await loadMoreText(page), "Showing 200 of 450 clips. +200 more");
    // The next press asks for the same page, not one beyond it.
    failing = false;
    await page.click("#tallowbyAllClipsLoadMoreBtn");
    await statusIs(page, "Showing 400 of 450 local clipboard clip(s).");
    assert.deepEqual(await snippets(page), clips.slice(0, 400).map((clip) => clip.content));
    await page.close();
  });
});

describe("what the window shows", () => {
  test("one date style in every view, with the year only when it is not this one", async () => {
    const thisYear = new Date().getFullYear();
    const lastYear = thisYear - 1;
    const seconds = (year) => Math.floor(new Date(year, 2, 4, 9, 7).getTime() / 1000);
    const recent = textClip(seconds(thisYear), "Ab3dEf7hJk9mNp2Q");
    const older = textClip(seconds(lastYear), "notes\ndb_password = abcdefghijkl");
    const clips = [recent, older, ...manyClips(250).map((clip, i) => textClip(seconds(lastYear) - 60 * (i + 1), clip.content))];
    const related = (clip) => ({ ...clip, relevance_score: 1, relevance_reasons: [], is_seed: true });
    const page = await open(
      pagedHost(clips, {
        find_related_copies: ({ path }) => ({ items: [related(clips.find((c) => c.path === path))], total: 1, in_period: 1 }),
      }),
    );
    await firstPage(page);
    // Month, day, hour and minute, two digits each, in the user's locale; the year before them
    // when it is not this one.
    const expected = (clip, withYear) =>
      page.evaluate(
        ([ms, year]) => new Date(ms).toLocaleString(undefined, { ...(year ? { year: "numeric" } : {}), month: "2-digit", day: "2-digit", hour: "2-digit", minute: "2-digit" }),
        [clip.mtime * 1000, withYear],
      );
    const recentTitle = await expected(recent, false);
    const olderTitle = await expected(older, true);
    assert.ok(olderTitle.includes(String(lastYear)) && !recentTitle.includes(String(thisYear)), `${recentTitle} / ${olderTitle}`);
    const titles = await page.locator(".result-card .card-title").allTextContents();
    assert.deepEqual(titles.slice(0, 2), [recentTitle, olderTitle]);

    // The related view shows the seed's time as its card does.
    await page.locator(".result-card").nth(1).locator(".card-title").click();
    await page.click("#tallowbyFindRelatedBtn");
    await page.locator(".tallowby-related-time").first().waitFor();
    assert.equal(await page.locator(".tallowby-related-time").first().textContent(), olderTitle);
    await page.click("#tallowbyRelatedBackBtn");

    // So does the sensitive cleanup review.
    await page.click("#sensitiveCleanupViewBtn");
    await page.click("#tallowbySecretSweepScanBtn");
    await page.locator(".tallowby-sweep-time").first().waitFor();
    const times = await page.locator(".tallowby-sweep-time").allTextContents();
    assert.deepEqual(new Set(times), new Set([recentTitle, olderTitle]));
    await page.close();
  });

  test("Escape in the search box empties it as it lists all clips again", async () => {
    const clips = manyClips(450);
    const page = await open(pagedHost(clips, { search: () => [clips[300]] }));
    await firstPage(page);
    await page.fill("#searchInput", "number 300");
    await page.press("#searchInput", "Enter");
    // The search cache's matches count too: a clip's path may hold the digits.
    await page.waitForFunction(() => /^Showing \d+ result/.test(document.querySelector(".capture-status").textContent));
    await page.press("#searchInput", "Escape");
    await statusIs(page, "Showing all local clipboard clips.");
    assert.equal(await page.inputValue("#searchInput"), "");
    assert.equal(await cardCount(page), 200);
    // Nothing left in the box comes back at the next render.
    await page.locator(".result-card").nth(2).locator(".deleteClipBtn").click();
    await statusIs(page, "Deleted clip.");
    assert.equal(await page.inputValue("#searchInput"), "");
    await page.close();
  });

  test("the AI Access panel's own buttons are in view at 1280 x 780, connected or not", async () => {
    for (const connected of [false, true]) {
      const clips = manyClips(300);
      const host = pagedHost(clips, {
        get_ai_access_connection_status: { connected, device_name: connected ? "Desk" : null },
      });
      const page = await open(host);
      await page.setViewportSize({ width: 1280, height: 780 });
      await firstPage(page);
      await page.click("#tallowbyAiAccessMenuBtn");
      const panel = page.locator("#tallowbyAiAccessPanel");
      await panel.waitFor();
      // The panel is taller than its box: without care its last line lies below the fold.
      assert.ok(await panel.evaluate((p) => p.scrollHeight > p.clientHeight + 40), `connected ${connected}: the panel scrolls`);
      const buttons = await page.locator("#tallowbyAiAccessPanel .tallowby-ai-buttons button").evaluateAll((all) =>
        all.map((button) => {
          const box = button.getBoundingClientRect();
          const hit = document.elementFromPoint(box.left + box.width / 2, box.top + box.height / 2);
          return { text: button.textContent, reachable: hit === button || button.contains(hit), inWindow: box.bottom <= innerHeight };
        }),
      );
      assert.ok(buttons.some((b) => b.text === "Close"));
      for (const b of buttons) assert.deepEqual(b, { text: b.text, reachable: true, inWindow: true }, `connected ${connected}`);
      // Pressed where it shows, without scrolling anything.
      const close = await page.locator("#tallowbyAiAccessCloseBtn").boundingBox();
      await page.mouse.click(close.x + close.width / 2, close.y + close.height / 2);
      await page.locator("#tallowbyAiAccessMenuBtn").waitFor();
      await page.close();
    }
  });
});

describe("the page's own copy", () => {
  test("is told once per copy, not over every later status by each poll", async () => {
    const clips = manyClips(250);
    let clipboard = "copied elsewhere earlier";
    const host = pagedHost(clips, {
      read_clipboard_text: () => clipboard,
      write_clipboard_text: ({ text }) => {
        clipboard = text;
      },
      ...snapshotsOf(
        () => clipboard,
        ({ text }) => textClip(1700900000, text),
      ),
    });
    const page = await open(host, { storage: { "tallowby.autoCapture.v1": "on" }, clock: true });
    await page.clock.runFor(500);
    await firstPage(page);
    const reads = () => host.callsOf("read_clipboard_snapshot").length;
    await page.locator(".result-card").nth(4).locator(".card-title").click();
    await statusIs(page, "Copied clip to clipboard.");
    let before = reads();
    await page.clock.runFor(2000);
    await until(() => reads() > before, "a poll after the copy");
    // The next render shows what that poll told.
    await page.click("#saveCurrentSearchBtn");
    await statusIs(page, "Type a search before saving it.");
    // Later polls find the same copy and say nothing over the user's last action.
    for (let poll = 0; poll < 3; poll += 1) {
      before = reads();
      await page.clock.runFor(2000);
      await until(() => reads() > before, "a later poll");
    }
    await page.locator(".result-card").nth(4).locator(".card-title").click();
    assert.equal(await status(page), "Type a search before saving it.");
    // A copy of another clip is a new copy: told once again.
    await page.locator(".result-card").nth(9).locator(".card-title").click();
    await statusIs(page, "Copied clip to clipboard.");
    before = reads();
    await page.clock.runFor(2000);
    await until(() => reads() > before, "a poll after the second copy");
    await page.locator(".result-card").nth(9).locator(".card-title").click();
    assert.equal(await status(page), "Ignored Tallowby's own copied input.");
    await page.close();
  });
});
