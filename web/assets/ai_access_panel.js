// AI Access on the main page: the connection check, connect and cancel, the card and the panel,
// the category settings, building and sending the snapshot, and disconnecting.
import { invoke } from "./bridge.js";
import { writeClipboardText } from "./clipboard.js";
import { escapeHtml } from "./escape.js";
import { formatClipDate } from "./local_time.js";
import { render, setStatus, showToast, state } from "./page.js";
import {
  CATEGORY_LABELS,
  TIME_RANGE_OPTIONS,
  categoryLabels,
  checkSyncItems,
  hasCategory,
  normalizeAiAccessError,
  otherSince,
  rangeLabel,
  savedPromptSyncItem,
  scopeText,
} from "./ai_access_snapshot.js";
import { readSavedPromptsStrict } from "./saved_prompts_store.js";
import {
  KEYS,
  normalizeAiAccessSettings,
  readAiAccessLastSync,
  readAiAccessSettings,
  readRaw,
  removeAiAccessLastSync,
  removeRetiredKeys,
  writeAiAccessLastSync,
  writeAiAccessSettings,
} from "./storage.js";

const DEFAULT_DEVICE_NAME = "Tallowby Desktop";
const NO_CATEGORY = "Keep at least one AI Access category enabled, or use Disconnect to stop AI Access.";
const SYNC_FAILED = "Sync failed. Please try again.";
const RESTORE_FAILED = "AI Access sync failed and the previous category settings could not be restored.";
const PRODUCT_MENTION = "@Tallowby";
const EXAMPLES = [
  `${PRODUCT_MENTION} Summarize what I recently saved about [topic].`,
  `${PRODUCT_MENTION} Find the item containing [keyword] and explain the key points.`,
  `${PRODUCT_MENTION} Use my saved [prompt name] prompt to review the text below.`,
];

let runningConnect = null;
let runningSync = null;

// Start-up: retired keys gone, settings and last sync read, the connection still to be asked.
export function initAiAccess() {
  removeRetiredKeys();
  state.aiAccessSettings = readAiAccessSettings();
  state.aiAccessLastSync = readAiAccessLastSync();
  state.aiAccessExcludedCount = Number(state.aiAccessLastSync?.excluded) || 0;
  state.aiAccessConnectionState = "checking";
  state.aiAccessMessage = "Checking connection...";
  state.aiAccessDeviceName = "";
  state.aiAccessSyncState = state.aiAccessLastSync ? "synced" : "idle";
  state.aiAccessSyncError = "";
  state.aiAccessBusy = false;
  state.aiAccessCancelRequested = false;
  state.aiAccessPanelOpen = false;
  state.aiAccessPendingSettings = null;
}

function deviceName(answer) {
  const name = String(answer?.device_name ?? "").trim();
  return name || DEFAULT_DEVICE_NAME;
}

// ---- Connection

export async function checkAiAccessConnection() {
  state.aiAccessConnectionState = "checking";
  state.aiAccessMessage = "Checking connection...";
  state.aiAccessDeviceName = "";
  render();
  try {
    const answer = await invoke("get_ai_access_connection_status");
    if (answer?.connected === true) {
      state.aiAccessConnectionState = "connected";
      state.aiAccessDeviceName = deviceName(answer);
    } else {
      state.aiAccessConnectionState = "disconnected";
    }
    state.aiAccessMessage = "";
  } catch (error) {
    const { code, message } = normalizeAiAccessError(error, "The connection service is temporarily unavailable. Please retry.");
    console.error("Could not check the AI Access connection.", error);
    state.aiAccessConnectionState = code === "reconnect_required" ? "disconnected" : "service_error";
    state.aiAccessMessage = message;
  }
  render();
}

async function runConnect() {
  state.aiAccessConnectionState = "connecting";
  state.aiAccessDeviceName = "";
  state.aiAccessCancelRequested = false;
  state.aiAccessMessage = "Waiting for browser approval...";
  state.aiAccessPanelOpen = true;
  render();
  try {
    const answer = await invoke("connect_ai_access");
    if (answer?.connected !== true) throw { code: "connection_incomplete", message: "The connection could not be completed. Please try again." };
    state.aiAccessConnectionState = "connected";
    state.aiAccessDeviceName = deviceName(answer);
    state.aiAccessMessage = "";
  } catch (error) {
    const { code, message } = normalizeAiAccessError(error, "The connection could not be completed. Please try again.");
    console.error("AI Access connection failed.", error);
    state.aiAccessConnectionState = code === "attempt_expired" ? "expired" : "disconnected";
    state.aiAccessMessage = code === "attempt_expired" ? "The connection request expired." : message;
    state.aiAccessDeviceName = "";
  }
  state.aiAccessCancelRequested = false;
  render();
}

// One connection at a time: pressing again while one runs joins it.
export function connectAiAccess() {
  if (!runningConnect) runningConnect = runConnect().finally(() => (runningConnect = null));
  return runningConnect;
}

async function cancelConnection() {
  if (state.aiAccessCancelRequested || state.aiAccessConnectionState !== "connecting") return;
  state.aiAccessCancelRequested = true;
  state.aiAccessMessage = "Cancelling connection…";
  render();
  try {
    await invoke("cancel_ai_access_connection");
  } catch (error) {
    console.warn("Cancelling the AI Access connection failed.", error);
  }
}

// ---- The snapshot

function readFavoritePathsStrict() {
  const failure = "Could not read favorite clips. Sync was not started.";
  let value;
  try {
    const text = readRaw(KEYS.favoritePaths);
    if (text === null || text === "") return [];
    value = JSON.parse(text);
  } catch {
    throw new Error(failure);
  }
  if (!Array.isArray(value) || value.some((p) => typeof p !== "string")) throw new Error(failure);
  return [...new Set(value.filter(Boolean))];
}

async function collectClipItems(settings) {
  if (!settings.favorite_clips && !settings.other_clips) return [];
  const favoritePaths = readFavoritePathsStrict();
  const items = await invoke("get_ai_access_clip_items", {
    favoritePaths,
    includeFavorites: settings.favorite_clips,
    includeOther: settings.other_clips,
    otherSince: otherSince(settings),
  });
  if (!Array.isArray(items)) throw new Error("Could not collect favorite clips. Sync was not started.");
  return items;
}

async function collectPromptItems(settings) {
  if (!settings.saved_prompts) return [];
  return readSavedPromptsStrict().map(savedPromptSyncItem);
}

// Nothing is sent in part: any failure of a collection or a check fails the whole snapshot.
export async function buildLocalSnapshot(settings = state.aiAccessSettings) {
  const current = normalizeAiAccessSettings(settings);
  const [clips, savedPrompts] = await Promise.all([collectClipItems(current), collectPromptItems(current)]);
  if (!Array.isArray(clips) || !Array.isArray(savedPrompts)) {
    throw new Error("The complete eligible snapshot could not be collected. Sync was not started.");
  }
  const { items, excluded } = checkSyncItems(clips, savedPrompts, current);
  return { clips, saved_prompts: savedPrompts, items, excluded, settings: current };
}

// ---- Syncing

function openPanelWith(message) {
  state.aiAccessMessage = message;
  state.aiAccessPanelOpen = true;
  render();
}

// The page's own checks stop a snapshot with a sentence of their own; that sentence is shown.
function snapshotFailure(error) {
  return error instanceof Error && / Sync was not started\.$/.test(error.message) ? error.message : null;
}

async function runSync() {
  const settings = state.aiAccessSettings;
  state.aiAccessBusy = true;
  state.aiAccessSyncState = "syncing";
  state.aiAccessSyncError = "";
  state.aiAccessMessage = "";
  state.aiAccessPanelOpen = true;
  render();
  let ok = false;
  try {
    const snapshot = await buildLocalSnapshot(settings);
    const answer = await invoke("sync_ai_access", { items: snapshot.items });
    const record = {
      at: new Date().toISOString(),
      categories: categoryLabels(settings),
      synced: Number(answer?.synced) || 0,
      deleted: Number(answer?.deleted) || 0,
      excluded: snapshot.excluded,
    };
    try {
      writeAiAccessLastSync(record);
    } catch (error) {
      console.warn("Could not store the last AI Access sync.", error);
    }
    state.aiAccessLastSync = record;
    state.aiAccessPendingSettings = null;
    state.aiAccessSyncState = "synced";
    state.aiAccessExcludedCount = snapshot.excluded;
    ok = true;
  } catch (error) {
    console.error("AI Access sync failed.", error);
    const { code } = normalizeAiAccessError(error, SYNC_FAILED);
    state.aiAccessSyncState = "error";
    state.aiAccessMessage = "";
    if (code === "reconnect_required") {
      state.aiAccessSyncError = "Connection expired. Connect again.";
      state.aiAccessConnectionState = "disconnected";
      state.aiAccessDeviceName = "";
    } else {
      state.aiAccessSyncError = snapshotFailure(error) ?? SYNC_FAILED;
    }
  }
  state.aiAccessBusy = false;
  render();
  return ok;
}

// One sync at a time: a start while one runs waits for it and reports its outcome.
export function syncAiAccess() {
  if (runningSync) return runningSync;
  if (state.aiAccessBusy) return Promise.resolve(false);
  if (state.aiAccessConnectionState !== "connected") {
    openPanelWith("Confirm the ChatGPT connection before syncing.");
    return Promise.resolve(false);
  }
  if (!hasCategory(state.aiAccessSettings)) {
    openPanelWith(NO_CATEGORY);
    return Promise.resolve(false);
  }
  runningSync = runSync().finally(() => (runningSync = null));
  return runningSync;
}

function storeSettings(settings) {
  try {
    writeAiAccessSettings(settings);
    return true;
  } catch (error) {
    console.error("Could not store AI Access settings.", error);
    return false;
  }
}

// A sync with `next` as the current settings; when it fails the previous ones come back and
// `next` waits as pending.
async function syncWithSettings(next, previous, failureText) {
  const ok = await syncAiAccess();
  if (ok) return true;
  state.aiAccessPendingSettings = next;
  state.aiAccessSettings = previous;
  if (!storeSettings(previous)) state.aiAccessMessage = RESTORE_FAILED;
  if (failureText) state.aiAccessSyncError = failureText;
  render();
  return false;
}

// "Sync now" and "Retry": pending settings are applied first.
export async function syncNow() {
  const pending = state.aiAccessPendingSettings;
  if (!pending) return syncAiAccess();
  const previous = state.aiAccessSettings;
  state.aiAccessSettings = pending;
  if (!storeSettings(pending)) {
    state.aiAccessSettings = previous;
    state.aiAccessSyncState = "error";
    state.aiAccessSyncError = "Could not save the selected scope. Please try again.";
    render();
    return false;
  }
  render();
  return syncWithSettings(pending, previous, null);
}

async function changeSettings(change) {
  if (state.aiAccessBusy) return;
  const previous = state.aiAccessSettings;
  const next = normalizeAiAccessSettings({ ...previous, ...change });
  const connected = state.aiAccessConnectionState === "connected";
  if (connected && !hasCategory(next)) {
    state.aiAccessMessage = NO_CATEGORY;
    render();
    return;
  }
  if (!storeSettings(next)) {
    state.aiAccessMessage = "Could not save AI Access category settings.";
    render();
    return;
  }
  state.aiAccessSettings = next;
  render();
  if (connected) await syncWithSettings(next, previous, "Scope update failed. Retry to apply your selection.");
}

// ---- Disconnecting

async function disconnect() {
  if (state.aiAccessConnectionState !== "connected" || state.aiAccessBusy) return;
  if (!window.confirm("Disconnect ChatGPT and remove this device's synced AI Access items?")) return;
  state.aiAccessBusy = true;
  state.aiAccessMessage = "Revoking the server connection...";
  render();
  try {
    const answer = await invoke("disconnect_ai_access");
    const n = Number(answer?.deleted) || 0;
    state.aiAccessConnectionState = "disconnected";
    state.aiAccessDeviceName = "";
    state.aiAccessPendingSettings = null;
    state.aiAccessSyncError = "";
    state.aiAccessLastSync = null;
    state.aiAccessExcludedCount = 0;
    state.aiAccessSyncState = "idle";
    try {
      removeAiAccessLastSync();
    } catch (error) {
      console.warn("Could not remove the last AI Access sync.", error);
    }
    state.aiAccessMessage = `Disconnected. Removed ${n} synced item${n === 1 ? "" : "s"}.`;
  } catch (error) {
    console.error("AI Access disconnect failed.", error);
    state.aiAccessMessage = normalizeAiAccessError(error, "Disconnect failed. The local connection was kept; please try again.").message;
  }
  state.aiAccessBusy = false;
  render();
}

async function copyExample(index) {
  const text = EXAMPLES[index];
  try {
    await writeClipboardText(text);
    state.lastCopiedPackText = text;
    state.lastClipboardText = text;
    setStatus("Copied ChatGPT example.");
    showToast("Copied example");
  } catch (error) {
    console.error("Could not copy example.", error);
    setStatus("Could not copy example.");
    showToast("Could not copy");
  }
  render();
}

// ---- Markup

function badgeMarkup() {
  const labels = { connected: "Connected", connecting: "Connecting", expired: "Expired", service_error: "Service error" };
  const label = labels[state.aiAccessConnectionState] ?? "Not connected";
  return `<span class="tallowby-ai-badge ${state.aiAccessConnectionState === "connected" ? "is-on" : "is-off"}">${label}</span>`;
}

function categoriesMarkup(connected) {
  const settings = state.aiAccessSettings;
  const editable = connected && !state.aiAccessBusy;
  const boxes = CATEGORY_LABELS.map(
    ([key, label]) => `<label class="tallowby-ai-scope">
      <input type="checkbox" data-ai-access-scope="${key}" ${settings[key] ? "checked" : ""} ${editable ? "" : "disabled"}> ${escapeHtml(label)}
    </label>`,
  ).join("");
  const range = settings.other_clips
    ? `<label class="tallowby-ai-range">All other clips time range
        <select id="tallowbyAiAccessOtherRange" ${editable ? "" : "disabled"}>
          ${TIME_RANGE_OPTIONS.map((r) => `<option value="${r}" ${settings.other_time_range === r ? "selected" : ""}>${escapeHtml(rangeLabel(r))}</option>`).join("")}
        </select>
      </label>`
    : "";
  return `<fieldset class="tallowby-ai-categories" ${connected ? "" : "disabled"}>
    <legend>Categories available to ChatGPT</legend>
    ${boxes}
    <p class="tallowby-ai-note">All other clips includes regular non-favorite clipboard and screenshot OCR clips.</p>
    ${range}
  </fieldset>`;
}

function lastSyncTime(record) {
  const date = new Date(record?.at ?? "");
  return Number.isNaN(date.getTime()) ? "Not yet" : formatClipDate(date);
}

function syncDetailsMarkup() {
  const record = state.aiAccessLastSync;
  const excluded = state.aiAccessExcludedCount;
  if (!record && !(excluded > 0) && !state.aiAccessSyncError) return "";
  const parts = [];
  if (state.aiAccessSyncState === "synced" && record) parts.push(`<strong>Synced</strong>`);
  if (record) parts.push(`<span>Last sync: ${escapeHtml(lastSyncTime(record))}</span>`);
  if (state.aiAccessSyncError) parts.push(`<p class="tallowby-ai-sync-error" role="alert">${escapeHtml(state.aiAccessSyncError)}</p>`);
  if (state.aiAccessPendingSettings) parts.push(`<p>Pending scope: ${escapeHtml(scopeText(state.aiAccessPendingSettings))}</p>`);
  if (excluded > 0) {
    parts.push(`<p>Excluded from AI Access: ${excluded} potentially sensitive clip${excluded === 1 ? "" : "s"}</p>`);
    parts.push(`<p>These clips remain saved locally on this computer.</p>`);
  }
  return `<div class="tallowby-ai-sync-details">${parts.join(" ")}</div>`;
}

function helpMarkup() {
  const examples = EXAMPLES.map(
    (text, i) => `<li><span>${escapeHtml(text)}</span>
      <button type="button" data-ai-example="${i}" aria-label="Copy example ${i + 1}">Copy example</button></li>`,
  ).join("");
  return `<div class="tallowby-ai-help">
    <h4>Ask for the final result in one message</h4>
    <p>In a new ChatGPT chat, mention ${escapeHtml(PRODUCT_MENTION)} and ask it to find and use your synced content. You do not need to search first.</p>
    <ol>${examples}</ol>
  </div>`;
}

function buttonsMarkup() {
  const busy = state.aiAccessBusy ? "disabled" : "";
  const close = `<button type="button" id="tallowbyAiAccessCloseBtn">Close</button>`;
  switch (state.aiAccessConnectionState) {
    case "connected": {
      const label = state.aiAccessSyncState === "syncing" ? "Syncing…" : state.aiAccessSyncState === "error" ? "Retry" : "Sync now";
      return `<button type="button" id="tallowbyAiAccessSyncBtn" ${busy}>${label}</button>
        <button type="button" id="tallowbyAiAccessDisconnectBtn" ${busy}>Disconnect</button>${close}`;
    }
    case "connecting":
      return `<button type="button" disabled>Connecting…</button>
        <button type="button" id="tallowbyAiAccessCancelBtn">${state.aiAccessCancelRequested ? "Cancelling…" : "Cancel"}</button>${close}`;
    case "checking":
      return `<button type="button" disabled>Checking…</button>${close}`;
    case "service_error":
      return `<button type="button" id="tallowbyAiAccessRetryBtn">Retry</button>${close}`;
    default: {
      const label =
        state.aiAccessConnectionState === "expired" ? "Start again" : state.aiAccessSyncState === "error" ? "Connect again" : "Connect ChatGPT";
      return `<button type="button" id="tallowbyAiAccessConnectBtn">${label}</button>${close}`;
    }
  }
}

function panelMarkup() {
  const connected = state.aiAccessConnectionState === "connected";
  return `<section id="tallowbyAiAccessPanel" class="card tallowby-ai-panel" role="dialog" aria-label="Tallowby ChatGPT access settings">
    <h3>AI Access</h3>
    ${connected ? "" : "<p>ChatGPT cannot access your Tallowby clips or saved prompts until you connect.</p>"}
    <p>Status: ${badgeMarkup()}</p>
    ${connected && state.aiAccessDeviceName ? `<p>Device: ${escapeHtml(state.aiAccessDeviceName)}</p>` : ""}
    <p>Scope: ${escapeHtml(scopeText(state.aiAccessSettings))}</p>
    ${categoriesMarkup(connected)}
    <p>Tallowby only makes the content selected above available in ChatGPT. Restricted Data is always excluded.</p>
    <p>Sync new or changed content for use in ChatGPT. You do not need to sync before every ChatGPT request.</p>
    ${syncDetailsMarkup()}
    ${helpMarkup()}
    ${state.aiAccessMessage ? `<p class="tallowby-ai-message">${escapeHtml(state.aiAccessMessage)}</p>` : ""}
    <div class="tallowby-ai-buttons">${buttonsMarkup()}</div>
  </section>`;
}

function cardMarkup() {
  const connected = state.aiAccessConnectionState === "connected";
  return `<section class="card tallowby-ai-card">
    <h3>AI Access for ChatGPT</h3>
    <p>${
      connected
        ? "AI Access: Connected. ChatGPT can access the categories enabled below."
        : "AI Access: Disconnected. ChatGPT cannot access your Tallowby clips or saved prompts."
    }</p>
    <p class="tallowby-ai-hint">Mention ${escapeHtml(PRODUCT_MENTION)} in ChatGPT and ask for the result you want.</p>
    <button type="button" id="tallowbyAiAccessMenuBtn">Manage AI Access</button>
  </section>`;
}

export function aiAccessMarkup() {
  return state.aiAccessPanelOpen ? panelMarkup() : cardMarkup();
}

export function openAiAccessPanel(message) {
  openPanelWith(message);
}

// ---- Events, delegated from the page root

export function handleAiAccessClick(event) {
  const example = event.target.closest("[data-ai-example]");
  if (example) {
    copyExample(Number(example.dataset.aiExample));
    return true;
  }
  const button = event.target.closest("button[id]");
  switch (button?.id) {
    case "tallowbyAiAccessMenuBtn":
      state.aiAccessPanelOpen = !state.aiAccessPanelOpen;
      render();
      return true;
    case "tallowbyAiAccessCloseBtn":
      state.aiAccessPanelOpen = false;
      render();
      return true;
    case "tallowbyAiAccessConnectBtn":
      connectAiAccess();
      return true;
    case "tallowbyAiAccessCancelBtn":
      cancelConnection();
      return true;
    case "tallowbyAiAccessRetryBtn":
      checkAiAccessConnection();
      return true;
    case "tallowbyAiAccessSyncBtn":
      syncNow();
      return true;
    case "tallowbyAiAccessDisconnectBtn":
      disconnect();
      return true;
    default:
      return false;
  }
}

export function handleAiAccessChange(event) {
  const target = event.target;
  const key = target.dataset?.aiAccessScope;
  if (key) {
    changeSettings({ [key]: target.checked });
    return true;
  }
  if (target.id === "tallowbyAiAccessOtherRange") {
    changeSettings({ other_time_range: target.value });
    return true;
  }
  return false;
}

// Window globals: the snapshot without sending it, and a sync as "Sync now" gives it.
export function installAiAccessGlobals() {
  window.tallowbyGetAiAccessLocalSnapshot = () => buildLocalSnapshot(state.aiAccessSettings);
  // Given settings are applied as "Sync now" applies pending ones: stored, and put back when the
  // sync fails.
  window.tallowbySyncAiAccessNow = async (options = {}) => {
    if (options && typeof options === "object" && options.settings) {
      state.aiAccessPendingSettings = normalizeAiAccessSettings(options.settings);
      return syncNow();
    }
    return syncAiAccess();
  };
}
