// The main window's page: start-up, the frame (top control, local-only notice, data location,
// the two columns), the views and their switching, quitting and the host events.
import {
  aiAccessMarkup,
  checkAiAccessConnection,
  handleAiAccessChange,
  handleAiAccessClick,
  initAiAccess,
  installAiAccessGlobals,
} from "./ai_access_panel.js";
import { holdPollsUntil, listenForCopies, resumeAutoCapture, startAutoCaptureTimer, stopAutoCaptureTimer } from "./auto_capture.js";
import { appVersion, invoke, listen } from "./bridge.js";
import {
  ALL_CLIPS_STATUS,
  CLIP_LIST_SELECTOR,
  afterClipColumnRender,
  clipColumnMarkup,
  enterFavoritesView,
  focusSearchBox,
  handleClipChange,
  handleClipClick,
  handleClipFocusOut,
  handleClipInput,
  handleClipKeydown,
  handlePageShortcut,
  loadAllClips,
  runSearchCachePass,
  saveNoteBoxes,
  searchFallback,
} from "./clip_list.js";
import { isTextClipPath } from "./clips.js";
import { decorate } from "./decorate.js";
import { patchChildren, resetFormControls } from "./dom_patch.js";
import { escapeHtml } from "./escape.js";
import { copiesAreLost, statusLineText } from "./library_failure.js";
import { ALL_CLIPS_PAGE, render, setQuery, setRenderer, setStatus, state } from "./page.js";
import { handlePromptClick, handlePromptInput, promptColumnMarkup } from "./prompt_composer.js";
import { handleRelatedChange, handleRelatedClick, relatedViewMarkup } from "./related_copies.js";
import {
  bindSavedPromptDrag,
  enterSavedPromptsView,
  handleSavedPromptsClick,
  savedPromptsLabel,
  savedPromptsViewMarkup,
  startSavedPromptsLabelRefresh,
} from "./saved_prompts.js";
import { handleScreenshotClick } from "./screenshot_capture.js";
import { restoreScrollAnchor, takeScrollAnchor, trackPointer } from "./scroll_anchor.js";
import { enterSensitiveCleanupView, handleSensitiveCleanupClick, sensitiveCleanupMarkup } from "./sensitive_cleanup.js";
import { readAutoCapture, writeAutoCapture } from "./storage.js";

const SEARCH_REFOCUS_MS = 80;

// ---- Frame markup

function viewButton(id, view, label) {
  const active = state.mainView === view;
  return `<button type="button" id="${id}" class="clip-view-nav-button${active ? " is-active" : ""}" aria-pressed="${active}">${escapeHtml(label)}</button>`;
}

function topControlMarkup() {
  return `<header class="top-control">
    <div class="top-control-row">
      <button type="button" id="autoCaptureToggle" aria-pressed="${state.autoCapture}">Auto capture: ${state.autoCapture ? "ON" : "OFF"}</button>
      <nav class="clip-view-nav" aria-label="Views">
        ${viewButton("allClipsViewBtn", "all", "All clips")}
        ${viewButton("favoritesViewBtn", "favorites", "Favorite clips")}
        ${viewButton("savedPacksViewBtn", "saved-prompts", savedPromptsLabel())}
        ${viewButton("sensitiveCleanupViewBtn", "sensitive-cleanup", "Sensitive cleanup")}
      </nav>
      <span class="glint-hint">Summon Glint with Alt + C</span>
      <button type="button" id="quitTallowbyBtn" title="Quit the entire app, including Glint and clipboard monitoring">Quit Tallowby</button>
    </div>
    <p class="capture-status" role="status" title="${escapeHtml(statusLineText())}">${escapeHtml(statusLineText())}</p>
  </header>`;
}

function dataLocationMarkup() {
  const path = String(state.dataLocation?.database_path ?? "");
  if (!path) return "";
  return `<div class="data-location-row">
    <span class="data-location-label">Clipboard data:</span>
    <span class="data-location-path" title="${escapeHtml(path)}">${escapeHtml(path)}</span>
    <button type="button" id="tallowbyOpenDataFolderBtn">Open folder</button>
    <button type="button" id="tallowbyCopyDataPathBtn">Copy path</button>
  </div>`;
}

function localNoticeMarkup() {
  const text = copiesAreLost()
    ? "Copied text is not being saved: the line above says why."
    : state.autoCapture
      ? "Copied text is saved on this computer."
      : "Auto capture is OFF. New clipboard text is not captured. Existing clips stay local on this computer.";
  return `<section class="local-notice">
    <p><span class="local-badge">Local-only</span> ${escapeHtml(text)}</p>
    ${dataLocationMarkup()}
    <div id="tallowbyAiAccessSlot" class="ai-access-slot">${aiAccessMarkup()}</div>
  </section>`;
}

const VIEW_BODIES = {
  "saved-prompts": savedPromptsViewMarkup,
  "sensitive-cleanup": sensitiveCleanupMarkup,
  related: relatedViewMarkup,
};

function leftColumnMarkup() {
  if (state.mainView === "all" || state.mainView === "favorites") return clipColumnMarkup();
  const body = VIEW_BODIES[state.mainView]?.() ?? "";
  return `<div id="tallowbyViewBody" class="view-body" data-view="${escapeHtml(state.mainView)}">${body}</div>`;
}

function frameMarkup() {
  return `${state.appVersion ? `<span class="version-label">v${escapeHtml(state.appVersion)}</span>` : ""}
    ${topControlMarkup()}
    ${localNoticeMarkup()}
    <div class="columns">
      <main class="left-column">${leftColumnMarkup()}</main>
      <aside id="tallowbyPromptColumn" class="right-column" aria-label="Prompt">${promptColumnMarkup()}</aside>
    </div>`;
}

// ---- Render

// What the search box holds before a render, so a re-render neither loses typed text nor moves
// the caret.
function searchBoxSnapshot() {
  const box = document.getElementById("searchInput");
  if (!box || document.activeElement !== box) return null;
  return { start: box.selectionStart, end: box.selectionEnd };
}

// The right column keeps clear of the top control, which stays in view over the scrolled page.
function noteTopControlHeight() {
  const height = document.querySelector(".top-control")?.offsetHeight ?? 0;
  document.documentElement.style.setProperty("--tb-top-control-height", `${height}px`);
}

// The saved prompts list scrolls within a box that fits in the window below its heading.
function noteSavedPromptsHead() {
  const body = document.querySelector(".tallowby-saved-packs-body");
  const view = document.getElementById("tallowbySavedPacksInline");
  if (!body || !view) return;
  const head = `${Math.round(body.getBoundingClientRect().top - view.getBoundingClientRect().top)}px`;
  if (document.documentElement.style.getPropertyValue("--tb-saved-packs-head") !== head) {
    document.documentElement.style.setProperty("--tb-saved-packs-head", head);
  }
}

// Entering the saved prompts view brings it up to the top control, where its box fits.
function scrollSavedPromptsIntoView() {
  const view = document.getElementById("tallowbySavedPacksInline");
  const bar = document.querySelector(".top-control");
  if (!view || !bar) return;
  // Once scrolled, the top control stands at the window's top.
  window.scrollBy(0, view.getBoundingClientRect().top - bar.offsetHeight - 12);
}

// Renders are the only writer of the root's content: after them, once for however many ran in one
// task, the decorator and a search-cache pass run.
let afterRenderQueued = false;

function queueAfterRender(root) {
  if (afterRenderQueued) return;
  afterRenderQueued = true;
  queueMicrotask(() => {
    afterRenderQueued = false;
    decorate(root);
    runSearchCachePass();
  });
}

function renderPage({ keepSearchFocus = false } = {}) {
  saveNoteBoxes();
  const caret = searchBoxSnapshot();
  const anchor = takeScrollAnchor();
  const root = document.getElementById("app");
  const next = document.createElement("template");
  next.innerHTML = frameMarkup();
  // Decorated first, so the buttons that stay compare equal to their new markup.
  decorate(next.content);
  patchChildren(root, next.content, CLIP_LIST_SELECTOR);
  if (state.mainView === "all" || state.mainView === "favorites") afterClipColumnRender();
  resetFormControls(root);
  noteTopControlHeight();
  noteSavedPromptsHead();
  restoreScrollAnchor(anchor);
  if (keepSearchFocus) {
    focusSearchBox();
  } else if (caret) {
    // The box keeps its node and focus across a render; only one made anew is focused again,
    // where it stands.
    const box = document.getElementById("searchInput");
    if (box && document.activeElement !== box) {
      box.focus({ preventScroll: true });
      box.setSelectionRange(caret.start, caret.end);
    }
  }
  queueAfterRender(root);
}

// ---- Actions of the frame

function clearSelectionAndQuery() {
  setQuery("");
  state.selected.clear();
  state.promptImageOcrPaths.clear();
}

async function enterAllClips() {
  clearSelectionAndQuery();
  state.mainView = "all";
  state.isFavoritesView = false;
  await loadAllClips();
  setStatus(ALL_CLIPS_STATUS);
  render();
}

async function enterFavorites() {
  clearSelectionAndQuery();
  await enterFavoritesView();
}

function toggleAutoCapture() {
  state.autoCapture = !state.autoCapture;
  try {
    writeAutoCapture(state.autoCapture);
  } catch (error) {
    console.error("Could not persist Auto capture setting.", error);
  }
  if (state.autoCapture) resumeAutoCapture();
  else stopAutoCaptureTimer();
  setStatus(state.autoCapture ? "Auto capture is ON." : "Auto capture is OFF.");
  render();
}

async function openDataFolder() {
  try {
    await invoke("open_data_folder");
    setStatus("Opened Tallowby data folder.");
  } catch (error) {
    console.error("Could not open Tallowby data folder.", error);
    setStatus("Could not open Tallowby data folder.");
  }
  render();
}

// The path goes straight to the host: no other way of writing is tried.
async function copyDataPath() {
  const path = String(state.dataLocation?.database_path ?? "");
  if (!path) {
    setStatus("Tallowby data path is not available.");
    render();
    return;
  }
  try {
    await invoke("write_clipboard_text", { text: path });
    state.lastClipboardText = path;
    setStatus("Copied Tallowby data path.");
  } catch (error) {
    console.error("Could not copy Tallowby data path.", error);
    setStatus("Could not copy Tallowby data path.");
  }
  render();
}

async function quit() {
  if (!window.confirm("Quit Tallowby? Glint and clipboard monitoring will stop.")) return;
  saveNoteBoxes();
  try {
    await invoke("quit_tallowby");
  } catch (error) {
    setStatus(typeof error === "string" ? error : String(error?.message ?? error));
    render();
  }
}

function handleFrameClick(event) {
  const button = event.target.closest("button[id]");
  switch (button?.id) {
    case "autoCaptureToggle":
      toggleAutoCapture();
      return true;
    case "allClipsViewBtn":
      enterAllClips();
      return true;
    case "favoritesViewBtn":
      enterFavorites();
      return true;
    case "savedPacksViewBtn":
      clearSelectionAndQuery();
      enterSavedPromptsView();
      scrollSavedPromptsIntoView();
      return true;
    case "sensitiveCleanupViewBtn":
      clearSelectionAndQuery();
      enterSensitiveCleanupView();
      return true;
    case "quitTallowbyBtn":
      quit();
      return true;
    case "tallowbyOpenDataFolderBtn":
      openDataFolder();
      return true;
    case "tallowbyCopyDataPathBtn":
      copyDataPath();
      return true;
    default:
      return false;
  }
}

// Installed once per page: the root element stays, only its content is rebuilt.
function bindRootEvents(root) {
  if (window.__tallowbyMainEventsBound) return;
  window.__tallowbyMainEventsBound = true;
  const clickHandlers = [
    handleFrameClick,
    handleAiAccessClick,
    handlePromptClick,
    handleSavedPromptsClick,
    handleRelatedClick,
    handleSensitiveCleanupClick,
    handleScreenshotClick,
    handleClipClick,
  ];
  root.addEventListener("click", (event) => clickHandlers.some((handle) => handle(event)));
  root.addEventListener("keydown", handleClipKeydown);
  root.addEventListener("input", (event) => handlePromptInput(event) || handleClipInput(event));
  root.addEventListener("change", (event) => handleAiAccessChange(event) || handleRelatedChange(event) || handleClipChange(event));
  root.addEventListener("focusout", handleClipFocusOut);
  document.addEventListener("keydown", handlePageShortcut);
}

// ---- Host events

function focusSearchSoon() {
  requestAnimationFrame(focusSearchBox);
  setTimeout(focusSearchBox, SEARCH_REFOCUS_MS);
}

async function subscribeHostEvents() {
  try {
    await listen("tallowby:quit-refused", (payload) => {
      setStatus(typeof payload === "string" ? payload : String(payload ?? ""));
      render();
    });
  } catch (error) {
    console.error("Could not listen for Tallowby quit refusals.", error);
  }
  try {
    await listen("tallowby:focus-search", focusSearchSoon);
  } catch (error) {
    console.error("Could not listen for Tallowby shortcut focus event.", error);
  }
  try {
    await listenForCopies();
  } catch (error) {
    console.error("Could not listen for Tallowby clipboard changes.", error);
  }
}

// ---- Start-up

async function loadVersion() {
  try {
    const version = await appVersion();
    state.appVersion = typeof version === "string" ? version : "";
  } catch {
    state.appVersion = "";
  }
}

async function loadDataLocation() {
  try {
    state.dataLocation = await invoke("get_data_location");
  } catch (error) {
    console.error("Could not load Tallowby data location.", error);
    state.dataLocation = null;
  }
}

// The newest stored text clip is the last text saved, as if this run had saved it.
function seedLastSavedText() {
  if (state.lastClipboardText) return;
  const newest = state.results.find((entry) => isTextClipPath(entry?.path));
  const text = String(newest?.content ?? "").trim();
  if (text) state.lastClipboardText = text;
}

async function start() {
  const root = document.getElementById("app");
  setRenderer(renderPage);
  bindRootEvents(root);
  trackPointer();
  window.addEventListener("resize", () => {
    noteTopControlHeight();
    noteSavedPromptsHead();
  });
  window.tallowbySearchFallback = searchFallback;
  installAiAccessGlobals();
  bindSavedPromptDrag();
  // Subscribed before anything slow, so a quit refusal sent meanwhile is never missed.
  await subscribeHostEvents();
  state.autoCapture = readAutoCapture();
  setStatus(state.autoCapture ? "Auto capture is ON." : "Auto capture is OFF.");
  initAiAccess();
  await loadVersion();
  await loadDataLocation();
  // The clipboard still holds what the last run stored: the first poll must not store it again.
  let listed;
  holdPollsUntil(new Promise((resolve) => {
    listed = resolve;
  }));
  startAutoCaptureTimer();
  state.allClipsLimit = ALL_CLIPS_PAGE;
  await loadAllClips();
  seedLastSavedText();
  listed();
  render();
  // Typing searches from the start; the user's own focus since (a click) is left alone.
  if (document.activeElement === document.body) focusSearchBox();
  startSavedPromptsLabelRefresh();
  await checkAiAccessConnection();
}

start();
