// The popup page in headless Chromium behind a scripted host: its views by phase, the fitted
// height it asks for, its buttons, escaping, and failed commands.
import assert from "node:assert/strict";
import { describe, test } from "node:test";

import { ScriptedHost, deferred, emitHostEvent, openPage, pageSession } from "./harness.js";
import { until } from "./page_fixtures.js";

const STATE_EVENT = "tallowby:glint-state";

const session = pageSession();

function payload(phase, extra = {}) {
  return { phase, candidate: null, action_message: null, target_app: null, ...extra };
}

async function openPopup(host, initial = payload("inactive")) {
  if (!("glint_get_state" in host.script)) host.script.glint_get_state = initial;
  const page = await openPage(session.browser, session.server, host, { file: "glint.html" });
  await page.setViewportSize({ width: 380, height: 300 });
  await waitForSent(host, "glint_get_state", 1);
  await nextFrames(page);
  return page;
}

async function show(page, state) {
  await emitHostEvent(page, STATE_EVENT, state);
  await nextFrames(page);
}

// Two animation frames: the page's render and its scheduled fit have both run.
async function nextFrames(page) {
  await page.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve))));
}

async function waitForSent(host, name, count) {
  await until(() => host.callsOf(name).length >= count, `${count} ${name} sent`);
}

function resizeHost(extra = {}) {
  return new ScriptedHost({ glint_resize: null, glint_close: null, glint_keep: null, glint_insert: null, ...extra });
}

describe("views", () => {
  test("starts empty, asking for the state first", async () => {
    const host = resizeHost();
    const page = await openPopup(host);
    assert.equal(host.names()[0], "glint_get_state");
    assert.deepEqual(host.callsOf("glint_get_state"), [{}]);
    assert.equal(await page.title(), "Glint");
    assert.equal(await page.locator("#glint").getAttribute("aria-live"), "polite");
    assert.equal(await page.locator("#glint").innerHTML(), "");
    assert.deepEqual(page.errors, []);
    await page.close();
  });

  test("listens before it asks: a state sent while the question is open is shown", async () => {
    const opened = deferred();
    const answer = deferred();
    const host = resizeHost({
      glint_get_state: async () => {
        await emitHostEvent(await opened.promise, STATE_EVENT, payload("armed"));
        return answer.promise;
      },
    });
    const page = await openPopup(host);
    opened.resolve(page);
    await page.locator(".glint-orb").waitFor();
    answer.resolve(payload("armed"));
    assert.deepEqual(page.errors, []);
    await page.close();
  });

  test("renders the initial state, and a payload without a phase empties the popup", async () => {
    const host = resizeHost({ glint_get_state: payload("armed") });
    const page = await openPopup(host);
    assert.equal(await page.locator(".glint-orb .glint-label").textContent(), "Click where to write · Alt+C");
    assert.equal(await page.locator(".glint-orb").getAttribute("aria-label"), "Glint status");
    assert.equal(await page.locator(".glint-sign").textContent(), "✦");
    await show(page, { candidate: "ignored" });
    assert.equal(await page.locator("#glint").innerHTML(), "");
    await page.close();
  });

  test("a failed state query leaves the popup empty until a state arrives", async () => {
    const host = resizeHost({
      glint_get_state: () => {
        throw "no controller";
      },
    });
    const page = await openPopup(host);
    assert.equal(await page.locator("#glint").innerHTML(), "");
    await show(page, payload("generating"));
    assert.equal(await page.locator(".glint-label").textContent(), "Working…");
    await page.close();
  });

  test("each phase shows its view", async () => {
    const cases = [
      { state: payload("armed", { action_message: "Glint needs a text field." }), compact: true, text: "Glint needs a text field." },
      { state: payload("capturing_context", { action_message: "ignored while busy" }), compact: true, text: "Working…" },
      { state: payload("retrieving_related"), compact: true, text: "Working…" },
      { state: payload("close_confirm"), compact: false, text: "Close Glint?" },
      { state: payload("failure", { action_message: "No text was found to continue." }), compact: false, text: "No text was found to continue." },
      { state: payload("failure", { action_message: "" }), compact: false, text: "Try again from an editable field." },
    ];
    const page = await openPopup(resizeHost());
    for (const c of cases) {
      await show(page, c.state);
      const panel = page.locator(".glint-panel");
      assert.equal(await panel.evaluate((el) => el.classList.contains("glint-compact")), c.compact, c.state.phase);
      assert.equal(await panel.evaluate((el) => el.classList.contains("glint-expanded")), !c.compact, c.state.phase);
      assert.match(await panel.textContent(), new RegExp(c.text.replace(/[.?]/g, "\\$&")), c.state.phase);
      assert.equal(await page.locator(".glint-handle").textContent(), "Glint");
      assert.equal(await page.locator(".glint-handle").getAttribute("aria-label"), "Drag Glint");
      assert.equal(await page.locator(".glint-close").getAttribute("aria-label"), "Close Glint");
      assert.equal(await page.locator(".glint-close").getAttribute("title"), "Close Glint");
    }
    assert.equal(await page.locator(".glint-panel").getAttribute("role"), "alert");
    assert.match(await page.locator(".glint-panel").textContent(), /Glint couldn’t continue/);
    assert.match(await page.locator(".glint-panel").textContent(), /Click the target field and press Alt\+C to retry\./);
    await show(page, payload("close_confirm"));
    assert.deepEqual(await page.locator(".glint-actions button").allTextContents(), ["Keep", "Close"]);
    await page.close();
  });

  test("the candidate phases show the candidate, the status line and the insert button", async () => {
    const page = await openPopup(resizeHost());
    const cases = [
      { phase: "candidate_ready", message: null, button: "Insert", disabled: false },
      { phase: "inserting", message: null, button: "Inserting…", disabled: true },
      { phase: "inserted", message: "Text inserted. Your newer clipboard copy was kept.", button: "Inserted", disabled: true },
      { phase: "candidate_ready", message: "Click the original field before inserting.", button: "Insert", disabled: false },
    ];
    for (const c of cases) {
      await show(page, payload(c.phase, { candidate: "Dear Ana,\n  thanks.", action_message: c.message }));
      assert.equal(await page.locator(".glint-candidate-text").textContent(), "Dear Ana,\n  thanks.");
      assert.equal(await page.locator(".glint-candidate-text").evaluate((el) => getComputedStyle(el).whiteSpace), "pre-wrap");
      assert.equal(await page.locator(".glint-candidate").getAttribute("tabindex"), "0");
      const button = page.locator('[data-glint-action="insert"]');
      assert.equal(await button.textContent(), c.button, c.phase);
      assert.equal(await button.isDisabled(), c.disabled, c.phase);
      if (c.message) assert.equal(await page.locator(".glint-status").textContent(), c.message);
      else assert.equal(await page.locator(".glint-status").count(), 0);
    }
    await page.close();
  });

  test("every text is escaped", async () => {
    const page = await openPopup(resizeHost());
    const hostile = `<img src=x onerror="globalThis.__owned=1"> & "quotes" 'single'`;
    await show(page, payload("candidate_ready", { candidate: hostile, action_message: hostile }));
    assert.equal(await page.locator(".glint-candidate-text").textContent(), hostile);
    assert.equal(await page.locator(".glint-status").textContent(), hostile);
    await show(page, payload("failure", { action_message: hostile }));
    assert.equal(await page.locator(".glint-message").textContent(), hostile);
    await show(page, payload("armed", { action_message: hostile }));
    assert.equal(await page.locator(".glint-label").textContent(), hostile);
    assert.equal(await page.locator("img").count(), 0);
    assert.equal(await page.evaluate(() => globalThis.__owned), undefined);
    assert.deepEqual(page.errors, []);
    await page.close();
  });
});

describe("actions", () => {
  test("buttons send their command and change nothing on the page", async () => {
    const host = resizeHost();
    const page = await openPopup(host);
    await show(page, payload("close_confirm"));
    await page.click('[data-glint-action="keep"]');
    await page.click('[data-glint-action="confirm-close"]');
    await page.click(".glint-close");
    await waitForSent(host, "glint_close", 2);
    assert.equal(await page.locator(".glint-title").textContent(), "Close Glint?", "the view waits for the next state");

    await show(page, payload("candidate_ready", { candidate: "Hello" }));
    await page.click('[data-glint-action="insert"]');
    await waitForSent(host, "glint_insert", 1);
    const sent = host.names().filter((n) => !["glint_get_state", "glint_resize"].includes(n));
    assert.deepEqual(sent, ["glint_keep", "glint_close", "glint_close", "glint_insert"]);
    assert.deepEqual(host.callsOf("glint_insert"), [{}]);
    await page.close();
  });

  test("a main-button press on a drag region starts the window drag, no other press does", async () => {
    const host = resizeHost();
    const page = await openPopup(host);
    await show(page, payload("armed"));
    await page.click(".glint-close");
    await page.click(".glint-orb", { button: "right" });
    await page.click(".glint-handle");
    await page.click(".glint-orb");
    await waitForSent(host, "glint_close", 1);
    while (host.callsOf("(startDragging)").length < 2) await nextFrames(page);
    await nextFrames(page);
    assert.equal(host.callsOf("(startDragging)").length, 2);
    await page.close();
  });

  test("a disabled insert button sends nothing, and a failed command changes nothing", async () => {
    const host = resizeHost({
      glint_close: () => {
        throw "closing failed";
      },
    });
    const page = await openPopup(host);
    await show(page, payload("inserting", { candidate: "Hello" }));
    await page.locator('[data-glint-action="insert"]').click({ force: true });
    await page.click(".glint-close");
    await waitForSent(host, "glint_close", 1);
    await nextFrames(page);
    assert.equal(host.callsOf("glint_insert").length, 0);
    assert.equal(await page.locator('[data-glint-action="insert"]').textContent(), "Inserting…");
    assert.deepEqual(page.errors, []);
    await page.close();
  });
});

describe("fitted height", () => {
  test("a short candidate asks for 152, a long one for 300 and its box scrolls", async () => {
    const host = resizeHost();
    const page = await openPopup(host);
    await show(page, payload("candidate_ready", { candidate: "Thanks, see you then." }));
    await waitForSent(host, "glint_resize", 1);
    assert.deepEqual(host.callsOf("glint_resize"), [{ height: 152 }]);

    const long = Array.from({ length: 40 }, (_, i) => `Line ${i + 1} of a long candidate.`).join("\n");
    await show(page, payload("inserted", { candidate: long }));
    await waitForSent(host, "glint_resize", 2);
    assert.deepEqual(host.callsOf("glint_resize")[1], { height: 300 });
    const box = page.locator(".glint-candidate");
    assert.ok(await box.evaluate((el) => el.scrollHeight > el.clientHeight), "the candidate box scrolls");
    await page.close();
  });

  test("the same candidate asks once; leaving the phase and coming back asks again", async () => {
    const host = resizeHost();
    const page = await openPopup(host);
    const ready = payload("candidate_ready", { candidate: "Short" });
    await show(page, ready);
    await waitForSent(host, "glint_resize", 1);
    await show(page, ready);
    await page.setViewportSize({ width: 380, height: 152 });
    await nextFrames(page);
    assert.equal(host.callsOf("glint_resize").length, 1);

    await show(page, payload("inserting", { candidate: "Short" }));
    await show(page, payload("close_confirm"));
    assert.equal(host.callsOf("glint_resize").length, 1, "no fit outside candidate_ready and inserted");
    await show(page, ready);
    await waitForSent(host, "glint_resize", 2);
    assert.deepEqual(host.callsOf("glint_resize")[1], { height: 152 });
    await page.close();
  });

  test("a failed resize is asked again at the next fit", async () => {
    let fail = true;
    const host = resizeHost({
      glint_resize: () => {
        if (fail) throw "window busy";
        return null;
      },
    });
    const page = await openPopup(host);
    await show(page, payload("candidate_ready", { candidate: "Short" }));
    await waitForSent(host, "glint_resize", 1);
    fail = false;
    await page.setViewportSize({ width: 380, height: 200 });
    await waitForSent(host, "glint_resize", 2);
    assert.deepEqual(host.callsOf("glint_resize"), [{ height: 152 }, { height: 152 }]);
    await page.close();
  });
});
