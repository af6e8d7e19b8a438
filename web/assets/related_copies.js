// The related-copies view: finding the copies related to one selected clip, choosing the period,
// the cards, and copying or sending the bundle of the period's copies.
import { buildLocalSnapshot, openAiAccessPanel } from "./ai_access_panel.js";
import { invoke } from "./bridge.js";
import { loadAllClips, openSource, sourceLineMarkup } from "./clip_list.js";
import { clipTitle } from "./clips.js";
import { writeClipboardText } from "./clipboard.js";
import { escapeHtml } from "./escape.js";
import { formatClipDate } from "./local_time.js";
import { render, setStatus, showToast, state } from "./page.js";
import { PERIOD_PRESETS, entriesInPeriod, periodRange, relatedBundle } from "./related_bundle.js";
import { classifyRestricted } from "./restricted_patterns.js";
import { snippetHtml } from "./snippet.js";

const PAGE_SIZE = 50;

function related() {
  return state.relatedCopies;
}

function presetOf() {
  const preset = related().preset;
  return PERIOD_PRESETS.some(([name]) => name === preset) ? preset : "all";
}

function currentRange() {
  const r = related();
  return periodRange(presetOf(), r.customStart, r.customEnd);
}

// One page of the ranked list within the period: {items, total, inPeriod}. The back end
// answers pages itself; one that answers the whole list instead is paged here.
async function fetchRelated(path, offset, limit, range) {
  const answer = await invoke("find_related_copies", { path, offset, limit, start_ms: range.start, end_ms: range.end });
  if (Array.isArray(answer)) {
    const inPeriod = entriesInPeriod(answer, range);
    return { items: inPeriod.slice(offset, offset + limit), total: answer.length, inPeriod: inPeriod.length };
  }
  const items = Array.isArray(answer?.items) ? answer.items : [];
  return { items, total: Number(answer?.total) || 0, inPeriod: Number(answer?.in_period) || 0 };
}

// Answers to an earlier period or search are dropped: only the latest request's page is shown.
let requestSerial = 0;

// Every entry of the period, fetched when a page of them is not all of them.
async function allPeriodEntries() {
  const r = related();
  const range = currentRange();
  if (!range) return [];
  if (r.items.length >= r.inPeriod) return r.items;
  return (await fetchRelated(r.seedPath, 0, r.inPeriod, range)).items;
}

// ---- Finding

export async function findRelatedCopies() {
  const selected = [...state.selected.values()];
  if (selected.length !== 1) {
    setStatus("Select exactly one copy to find related copies.");
    render();
    return;
  }
  const r = related();
  const path = selected[0].path;
  r.busy = true;
  setStatus("Finding related copies locally...");
  render();
  const serial = ++requestSerial;
  try {
    const page = await fetchRelated(path, 0, PAGE_SIZE, { start: null, end: null });
    if (serial === requestSerial) {
      r.seedPath = path;
      r.items = page.items;
      r.total = page.total;
      r.inPeriod = page.inPeriod;
      r.preset = "all";
      r.customStart = "";
      r.customEnd = "";
      r.visibleLimit = PAGE_SIZE;
      state.mainView = "related";
      state.isFavoritesView = false;
      const n = Math.max(0, page.total - 1);
      setStatus(`Found ${n} related ${n === 1 ? "copy" : "copies"}.`);
    }
  } catch (error) {
    console.error("Could not find related copies.", error);
    setStatus("Could not find related copies.");
  }
  r.busy = false;
  render();
}

// The period changed: its first page replaces the entries shown.
async function loadPeriod() {
  const r = related();
  r.visibleLimit = PAGE_SIZE;
  const range = currentRange();
  const serial = ++requestSerial;
  if (!range) {
    r.items = [];
    r.inPeriod = 0;
    render();
    return;
  }
  render();
  try {
    const page = await fetchRelated(r.seedPath, 0, PAGE_SIZE, range);
    if (serial !== requestSerial) return;
    r.items = page.items;
    r.inPeriod = page.inPeriod;
  } catch (error) {
    console.error("Could not find related copies.", error);
    setStatus("Could not find related copies.");
  }
  render();
}

async function showNext() {
  const r = related();
  const range = currentRange();
  const shown = Math.max(PAGE_SIZE, r.visibleLimit);
  if (range && r.items.length < Math.min(shown + PAGE_SIZE, r.inPeriod)) {
    const serial = ++requestSerial;
    try {
      const page = await fetchRelated(r.seedPath, r.items.length, PAGE_SIZE, range);
      if (serial !== requestSerial) return;
      r.items = [...r.items, ...page.items];
      r.inPeriod = page.inPeriod;
    } catch (error) {
      console.error("Could not find related copies.", error);
      setStatus("Could not find related copies.");
      render();
      return;
    }
  }
  r.visibleLimit = shown + PAGE_SIZE;
  render();
}

async function backToHistory() {
  state.mainView = "all";
  state.isFavoritesView = false;
  await loadAllClips();
  setStatus("Showing all local clipboard clips.");
  render();
}

// ---- Copying and sending

async function copyAll() {
  let bundle = "";
  try {
    bundle = relatedBundle(await allPeriodEntries());
    if (!bundle) return;
    await writeClipboardText(bundle);
    state.lastCopiedPackText = bundle;
    state.lastClipboardText = bundle;
    setStatus("Copied related copies with source details.");
    showToast("Copied related copies");
  } catch (error) {
    console.error("Could not copy related copies.", error);
    setStatus("Could not copy related copies.");
  }
  render();
}

function isRestrictedEntry(entry) {
  const fields = [entry.content, entry.source_app, entry.window_title, entry.page_title, entry.source_url];
  return classifyRestricted(fields.map((v) => String(v ?? "")).join("\n")) !== null;
}

function bundleItem(bundle, nowMs) {
  return {
    local_item_id: `related_copies_${nowMs}`,
    item_type: "saved_prompt",
    title: "Related copies",
    content: bundle,
    source_label: "Related copies",
    local_created_at: nowMs,
    mtime: Math.floor(nowMs / 1000),
    is_favorite: false,
    sync_reason: "saved_prompt",
    archived: false,
  };
}

async function sendToChatGpt() {
  if (state.aiAccessConnectionState !== "connected") {
    openAiAccessPanel("Connect ChatGPT before sending related copies.");
    return;
  }
  let entries = [];
  try {
    entries = await allPeriodEntries();
  } catch (error) {
    console.error("Could not send related copies to ChatGPT.", error);
    setStatus("Could not send related copies to ChatGPT.");
    render();
    return;
  }
  const allowed = entries.filter((entry) => !isRestrictedEntry(entry));
  const excluded = entries.length - allowed.length;
  const bundle = relatedBundle(allowed);
  if (!bundle) {
    setStatus(excluded > 0 ? "All copies in this period were excluded as Restricted Data." : "No related copies are available to send.");
    render();
    return;
  }
  const sent = allowed.filter((entry) => String(entry?.content ?? "").trim()).length;
  const r = related();
  r.busy = true;
  setStatus("Sending related copies through AI Access...");
  render();
  try {
    const snapshot = await buildLocalSnapshot(state.aiAccessSettings);
    const nowMs = Date.now();
    const answer = await invoke("sync_ai_access", { items: [...snapshot.items, bundleItem(bundle, nowMs)] });
    const note = excluded > 0 ? `; excluded ${excluded} Restricted Data item(s)` : "";
    setStatus(`Sent ${sent} related ${sent === 1 ? "copy" : "copies"} to ChatGPT${note}.`);
    state.aiAccessLastSync = { ...(state.aiAccessLastSync ?? {}), at: new Date(nowMs).toISOString(), synced: Number(answer?.synced) || 0 };
  } catch (error) {
    console.error("Could not send related copies to ChatGPT.", error);
    const message = error && typeof error === "object" && typeof error.message === "string" && error.message ? error.message : "";
    setStatus(message || "Could not send related copies to ChatGPT.");
  }
  r.busy = false;
  render();
}

// ---- Markup

function entryTime(entry) {
  const mtime = Number(entry.mtime);
  return mtime > 0 ? formatClipDate(mtime * 1000) : clipTitle(entry);
}

function relatedCardMarkup(entry, index) {
  const seed = entry.path === related().seedPath || entry.is_seed === true;
  const score = Math.round((Number(entry.relevance_score) || 0) * 100);
  const reasons = Array.isArray(entry.relevance_reasons) ? entry.relevance_reasons : [];
  const text = String(entry.content ?? "").trim();
  return `<article class="card tallowby-related-card${seed ? " is-seed" : ""}">
    <div class="tallowby-related-head">
      <strong>${seed ? "Selected copy" : `${score}% related`}</strong>
      <span class="tallowby-related-time">${escapeHtml(entryTime(entry))}</span>
    </div>
    ${reasons.length ? `<div class="tallowby-related-reasons">${reasons.map((r) => `<span class="tallowby-chip">${escapeHtml(r)}</span>`).join("")}</div>` : ""}
    ${sourceLineMarkup(entry, `data-related-open="${index}"`)}
    <p class="snippet">${text ? snippetHtml(text, "") : "No text available"}</p>
  </article>`;
}

export function relatedViewMarkup() {
  const r = related();
  const preset = presetOf();
  const range = currentRange();
  const n = range ? r.inPeriod : 0;
  const blocked = !range || n === 0 || r.busy ? "disabled" : "";
  const limit = Math.max(PAGE_SIZE, r.visibleLimit);
  const shown = range ? r.items.slice(0, limit) : [];
  const more = Math.min(PAGE_SIZE, n - shown.length);
  const options = PERIOD_PRESETS.map(([name, label]) => `<option value="${name}" ${name === preset ? "selected" : ""}>${escapeHtml(label)}</option>`).join("");
  const dates =
    preset === "custom"
      ? `<label>From <input type="date" id="tallowbyRelatedStart" value="${escapeHtml(r.customStart)}"></label>
         <label>To <input type="date" id="tallowbyRelatedEnd" value="${escapeHtml(r.customEnd)}"></label>`
      : "";
  const cards = shown.length
    ? shown.map((entry, index) => relatedCardMarkup(entry, index)).join("")
    : `<article class="card tallowby-related-empty"><h3>No related copies in this period</h3><p>Choose another period to include more results.</p></article>`;
  return `<section class="card tallowby-related-view">
    <p class="tallowby-kicker">Related copies</p>
    <h2>Reuse copied context</h2>
    <p>Relatedness is calculated across all local history. The period below only controls which copies are used.</p>
    <button type="button" id="tallowbyRelatedBackBtn">Back to history</button>
    <div class="tallowby-related-period">
      <label>Use copies from <select id="tallowbyRelatedRange">${options}</select></label>
      ${dates}
    </div>
    ${range ? "" : `<p class="tallowby-related-invalid" role="alert">Choose a valid start and end date.</p>`}
    <div class="tallowby-related-actions">
      <span>${n} ${n === 1 ? "copy" : "copies"} in this period</span>
      <button type="button" id="tallowbyRelatedCopyAllBtn" ${blocked}>Copy All</button>
      <button type="button" id="tallowbyRelatedSendBtn" ${blocked}>Send to ChatGPT</button>
    </div>
  </section>
  <div class="tallowby-related-list">${cards}</div>
  ${
    more > 0
      ? `<div class="tallowby-load-more"><span>Showing ${shown.length} of ${n}</span>
          <button type="button" id="tallowbyRelatedLoadMoreBtn">Show next ${more}</button></div>`
      : ""
  }`;
}

// ---- Events, delegated from the page root

export function handleRelatedClick(event) {
  const target = event.target;
  const open = target.closest("[data-related-open]");
  if (open) {
    const entry = related().items[Number(open.dataset.relatedOpen)];
    if (entry) openSource(entry);
    return true;
  }
  switch (target.closest("button[id]")?.id) {
    case "tallowbyFindRelatedBtn":
      findRelatedCopies();
      return true;
    case "tallowbyRelatedBackBtn":
      backToHistory();
      return true;
    case "tallowbyRelatedCopyAllBtn":
      copyAll();
      return true;
    case "tallowbyRelatedSendBtn":
      sendToChatGpt();
      return true;
    case "tallowbyRelatedLoadMoreBtn":
      showNext();
      return true;
    default:
      return false;
  }
}

export function handleRelatedChange(event) {
  const fields = { tallowbyRelatedRange: "preset", tallowbyRelatedStart: "customStart", tallowbyRelatedEnd: "customEnd" };
  const field = fields[event.target.id];
  if (!field) return false;
  related()[field] = event.target.value;
  loadPeriod();
  return true;
}
