// The library's failures in the status line: the update at start, a lost save kept in view until
// a save goes through, and the cause of each failed list, search and delete in a sentence.
import assert from "node:assert/strict";
import { describe, test } from "node:test";

import { pageSession } from "./harness.js";
import { hostWith, open as openWith, snapshotsOf, status, statusIs, textClip, until } from "./page_fixtures.js";

const session = pageSession();
const open = (host, options) => openWith(session.browser, session.server, host, options);

const FULL = "The library is full: free some disk space; copies are not being saved.";

describe("library failures", () => {
  test("the window says the library is being updated, then shows the list", async () => {
    let asked = 0;
    const host = hostWith([], {
      get_all_files: () => {
        asked += 1;
        if (asked <= 2) throw "Updating the library...";
        return [textClip(1700000100, "kept through the update")];
      },
    });
    const page = await open(host);
    await statusIs(page, "Updating the library...");
    await page.locator(".result-card", { hasText: "kept through the update" }).waitFor();
    assert.notEqual(await status(page), "Updating the library...");
    assert.equal(asked, 3);
    await page.close();
  });

  test("the list shows beside the update from the file as it was, then anew once it has ended", async () => {
    let updating = true;
    let states = 0;
    const host = hostWith([], {
      get_all_files: () => {
        if (updating) return { items: [textClip(1700000100, "read beside the update")], total: 1, next: null, updating: true };
        return { items: [textClip(1700000200, "listed after the update")], total: 1, next: null };
      },
      get_library_state: () => {
        states += 1;
        if (states >= 3) updating = false;
        return { updating };
      },
    });
    const page = await open(host);
    await page.locator(".result-card", { hasText: "read beside the update" }).waitFor();
    await statusIs(page, "Updating the library...");
    await page.locator(".result-card", { hasText: "listed after the update" }).waitFor();
    await until(async () => (await status(page)) !== "Updating the library...");
    assert.ok(states >= 3);
    await page.close();
  });

  test("a failed save stays in the status line until a save succeeds", async () => {
    let clipboard = "first copy";
    let saves = 0;
    const host = hostWith([textClip(1700000100, "older clip")], {
      read_clipboard_text: () => clipboard,
      ...snapshotsOf(
        () => clipboard,
        ({ text }) => {
          saves += 1;
          if (saves === 1) throw "database or disk is full";
          return textClip(1700000500 + saves, text);
        },
      ),
    });
    const page = await open(host, { storage: { "tallowby.autoCapture.v1": null }, clock: true });
    await page.clock.runFor(500);
    await until(async () => (await status(page)) === FULL, "the full disk shown");
    assert.match(await page.locator(".local-notice").textContent(), /Copied text is not being saved/);

    // Other messages do not hide it while copies are being lost.
    await page.locator(".result-card", { hasText: "older clip" }).locator(".card-title").click();
    await until(() => host.callsOf("write_clipboard_text").length === 1, "copy");
    assert.equal(await status(page), FULL);

    clipboard = "second copy";
    await page.clock.runFor(2000);
    await until(async () => /^Auto captured clipboard at .+\.$/.test(await status(page)), "the next save shown");
    assert.equal(saves, 2);
    assert.match(await page.locator(".local-notice").textContent(), /Copied text is saved on this computer\./);
    await page.close();
  });

  test("each failure says its cause", async () => {
    const refused =
      "The library file /d/tallowby.db is a folder, not a file. Tallowby changed nothing in it and saves no copies; move it away and start Tallowby again.";
    const cases = [
      { name: "a refused file, listed", fail: { get_all_files: refused }, act: null, expect: refused },
      {
        name: "a locked delete",
        fail: { delete_clip: "database is locked" },
        act: (page) => page.locator(".result-card", { hasText: "older clip" }).locator("[data-action=delete]").click(),
        expect: "The library is in use by another program; the clip was not deleted.",
      },
      {
        name: "a search on a read-only library",
        fail: { search: "attempt to write a readonly database" },
        act: async (page) => {
          await page.fill("#searchInput", "older");
          await page.press("#searchInput", "Enter");
        },
        expect: "The library cannot be written: its file or folder is read-only; the search could not run.",
      },
      {
        name: "an unknown failure, listed",
        fail: { get_all_files: "no such table: files" },
        act: null,
        expect: "The library failed (no such table: files); the clips cannot be listed.",
      },
    ];
    for (const c of cases) {
      const script = {};
      for (const [command, error] of Object.entries(c.fail)) {
        script[command] = () => {
          throw error;
        };
      }
      const host = hostWith([textClip(1700000100, "older clip")], script);
      const page = await open(host);
      if (c.act) await c.act(page);
      await statusIs(page, c.expect).catch(async () => assert.fail(`${c.name}: ${await status(page)}`));
      // The notice under it says copies are saved only while they are.
      const notice = await page.locator(".local-notice").textContent();
      assert.equal(/Copied text is not being saved/.test(notice), c.name === "a refused file, listed", c.name);
      await page.close();
    }
  });
});
