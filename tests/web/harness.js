// Page test harness: serves web/ from a local static server, starts Debian's Chromium headless
// with a fresh profile, and gives each page a scripted fake host transport that logs every
// command and answers it from the test's script.
import { mkdtemp, readFile, rm } from "node:fs/promises";
import http from "node:http";
import { tmpdir } from "node:os";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { after, before } from "node:test";
import { setTimeout as sleep } from "node:timers/promises";
import { chromium } from "playwright-core";

const WEB_ROOT = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "../../web");
const CHROMIUM = process.env.TALLOWBY_CHROMIUM ?? "/usr/bin/chromium";
const WAIT_POLLS = 3000;
const WAIT_POLL_MS = 10;
const CHROMIUM_FLAGS = [
  "--no-sandbox",
  "--disable-gpu",
  "--disable-quic",
  "--no-first-run",
  "--disable-background-networking",
  "--disable-component-update",
  "--disable-sync",
];
// The same policy the host applies: scripts and styles only from the bundle, images also as
// data: URLs.
const CONTENT_SECURITY_POLICY =
  "default-src 'self'; script-src 'self'; style-src 'self'; img-src 'self' data:; connect-src 'self'";
const CONTENT_TYPES = {
  ".html": "text/html; charset=utf-8",
  ".js": "text/javascript; charset=utf-8",
  ".css": "text/css; charset=utf-8",
  ".png": "image/png",
  ".svg": "image/svg+xml",
};

export async function startStaticServer(root = WEB_ROOT) {
  const server = http.createServer(async (request, response) => {
    const url = new URL(request.url, "http://127.0.0.1");
    const file = path.resolve(root, `.${decodeURIComponent(url.pathname)}`);
    if (!file.startsWith(root + path.sep)) {
      response.writeHead(403).end();
      return;
    }
    try {
      const body = await readFile(file);
      response.writeHead(200, {
        "Content-Type": CONTENT_TYPES[path.extname(file)] ?? "application/octet-stream",
        "Content-Security-Policy": CONTENT_SECURITY_POLICY,
        "Cache-Control": "no-store",
      });
      response.end(body);
    } catch {
      response.writeHead(404).end();
    }
  });
  await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
  const { port } = server.address();
  return { origin: `http://127.0.0.1:${port}`, close: () => new Promise((resolve) => server.close(resolve)) };
}

export async function launchBrowser() {
  const profile = await mkdtemp(path.join(tmpdir(), "tallowby-chromium-"));
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: CHROMIUM,
    headless: true,
    args: CHROMIUM_FLAGS,
  });
  return {
    context,
    close: async () => {
      await context.close();
      await rm(profile, { recursive: true, force: true });
    },
  };
}

// Runs in the page before any of its scripts: the transport bridge.js talks to.
function installFakeTransport(version) {
  const listeners = {};
  globalThis.__tallowbyListeners = listeners;
  globalThis.__tallowbyTransport = {
    invoke: (name, args) => globalThis.__tallowbyHost(name, args ?? {}),
    listen: (event, handler) => {
      (listeners[event] ||= []).push(handler);
      globalThis.__tallowbyHost("(listen)", { event });
      return () => {
        listeners[event] = listeners[event].filter((h) => h !== handler);
      };
    },
    appVersion: () => Promise.resolve({ ok: true, value: version }),
    startDragging: () => globalThis.__tallowbyHost("(startDragging)", {}),
  };
}

// A scripted host: `script[name]` is a value to answer, a function (args, host) answering a
// value (or a promise of one, for a command that stays pending) or throwing the error value, or
// absent (the command is not there: an error text).
export class ScriptedHost {
  constructor(script = {}) {
    this.script = { ...script };
    this.calls = [];
  }

  async answer(name, args) {
    this.calls.push({ name, args });
    if (name === "(listen)" || name === "(startDragging)") return { ok: true, value: null };
    if (!(name in this.script)) return { ok: false, value: `Command ${name} not found` };
    const rule = this.script[name];
    if (typeof rule !== "function") return { ok: true, value: structuredClone(rule) };
    try {
      return { ok: true, value: (await rule(args, this)) ?? null };
    } catch (error) {
      return { ok: false, value: error instanceof Error ? error.message : error };
    }
  }

  names() {
    return this.calls.map((call) => call.name);
  }

  callsOf(name) {
    return this.calls.filter((call) => call.name === name).map((call) => call.args);
  }
}

// Opens the main page on a fresh tab with `host` behind its bridge. `dialogs` decides each
// confirm/alert: a function of the message answering true (yes) or false (no); every message is
// logged in page.dialogs.
export async function openPage(browser, server, host, { version = "1.1.0", dialogs = () => true, file = "index.html", beforeLoad } = {}) {
  const page = await browser.context.newPage();
  page.dialogs = [];
  page.errors = [];
  page.on("pageerror", (error) => page.errors.push(String(error)));
  page.on("console", (message) => {
    if (message.type() === "error" && /Content Security Policy|Refused to/.test(message.text())) page.errors.push(message.text());
  });
  page.on("dialog", async (dialog) => {
    page.dialogs.push(dialog.message());
    if (dialogs(dialog.message())) await dialog.accept();
    else await dialog.dismiss();
  });
  // Playwright's own polling compiles the predicate inside the page, which the strict policy
  // refuses whenever the first check is false; polling from here evaluates it through the protocol.
  page.waitForFunction = async (predicate, arg) => {
    for (let i = 0; i < WAIT_POLLS; i += 1) {
      if (await page.evaluate(predicate, arg)) return;
      await sleep(WAIT_POLL_MS);
    }
    throw new Error(`page condition never held: ${predicate}`);
  };
  await page.exposeFunction("__tallowbyHost", (name, args) => host.answer(name, args));
  await page.addInitScript(installFakeTransport, version);
  if (beforeLoad) await beforeLoad(page);
  await page.goto(`${server.origin}/${file}`);
  return page;
}

// Sends a host event to the page's listeners.
export async function emitHostEvent(page, event, payload) {
  await page.evaluate(
    ([name, value]) => {
      for (const handler of globalThis.__tallowbyListeners[name] ?? []) handler(value);
    },
    [event, payload],
  );
}

// A promise the test settles itself: for commands that stay pending until the test says so.
export function deferred() {
  let resolve;
  let reject;
  const promise = new Promise((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}

// One static server and one browser for a test file: started before its tests, closed after.
export function pageSession() {
  const session = { server: null, browser: null };
  before(async () => {
    session.server = await startStaticServer();
    session.browser = await launchBrowser();
  });
  after(async () => {
    await session.browser?.close();
    await session.server?.close();
  });
  return session;
}
