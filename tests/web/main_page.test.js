// The main page in headless Chromium behind a scripted host: start-up, search merging, saved
// searches, favourites and notes across reloads, deleting, the clipboard chain, quitting.
import assert from "node:assert/strict";
import { describe, test } from "node:test";

import { ScriptedHost, emitHostEvent, openPage, pageSession } from "./harness.js";
import {snapshotsOf} from './page_fixtures.js';

const DATA_LOCATION = { data_dir: "/home/u/.local/share/Tallowby", database_path: "/home/u/.local/share/Tallowby/tallowby.db" };

function textClip(seconds, content, extra = {}) {
  return { path: `clipboard://${seconds}`, content, mtime: seconds, clip_type: "text", image_width: 0, image_height: 0, ocr_status: "not_applicable", ...extra };
}

function baseScript(clips) {
  return {
    get_data_location: DATA_LOCATION,
    get_all_files: () => clips,
    write_clipboard_text: null,
  };
}

const session = pageSession();

async function status(page) {
  return page.locator(".capture-status").textContent();
}

async function cardTitles(page) {
  return page.locator(".result-card .snippet").allTextContents();
}

// Auto-capture starts off here so no background poll mixes into the commands a test counts.
async function freshPage(host, options) {
  const page = await openPage(session.browser, session.server, host, options);
  await page.evaluate(() => {
    localStorage.clear();
    localStorage.setItem("tallowby.autoCapture.v1", "off");
  });
  await page.reload();
  await page.locator(".capture-status").waitFor();
  host.calls.length = 0;
  return page;
}

describe("start-up", () => {
  test("loads the data location first, then the clips, and removes retired keys", async () => {
    const host = new ScriptedHost(baseScript([textClip(1700000100, "second"), textClip(1700000200, "newest")]));
    const page = await freshPage(host);
    await page.evaluate(() => {
      localStorage.setItem("tallowby.autoCapture.v1", "maybe");
      localStorage.setItem("tallowby.aiAccess.syncToken.v1", "old");
      localStorage.setItem("tallowby.aiAccess.deviceId.v1", "old");
      localStorage.setItem("tallowby.aiAccess.settings.v2", "{not json");
    });
    await page.reload();
    await page.locator(".result-card").first().waitFor();

    const names = host.names();
    assert.equal(names[0], "get_data_location");
    assert.ok(names.indexOf("get_data_location") < names.indexOf("get_all_files"));
    assert.equal(await page.title(), "Tallowby");
    assert.equal(await status(page), "Auto capture is ON.");
    assert.equal(await page.locator("#autoCaptureToggle").textContent(), "Auto capture: ON");
    assert.equal(await page.locator(".version-label").textContent(), "v1.1.0");
    assert.equal(await page.locator(".data-location-path").textContent(), DATA_LOCATION.database_path);
    assert.deepEqual(await cardTitles(page), ["newest", "second"]);
    const left = await page.evaluate(() => [localStorage.getItem("tallowby.aiAccess.syncToken.v1"), localStorage.getItem("tallowby.aiAccess.deviceId.v1")]);
    assert.deepEqual(left, [null, null]);
    assert.deepEqual(page.errors, []);
    await page.close();
  });

  test("listens before it asks the host: events sent while the first command is open reach it", async () => {
    let listening = null;
    const host = new ScriptedHost({
      ...baseScript([textClip(1700000100, "one")]),
      get_data_location: async () => {
        if (listening) {
          await emitHostEvent(listening, "tallowby:quit-refused", "Glint is inserting text. Try again.");
          await emitHostEvent(listening, "tallowby:focus-search", null);
        }
        return DATA_LOCATION;
      },
    });
    const page = await freshPage(host);
    listening = page;
    await page.reload();
    await page.locator(".result-card").first().waitFor();
    await page.waitForFunction(() => document.activeElement?.id === "searchInput");
    assert.equal(await status(page), "Glint is inserting text. Try again.");
    assert.deepEqual(page.errors, []);
    await page.close();
  });

  test("runs on when commands are missing, and hides the data row without a path", async () => {
    const host = new ScriptedHost({ get_data_location: { data_dir: "", database_path: "" } });
    const page = await freshPage(host);
    await page.evaluate(() => localStorage.setItem("tallowby.autoCapture.v1", "off"));
    await page.reload();
    await page.locator(".empty-card").waitFor();
    assert.equal(await page.locator(".data-location-row").count(), 0);
    assert.equal(await status(page), "Auto capture is OFF.");
    assert.match(await page.locator(".local-notice").textContent(), /Auto capture is OFF\. New clipboard text is not captured\./);
    await page.close();
  });
});

describe("search", () => {
  test("merges note matches first, keeps one card per path and counts note-only matches", async () => {
    const clips = [
      textClip(1700000300, "quarterly budget draft"),
      textClip(1700000200, "lunch order", {}),
      textClip(1700000100, "unrelated text"),
    ];
    const host = new ScriptedHost({
      ...baseScript(clips),
      // Two chunks of one clip match.
      search: ({ query }) => (query === "budget" ? [clips[0], { ...clips[0] }] : []),
    });
    const page = await freshPage(host);
    await page.evaluate(() => {
      localStorage.setItem("tallowby.favoritePaths.v1", JSON.stringify(["clipboard://1700000200"]));
      localStorage.setItem("tallowby.favoriteNotes.v1", JSON.stringify({ "clipboard://1700000200": "Budget meeting" }));
    });
    await page.fill("#searchInput", "budget");
    await page.press("#searchInput", "Enter");
    await page.waitForFunction(() => document.querySelector(".capture-status").textContent.startsWith("Showing 2"));

    assert.equal(await status(page), "Showing 2 result(s), including 1 note match(es).");
    assert.deepEqual(host.callsOf("search"), [{ query: "budget", after: null }]);
    assert.deepEqual(await cardTitles(page).then((t) => t.filter((s) => !s.startsWith("Budget"))), ["quarterly budget draft", "lunch order"]);
    assert.equal(await page.locator(".tallowby-note-match").count(), 1);
    assert.match(await page.locator(".result-card mark").first().innerHTML(), /budget/i);

    // A search the full-text syntax rejects still lists note matches.
    host.script.search = () => {
      throw "fts5: syntax error";
    };
    await page.fill("#searchInput", "meeting");
    await page.press("#searchInput", "Enter");
    await page.waitForFunction(() => document.querySelector(".capture-status").textContent.includes("note match"));
    assert.equal(await status(page), "Showing 1 result(s), including 1 note match(es).");
    await page.fill("#searchInput", "zzz");
    await page.press("#searchInput", "Enter");
    await page.waitForFunction(() => document.querySelector(".capture-status").textContent === "No matching clips found.");

    // Leaving the search, by its button or by Escape, leaves no word about it over the full list.
    await page.click("#clearSearchBtn");
    await page.waitForFunction(() => document.querySelector(".capture-status").textContent === "Showing all local clipboard clips.");
    assert.equal(await page.locator(".result-card").count(), clips.length);
    await page.fill("#searchInput", "zzz");
    await page.press("#searchInput", "Enter");
    await page.waitForFunction(() => document.querySelector(".capture-status").textContent === "No matching clips found.");
    await page.press("#searchInput", "Escape");
    await page.waitForFunction(() => document.querySelector(".capture-status").textContent === "Showing all local clipboard clips.");
    await page.close();
  });

  test("newest results first, Load more results while more exist, the count of the cards shown", async () => {
    // 25 matches the page has never listed; chunk ids grow with the clips' times.
    const stored = Array.from({ length: 25 }, (_, i) => textClip(1600000000 + i * 100, `word number ${i}`));
    // One clip the page has listed: the search cache adds it to the search.
    const listed = textClip(1700000000, "a word the back end did not answer");
    const host = new ScriptedHost({
      ...baseScript([listed]),
      search: ({ query, after }) => {
        if (query !== "word") return { items: [], next: null, terms_given: 1, terms_used: 1 };
        const below = after ?? stored.length;
        const items = stored.slice(Math.max(0, below - 10), below).reverse();
        const last = below - items.length;
        return { items, next: last > 0 ? last : null, terms_given: 1, terms_used: 1 };
      },
    });
    const page = await freshPage(host);
    await page.locator(".result-card").first().waitFor();
    const shownCount = async () => Number((await status(page)).match(/^Showing (\d+) result/)?.[1]);
    // The search cache's matches follow the search's own.
    const expectNewest = (n) => [...stored.slice(-n).reverse().map((clip) => clip.content), listed.content];

    await page.fill("#searchInput", "word");
    await page.press("#searchInput", "Enter");
    await page.waitForFunction(() => document.querySelector(".capture-status").textContent.startsWith("Showing"));
    assert.deepEqual(await cardTitles(page), expectNewest(10));
    assert.equal(await status(page), "Showing 11 result(s).");
    assert.equal(await shownCount(), await page.locator(".result-card").count());
    const more = page.locator("#tallowbySearchLoadMoreBtn");
    assert.equal(await more.textContent(), "Load more results");
    assert.equal(await page.locator(".tallowby-load-more span").textContent(), "Showing 11 result(s)");

    // A deleted result stays gone when the next page is merged in.
    host.script.delete_clip = true;
    await page.locator(".result-card", { hasText: "word number 24" }).locator(".deleteClipBtn").click();
    await page.waitForFunction(() => document.querySelector(".capture-status").textContent === "Deleted clip.");
    await more.click();
    await page.waitForFunction(() => document.querySelector(".capture-status").textContent === "Showing 20 result(s).");
    assert.deepEqual(await cardTitles(page), expectNewest(20).filter((text) => text !== "word number 24"));

    // A failed page is told, and the cards stay.
    const answer = host.script.search;
    host.script.search = () => {
      throw "database is locked";
    };
    await more.click();
    await page.waitForFunction(() => document.querySelector(".capture-status").textContent === "Could not load more results.");
    assert.equal(await page.locator(".result-card").count(), 20);

    host.script.search = answer;
    await more.click();
    await page.waitForFunction(() => document.querySelector(".capture-status").textContent === "Showing 25 result(s).");
    assert.deepEqual(await cardTitles(page), expectNewest(25).filter((text) => text !== "word number 24"));
    assert.equal(await shownCount(), await page.locator(".result-card").count());
    assert.equal(await more.count(), 0);
    assert.deepEqual(
      host.callsOf("search").map((args) => args.after),
      [null, 15, 5, 5],
    );
    assert.deepEqual(page.errors, []);
    await page.close();
  });

  test("marks the words that matched: whole tokens, folded, prefixes", async () => {
    const clip = textClip(1700000100, "These: the other THE, thé and their theme");
    const host = new ScriptedHost({ ...baseScript([]), search: () => ({ items: [clip], next: null, terms_given: 1, terms_used: 1 }) });
    const page = await freshPage(host);
    const cases = [
      ["the", "These: <mark>the</mark> other <mark>THE</mark>, <mark>thé</mark> and their theme"],
      ["THÉ", "These: <mark>the</mark> other <mark>THE</mark>, <mark>thé</mark> and their theme"],
      ["the*", "<mark>These</mark>: <mark>the</mark> other <mark>THE</mark>, <mark>thé</mark> and <mark>their</mark> <mark>theme</mark>"],
      ["other OR theme", "These: the <mark>other</mark> THE, thé and their <mark>theme</mark>"],
      ["\"and their\"", "These: the other THE, thé <mark>and</mark> <mark>their</mark> theme"],
    ];
    for (const [query, markup] of cases) {
      await page.fill("#searchInput", query);
      await page.press("#searchInput", "Enter");
      await page.waitForFunction((q) => document.querySelector(".capture-status").textContent === "Showing 1 result(s)." &&
        document.querySelector("#searchInput").value === q, query);
      assert.equal(await page.locator(".result-card .snippet").innerHTML(), markup, query);
    }

    // A pasted megabyte: the back end searched its first words, and the status says so.
    host.script.search = () => ({ items: [clip], next: null, terms_given: 150000, terms_used: 20 });
    const pasted = `their ${"filler ".repeat(150000)}`;
    await page.fill("#searchInput", pasted);
    await page.press("#searchInput", "Enter");
    await page.waitForFunction(() => document.querySelector(".capture-status").textContent.includes("words were searched"));
    assert.equal(await status(page), "Showing 1 result(s). Only the first 20 of its 150000 words were searched for.");
    assert.equal(await page.locator(".result-card .snippet").innerHTML(), "These: the other THE, thé and <mark>their</mark> theme");
    // The box keeps the first 10,000 characters of a paste, so the page stays quick to lay out.
    assert.equal(host.callsOf("search").at(-1).query, pasted.slice(0, 10000).trim());
    await page.close();
  });

  test("typed text survives a re-render and keeps its caret", async () => {
    const host = new ScriptedHost(baseScript([textClip(1700000100, "one")]));
    const page = await freshPage(host);
    await page.click("#searchInput");
    await page.keyboard.type("half typed");
    await emitHostEvent(page, "tallowby:quit-refused", "Glint is inserting text. Try again.");
    await page.waitForFunction(() => document.querySelector(".capture-status").textContent.startsWith("Glint"));
    assert.equal(await page.inputValue("#searchInput"), "half typed");
    await page.keyboard.type("!");
    assert.equal(await page.inputValue("#searchInput"), "half typed!");
    await page.close();
  });

  test("saved searches keep the latest spelling first and at most 12", async () => {
    const host = new ScriptedHost({ ...baseScript([textClip(1700000100, "one")]), search: [] });
    const page = await freshPage(host);
    await page.fill("#searchInput", "  tax    forms ");
    await page.click("#saveCurrentSearchBtn");
    await page.fill("#searchInput", "TAX FORMS");
    await page.click("#saveCurrentSearchBtn");
    assert.deepEqual(await page.locator(".savedSearchRunBtn").allTextContents(), ["TAX FORMS"]);
    assert.equal(host.callsOf("search").length, 0);

    for (let i = 1; i <= 12; i += 1) {
      await page.fill("#searchInput", `s${i}`);
      await page.click("#saveCurrentSearchBtn");
    }
    const chips = await page.locator(".savedSearchRunBtn").allTextContents();
    assert.equal(chips.length, 12);
    assert.equal(chips[0], "s12");
    assert.ok(!chips.includes("TAX FORMS"));

    await page.fill("#searchInput", "   ");
    await page.click("#saveCurrentSearchBtn");
    assert.equal(await status(page), "Type a search before saving it.");

    await page.locator(".savedSearchRunBtn", { hasText: "s5" }).click();
    await page.waitForFunction(() => document.querySelector(".capture-status").textContent === "No matching clips found.");
    assert.deepEqual(host.callsOf("search").at(-1), { query: "s5", after: null });
    await page.locator(".savedSearchRemoveBtn[aria-label='Remove saved search s5']").click();
    assert.ok(!(await page.locator(".savedSearchRunBtn").allTextContents()).includes("s5"));
    await page.close();
  });
});

describe("the list", () => {
  test("shows 200 at a time with a Load more control", async () => {
    const clips = Array.from({ length: 450 }, (_, i) => textClip(1700000000 + i, `clip ${i}`));
    const host = new ScriptedHost(baseScript(clips));
    const page = await freshPage(host);
    assert.equal(await page.locator(".result-card").count(), 200);
    assert.match(await page.locator(".tallowby-load-more").textContent(), /Showing 200 of 450 clips\. \+200 more/);
    await page.click("#tallowbyAllClipsLoadMoreBtn");
    assert.equal(await status(page), "Showing 400 of 450 local clipboard clip(s).");
    assert.match(await page.locator(".tallowby-load-more").textContent(), /Showing 400 of 450 clips\. \+50 more/);
    await page.click("#tallowbyAllClipsLoadMoreBtn");
    assert.equal(await page.locator(".result-card").count(), 450);
    assert.equal(await page.locator("#tallowbyAllClipsLoadMoreBtn").count(), 0);
    await page.close();
  });

  test("a source URL is plain text opened only through the host", async () => {
    const clip = textClip(1700000100, "from the web", { source_url: "javascript:alert(1)", source_app: "Browser" });
    const host = new ScriptedHost({ ...baseScript([clip]), open_source: () => {
      throw "Only HTTP and HTTPS source URLs can be opened.";
    } });
    const page = await freshPage(host);
    assert.equal(await page.locator("#app a").count(), 0);
    assert.equal(await page.locator(".tallowby-source-url").textContent(), "javascript:alert(1)");
    await page.click(".tallowbyOpenSourceBtn");
    await page.waitForFunction(() => document.querySelector(".capture-status").textContent === "Could not open source.");
    assert.deepEqual(host.callsOf("open_source"), [{ sourceUrl: "javascript:alert(1)" }]);
    await page.close();
  });

  test("selecting a text card copies it, deselecting copies nothing, an image card copies nothing", async () => {
    const image = { path: "clipboard-image://1700000300-aaaa", content: "ocr words", mtime: 1700000300, clip_type: "image", image_width: 4, image_height: 2, ocr_status: "ok" };
    const pixel = "data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk+M9QDwADhgGAWjR9awAAAABJRU5ErkJggg==";
    const host = new ScriptedHost({ ...baseScript([textClip(1700000100, "  copy me  "), image]), get_clip_image_data_url: pixel });
    const page = await freshPage(host);
    await page.locator(".tallowby-image-thumbnail").waitFor();
    assert.equal(await page.locator(".tallowby-image-size").textContent(), "4 x 2");

    await page.locator(".result-card:not(.tallowby-image-result-card) .card-title").click();
    await page.waitForFunction(() => document.querySelector(".capture-status").textContent === "Copied clip to clipboard.");
    assert.deepEqual(host.callsOf("write_clipboard_text"), [{ text: "copy me" }]);
    await page.locator(".result-card:not(.tallowby-image-result-card) .card-title").click();
    await page.locator(".tallowby-image-result-card .card-title").click();
    assert.equal(await page.locator(".selected-card").count(), 1);
    assert.equal(host.callsOf("write_clipboard_text").length, 1);
    await page.close();
  });

  test("a failing host write falls back to the web view's clipboard; all failing reports it", async () => {
    const host = new ScriptedHost({
      ...baseScript([textClip(1700000100, "fallback text")]),
      write_clipboard_text: () => {
        throw "clipboard owner gone";
      },
      read_clipboard_text: null,
    });
    const page = await freshPage(host);
    await page.evaluate(() => {
      globalThis.__navigatorWrites = [];
      Object.defineProperty(navigator, "clipboard", {
        configurable: true,
        value: { writeText: async (t) => globalThis.__navigatorWrites.push(t) },
      });
    });
    await page.locator(".result-card .card-title").click();
    await page.waitForFunction(() => document.querySelector(".capture-status").textContent === "Copied clip to clipboard.");
    assert.deepEqual(await page.evaluate(() => globalThis.__navigatorWrites), ["fallback text"]);

    await page.evaluate(() => {
      Object.defineProperty(navigator, "clipboard", { configurable: true, value: { writeText: async () => { throw new Error("denied"); } } });
      document.execCommand = () => false;
    });
    await page.locator(".result-card .card-title").click(); // deselect
    await page.locator(".result-card .card-title").click(); // select again: copies
    await page.waitForFunction(() => document.querySelector(".capture-status").textContent === "Could not copy clip.");
    assert.equal(host.callsOf("read_clipboard_text").length, 1);
    await page.close();
  });
});

describe("favourites, notes and deleting", () => {
  test("a favourite and its note survive a reload and show in the favourites view", async () => {
    const clips = [textClip(1700000200, "keep this"), textClip(1700000100, "other")];
    const host = new ScriptedHost(baseScript(clips));
    const page = await freshPage(host);
    const favoriteButton = page.locator(".result-card", { hasText: "keep this" }).locator(".favoriteBtn");
    assert.equal(await favoriteButton.getAttribute("title"), "Add to favorites");
    await favoriteButton.click();
    assert.equal(await favoriteButton.getAttribute("title"), "Remove from favorites");
    const note = page.locator(".favoriteMemoInput");
    await note.fill("  Project Falcon  ");
    await note.press("Enter");
    await page.reload();
    await page.locator(".favoriteMemoInput").waitFor();
    assert.equal(await page.inputValue(".favoriteMemoInput"), "Project Falcon");
    assert.equal(await page.locator(".favoriteBtn.is-favorite").textContent(), "★ Favorited");
    assert.equal(await page.locator(".favoriteBtn.is-favorite").getAttribute("title"), "Remove from favorites");

    await page.click("#favoritesViewBtn");
    await page.waitForFunction(() => document.querySelector(".capture-status").textContent.startsWith("Showing all"));
    assert.equal(await status(page), "Showing all 1 favorite clip(s).");
    assert.deepEqual(await cardTitles(page), ["keep this"]);
    assert.equal(await page.locator("#favoritesViewBtn.is-active[aria-pressed=true]").count(), 1);
    await page.close();
  });

  test("favourites missing from the library are counted", async () => {
    const host = new ScriptedHost(baseScript([]));
    const page = await freshPage(host);
    await page.click("#favoritesViewBtn");
    await page.waitForFunction(() => document.querySelector(".capture-status").textContent === "No favorites saved yet.");
    await page.evaluate(() => localStorage.setItem("tallowby.favoriteItems.v1", JSON.stringify([{ path: "clipboard://1" }, "clipboard://2"])));
    await page.click("#favoritesViewBtn");
    await page.waitForFunction(() => document.querySelector(".capture-status").textContent.startsWith("Favorites saved"));
    assert.equal(await status(page), "Favorites saved: 2. No matching local clips were found. 2 saved favorite(s) were not found in local clips.");
    await page.close();
  });

  test("delete selected asks first, and a deleted favourite loses its note", async () => {
    const clips = [textClip(1700000300, "a"), textClip(1700000200, "b"), textClip(1700000100, "c")];
    let answer = false;
    const host = new ScriptedHost({ ...baseScript(clips), delete_clip: ({ path }) => path !== "clipboard://1700000100" });
    const page = await freshPage(host, { dialogs: () => answer });
    await page.evaluate(() => {
      localStorage.setItem("tallowby.favoritePaths.v1", JSON.stringify(["clipboard://1700000300"]));
      localStorage.setItem("tallowby.favoriteNotes.v1", JSON.stringify({ "clipboard://1700000300": "note" }));
    });
    for (let i = 0; i < 3; i += 1) await page.locator(".itemCheck").nth(i).check();
    await page.click("#deleteSelectedClipsBtn");
    assert.deepEqual(page.dialogs, ["Delete 3 selected clips permanently?"]);
    assert.equal(host.callsOf("delete_clip").length, 0);

    answer = true;
    await page.click("#deleteSelectedClipsBtn");
    await page.waitForFunction(() => document.querySelector(".capture-status").textContent.startsWith("Deleted"));
    assert.equal(await status(page), "Deleted 2 clips. 1 failed.");
    assert.equal(host.callsOf("delete_clip").length, 3);
    const stored = await page.evaluate(() => [localStorage.getItem("tallowby.favoritePaths.v1"), localStorage.getItem("tallowby.favoriteNotes.v1")]);
    assert.deepEqual(stored, ["[]", "{}"]);
    await page.close();
  });
});

describe("quitting", () => {
  test("asks first and shows a refusal in the status line", async () => {
    let answer = false;
    const host = new ScriptedHost({ ...baseScript([]), quit_tallowby: () => {
      throw "Glint is busy. Please try again.";
    } });
    const page = await freshPage(host, { dialogs: () => answer });
    await page.click("#quitTallowbyBtn");
    assert.deepEqual(page.dialogs, ["Quit Tallowby? Glint and clipboard monitoring will stop."]);
    assert.equal(host.callsOf("quit_tallowby").length, 0);
    answer = true;
    await page.click("#quitTallowbyBtn");
    await page.waitForFunction(() => document.querySelector(".capture-status").textContent === "Glint is busy. Please try again.");
    await page.close();
  });
});

describe("a steady page", () => {
  // The test changes `clipboard.text`; the page's next poll saves it as the newest clip.
  const capturingHost = (clips, script = {}) => {
    const clipboard = {text: null};
    const host = new ScriptedHost({
      ...baseScript(clips),
      read_clipboard_text: () => clipboard.text,
      ...snapshotsOf(
          () => clipboard.text,
          ({text}) => textClip(1700000500, text),
          ),
      ...script,
    });
    return { host, clipboard };
  };
  const cardBoxes = (page) =>
    page.evaluate(() => [...document.querySelectorAll(".result-card")].map((card) => {
      const box = card.getBoundingClientRect();
      return [box.left, box.top, box.width, box.height];
    }));

  test("selecting cards moves no card, at the window's smallest width", async () => {
    const clips = [textClip(1700000300, "first"), textClip(1700000200, "second"), textClip(1700000100, "third")];
    const host = new ScriptedHost(baseScript(clips));
    const page = await freshPage(host);
    await page.setViewportSize({ width: 1180, height: 720 });
    // A favourite shows its note box in the head, beside which the selection adds a button.
    await page.locator(".favoriteBtn").first().click();
    const before = await cardBoxes(page);

    await page.locator(".result-card .card-title").first().click();
    await page.waitForFunction(() => document.querySelector(".capture-status").textContent === "Copied clip to clipboard.");
    assert.equal(await page.locator("#deleteSelectedClipsBtn").textContent(), "Delete selected (1)");
    assert.equal(await page.locator("#tallowbyFindRelatedBtn").count(), 1);
    assert.deepEqual(await cardBoxes(page), before);

    await page.locator(".itemCheck").nth(1).check();
    assert.equal(await page.locator("#deleteSelectedClipsBtn").textContent(), "Delete selected (2)");
    assert.equal(await page.locator("#tallowbyFindRelatedBtn").count(), 0);
    assert.deepEqual(await cardBoxes(page), before);
    await page.close();
  });

  test("the status line stays in view over a scrolled list, and the prompt column below it", async () => {
    const clips = Array.from({ length: 250 }, (_, i) => textClip(1700000000 + i, `clip ${i}`));
    const host = new ScriptedHost(baseScript(clips));
    const page = await freshPage(host);
    await page.click("#tallowbyAllClipsLoadMoreBtn");
    assert.equal(await status(page), "Showing 250 of 250 local clipboard clip(s).");
    const seen = await page.evaluate(() => {
      const line = document.querySelector(".capture-status");
      const box = line.getBoundingClientRect();
      const prompt = document.getElementById("tallowbyPromptColumn").getBoundingClientRect();
      const control = document.querySelector(".top-control").getBoundingClientRect();
      return {
        scrolled: window.scrollY > 1000,
        inView: box.top >= 0 && box.bottom <= window.innerHeight,
        onTop: line.contains(document.elementFromPoint(box.left + 5, box.top + box.height / 4)),
        promptBelow: prompt.top >= control.bottom,
      };
    });
    assert.deepEqual(seen, { scrolled: true, inView: true, onTop: true, promptBelow: true });
    await page.close();
  });

  test("a clip put first while the list is scrolled leaves the card under the pointer where it was", async () => {
    const clips = Array.from({ length: 30 }, (_, i) => textClip(1700000000 + i, `clip ${i}`));
    const { host, clipboard } = capturingHost(clips);
    const page = await freshPage(host);
    await page.click("#autoCaptureToggle");
    await page.evaluate(() => window.scrollTo(0, 1500));
    await page.mouse.move(400, 420);
    const aimed = () =>
      page.evaluate(() => {
        const card = document.elementFromPoint(400, 420).closest(".result-card");
        return [card.querySelector(".snippet").textContent, card.getBoundingClientRect().top];
      });
    const [text, top] = await aimed();
    clipboard.text = "copied meanwhile";
    await page.waitForFunction(() => document.querySelector(".result-card .snippet").textContent === "copied meanwhile");
    assert.deepEqual(await aimed(), [text, top]);
    assert.equal(host.callsOf('save_clipboard_snapshot').length, 1);
    await page.close();
  });

  test("a capture adds one card and keeps every other card's element", async () => {
    const clips = Array.from({ length: 250 }, (_, i) => textClip(1700000000 + i, `clip ${i}`));
    const { host, clipboard } = capturingHost(clips, { delete_clip: true });
    const page = await freshPage(host);
    await page.click("#autoCaptureToggle");
    await page.evaluate(() => {
      window.cardsBefore = [...document.querySelectorAll(".result-card")];
      window.keptBefore = [".tallowby-load-more", ".capture-status", "#autoCaptureToggle"].map((s) => document.querySelector(s));
    });
    clipboard.text = "copied meanwhile";
    await page.waitForFunction(() => document.querySelector(".result-card .snippet").textContent === "copied meanwhile");
    const seen = await page.evaluate(() => {
      const cards = [...document.querySelectorAll(".result-card")];
      return {
        count: cards.length,
        newFirst: !window.cardsBefore.includes(cards[0]),
        keptInOrder: cards.slice(1).every((card, i) => card === window.cardsBefore[i]),
        decorated: cards[0].querySelector(".deleteClipBtn").classList.contains("tb-delete-action"),
        more: document.querySelector(".tallowby-load-more span").textContent,
        moreLast: document.getElementById("tallowbyClipList").lastElementChild.className,
        controlsKept: window.keptBefore.every((node) => document.contains(node)),
      };
    });
    assert.deepEqual(seen, {
      count: 200,
      newFirst: true,
      keptInOrder: true,
      decorated: true,
      more: "Showing 200 of 251 clips. +51 more",
      moreLast: "tallowby-load-more",
      controlsKept: true,
    });
    assert.match(await status(page), /^Auto captured clipboard at /);

    // The kept cards still act on their own clips.
    await page.locator(".result-card").nth(1).locator(".deleteClipBtn").click();
    await page.waitForFunction(() => document.querySelector(".capture-status").textContent === "Deleted clip.");
    assert.deepEqual(host.callsOf("delete_clip"), [{ path: "clipboard://1700000249" }]);
    await page.close();
  });

  test("a control changed without a render shows its markup again after the next one", async () => {
    const clips = [textClip(1700000300, "first"), textClip(1700000200, "second")];
    const host = new ScriptedHost(baseScript(clips));
    const page = await freshPage(host);
    await page.evaluate(() => {
      document.querySelector(".itemCheck").checked = true;
    });
    await page.click("#saveCurrentSearchBtn");
    await page.waitForFunction(() => document.querySelector(".capture-status").textContent === "Type a search before saving it.");
    assert.equal(await page.locator(".itemCheck").first().isChecked(), false);
    assert.equal(await page.locator("#deleteSelectedClipsBtn").count(), 0);
    await page.close();
  });

  test("a patch changes only the nodes that differ", async () => {
    const host = new ScriptedHost(baseScript([]));
    const page = await freshPage(host);
    const cases = await page.evaluate(async () => {
      const { patchChildren } = await import("./assets/dom_patch.js");
      const run = (before, after, ownChildren) => {
        const root = document.createElement("div");
        root.innerHTML = before;
        const marked = [...root.querySelectorAll("[data-mark]")];
        const next = document.createElement("template");
        next.innerHTML = after;
        patchChildren(root, next.content, ownChildren);
        return { html: root.innerHTML, kept: marked.filter((node) => root.contains(node)).map((node) => node.dataset.mark) };
      };
      return [
        run('<p data-mark="a">one</p><section data-mark="b"><i data-mark="c">x</i><b data-mark="d">y</b></section>',
          '<p data-mark="a">one</p><section data-mark="b"><i data-mark="c">x</i><b data-mark="d">z</b></section>'),
        run('<p data-mark="a" class="on">one</p><p data-mark="b">two</p>', '<p data-mark="a">one</p><p data-mark="b">two</p><p>three</p>'),
        run('<p data-mark="a">one</p><p data-mark="b">two</p>', '<p data-mark="a">one</p>'),
        run('<div id="list" data-mark="a"><p data-mark="b">placed</p></div>', '<div id="list" data-mark="a"></div>', "#list"),
        run('<input data-mark="a" value="x"><span data-mark="b">s</span>', '<input data-mark="a" value="y"><span data-mark="b">s</span>'),
        run('<button data-mark="a" class="x">OFF</button><p data-mark="b">t</p>', '<button data-mark="a" class="y" title="t">ON</button><div>t</div>'),
      ];
    });
    assert.deepEqual(cases, [
      { html: '<p data-mark="a">one</p><section data-mark="b"><i data-mark="c">x</i><b data-mark="d">z</b></section>', kept: ["a", "b", "c", "d"] },
      { html: '<p data-mark="a">one</p><p data-mark="b">two</p><p>three</p>', kept: ["a", "b"] },
      { html: '<p data-mark="a">one</p>', kept: ["a"] },
      { html: '<div id="list" data-mark="a"><p data-mark="b">placed</p></div>', kept: ["a", "b"] },
      { html: '<input data-mark="a" value="y"><span data-mark="b">s</span>', kept: ["b"] },
      { html: '<button data-mark="a" class="y" title="t">ON</button><div>t</div>', kept: ["a"] },
    ]);
    await page.close();
  });
});
