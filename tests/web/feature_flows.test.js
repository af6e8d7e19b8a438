// The main page's later features in headless Chromium behind a scripted host: screenshot
// capture, the prompt composer and saved prompts, AI Access, sensitive cleanup and related copies.
import assert from "node:assert/strict";
import { describe, test } from "node:test";

import { deferred, pageSession } from "./harness.js";
import { hostWith, imageClip, open as openWith, sensitiveScan, status, statusIs, textClip, until } from "./page_fixtures.js";

const session = pageSession();
const open = (host, options) => openWith(session.browser, session.server, host, options);

describe("screenshot capture", () => {
  test("reports each answer and puts a new screenshot first", async () => {
    let answer = null;
    const host = hostWith([textClip(1700000100, "older clip")], {
      save_clipboard_image_clip: () => {
        if (answer instanceof Error) throw answer.message;
        return answer;
      },
    });
    const page = await open(host);
    const rows = [
      [{ status: "no_image", clip: null, ocr_status: "", message: "", events: [] }, "No screenshot image is on the clipboard yet. Copy a screenshot to the clipboard with the desktop's screenshot tool, then click Capture screenshot."],
      [{ status: "duplicate", clip: null }, "That screenshot is already saved."],
      [{ status: "busy", clip: null }, "Screenshot OCR is already running."],
      [null, "No screenshot was captured."],
      [{ status: "error", clip: null, message: "disk full" }, "Could not capture screenshot: disk full"],
      [{ status: "error", clip: null }, "Could not capture screenshot: unknown error"],
      [new Error("host gone"), "Could not capture screenshot from clipboard."],
    ];
    for (const [value, expected] of rows) {
      answer = value;
      await page.click("#captureScreenshotBtn");
      await statusIs(page, expected);
    }
    const outcomes = [
      ["ok", "OCR text extracted"],
      ["empty", "no text found"],
      ["failed", "OCR failed"],
      ["pending", "OCR checked"],
    ];
    for (const [i, [ocr, outcome]] of outcomes.entries()) {
      answer = { status: "saved", clip: imageClip(1700000200 + i, `shot ${i}`, { ocr_status: ocr }), ocr_status: ocr, message: "", events: [] };
      await page.click("#captureScreenshotBtn");
      await page.waitForFunction((o) => document.querySelector(".capture-status").textContent.endsWith(`; ${o}.`), outcome);
      assert.match(await status(page), /^Captured screenshot at .+; /);
      assert.equal(await page.locator(".result-card").first().locator(".snippet").textContent(), `shot ${i}`);
    }
    await page.close();
  });
});

describe("prompt composer and saved prompts", () => {
  test("builds the prompt in selection order, copies it and saves it to the library", async () => {
    const clips = [textClip(1700000300, "second clip"), imageClip(1700000200, "screen words"), textClip(1700000100, "first clip")];
    const host = hostWith(clips);
    const page = await open(host, { dialogs: () => true });
    const preview = () => page.inputValue("#contextPreview");
    const sep = "\n\n----------------\n\n";

    assert.equal(await preview(), "No text selected yet.");
    await page.click("#copyBtn");
    await page.click("#savePackBtn");
    assert.deepEqual(page.dialogs, ["Select clips or add an instruction before saving."]);
    assert.equal(host.callsOf("write_clipboard_text").length, 0);

    // Only a screenshot without added text: nothing to save.
    await page.locator(".tallowby-image-result-card .card-title").click();
    await page.click("#savePackBtn");
    assert.equal(page.dialogs.at(-1), "There is no content to save.");
    assert.equal(await page.locator(".tallowby-prompt-shot").count(), 1);

    await page.locator(".result-card", { hasText: "first clip" }).locator(".card-title").click();
    await page.locator(".result-card", { hasText: "second clip" }).locator(".card-title").click();
    await page.fill("#aiCommentInput", "  Compare these  ");
    assert.equal(await preview(), `Compare these${sep}first clip${sep}second clip`);
    await page.click(".addOcrToPromptBtn");
    assert.equal(await status(page), "Added screenshot OCR text to the Prompt.");
    assert.equal(await page.locator(".addOcrToPromptBtn").textContent(), "Added to prompt");
    assert.equal(await preview(), `Compare these${sep}screen words${sep}first clip${sep}second clip`);

    await page.click("#copyBtn");
    await page.waitForFunction(() => document.getElementById("copyBtn").textContent === "Copied");
    assert.deepEqual(host.callsOf("write_clipboard_text").at(-1), { text: `Compare these${sep}screen words${sep}first clip${sep}second clip` });

    await page.click("#savePackBtn");
    const name = page.locator("#tallowbySaveItemNameInput");
    assert.match(await name.inputValue(), /^New saved item - 3 clips - \d\d\/\d\d \d\d:\d\d$/);
    await page.keyboard.press("Escape");
    assert.equal(await page.locator("#tallowbySaveItemModal").count(), 0);
    await page.click("#savePackBtn");
    await name.fill("   ");
    await page.click("#tallowbySaveItemConfirmBtn");
    assert.equal(page.dialogs.at(-1), "Please enter a name.");
    await name.fill(" Weekly compare ");
    await name.press("Enter");
    await statusIs(page, "Saved to Library: Weekly compare");
    assert.equal(await page.locator("#tallowbySaveItemModal").count(), 0);
    assert.equal(await page.locator("#savedPacksViewBtn").textContent(), "Saved prompts (1)");
    const stored = await page.evaluate(() => JSON.parse(localStorage.getItem("tallowby.savedPacks.v1")));
    assert.equal(stored.length, 1);
    assert.deepEqual(
      [stored[0].title, stored[0].content, stored[0].selectedCount, stored[0].archived, stored[0].archivedAt],
      ["Weekly compare", `Compare these${sep}screen words${sep}first clip${sep}second clip`, 3, false, null],
    );
    assert.deepEqual(page.errors, []);
    await page.close();
  });

  test("archive, restore, copy with read-back, delete after a yes, and drag to reorder", async () => {
    const prompt = (id, title, extra = {}) => ({ id, title, content: `${title} text`, createdAt: 1700000000000, selectedCount: 0, archived: false, archivedAt: null, ...extra });
    const packs = [
      prompt("p1", "Alpha"),
      prompt("x1", "Old one", { archived: true, archivedAt: 1700000000000 }),
      prompt("p2", "Beta"),
      prompt("p3", "Gamma"),
      { id: "bad", title: "", content: "no title" },
    ];
    let answer = false;
    const host = hostWith([], {});
    const page = await open(host, { storage: { "tallowby.savedPacks.v1": packs }, dialogs: () => answer });
    await page.click("#savedPacksViewBtn");
    assert.equal(await status(page), "Showing saved prompts.");
    const titles = () => page.locator(".tallowby-saved-pack-card h3").allTextContents();
    assert.deepEqual(await titles(), ["Alpha", "Beta", "Gamma"]);
    assert.deepEqual(await page.locator(".tallowbySavedPacksModeBtn").allTextContents(), ["Active (3)", "Archive (1)"]);

    // The third Active prompt dropped below the first one's middle goes second.
    const handle = page.locator(".tallowby-saved-pack-card[data-id=p3] .tallowbySavedPackDragHandle");
    const first = await page.locator(".tallowby-saved-pack-card[data-id=p1]").boundingBox();
    const from = await handle.boundingBox();
    await page.mouse.move(from.x + from.width / 2, from.y + from.height / 2);
    await page.mouse.down();
    await page.mouse.move(first.x + 40, first.y + first.height * 0.75, { steps: 6 });
    assert.equal(await page.locator(".tallowby-saved-pack-card.is-drop-after[data-id=p1]").count(), 1);
    assert.equal(await page.locator("body.tallowby-saved-pack-dragging").count(), 1);
    await page.mouse.up();
    await statusIs(page, "Reordered saved prompt: Gamma");
    assert.deepEqual(await titles(), ["Alpha", "Gamma", "Beta"]);
    const storedIds = await page.evaluate(() => JSON.parse(localStorage.getItem("tallowby.savedPacks.v1")).map((p) => p.id));
    assert.deepEqual(storedIds, ["p1", "x1", "p3", "p2"]);
    assert.equal(await page.locator(".is-dragging, .is-drop-after, .is-drop-before").count(), 0);

    await page.locator(".tallowby-saved-pack-card[data-id=p2] [data-pack-action=copy]").click();
    await statusIs(page, "Copied saved prompt: Beta");
    assert.equal(await page.locator(".tallowby-saved-pack-card[data-id=p2] [data-pack-action=copy]").textContent(), "Copied");
    assert.deepEqual(host.callsOf("write_clipboard_text").at(-1), { text: "Beta text" });
    assert.ok(host.callsOf("read_clipboard_text").length >= 1);

    await page.locator(".tallowby-saved-pack-card[data-id=p1] [data-pack-action=archive]").click();
    assert.equal(await status(page), "Archived saved prompt: Alpha");
    assert.deepEqual(await titles(), ["Gamma", "Beta"]);
    await page.locator(".tallowbySavedPacksModeBtn", { hasText: "Archive" }).click();
    assert.deepEqual(await titles(), ["Alpha", "Old one"]);
    await page.locator(".tallowby-saved-pack-card[data-id=x1] [data-pack-action=restore]").click();
    assert.equal(await status(page), "Restored saved prompt: Old one");
    assert.deepEqual(await titles(), ["Alpha"]);

    await page.locator(".tallowby-saved-pack-card[data-id=p1] [data-pack-action=delete]").click();
    assert.equal(page.dialogs.at(-1), "Delete saved prompt permanently?\n\nAlpha");
    assert.deepEqual(await titles(), ["Alpha"]);
    answer = true;
    await page.locator(".tallowby-saved-pack-card[data-id=p1] [data-pack-action=delete]").click();
    assert.equal(await status(page), "Deleted saved prompt: Alpha");
    assert.equal(await page.locator(".tallowby-saved-packs-empty h3").textContent(), "Archive is empty");
    const left = await page.evaluate(() => JSON.parse(localStorage.getItem("tallowby.savedPacks.v1")).map((p) => `${p.id}:${p.archived}`));
    assert.deepEqual(left, ["x1:false", "p3:false", "p2:false"]);
    assert.deepEqual(page.errors, []);
    await page.close();
  });
});

test("the editor saves with Ctrl+Enter and refuses an empty name", async () => {
  const packs = [{ id: "p1", title: "Alpha", content: "Alpha text", createdAt: 1700000000000, selectedCount: 2, archived: false, archivedAt: null }];
  const host = hostWith([]);
  const page = await open(host, { storage: { "tallowby.savedPacks.v1": packs }, dialogs: () => true });
  await page.click("#savedPacksViewBtn");
  assert.match(await page.locator(".tallowby-saved-pack-meta").textContent(), / - 2 clips$/);
  await page.locator("[data-pack-action=edit]").click();
  const title = page.locator("#tallowbySavedPromptTitleInput");
  assert.equal(await page.evaluate(() => document.activeElement.id), "tallowbySavedPromptContentInput");
  await title.fill("  ");
  await page.locator("[data-editor-action=save]").click();
  assert.equal(page.dialogs.at(-1), "Please enter a name for this saved prompt.");
  await title.fill(" Alpha two ");
  await page.fill("#tallowbySavedPromptContentInput", " New body ");
  await page.keyboard.press("Control+Enter");
  await statusIs(page, "Updated saved prompt: Alpha two");
  assert.equal(await page.locator("#tallowbySavedPromptEditorModal").count(), 0);
  const [stored] = await page.evaluate(() => JSON.parse(localStorage.getItem("tallowby.savedPacks.v1")));
  assert.deepEqual([stored.id, stored.title, stored.content, typeof stored.editedAt], ["p1", "Alpha two", "New body", "number"]);
  await page.close();
});

describe("AI Access", () => {
  test("connect, cancel, connect again, sync with exclusions, and disconnect", async () => {
    let connect = deferred();
    const synced = [];
    const favorite = { local_item_id: "clipboard://1", item_type: "clip", title: "Clip", content: "meeting notes", source_label: "Clipboard", local_created_at: 1, mtime: 1, is_favorite: true, sync_reason: "favorite", archived: false };
    const card = { ...favorite, local_item_id: "clipboard://2", content: "card 4111 1111 1111 1111" };
    let answer = true;
    const host = hostWith([], {
      connect_ai_access: () => connect.promise,
      cancel_ai_access_connection: () => {
        connect.reject({ code: "connection_cancelled", message: "The connection was cancelled." });
      },
      get_ai_access_clip_items: [favorite, card],
      sync_ai_access: ({ items }) => {
        synced.push(items);
        return { synced: items.length, deleted: 0 };
      },
      disconnect_ai_access: { disconnected: true, deleted: 3 },
    });
    const page = await open(host, {
      storage: {
        "tallowby.favoritePaths.v1": ["clipboard://1", "clipboard://2"],
        "tallowby.savedPacks.v1": [{ id: "pack-1", title: "Review", content: "Review the text", createdAt: 1700000000000, selectedCount: 0, archived: false, archivedAt: null }],
      },
      dialogs: () => answer,
    });
    const badge = () => page.locator(".tallowby-ai-badge").textContent();
    await page.locator(".tallowby-ai-card", { hasText: "AI Access: Disconnected." }).waitFor();
    await page.click("#tallowbyAiAccessMenuBtn");
    assert.equal(await badge(), "Not connected");
    assert.equal(await page.locator("[data-ai-access-scope=favorite_clips]").isDisabled(), true);

    await page.click("#tallowbyAiAccessConnectBtn");
    await page.locator(".tallowby-ai-message", { hasText: "Waiting for browser approval..." }).waitFor();
    assert.equal(await badge(), "Connecting");
    assert.equal(await page.locator("#tallowbyAiAccessCancelBtn").textContent(), "Cancel");
    await page.click("#tallowbyAiAccessCancelBtn");
    await page.locator(".tallowby-ai-message", { hasText: "The connection was cancelled." }).waitFor();
    assert.equal(host.callsOf("cancel_ai_access_connection").length, 1);
    assert.equal(await badge(), "Not connected");

    connect = deferred();
    await page.click("#tallowbyAiAccessConnectBtn");
    await page.locator("#tallowbyAiAccessCancelBtn").waitFor();
    connect.resolve({ connected: true, device_name: "" });
    await page.locator("#tallowbyAiAccessSyncBtn").waitFor();
    assert.equal(await badge(), "Connected");
    assert.match(await page.locator("#tallowbyAiAccessPanel").textContent(), /Device: Tallowby Desktop/);

    await page.click("#tallowbyAiAccessSyncBtn");
    await page.locator(".tallowby-ai-sync-details", { hasText: "Excluded from AI Access: 1 potentially sensitive clip" }).waitFor();
    assert.deepEqual(host.callsOf("get_ai_access_clip_items").at(-1), { favoritePaths: ["clipboard://1", "clipboard://2"], includeFavorites: true, includeOther: false, otherSince: null });
    assert.deepEqual(synced.at(-1).map((i) => i.local_item_id), ["clipboard://1", "pack-1"]);
    const record = await page.evaluate(() => JSON.parse(localStorage.getItem("tallowby.aiAccess.lastSync.v1")));
    assert.deepEqual([record.categories, record.synced, record.excluded], [["Favorite clips", "Saved prompts"], 2, 1]);
    assert.match(await page.locator(".tallowby-ai-sync-details").textContent(), /Synced/);

    // An image data URL in a saved prompt stops the whole sync before anything is sent.
    await page.evaluate(() => {
      const packs = JSON.parse(localStorage.getItem("tallowby.savedPacks.v1"));
      packs.push({ ...packs[0], id: "pack-2", content: "data:image/png;base64,AAAA" });
      localStorage.setItem("tallowby.savedPacks.v1", JSON.stringify(packs));
    });
    await page.click("#tallowbyAiAccessSyncBtn");
    await page.locator(".tallowby-ai-sync-error", { hasText: "An eligible item contains local-only data. Sync was not started." }).waitFor();
    assert.equal(synced.length, 1);
    assert.equal(await page.locator("#tallowbyAiAccessSyncBtn").textContent(), "Retry");

    answer = false;
    await page.click("#tallowbyAiAccessDisconnectBtn");
    assert.equal(page.dialogs.at(-1), "Disconnect ChatGPT and remove this device's synced AI Access items?");
    assert.equal(host.callsOf("disconnect_ai_access").length, 0);
    answer = true;
    await page.click("#tallowbyAiAccessDisconnectBtn");
    await page.locator(".tallowby-ai-message", { hasText: "Disconnected. Removed 3 synced items." }).waitFor();
    assert.equal(await badge(), "Not connected");
    assert.equal(await page.evaluate(() => localStorage.getItem("tallowby.aiAccess.lastSync.v1")), null);
    assert.deepEqual(page.errors, []);
    await page.close();
  });

  test("scope changes: refused when empty, pending after a failed sync, reconnect required", async () => {
    let syncError = null;
    const sent = [];
    const host = hostWith([], {
      get_ai_access_connection_status: { connected: true, device_name: "Work laptop" },
      get_ai_access_clip_items: [],
      sync_ai_access: ({ items }) => {
        if (syncError) throw syncError;
        sent.push(items);
        return { synced: items.length, deleted: 0 };
      },
    });
    const page = await open(host);
    await page.click("#tallowbyAiAccessMenuBtn");
    await page.locator("#tallowbyAiAccessSyncBtn").waitFor();
    assert.match(await page.locator("#tallowbyAiAccessPanel").textContent(), /Device: Work laptop/);
    assert.match(await page.locator("#tallowbyAiAccessPanel").textContent(), /Scope: Favorites and saved prompts/);

    await page.uncheck("[data-ai-access-scope=saved_prompts]");
    await page.waitForFunction(() => document.querySelector("#tallowbyAiAccessPanel")?.textContent.includes("Scope: Favorite clips"));
    await page.waitForFunction(() => document.querySelector("#tallowbyAiAccessSyncBtn")?.textContent === "Sync now" && !document.querySelector("#tallowbyAiAccessSyncBtn").disabled);
    await page.click("[data-ai-access-scope=favorite_clips]");
    await page.locator(".tallowby-ai-message", { hasText: "Keep at least one AI Access category enabled, or use Disconnect to stop AI Access." }).waitFor();
    assert.equal(await page.isChecked("[data-ai-access-scope=favorite_clips]"), true);

    syncError = { code: "service_unavailable", message: "Down." };
    await page.click("[data-ai-access-scope=other_clips]");
    await page.locator(".tallowby-ai-sync-error", { hasText: "Scope update failed. Retry to apply your selection." }).waitFor();
    assert.match(await page.locator(".tallowby-ai-sync-details").textContent(), /Pending scope: All clips — All dates/);
    assert.match(await page.locator("#tallowbyAiAccessPanel").textContent(), /Scope: Favorite clips/);
    assert.equal((await page.evaluate(() => JSON.parse(localStorage.getItem("tallowby.aiAccess.settings.v2")))).other_clips, false);

    syncError = null;
    await page.click("#tallowbyAiAccessSyncBtn");
    await page.waitForFunction(() => document.querySelector("#tallowbyAiAccessPanel")?.textContent.includes("Scope: All clips — All dates"));
    await page.waitForFunction(() => !document.querySelector(".tallowby-ai-sync-details")?.textContent.includes("Pending scope"));
    assert.equal(host.callsOf("get_ai_access_clip_items").at(-1).includeOther, true);
    assert.equal((await page.evaluate(() => JSON.parse(localStorage.getItem("tallowby.aiAccess.settings.v2")))).other_clips, true);

    await page.selectOption("#tallowbyAiAccessOtherRange", "30");
    await page.waitForFunction(() => document.querySelector("#tallowbyAiAccessPanel")?.textContent.includes("Last 30 days"));
    await page.waitForFunction(() => document.querySelector("#tallowbyAiAccessSyncBtn")?.textContent === "Sync now" && !document.querySelector("#tallowbyAiAccessSyncBtn").disabled);
    const since = host.callsOf("get_ai_access_clip_items").at(-1).otherSince;
    assert.ok(Math.abs(since - (Math.floor(Date.now() / 1000) - 2592000)) < 600);

    syncError = { code: "reconnect_required", message: "Connect again." };
    await page.click("#tallowbyAiAccessSyncBtn");
    await page.locator(".tallowby-ai-sync-error", { hasText: "Connection expired. Connect again." }).waitFor();
    assert.equal(await page.locator(".tallowby-ai-badge").textContent(), "Not connected");
    assert.equal(await page.locator("#tallowbyAiAccessConnectBtn").textContent(), "Connect again");
    await page.close();
  });
});

describe("sensitive cleanup", () => {
  test("scans, masks until revealed, and deletes only after a yes", async () => {
    const clips = [
      textClip(1700000400, "Ab3dEf7hJk9mNp2Q"),
      textClip(1700000300, "notes\ndb_password = abcdefghijkl"),
      textClip(1700000200, "482913"),
      textClip(1700000100, "just an ordinary sentence"),
      { path: "/docs/secret.txt", content: "Ab3dEf7hJk9mNp2Q", mtime: 1 },
    ];
    let answer = false;
    const host = hostWith(clips, { delete_clip: () => true });
    const page = await open(host, { dialogs: () => answer });
    await page.click("#sensitiveCleanupViewBtn");
    assert.match(await page.locator("#tallowbyViewBody").textContent(), /Ready to scan/);
    assert.match(await page.locator("#tallowbyViewBody").textContent(), /Not scanned yet\./);
    await page.click("#tallowbySecretSweepScanBtn");
    await statusIs(page, "Sensitive cleanup found 3 review items.");
    assert.match(await page.locator(".tallowby-sweep-toolbar").textContent(), /Scanned 4 clips at /);
    const headings = await page.locator(".tallowby-sweep-group h3").allTextContents();
    assert.deepEqual(
      headings.map((h) => h.replace(/\s*\d+$/, "")),
      ["Likely passwords, tokens, and keys", "Long clips with sensitive-looking lines", "Short codes and password-like clips"],
    );
    const previews = () => page.locator(".tallowby-sweep-preview").allTextContents();
    assert.deepEqual(await previews(), ["Ab******2Q", "db_password = ab******kl", "******"]);
    await page.locator(".tallowbySecretSweepRevealBtn").nth(1).click();
    assert.deepEqual(await previews(), ["Ab******2Q", "db_password = abcdefghijkl", "******"]);
    assert.equal(await page.locator(".tallowbySecretSweepRevealBtn").nth(1).textContent(), "Hide");

    await page.click("#tallowbySecretSweepDeleteBtn");
    assert.equal(await status(page), "Select review items before deleting.");
    await page.locator(".tallowbySecretSweepCheck").nth(0).check();
    await page.locator(".tallowbySecretSweepCheck").nth(2).check();
    assert.equal(await page.locator("#tallowbySecretSweepDeleteBtn").textContent(), "Delete selected (2)");
    await page.click("#tallowbySecretSweepDeleteBtn");
    assert.equal(page.dialogs.at(-1), "Delete 2 selected local clipboard clips permanently?\n\nThis removes local clip data and cannot be undone.");
    assert.equal(host.callsOf("delete_clip").length, 0);
    answer = true;
    await page.click("#tallowbySecretSweepDeleteBtn");
    await statusIs(page, "Deleted 2 selected clips.");
    assert.deepEqual(host.callsOf("delete_clip"), [{ path: "clipboard://1700000400" }, { path: "clipboard://1700000200" }]);
    assert.deepEqual(await previews(), ["db_password = abcdefghijkl"]);

    await page.click("#tallowbySecretSweepSelectAllBtn");
    assert.equal(await status(page), "Selected 1 review item.");
    await page.close();
  });
});

describe("sensitive cleanup scan in pages", () => {
  test("shows how far it is, and a second Scan or another view ends the first", async () => {
    const clips = [
      textClip(1700000500, "Ab3dEf7hJk9mNp2Q"),
      textClip(1700000400, "plain words here"),
      textClip(1700000300, "notes\ndb_password = abcdefghijkl"),
      textClip(1700000200, "482913"),
      textClip(1700000100, "just an ordinary sentence"),
    ];
    // Two clips a page, each answer held until the test lets it go.
    const review = sensitiveScan(clips);
    const pending = [];
    const host = hostWith(clips, {
      scan_sensitive_clips: (args) => {
        const held = deferred();
        pending.push(() => held.resolve(review({ ...args, limit: 2 })));
        return held.promise;
      },
    });
    const page = await open(host);
    const progress = () => page.locator(".tallowby-sweep-progress").textContent();
    const answerNext = async (n) => {
      await until(() => pending.length >= n, `request ${n}`);
      pending[n - 1]();
    };
    await page.click("#sensitiveCleanupViewBtn");
    await page.click("#tallowbySecretSweepScanBtn");
    assert.equal(await progress(), "Scanning...");
    await answerNext(1);
    await page.locator(".tallowby-sweep-progress", { hasText: "Scanned 2 of 5 clips..." }).waitFor();

    // A second Scan mid-way starts over; the first one's late answer changes nothing.
    await page.click("#tallowbySecretSweepScanBtn");
    await answerNext(2);
    await answerNext(3);
    await page.locator(".tallowby-sweep-progress", { hasText: "Scanned 2 of 5 clips..." }).waitFor();
    await answerNext(4);
    await page.locator(".tallowby-sweep-progress", { hasText: "Scanned 4 of 5 clips..." }).waitFor();
    await answerNext(5);
    await statusIs(page, "Sensitive cleanup found 3 review items.");
    assert.match(await progress(), /^Scanned 5 clips at /);
    const second = clips[1].path;
    const fourth = clips[3].path;
    assert.deepEqual(host.callsOf("scan_sensitive_clips"), [
      { limit: 2000 },
      { after: fourth, limit: 4000 },
      { limit: 2000 },
      { after: fourth, limit: 4000 },
      { after: second, limit: 8000 },
    ]);
    assert.deepEqual(await page.locator(".tallowby-sweep-preview").allTextContents(), ["Ab******2Q", "db_password = ab******kl", "******"]);

    // Leaving the view ends a scan: its next answer asks for nothing more, and the view comes
    // back with the last finished scan.
    await page.click("#tallowbySecretSweepScanBtn");
    await page.click("#allClipsViewBtn");
    await answerNext(6);
    await page.click("#sensitiveCleanupViewBtn");
    assert.match(await progress(), /^Scanned 5 clips at /);
    assert.equal(await page.locator(".tallowby-sweep-preview").count(), 3);
    // The next request is a new scan's first, not the ended one's second.
    await page.click("#tallowbySecretSweepScanBtn");
    await until(() => pending.length >= 7, "request 7");
    assert.deepEqual(host.callsOf("scan_sensitive_clips").slice(5), [{ limit: 2000 }, { limit: 2000 }]);
    await page.close();
  });
});

describe("sensitive cleanup scan of a large library", () => {
  test("asks for larger pages up to the back end's most and lists every page's items", async () => {
    // 81,000 clips: pages of 2,000, 4,000, 8,000, 16,000, then 20,000 until the last, short one.
    const total = 81000;
    const sizes = [2000, 4000, 8000, 16000, 20000, 20000, 11000];
    const item = (k) => ({
      path: `clipboard://${1700000000 + k}`,
      mtime: 1700000000 + k,
      category: k % 2 ? "secret-one-line" : "short-one-line",
      reason: "Restricted data: credential",
      displayLine: `secret of page ${k}`,
      maskedLine: `masked ${k}`,
    });
    const pending = [];
    let served = 0;
    const host = hostWith([], {
      scan_sensitive_clips: () => {
        const k = served++;
        const held = deferred();
        const answer = { items: [item(k)], scanned: sizes[k], total: k === 0 ? total : null, next: k + 1 < sizes.length ? `clipboard://p${k}` : null };
        pending.push(() => held.resolve(answer));
        return held.promise;
      },
    });
    const page = await open(host);
    await page.click("#sensitiveCleanupViewBtn");
    await page.click("#tallowbySecretSweepScanBtn");
    for (let n = 1; n < sizes.length; n += 1) {
      await until(() => pending.length >= n, `request ${n}`);
      pending[n - 1]();
      const scanned = sizes.slice(0, n).reduce((a, b) => a + b, 0).toLocaleString("en-US");
      await page.locator(".tallowby-sweep-progress", { hasText: `Scanned ${scanned} of 81,000 clips...` }).waitFor();
    }
    await until(() => pending.length >= sizes.length, "the last request");
    pending.at(-1)();
    await statusIs(page, `Sensitive cleanup found ${sizes.length} review items.`);
    assert.match(await page.locator(".tallowby-sweep-progress").textContent(), /^Scanned 81000 clips at /);
    assert.deepEqual(
      host.callsOf("scan_sensitive_clips"),
      sizes.map((_, k) => (k === 0 ? { limit: 2000 } : { after: `clipboard://p${k - 1}`, limit: Math.min(20000, 2000 * 2 ** k) })),
    );
    // Each page's item, by category and then newest first, as a scan in one page would list them.
    assert.deepEqual(await page.locator(".tallowby-sweep-preview").allTextContents(), ["masked 5", "masked 3", "masked 1", "masked 6", "masked 4", "masked 2", "masked 0"]);
    await page.close();
  });
});

describe("related copies", () => {
  test("finds the copies of one selected clip and shows them by period", async () => {
    const now = Math.floor(Date.now() / 1000);
    const seed = textClip(now - 1, "seed text", { source_app: "Editor" });
    const answer = [
      { ...seed, relevance_score: 1, relevance_reasons: [], is_seed: true },
      { ...textClip(now - 2, "same day text"), relevance_score: 0.456, relevance_reasons: ["Shared words"], is_seed: false },
      { ...textClip(now - 5 * 86400, "older text"), relevance_score: 0.3, relevance_reasons: [], is_seed: false },
    ];
    const host = hostWith([seed, textClip(now - 100, "another clip")], { find_related_copies: answer });
    const page = await open(host);
    await page.locator(".result-card", { hasText: "seed text" }).locator(".card-title").click();
    await page.click("#tallowbyFindRelatedBtn");
    await statusIs(page, "Found 2 related copies.");
    assert.deepEqual(host.callsOf("find_related_copies"), [{ path: seed.path, offset: 0, limit: 50, start_ms: null, end_ms: null }]);
    const heads = () => page.locator(".tallowby-related-card .tallowby-related-head strong").allTextContents();
    assert.deepEqual(await heads(), ["Selected copy", "46% related", "30% related"]);
    assert.match(await page.locator(".tallowby-related-actions").textContent(), /3 copies in this period/);

    await page.selectOption("#tallowbyRelatedRange", "today");
    assert.deepEqual(await heads(), ["Selected copy", "46% related"]);
    await page.selectOption("#tallowbyRelatedRange", "7d");
    assert.equal(await page.locator(".tallowby-related-card").count(), 3);

    await page.selectOption("#tallowbyRelatedRange", "custom");
    await page.fill("#tallowbyRelatedStart", "2026-03-10");
    await page.fill("#tallowbyRelatedEnd", "2026-03-01");
    await page.locator(".tallowby-related-invalid", { hasText: "Choose a valid start and end date." }).waitFor();
    assert.equal(await page.locator("#tallowbyRelatedCopyAllBtn").isDisabled(), true);
    assert.equal(await page.locator("#tallowbyRelatedSendBtn").isDisabled(), true);

    await page.selectOption("#tallowbyRelatedRange", "all");
    await page.click("#tallowbyRelatedCopyAllBtn");
    await statusIs(page, "Copied related copies with source details.");
    const bundle = host.callsOf("write_clipboard_text").at(-1).text;
    assert.match(bundle, /^Related copies \(3\)\n\n--- Copy 1 ---\n/);
    assert.ok(bundle.indexOf("older text") < bundle.indexOf("same day text"));
    assert.match(bundle, /Source: Editor\nContent:\nseed text$/);

    // Not connected: nothing is sent, the panel asks to connect.
    await page.click("#tallowbyRelatedSendBtn");
    await page.locator(".tallowby-ai-message", { hasText: "Connect ChatGPT before sending related copies." }).waitFor();
    assert.equal(host.callsOf("sync_ai_access").length, 0);

    await page.click("#tallowbyRelatedBackBtn");
    await statusIs(page, "Showing all local clipboard clips.");
    assert.equal(await page.locator(".result-card.selected-card").count(), 1);
    await page.close();
  });
});

test("sending related copies leaves out restricted ones and adds the bundle to the snapshot", async () => {
  const now = Math.floor(Date.now() / 1000);
  const seed = textClip(now - 10, "seed text");
  const answer = [
    { ...seed, relevance_score: 1, relevance_reasons: [], is_seed: true },
    { ...textClip(now - 20, "pay 4111 1111 1111 1111"), relevance_score: 0.5, relevance_reasons: [], is_seed: false },
    { ...textClip(now - 30, "plain words", { page_title: "Bearer abcdefghijklmnopqrstuvwx" }), relevance_score: 0.4, relevance_reasons: [], is_seed: false },
    { ...textClip(now - 40, "kept words"), relevance_score: 0.3, relevance_reasons: [], is_seed: false },
  ];
  const favorite = { local_item_id: seed.path, item_type: "clip", title: "Clip", content: "seed text", source_label: "Clipboard", local_created_at: 1, mtime: 1, is_favorite: true, sync_reason: "favorite", archived: false };
  const host = hostWith([seed], {
    get_ai_access_connection_status: { connected: true, device_name: "Desk" },
    find_related_copies: answer,
    get_ai_access_clip_items: [favorite],
    sync_ai_access: ({ items }) => ({ synced: items.length, deleted: 0 }),
  });
  const page = await open(host, { storage: { "tallowby.favoritePaths.v1": [seed.path] } });
  await page.locator(".tallowby-ai-card", { hasText: "AI Access: Connected." }).waitFor();
  await page.locator(".result-card .card-title").click();
  await page.click("#tallowbyFindRelatedBtn");
  await statusIs(page, "Found 3 related copies.");
  await page.click("#tallowbyRelatedSendBtn");
  await statusIs(page, "Sent 2 related copies to ChatGPT; excluded 2 Restricted Data item(s).");
  const [{ items }] = host.callsOf("sync_ai_access");
  assert.deepEqual(items.slice(0, 1).map((i) => i.local_item_id), [seed.path]);
  const bundle = items.at(-1);
  assert.equal(items.length, 2);
  assert.match(bundle.local_item_id, /^related_copies_\d+$/);
  assert.deepEqual(
    [bundle.item_type, bundle.title, bundle.source_label, bundle.sync_reason, bundle.is_favorite, bundle.archived, bundle.mtime],
    ["saved_prompt", "Related copies", "Related copies", "saved_prompt", false, false, Math.floor(bundle.local_created_at / 1000)],
  );
  assert.match(bundle.content, /^Related copies \(2\)\n\n--- Copy 1 ---[\s\S]*kept words[\s\S]*--- Copy 2 ---[\s\S]*seed text$/);
  assert.ok(!bundle.content.includes("4111"));
  await page.close();
});
