// The list for a user without a mouse or with a screen reader: every card action is a control of
// its own in the accessibility tree, and the keyboard alone selects, copies, favourites and
// deletes a clip.
import assert from "node:assert/strict";
import { describe, test } from "node:test";

import { pageSession } from "./harness.js";
import { hostWith, libraryFiles, manyClips, open as openWith, statusIs, until } from "./page_fixtures.js";

const session = pageSession();
const open = (host, options) => openWith(session.browser, session.server, host, options);

const cardCount = (page) => page.locator(".result-card").count();
const focused = (page) =>
  page.evaluate(() => {
    const element = document.activeElement;
    const card = element?.closest(".result-card");
    return {
      id: element?.id ?? "",
      card: card ? [...document.querySelectorAll("#tallowbyClipList > .result-card")].indexOf(card) : -1,
      onCard: element === card,
      text: element?.textContent?.trim() ?? "",
    };
  });

function pagedHost(clips) {
  let clipboard = null;
  return hostWith(clips, {
    get_all_files: libraryFiles(clips),
    write_clipboard_text: ({ text }) => {
      clipboard = text;
    },
    read_clipboard_text: () => clipboard,
    delete_clip: ({ path }) => {
      const at = clips.findIndex((clip) => clip.path === path);
      if (at >= 0) clips.splice(at, 1);
      return at >= 0;
    },
  });
}

// What the web view hands to assistive technology under an element: its accessibility subtree's
// nodes of `role`, by name.
async function accessibleNames(page, selector, role) {
  const cdp = await page.context().newCDPSession(page);
  try {
    const { root } = await cdp.send("DOM.getDocument", { depth: 0 });
    const { nodeId } = await cdp.send("DOM.querySelector", { nodeId: root.nodeId, selector });
    const { nodes } = await cdp.send("Accessibility.queryAXTree", { nodeId, role });
    return nodes.filter((node) => !node.ignored).map((node) => node.name?.value ?? "");
  } finally {
    await cdp.detach();
  }
}

// The outline a focused element shows, as the style computes it.
const focusRing = (page) => page.evaluate(() => {
  const style = getComputedStyle(document.activeElement);
  return style.outlineStyle !== "none" && parseFloat(style.outlineWidth) >= 2;
});

describe("assistive technology", () => {
  test("a selected card is a list item whose checkbox and actions are named controls of their own", async () => {
    const clips = manyClips(250);
    const page = await open(pagedHost(clips));
    await until(async () => (await cardCount(page)) === 200, "the first page");
    await page.locator(".result-card").nth(3).locator(".itemCheck").check();
    await statusIs(page, "Copied clip to clipboard.");
    const card = "#tallowbyClipList > .result-card:nth-child(4)";
    const title = await page.locator(`${card} .card-title`).textContent();
    assert.deepEqual(await accessibleNames(page, "#tallowbyClipList", "list"), ["Clips"]);
    assert.deepEqual(await accessibleNames(page, card, "listitem"), [title]);
    assert.deepEqual(await accessibleNames(page, card, "checkbox"), ["Select clip"]);
    assert.deepEqual(await accessibleNames(page, card, "button"), ["☆ Favorite", "Find Related Copies", "Delete"]);
    // A card that is not selected has its own favourite and Delete buttons too.
    assert.deepEqual(await accessibleNames(page, "#tallowbyClipList > .result-card:nth-child(5)", "button"), ["☆ Favorite", "Delete"]);
    assert.equal(await page.locator(card).getAttribute("aria-pressed"), null);
    // The favourite button tells its state as a toggle.
    await page.locator(`${card} .favoriteBtn`).click();
    assert.equal(await page.locator(`${card} .favoriteBtn`).getAttribute("aria-pressed"), "true");
    assert.deepEqual(await accessibleNames(page, card, "button"), ["★ Favorited", "Find Related Copies", "Delete"]);
    await page.close();
  });
});

describe("the keyboard", () => {
  test("selects, copies, favourites and deletes a clip without the mouse", async () => {
    const clips = manyClips(250);
    const host = pagedHost(clips);
    const page = await open(host);
    await until(async () => (await cardCount(page)) === 200, "the first page");
    const key = (name) => page.keyboard.press(name);

    // The search box has the focus from the start: typing searches.
    await page.waitForFunction(() => document.activeElement?.id === "searchInput");
    await page.keyboard.type("abc");
    assert.equal(await page.inputValue("#searchInput"), "abc");
    await key("Escape");
    assert.equal(await page.inputValue("#searchInput"), "");

    // Down from the box into the list, then through it.
    await key("ArrowDown");
    assert.deepEqual(await focused(page), { ...(await focused(page)), card: 0, onCard: true });
    assert.ok(await focusRing(page), "a focused card shows its ring");
    for (const [name, card] of [["ArrowDown", 1], ["ArrowDown", 2], ["ArrowUp", 1], ["End", 199], ["Home", 0], ["ArrowDown", 1]]) {
      await key(name);
      assert.equal((await focused(page)).card, card, name);
    }

    // Space selects the card (and copies it, as selecting a text card does); Enter copies another.
    await key(" ");
    await statusIs(page, "Copied clip to clipboard.");
    assert.equal(await page.locator(".result-card").nth(1).locator(".itemCheck").isChecked(), true);
    assert.deepEqual(host.callsOf("write_clipboard_text").at(-1), { text: clips[1].content });
    await key("ArrowDown");
    await key("Enter");
    await until(() => host.callsOf("write_clipboard_text").at(-1)?.text === clips[2].content, "the second copy");
    assert.equal(await page.locator(".result-card").nth(2).locator(".itemCheck").isChecked(), false, "Enter copies without selecting");
    assert.deepEqual(await focused(page), { ...(await focused(page)), card: 2, onCard: true });

    // Into the selected card's own controls: the checkbox, the favourite, Find Related Copies, Delete.
    await key("ArrowUp");
    const stops = [];
    for (let i = 0; i < 4; i += 1) {
      await key("Tab");
      const at = await focused(page);
      assert.equal(at.card, 1);
      assert.ok(await focusRing(page), `the ring on ${at.text || "the checkbox"}`);
      stops.push(at.text);
    }
    assert.deepEqual(stops, ["", "☆ Favorite", "Find Related Copies", "Delete"]);
    await key("Shift+Tab");
    await key("Shift+Tab");
    await key("Enter");
    await page.locator(".result-card").nth(1).locator(".favoriteBtn.is-favorite").waitFor();
    assert.deepEqual(await page.evaluate(() => JSON.parse(localStorage.getItem("tallowby.favoritePaths.v1"))), [clips[1].path]);

    // Delete on the card deletes it at once, as its Delete button does; the focus goes to the
    // card that took its place, and the page stays full.
    await key("Shift+Tab");
    await key("Shift+Tab");
    assert.deepEqual(await focused(page), { ...(await focused(page)), card: 1, onCard: true });
    const gone = clips[1];
    await key("Delete");
    await statusIs(page, "Deleted clip.");
    assert.deepEqual(host.callsOf("delete_clip"), [{ path: gone.path }]);
    assert.equal(await cardCount(page), 200);
    const now = await focused(page);
    assert.equal(now.card, 1);
    assert.ok(now.onCard);
    assert.equal(await page.locator(".result-card").nth(1).locator(".snippet").textContent(), clips[1].content);
    assert.deepEqual(await page.evaluate(() => JSON.parse(localStorage.getItem("tallowby.favoritePaths.v1"))), []);

    // Ctrl+F and "/" go back to the search box from anywhere but a text field, where "/" is typed.
    await key("Control+f");
    assert.equal((await focused(page)).id, "searchInput");
    await key("ArrowDown");
    await key("/");
    assert.equal((await focused(page)).id, "searchInput");
    assert.equal(await page.inputValue("#searchInput"), "");
    await key("/");
    assert.equal(await page.inputValue("#searchInput"), "/");
    await page.click("#aiCommentInput");
    await key("/");
    assert.equal(await page.inputValue("#aiCommentInput"), "/");
    await key("Control+f");
    assert.equal((await focused(page)).id, "searchInput");
    // A view button, reached by Tab, shows its ring too.
    await page.focus("#favoritesViewBtn");
    await key("Shift+Tab");
    await key("Tab");
    assert.equal((await focused(page)).id, "favoritesViewBtn");
    assert.ok(await focusRing(page), "a view button shows its ring");
    await key("Enter");
    await statusIs(page, "No favorites saved yet.");
    await page.close();
  });
});
