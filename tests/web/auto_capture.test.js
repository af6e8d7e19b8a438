// The auto-capture poll in headless Chromium under a paused fake clock (its own file: the clock
// belongs to the browser context).
import assert from "node:assert/strict";
import { describe, test } from "node:test";

import { deferred, pageSession } from "./harness.js";
import { hostWith, open as openWith, status, textClip, until } from "./page_fixtures.js";

const session = pageSession();
const open = (host, options) => openWith(session.browser, session.server, host, options);

describe("auto-capture", () => {
  test("polls at 500 ms then every 2000 ms, one at a time, and saves only new text", async () => {
    const reads = [];
    const saved = [];
    // Each answer the test gives is a copy of its own, numbered in order.
    let sequence = 0;
    const texts = new Map();
    const host = hostWith([textClip(1700000100, "older clip")], {
      read_clipboard_snapshot: () => {
        const next = deferred();
        reads.push(next);
        return next.promise.then((text) => {
          if (text === null) return null;
          sequence += 1;
          texts.set(sequence, text.trim());
          return { sequence, text, too_large: false };
        });
      },
      save_clipboard_snapshot: ({ sequence: which }) => {
        saved.push(texts.get(which));
        const { content, ...clip } = textClip(1700000500 + saved.length, texts.get(which));
        return clip;
      },
    });
    const page = await open(host, { storage: { "tallowby.autoCapture.v1": null }, clock: true });
    const readCount = () => host.callsOf("read_clipboard_snapshot").length;
    const snippets = () => page.locator(".result-card .snippet").allTextContents();

    await page.clock.runFor(499);
    assert.equal(readCount(), 0);
    await page.clock.runFor(1);
    await until(() => readCount() === 1, "first poll");

    // Ticks while a poll is pending start no second one.
    await page.clock.runFor(6000);
    assert.equal(readCount(), 1);
    reads[0].resolve("  fresh text  ");
    await until(async () => (await snippets())[0] === "fresh text", "new clip first");
    assert.deepEqual(saved, ["fresh text"]);
    assert.match(await status(page), /^Auto captured clipboard at .+\.$/);

    // The same text again is skipped silently.
    await page.clock.runFor(2000);
    await until(() => readCount() === 2, "second poll");
    reads[1].resolve("fresh text");
    // A text the page copied itself is never stored.
    await page.locator(".result-card", { hasText: "older clip" }).locator(".card-title").click();
    await until(async () => (await status(page)) === "Copied clip to clipboard.", "copy");
    await page.clock.runFor(2000);
    await until(() => readCount() === 3, "third poll");
    reads[2].resolve("older clip");
    // Polls never overlap: the next read means the last poll is over.
    await page.clock.runFor(2000);
    await until(() => readCount() === 4, "fourth poll");
    assert.deepEqual(saved, ["fresh text"]);
    // The poll's status shows at the next render (a deselect renders without a status).
    await page.locator(".result-card", { hasText: "older clip" }).locator(".card-title").click();
    assert.equal(await status(page), "Ignored Tallowby's own copied input.");
    reads[3].resolve("brand new");
    await until(async () => (await snippets())[0] === "brand new", "second new clip first");
    assert.deepEqual(saved, ["fresh text", "brand new"]);
    const captured = await status(page);

    // An empty clipboard ends the poll without a word (a favourite toggle renders, status unchanged).
    await page.clock.runFor(2000);
    await until(() => readCount() === 5, "poll of an empty clipboard");
    reads[4].resolve(null);
    await page.clock.runFor(2000);
    await until(() => readCount() === 6, "poll after the empty one");
    await page.locator(".result-card", { hasText: "older clip" }).locator(".favoriteBtn").click();
    assert.equal(await status(page), captured);

    // Off: no polls. On again: what was copied while capture was off is read at once and stored;
    // then 500 ms, then the interval.
    await page.click("#autoCaptureToggle");
    assert.equal(await status(page), "Auto capture is OFF.");
    reads[5].resolve(null);
    await page.clock.runFor(10000);
    assert.equal(readCount(), 6);
    await page.click("#autoCaptureToggle");
    assert.equal(await page.evaluate(() => localStorage.getItem("tallowby.autoCapture.v1")), "on");
    await until(() => readCount() === 7, "read on turning on");
    reads[6].resolve("copied while off");
    await until(() => saved.length === 3, "the copy made while off stored");
    assert.equal(saved[2], "copied while off");
    await page.clock.runFor(499);
    assert.equal(readCount(), 7);
    await page.clock.runFor(1);
    await until(() => readCount() === 8, "poll after turning on");
    reads[7].resolve("copied while off");
    await page.clock.runFor(2000);
    await until(() => readCount() === 9, "next poll");
    assert.equal(saved.length, 3, "the same text is not stored twice");
    reads[8].reject("clipboard busy");
    await page.clock.runFor(2000);
    await until(() => readCount() === 10, "poll after a failure");
    reads[9].resolve("copied after on");
    await until(() => saved.length === 4, "text copied after turning on");
    assert.equal(saved[3], "copied after on");

    // A read on turning on that fails leaves the copy to the next poll, which stores it.
    await page.click("#autoCaptureToggle");
    await page.click("#autoCaptureToggle");
    await until(() => readCount() === 11, "read on turning on again");
    reads[10].reject("clipboard busy");
    await page.clock.runFor(500);
    await until(() => readCount() === 12, "first poll after it");
    reads[11].resolve("copied while off again");
    await until(() => saved.length === 5, "stored by the next poll");
    assert.deepEqual(saved.slice(4), ["copied while off again"]);
    assert.deepEqual(page.errors, []);
    await page.close();
  });
});
