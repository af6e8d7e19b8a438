// The sensitive cleanup view: scanning the local clips for review items, masking and revealing
// them, selecting, and deleting the chosen clips after a confirmation. The back end reviews the
// clips a page at a time and answers only their review items, so the scan never holds the
// library; a second Scan, or leaving the view, ends the scan in progress.
import { invoke } from "./bridge.js";
import { deletePathsAndReport } from "./clip_list.js";
import { plural } from "./clips.js";
import { escapeHtml } from "./escape.js";
import { formatClipDate, formatHourMinute } from "./local_time.js";
import { onPurge, render, setStatus, state } from "./page.js";
import { REVIEW_CATEGORIES, categoryHeading, sortReviewItems } from "./sensitive_review.js";

// Clips the back end reviews per request: the first page is small, so that the progress line
// moves at once; each page after doubles, up to the most the back end reviews in one request.
// Every request costs a round trip through both processes and their threads, a connection per
// reviewing thread and a render, which on a busy machine cost more than the review of 2,000 clips.
const FIRST_SCAN_PAGE = 2000;
const MOST_SCAN_PAGE = 20000;

function cleanup() {
  return state.sensitiveCleanup;
}

// The frame has cleared the search text, the clip selection and the prompt's added texts.
export function enterSensitiveCleanupView() {
  const c = cleanup();
  // A scan still running from an earlier visit ended when that visit did.
  c.visit += 1;
  c.isScanning = false;
  c.progress = null;
  state.mainView = "sensitive-cleanup";
  state.isFavoritesView = false;
  render();
}

function groupDigits(n) {
  return String(n).replace(/\B(?=(\d{3})+(?!\d))/g, ",");
}

// Ended by a later scan, or by the view being left (a later visit counts as left too).
function scanEnded(c, run, visit) {
  return c.scanRun !== run || c.visit !== visit || state.mainView !== "sensitive-cleanup";
}

async function scan() {
  const c = cleanup();
  c.scanRun += 1;
  const run = c.scanRun;
  const visit = c.visit;
  c.isScanning = true;
  c.progress = null;
  render();
  const items = [];
  let scanned = 0;
  let total = 0;  // counted by the first page
  try {
    let after = null;
    for (let limit = FIRST_SCAN_PAGE; ; limit = Math.min(MOST_SCAN_PAGE, limit * 2)) {
      const page = await invoke("scan_sensitive_clips", after === null ? { limit } : { after, limit });
      if (scanEnded(c, run, visit)) {
        if (c.scanRun === run) c.isScanning = false;
        return;
      }
      if (Array.isArray(page?.items)) items.push(...page.items);
      scanned += Number(page?.scanned) || 0;
      if (typeof page?.total === "number") total = page.total;
      if (typeof page?.next !== "string") break;
      after = page.next;
      c.progress = { scanned, total: Math.max(scanned, total) };
      render();
    }
    c.results = sortReviewItems(items);
    c.selectedPaths = new Set();
    c.revealedPaths = new Set();
    c.scannedAt = Date.now();
    c.scannedCount = scanned;
    const n = c.results.length;
    setStatus(n > 0 ? `Sensitive cleanup found ${plural(n, "review item")}.` : "Sensitive cleanup found no review items.");
  } catch (error) {
    if (scanEnded(c, run, visit)) {
      if (c.scanRun === run) c.isScanning = false;
      return;
    }
    console.error("Could not scan local clipboard clips for Sensitive cleanup.", error);
    c.results = [];
    c.selectedPaths = new Set();
    c.revealedPaths = new Set();
    setStatus("Could not scan local clipboard clips.");
  }
  c.isScanning = false;
  c.progress = null;
  render();
}

function selectAllVisible() {
  const c = cleanup();
  for (const item of c.results) c.selectedPaths.add(item.path);
  setStatus(`Selected ${plural(c.results.length, "review item")}.`);
  render();
}

async function deleteSelected() {
  const c = cleanup();
  const paths = [...new Set(c.results.map((item) => item.path).filter((path) => c.selectedPaths.has(path)))];
  if (!paths.length) {
    setStatus("Select review items before deleting.");
    render();
    return;
  }
  const n = paths.length;
  if (!window.confirm(`Delete ${n} selected local clipboard clip${n === 1 ? "" : "s"} permanently?\n\nThis removes local clip data and cannot be undone.`)) return;
  await deletePathsAndReport(paths, "Could not delete selected Sensitive cleanup item.");
}

// Deleted clips leave the results and both sets, wherever they were deleted.
onPurge((paths) => {
  const c = cleanup();
  c.results = c.results.filter((item) => !paths.has(item.path));
  for (const path of paths) {
    c.selectedPaths.delete(path);
    c.revealedPaths.delete(path);
  }
});

// ---- Markup

function itemTime(mtime) {
  if (!(mtime > 0)) return "Unknown time";
  return formatClipDate(mtime * 1000);
}

function itemMarkup(item, index) {
  const c = cleanup();
  const revealed = c.revealedPaths.has(item.path);
  return `<li class="tallowby-sweep-item">
    <input type="checkbox" class="tallowbySecretSweepCheck" data-sweep-index="${index}" title="Select review item" ${c.selectedPaths.has(item.path) ? "checked" : ""}>
    <span class="tallowby-sweep-time">${escapeHtml(itemTime(item.mtime))}</span>
    <span class="tallowby-sweep-reason">${escapeHtml(item.reason || "Review item")}</span>
    <code class="tallowby-sweep-preview">${escapeHtml(revealed ? item.displayLine : item.maskedLine)}</code>
    <button type="button" class="tallowbySecretSweepRevealBtn" data-sweep-index="${index}">${revealed ? "Hide" : "Reveal"}</button>
  </li>`;
}

function groupsMarkup() {
  const c = cleanup();
  const categories = [...REVIEW_CATEGORIES.map(([name]) => name)];
  for (const item of c.results) if (!categories.includes(item.category)) categories.push(item.category);
  return categories
    .map((category) => {
      const items = c.results.map((item, index) => [item, index]).filter(([item]) => item.category === category);
      if (!items.length) return "";
      return `<section class="tallowby-sweep-group" data-category="${escapeHtml(category)}">
        <h3>${escapeHtml(categoryHeading(category))} <span class="tallowby-sweep-count">${items.length}</span></h3>
        <ul>${items.map(([item, index]) => itemMarkup(item, index)).join("")}</ul>
      </section>`;
    })
    .join("");
}

export function sensitiveCleanupMarkup() {
  const c = cleanup();
  const selected = c.results.filter((item) => c.selectedPaths.has(item.path)).length;
  let scanned =
    c.scannedAt === null
      ? "Not scanned yet."
      : `Scanned ${plural(c.scannedCount, "clip")} at ${formatHourMinute(c.scannedAt)}.`;
  if (c.isScanning) {
    scanned = c.progress ? `Scanned ${groupDigits(c.progress.scanned)} of ${groupDigits(c.progress.total)} clips...` : "Scanning...";
  }
  const empty =
    c.scannedAt === null
      ? `<div class="card"><h3>Ready to scan</h3><p>Scan your local clipboard history for password-like text, tokens, API keys, and short one-line clips. Nothing is deleted unless you select items and confirm deletion.</p></div>`
      : `<div class="card"><h3>No review items</h3><p>No matching local clipboard clips are in the current review list.</p></div>`;
  return `<section class="card tallowby-sweep">
    <p class="tallowby-kicker">Local-only cleanup</p>
    <h2>Sensitive cleanup</h2>
    <button type="button" id="tallowbySecretSweepScanBtn">Scan</button>
    <div class="tallowby-sweep-toolbar">
      <span class="tallowby-sweep-progress">${escapeHtml(scanned)}</span>
      <button type="button" id="tallowbySecretSweepSelectAllBtn">Select all visible</button>
      <button type="button" id="tallowbySecretSweepDeleteBtn">${selected > 0 ? `Delete selected (${selected})` : "Delete selected"}</button>
    </div>
  </section>
  ${c.results.length ? groupsMarkup() : empty}`;
}

// ---- Events, delegated from the page root

function toggle(set, path) {
  if (set.has(path)) set.delete(path);
  else set.add(path);
}

export function handleSensitiveCleanupClick(event) {
  const target = event.target;
  const c = cleanup();
  const indexed = target.closest("[data-sweep-index]");
  if (indexed) {
    const item = c.results[Number(indexed.dataset.sweepIndex)];
    if (item) toggle(indexed.classList.contains("tallowbySecretSweepCheck") ? c.selectedPaths : c.revealedPaths, item.path);
    render();
    return true;
  }
  switch (target.closest("button[id]")?.id) {
    case "tallowbySecretSweepScanBtn":
      scan();
      return true;
    case "tallowbySecretSweepSelectAllBtn":
      selectAllVisible();
      return true;
    case "tallowbySecretSweepDeleteBtn":
      deleteSelected();
      return true;
    default:
      return false;
  }
}
