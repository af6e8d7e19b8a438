// Page test harness: serves web/ from a local static server under the host's own content
// security policy, starts Debian's Chromium headless with a fresh profile, and gives each page the
// host's own transport script over a scripted stand-in for the one channel it talks to (WebKit's
// script message handler), which logs every command and answers it from the test's script.
import { randomBytes } from "node:crypto";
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
// The host's own files, embedded with the pages and never served to them.
const HOST_FILES = path.join(WEB_ROOT, "host");
// The policy the host serves every document with, read as the host reads it.
const CONTENT_SECURITY_POLICY = (await readFile(path.join(HOST_FILES, "content_security_policy.txt"), "utf8")).replace(/[\n ]+$/, "");
if (!CONTENT_SECURITY_POLICY || /[\x00-\x1f\x7f]/.test(CONTENT_SECURITY_POLICY)) throw new Error("the content security policy is not one line");
// The transport the host injects, called with the window's token as the host calls it.
const TRANSPORT_SCRIPT = await readFile(path.join(HOST_FILES, "page_transport.js"), "utf8");
const transportWithToken = (token) => `(${TRANSPORT_SCRIPT}\n)(${JSON.stringify(token)});\n`;
// As the host does: a reply of this many bytes or more is held for the page to fetch once from
// this path, under the name the reply gives.
const HELD_REPLY_BYTES = 64 << 10;
const HELD_REPLY_PATH = "/host-reply/";
const CONTENT_TYPES = {
  ".html": "text/html; charset=utf-8",
  ".js": "text/javascript; charset=utf-8",
  ".css": "text/css; charset=utf-8",
  ".png": "image/png",
  ".svg": "image/svg+xml",
};

const randomName = () => randomBytes(16).toString("hex");

// Serves what the host's scheme serves: documents at the root, the rest under assets/, and held
// replies, each once.
export async function startStaticServer(root = WEB_ROOT) {
  const held = new Map();
  const server = http.createServer(async (request, response) => {
    const url = new URL(request.url, "http://127.0.0.1");
    if (url.pathname.startsWith(HELD_REPLY_PATH)) {
      const name = url.pathname.slice(HELD_REPLY_PATH.length);
      const text = held.get(name);
      held.delete(name);
      if (text === undefined) response.writeHead(404).end();
      else response.writeHead(200, { "Content-Type": "application/octet-stream", "Cache-Control": "no-store" }).end(text);
      return;
    }
    const relative = decodeURIComponent(url.pathname).slice(1);
    const file = path.resolve(root, relative);
    const served = !relative.includes("/") || relative.startsWith("assets/");
    if (!served || !file.startsWith(root + path.sep)) {
      response.writeHead(403).end();
      return;
    }
    try {
      const body = await readFile(file);
      const type = CONTENT_TYPES[path.extname(file)] ?? "application/octet-stream";
      response.writeHead(200, {
        "Content-Type": type,
        ...(type.startsWith("text/html") ? { "Content-Security-Policy": CONTENT_SECURITY_POLICY } : {}),
        "Cache-Control": "no-store",
      });
      response.end(body);
    } catch {
      response.writeHead(404).end();
    }
  });
  await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
  const { port } = server.address();
  return {
    origin: `http://127.0.0.1:${port}`,
    // Holds `text` for one fetch; answers its name.
    hold: (text) => {
      const name = randomName();
      held.set(name, text);
      return name;
    },
    close: () => new Promise((resolve) => server.close(resolve)),
  };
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

// Runs in the page before any of its scripts, as WebKit provides it: the channel the transport
// posts to, passed on to Node.
function installHostChannel() {
  const channel = Object.freeze({ postMessage: (message) => globalThis.__tallowbyHostChannel(message) });
  Object.defineProperty(window, "webkit", { value: Object.freeze({ messageHandlers: Object.freeze({ tallowby: channel }) }) });
}

// What the host makes of a message on the channel: one without the window's token is refused
// unseen; the rest is answered from `host` as JSON text, an error value after "!", a large
// reply held and named after "@".
async function answerMessage(message, { token, host, version, server }) {
  if (message?.token !== token) throw new Error("Request refused");
  let answer;
  if (message.kind === "app_version") answer = { ok: true, value: version };
  else if (message.kind === "start_drag") answer = await host.answer("(startDragging)", {});
  else if (message.kind === "invoke" && typeof message.name === "string" && typeof message.args === "string") {
    answer = await host.answer(message.name, JSON.parse(message.args));
  } else answer = { ok: false, value: "Request refused" };
  const json = JSON.stringify(answer.value ?? null);
  const text = answer.ok ? json : `!${json}`;
  return Buffer.byteLength(text) >= HELD_REPLY_BYTES ? `@${server.hold(text)}` : text;
}

// A scripted host: `script[name]` is a value to answer, a function (args, host) answering a
// value (or a promise of one, for a command that stays pending) or throwing the error value, or
// absent (the command is not there: an error text). A window drag the page starts is logged as
// "(startDragging)".
export class ScriptedHost {
  constructor(script = {}) {
    this.script = { ...script };
    this.calls = [];
  }

  async answer(name, args) {
    this.calls.push({ name, args });
    if (name === "(startDragging)") return { ok: true, value: null };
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
  const token = randomName();
  await page.exposeFunction("__tallowbyHostChannel", (message) => answerMessage(message, { token, host, version, server }));
  await page.addInitScript(installHostChannel);
  await page.addInitScript({ content: transportWithToken(token) });
  if (beforeLoad) await beforeLoad(page);
  await page.goto(`${server.origin}/${file}`);
  return page;
}

// Sends a host event to the page as the host does: the payload as JSON text, passed as data.
export async function emitHostEvent(page, event, payload) {
  await page.evaluate(([name, json]) => globalThis.__tallowbyHostEvent?.(name, json), [event, JSON.stringify(payload)]);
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
