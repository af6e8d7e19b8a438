// The clip history in the views "all" and "favorites": the list in pages, the search row with
// note matches and the search cache, saved searches, the cards with selection, copy, delete and
// favourites, notes and thumbnails.
import { invoke } from "./bridge.js";
import {
  clipTitle,
  isClipPath,
  isImageClipPath,
  isImageEntry,
  isTextClipPath,
  ocrLabel,
  plural,
  selectionKey,
  sortByClipTime,
  sortByMtime,
  sourceLabel,
} from "./clips.js";
import { writeClipboardText } from "./clipboard.js";
import { patchElement, placeChildren } from "./dom_patch.js";
import { escapeHtml } from "./escape.js";
import { SearchCache, itemMatches, textMatches } from "./search_cache.js";
import { snippetHtml } from "./snippet.js";
import { ALL_CLIPS_PAGE, render, runPurgeHooks, setQuery, setStatus, showToast, state } from "./page.js";
import {
  addSavedSearch,
  collapseWhitespace,
  collectFavoriteSet,
  purgeStoredPaths,
  readFavoriteNotes,
  readFavoritePaths,
  readSavedSearches,
  removeSavedSearch,
  writeFavoriteNote,
  writeFavoritePaths,
} from "./storage.js";

export const searchCache = new SearchCache();

export const ALL_CLIPS_STATUS = "Showing all local clipboard clips.";

// ---- Loading lists

function clipsOf(files) {
  return (Array.isArray(files) ? files : []).filter((entry) => isClipPath(entry?.path));
}

// The rows of just these paths (the favourites, the clips with matching notes).
async function fetchClipsByPath(paths) {
  if (!paths.length) return [];
  const asked = new Set(paths);
  return clipsOf(await invoke("get_all_files", { paths })).filter((entry) => asked.has(entry.path));
}

// One page of the All clips list, newest first, after `after` (the `next` of the page before).
// A host that answers the whole list instead gives it all as one page.
async function fetchClipPage(after) {
  const args = { limit: ALL_CLIPS_PAGE };
  if (after) {
    args.after_mtime = after.mtime;
    args.after_path = after.path;
  }
  const answer = await invoke("get_all_files", args);
  if (Array.isArray(answer)) {
    const items = sortByMtime(clipsOf(answer));
    return { items, total: items.length, next: null };
  }
  const items = clipsOf(answer?.items);
  const next = answer?.next && typeof answer.next.path === "string" ? answer.next : null;
  return { items, total: Number(answer?.total) || 0, next };
}

// The All clips list anew, as far as the page limit shows it ("Clear search" keeps the limit).
export async function loadAllClips() {
  try {
    const page = await fetchClipPage(null);
    state.results = page.items;
    state.allClips = { active: true, loaded: page.items.length, total: page.total, next: page.next };
    await loadClipsUpTo(state.allClipsLimit);
  } catch (error) {
    console.error("Could not load local clipboard clips.", error);
    state.results = [];
    state.allClips = { active: true, loaded: 0, total: 0, next: null };
  }
  settleTotal();
}

// With no page left the clips loaded are all there are (rows the back end cannot read are
// counted in its total but never listed).
function settleTotal() {
  const list = state.allClips;
  if (!list.next) list.total = list.loaded;
}

let pageLoading = null;

// Pages are fetched until the list holds `wanted` entries of its own, or none is left. Entries
// that the search cache appended stay after them; one that a page brings leaves its place there.
async function loadClipsUpTo(wanted) {
  while (state.allClips.active && state.allClips.next && state.allClips.loaded < wanted) {
    const list = state.allClips;
    const page = await fetchClipPage(list.next);
    if (state.allClips !== list) return;
    const own = state.results.slice(0, list.loaded);
    const known = new Set(own.map((entry) => entry?.path));
    const fresh = page.items.filter((entry) => !known.has(entry.path));
    const freshPaths = new Set(fresh.map((entry) => entry.path));
    const appended = state.results.slice(list.loaded).filter((entry) => !freshPaths.has(entry?.path));
    state.results = [...own, ...fresh, ...appended];
    list.loaded += fresh.length;
    list.next = page.next;
    list.total = Math.max(page.total, list.loaded);
    settleTotal();
  }
}

async function loadMore() {
  if (pageLoading) return;
  pageLoading = (async () => {
    try {
      await loadClipsUpTo(state.allClipsLimit + ALL_CLIPS_PAGE);
    } catch (error) {
      console.error("Could not load more local clipboard clips.", error);
    }
  })();
  await pageLoading;
  pageLoading = null;
  state.allClipsLimit += ALL_CLIPS_PAGE;
  const total = allClipsTotal();
  setStatus(`Showing ${Math.min(state.allClipsLimit, total)} of ${total} local clipboard clip(s).`);
  render();
}

// The clips the All clips list stands for: those stored, and whatever else the search cache put
// after them (a document found earlier; clips stored are counted already).
function allClipsTotal() {
  const extra = state.results.slice(state.allClips.loaded).filter((entry) => !isClipPath(entry?.path)).length;
  return state.allClips.total + extra;
}

function noteFor(path, notes = readFavoriteNotes()) {
  const note = notes[path];
  return typeof note === "string" ? note : "";
}

function noteMatches(path, query, notes) {
  const note = noteFor(path, notes);
  return Boolean(note) && textMatches(note, query);
}

export async function runSearch(text) {
  state.mainView = "all";
  state.isFavoritesView = false;
  const query = String(text ?? "").trim();
  setQuery(query);
  if (!query) {
    state.allClipsLimit = ALL_CLIPS_PAGE;
    await loadAllClips();
    // A status about the search that was shown would now describe the full list.
    setStatus(ALL_CLIPS_STATUS);
    render();
    return;
  }
  let answer = [];
  try {
    const found = await invoke("search", { query });
    answer = sortByClipTime(Array.isArray(found) ? found : []);
  } catch (error) {
    console.error("Search failed.", error);
  }
  let noteHits = [];
  try {
    const notes = readFavoriteNotes();
    const paths = Object.keys(notes).filter((path) => isClipPath(path) && noteMatches(path, query, notes));
    noteHits = sortByClipTime(await fetchClipsByPath(paths));
  } catch (error) {
    console.error("Could not search favorite notes.", error);
  }
  const seen = new Set();
  const merged = [];
  for (const entry of [...noteHits, ...answer]) {
    if (seen.has(entry?.path)) continue;
    seen.add(entry?.path);
    merged.push(entry);
  }
  state.allClips = { active: false, loaded: 0, total: 0, next: null };
  // The search cache's matches join the list before its count is told, so the count is of the
  // cards shown.
  const list = sortByClipTime(merged);
  state.results = cachePass(list, query) ?? list;
  const answerPaths = new Set(answer.map((entry) => entry?.path));
  searchNoteOnly = noteHits.filter((entry) => !answerPaths.has(entry.path)).length;
  setStatus(searchStatus());
  render();
}

// Note matches the search answer lacked, for the status of the search shown.
let searchNoteOnly = 0;

function searchStatus() {
  const n = state.results.length;
  if (searchNoteOnly > 0) return `Showing ${n} result(s), including ${searchNoteOnly} note match(es).`;
  if (n > 0) return `Showing ${n} result(s).`;
  return "No matching clips found.";
}

export async function enterFavoritesView() {
  state.mainView = "favorites";
  state.isFavoritesView = true;
  const favorites = collectFavoriteSet();
  if (favorites.size === 0) {
    state.results = [];
    setStatus("No favorites saved yet.");
    render();
    return;
  }
  let loaded = [];
  state.allClips = { active: false, loaded: 0, total: 0, next: null };
  try {
    loaded = sortByMtime(await fetchClipsByPath([...favorites].filter((path) => isClipPath(path))));
  } catch (error) {
    console.error("Could not load all favorite clips.", error);
  }
  state.results = loaded;
  const n = loaded.length;
  const missing = favorites.size - n;
  let status = n > 0 ? `Showing all ${n} favorite clip(s).` : `Favorites saved: ${favorites.size}. No matching local clips were found.`;
  if (missing > 0) status += ` ${missing} saved favorite(s) were not found in local clips.`;
  setStatus(status);
  render();
}

// ---- What is shown

function shownEntries() {
  if (state.mainView === "favorites") {
    const favorites = new Set(readFavoritePaths());
    return state.results.filter((entry) => favorites.has(entry.path));
  }
  // The All clips list stays in pages whatever the search text says.
  if (state.allClips.active) return state.results.slice(0, state.allClipsLimit);
  return state.results;
}

function selectedClipEntries() {
  return [...state.selected.values()].filter((entry) => isClipPath(entry?.path));
}

function savedSearchesMarkup() {
  const saved = readSavedSearches();
  if (!saved.length) return "";
  const chips = saved
    .map(
      (text) => `<span class="tallowby-saved-search">
        <button type="button" class="savedSearchRunBtn" data-action="run-saved-search" data-text="${escapeHtml(text)}">${escapeHtml(text)}</button>
        <button type="button" class="savedSearchRemoveBtn" data-action="remove-saved-search" data-text="${escapeHtml(text)}" aria-label="${escapeHtml(`Remove saved search ${text}`)}">×</button>
      </span>`,
    )
    .join("");
  return `<div class="tallowby-saved-searches"><span class="tallowby-saved-searches-label">Saved searches</span>${chips}</div>`;
}

function searchRowMarkup() {
  const toDelete = selectedClipEntries().length;
  const boxText = state.searchDraft ?? state.query;
  return `<section class="card search-card">
    ${savedSearchesMarkup()}
    <div class="search-row">
      <input id="searchInput" type="search" autocomplete="off" value="${escapeHtml(boxText)}"
        placeholder="Search copied text, then press Enter or click Search...">
      <button type="button" id="searchBtn">Search</button>
      <button type="button" id="clearSearchBtn">Clear search</button>
      <button type="button" id="saveCurrentSearchBtn">Save search</button>
      <button type="button" id="captureScreenshotBtn">Capture screenshot</button>
      ${
        toDelete > 0
          ? `<button type="button" id="deleteSelectedClipsBtn">Delete selected (${toDelete})</button>`
          : `<button type="button" class="delete-selected-placeholder" aria-hidden="true" tabindex="-1" disabled>Delete selected</button>`
      }
    </div>
    <p class="search-hint">Capture the current clipboard image, save it locally, and extract searchable text.</p>
  </section>`;
}

// `openAttrs`: the data attributes that tell the delegated click handler which entry to open.
export function sourceLineMarkup(entry, openAttrs) {
  const pageTitle = String(entry.page_title ?? "").trim();
  const url = String(entry.source_url ?? "").trim();
  return `<div class="tallowby-source-line">
    <span class="tallowby-source-label">${escapeHtml(sourceLabel(entry))}</span>
    ${pageTitle ? `<span class="tallowby-source-title">${escapeHtml(pageTitle)}</span>` : ""}
    ${
      url
        ? `<span class="tallowby-source-url" title="${escapeHtml(url)}">${escapeHtml(url)}</span>
           <button type="button" class="tallowbyOpenSourceBtn" ${openAttrs}>Open Source</button>`
        : ""
    }
  </div>`;
}

function imageBodyMarkup(entry, query) {
  const label = ocrLabel(entry);
  const width = Number(entry.image_width) || 0;
  const height = Number(entry.image_height) || 0;
  const text = String(entry.content ?? "").trim();
  return `<div class="tallowby-image-body">
    <button type="button" class="tallowby-image-thumb" data-action="copy-image" title="Copy image">
      <span class="tallowby-image-placeholder" data-path="${escapeHtml(entry.path)}">Image</span>
    </button>
    <div class="tallowby-image-facts">
      <span class="tallowby-ocr-label">${escapeHtml(label)}</span>
      ${width && height ? `<span class="tallowby-image-size">${width} x ${height}</span>` : ""}
    </div>
    <p class="snippet">${text ? snippetHtml(text, query) : escapeHtml(label)}</p>
  </div>`;
}

// Everything besides the entry that a card shows; cardMarkup reads the state only through it, so
// the same entry with the same inputs makes the same card.
function cardInputs(entry, key, favorites, notes) {
  const selected = state.selected.has(key);
  return {
    selected,
    findRelated: selected && state.selected.size === 1,
    relatedBusy: state.relatedCopies.busy,
    favorite: favorites.has(entry.path),
    note: noteFor(entry.path, notes),
    favoritesView: state.mainView === "favorites",
    query: state.query,
  };
}

function cardMarkup(entry, key, { selected, findRelated, relatedBusy, favorite, note, favoritesView, query }) {
  const image = isImageEntry(entry);
  const clip = isClipPath(entry.path);
  const showNote = clip && (favorite || favoritesView);
  const noteMatched = query && note && textMatches(note, query);
  const classes = ["card", "result-card", selected ? "selected-card" : "", image ? "tallowby-image-result-card" : ""];
  let actions = "";
  if (image && clip) {
    actions = `<button type="button" class="copyImageClipBtn" data-action="copy-image">Copy image</button>
      <button type="button" class="copyOcrTextBtn" data-action="copy-ocr">Copy extracted text</button>
      <button type="button" class="deleteClipBtn" data-action="delete">Delete</button>`;
  } else if (isTextClipPath(entry.path)) {
    actions = `<button type="button" class="deleteClipBtn" data-action="delete">Delete</button>`;
  }
  return `<article class="${classes.filter(Boolean).join(" ")}" tabindex="0" role="button" aria-pressed="${selected}" data-anchor-key="${escapeHtml(key)}">
    <div class="card-head">
      <input type="checkbox" class="itemCheck" data-action="toggle-select" ${selected ? "checked" : ""} aria-label="Select clip">
      <h3 class="card-title">${escapeHtml(clipTitle(entry))}</h3>
      ${
        clip
          ? `<button type="button" class="favoriteBtn${favorite ? " is-favorite" : ""}" data-action="favorite"
              title="${favorite ? "Remove from favorites" : "Add to favorites"}">${favorite ? "★ Favorited" : "☆ Favorite"}</button>`
          : ""
      }
      ${
        findRelated
          ? `<button type="button" id="tallowbyFindRelatedBtn" ${relatedBusy ? "disabled" : ""}>Find Related Copies</button>`
          : ""
      }
      ${
        showNote
          ? `<input type="text" class="favoriteMemoInput" data-path="${escapeHtml(entry.path)}" value="${escapeHtml(note)}"
              placeholder="Add project, person, or note...">`
          : ""
      }
    </div>
    ${actions ? `<div class="card-actions">${actions}</div>` : ""}
    ${sourceLineMarkup(entry, `data-action="open-source"`)}
    ${noteMatched ? `<div class="tallowby-note-match"><span>Matched note</span><p class="snippet">${snippetHtml(note, query)}</p></div>` : ""}
    ${image ? imageBodyMarkup(entry, query) : `<p class="snippet">${snippetHtml(entry.content, query)}</p>`}
  </article>`;
}

const EMPTY_LIST_MARKUP = `<article class="card empty-card"><h3>No clips yet</h3><p>Copy text anywhere, or use Capture screenshot after copying a screenshot with the desktop's screenshot tool.</p></article>`;

// The list's cards are placed after the frame (placeClipCards), so a render leaves the cards that
// did not change where they are.
export function clipColumnMarkup() {
  return `${searchRowMarkup()}<div id="tallowbyClipList" class="clip-list"></div>`;
}

export const CLIP_LIST_SELECTOR = "#tallowbyClipList";

// Each shown card by its selection key, with its entry, the signature of its inputs and its markup.
let placedCards = new Map();

function cardElement(markup) {
  const template = document.createElement("template");
  template.innerHTML = markup;
  return template.content.firstElementChild;
}

// A card whose markup is what it was at the last render stays; a new clip adds one card. A card
// whose entry and inputs did not change is not even built again. `after` (the Load more control)
// goes below the cards.
function placeClipCards(list, after) {
  const entries = shownEntries();
  const favorites = new Set(readFavoritePaths());
  const notes = readFavoriteNotes();
  const placed = new Map();
  const nodes = [];
  for (const entry of entries) {
    const key = selectionKey(entry);
    const inputs = cardInputs(entry, key, favorites, notes);
    // Entries with one key are one selection; each still gets a card of its own.
    if (placed.has(key)) {
      nodes.push(cardElement(cardMarkup(entry, key, inputs)));
      continue;
    }
    const signature = JSON.stringify(inputs);
    let card = placedCards.get(key);
    if (card?.entry !== entry || card.signature !== signature) {
      const markup = cardMarkup(entry, key, inputs);
      // Changed in place: a note box being typed in keeps its node and focus.
      const node = card?.markup === markup ? card.node : patchElement(card?.node, cardElement(markup));
      card = { entry, signature, markup, node };
    }
    placed.set(key, card);
    nodes.push(card.node);
  }
  placedCards = placed;
  if (!entries.length) nodes.push(cardElement(EMPTY_LIST_MARKUP));
  if (after) nodes.push(after);
  placeChildren(list, nodes);
}

// ---- After the markup is in place

// One control that stays from render to render; only its count changes.
let loadMoreControl = null;

function loadMoreText() {
  if (!loadMoreControl) {
    loadMoreControl = document.createElement("div");
    loadMoreControl.className = "tallowby-load-more";
    const button = document.createElement("button");
    button.type = "button";
    button.id = "tallowbyAllClipsLoadMoreBtn";
    button.dataset.action = "load-more";
    button.textContent = "Load more";
    const text = document.createElement("span");
    text.append("");
    loadMoreControl.append(button, text);
  }
  return loadMoreControl.querySelector("span").firstChild;
}

// The Load more control of All clips, or null when every clip is shown or a search is.
function loadMoreNode() {
  if (state.mainView !== "all" || !state.allClips.active) return null;
  const total = allClipsTotal();
  const shown = Math.min(state.allClipsLimit, state.results.length);
  if (shown >= total) return null;
  const more = Math.min(ALL_CLIPS_PAGE, total - shown);
  const text = loadMoreText();
  const wanted = `Showing ${shown} of ${total} clips${more > 0 ? `. +${more} more` : ""}`;
  if (text.data !== wanted) text.data = wanted;
  return loadMoreControl;
}

let thumbnailsRunning = false;
let thumbnailsAgain = false;

function showThumbnail(path, dataUrl) {
  for (const placeholder of document.querySelectorAll(".tallowby-image-placeholder")) {
    if (placeholder.dataset.path !== path) continue;
    const image = document.createElement("img");
    image.className = "tallowby-image-thumbnail";
    image.alt = "";
    image.src = dataUrl;
    placeholder.replaceWith(image);
  }
}

// One request at a time; a render during a run asks for one more pass over the new page.
async function loadThumbnails() {
  if (thumbnailsRunning) {
    thumbnailsAgain = true;
    return;
  }
  thumbnailsRunning = true;
  try {
    do {
      thumbnailsAgain = false;
      const paths = [...document.querySelectorAll(".tallowby-image-placeholder")]
        .map((p) => p.dataset.path)
        .filter((path) => isImageClipPath(path));
      for (const path of new Set(paths)) {
        if (!state.imageThumbs.has(path)) {
          try {
            const url = await invoke("get_clip_image_data_url", { path });
            if (typeof url === "string" && url.startsWith("data:")) state.imageThumbs.set(path, url);
          } catch (error) {
            console.error("Could not load image thumbnail.", error);
          }
        }
        if (state.imageThumbs.has(path)) showThumbnail(path, state.imageThumbs.get(path));
      }
    } while (thumbnailsAgain);
  } finally {
    thumbnailsRunning = false;
  }
}

export function afterClipColumnRender() {
  const list = document.getElementById("tallowbyClipList");
  if (list) {
    let more = null;
    try {
      more = loadMoreNode();
    } catch (error) {
      console.error("Could not render All clips Load more control.", error);
    }
    placeClipCards(list, more);
  }
  loadThumbnails();
}

// ---- Notes

export function saveNoteBoxes() {
  for (const box of document.querySelectorAll(".favoriteMemoInput")) {
    if (box.dataset.path) writeFavoriteNote(box.dataset.path, box.value);
  }
}

function saveNoteBox(box) {
  if (box?.dataset.path) writeFavoriteNote(box.dataset.path, box.value);
}

// ---- Copying, deleting, favourites

async function copyClipText(text) {
  try {
    await writeClipboardText(text);
    return true;
  } catch (error) {
    try {
      const now = await invoke("read_clipboard_text");
      if (typeof now === "string" && now.trim() === text) {
        console.info("Tallowby copy reported an error, but clipboard contains the expected clip.");
        return true;
      }
    } catch (readError) {
      console.error("Could not read the clipboard to check a copy.", readError);
    }
    console.error("Could not copy clip.", error);
    return false;
  }
}

export async function copyClip(entry) {
  const text = String(entry?.content ?? "").trim();
  if (!text || !entry?.path) return;
  if (await copyClipText(text)) {
    state.lastCopiedPackText = text;
    state.lastClipboardText = text;
    setStatus("Copied clip to clipboard.");
    showToast("Copied clip");
  } else {
    setStatus("Could not copy clip.");
    showToast("Could not copy");
  }
  render();
}

export async function copyExtractedText(entry) {
  if (!String(entry?.content ?? "").trim()) {
    setStatus("No extracted text to copy.");
    showToast("No text found");
    render();
    return;
  }
  await copyClip(entry);
}

export async function copyImage(entry) {
  if (!entry?.path) {
    setStatus("Image clip not found.");
    showToast("Image not found");
    render();
    return;
  }
  try {
    await invoke("copy_clip_image", { path: entry.path });
    setStatus("Copied image to clipboard.");
    showToast("Copied image");
  } catch (error) {
    console.error("Could not copy image.", error);
    setStatus("Could not copy image.");
    showToast("Could not copy image");
  }
  render();
}

export function purgePaths(paths) {
  if (!paths.size) return;
  // The next render saves every note box on the page; a deleted clip's box must not write its
  // note back.
  for (const box of document.querySelectorAll(".favoriteMemoInput")) if (paths.has(box.dataset.path)) box.remove();
  const list = state.allClips;
  if (list.active) {
    const ownGone = state.results.slice(0, list.loaded).filter((entry) => paths.has(entry?.path)).length;
    list.loaded -= ownGone;
    list.total = Math.max(list.loaded, list.total - [...paths].filter((path) => isClipPath(path)).length);
  }
  state.results = state.results.filter((entry) => !paths.has(entry?.path));
  for (const [key, entry] of state.selected) if (paths.has(entry?.path)) state.selected.delete(key);
  for (const path of paths) {
    state.imageThumbs.delete(path);
    state.promptImageOcrPaths.delete(path);
  }
  purgeStoredPaths(paths);
  searchCache.forgetPaths(paths);
  runPurgeHooks(paths);
}

async function deleteOne(path, failureLog = "Could not delete clip.") {
  try {
    return (await invoke("delete_clip", { path })) === true;
  } catch (error) {
    console.error(failureLog, error);
    return false;
  }
}

// Deletes each distinct path one after the other, purges the deleted ones and reports the count.
export async function deletePathsAndReport(paths, failureLog) {
  const deleted = new Set();
  let failed = 0;
  for (const path of new Set(paths)) {
    if (await deleteOne(path, failureLog)) deleted.add(path);
    else failed += 1;
  }
  purgePaths(deleted);
  const d = deleted.size;
  setStatus(failed > 0 ? `Deleted ${plural(d, "clip")}. ${failed} failed.` : `Deleted ${d} selected clip${d === 1 ? "" : "s"}.`);
  showToast(failed > 0 ? "Some deletes failed" : "Deleted selected");
  render();
}

async function deleteClip(entry) {
  if (await deleteOne(entry.path)) {
    purgePaths(new Set([entry.path]));
    setStatus("Deleted clip.");
    showToast("Deleted clip");
  } else {
    setStatus("Could not delete clip.");
    showToast("Could not delete clip");
  }
  render();
}

async function deleteSelected() {
  const entries = selectedClipEntries();
  if (!entries.length) {
    setStatus("Select clips before deleting.");
    showToast("Select clips first");
    render();
    return;
  }
  const n = entries.length;
  if (!window.confirm(`Delete ${n} selected clip${n === 1 ? "" : "s"} permanently?`)) return;
  await deletePathsAndReport(entries.map((entry) => entry.path));
}

function toggleFavorite(entry, button) {
  const favorites = readFavoritePaths();
  const favorite = favorites.includes(entry.path);
  writeFavoritePaths(favorite ? favorites.filter((p) => p !== entry.path) : [entry.path, ...favorites]);
  if (button) {
    button.textContent = favorite ? "☆ Favorite" : "★ Favorited";
    button.title = favorite ? "Add to favorites" : "Remove from favorites";
    button.classList.toggle("is-favorite", !favorite);
  }
  render();
}

function toggleSelection(entry) {
  const key = selectionKey(entry);
  if (state.selected.has(key)) {
    state.selected.delete(key);
    state.promptImageOcrPaths.delete(entry.path);
    render();
    return;
  }
  state.selected.set(key, entry);
  render();
  if (!isImageEntry(entry)) copyClip(entry);
}

export async function openSource(entry) {
  try {
    await invoke("open_source", { sourceUrl: String(entry.source_url ?? "") });
  } catch (error) {
    console.error("Could not open source.", error);
    setStatus("Could not open source.");
    render();
  }
}

// ---- The search row

function searchBoxText() {
  return document.getElementById("searchInput")?.value ?? "";
}

async function clearSearch() {
  setQuery("");
  await loadAllClips();
  setStatus(ALL_CLIPS_STATUS);
  render({ keepSearchFocus: true });
  window.scrollTo(0, 0);
}

function saveCurrentSearch() {
  const text = collapseWhitespace(searchBoxText() || state.query);
  if (!text) {
    setStatus("Type a search before saving it.");
    render();
    return;
  }
  addSavedSearch(text);
  setQuery(text);
  render();
}

// ---- Events, delegated from the page root

const IGNORED_TARGETS = "input, textarea, select, button, a, label, [contenteditable=''], [contenteditable='true'], .favoriteMemoInput";

function entryAt(element) {
  const key = element?.closest(".result-card")?.dataset.anchorKey;
  return key === undefined ? undefined : placedCards.get(key)?.entry;
}

// Answers true when the click was the clip column's.
export function handleClipClick(event) {
  const target = event.target;
  const control = target.closest("[data-action], #searchBtn, #clearSearchBtn, #saveCurrentSearchBtn, #deleteSelectedClipsBtn");
  if (control) {
    const entry = entryAt(control);
    switch (control.dataset.action ?? control.id) {
      case "searchBtn":
        document.getElementById("searchInput")?.focus();
        runSearch(searchBoxText());
        return true;
      case "clearSearchBtn":
        clearSearch();
        return true;
      case "saveCurrentSearchBtn":
        saveCurrentSearch();
        return true;
      case "deleteSelectedClipsBtn":
        deleteSelected();
        return true;
      case "run-saved-search":
        runSearch(control.dataset.text);
        return true;
      case "remove-saved-search":
        removeSavedSearch(control.dataset.text ?? "");
        render();
        return true;
      case "load-more":
        loadMore();
        return true;
      case "toggle-select":
        if (entry) toggleSelection(entry);
        return true;
      case "favorite":
        if (entry) toggleFavorite(entry, control);
        return true;
      case "delete":
        if (entry) deleteClip(entry);
        return true;
      case "copy-image":
        copyImage(entry);
        return true;
      case "copy-ocr":
        if (entry) copyExtractedText(entry);
        return true;
      case "open-source":
        if (entry) openSource(entry);
        return true;
      default:
        break;
    }
  }
  const card = target.closest(".result-card");
  if (card && !target.closest(IGNORED_TARGETS)) {
    const entry = entryAt(card);
    if (entry) toggleSelection(entry);
    return true;
  }
  return false;
}

export function handleClipKeydown(event) {
  const target = event.target;
  if (target.id === "searchInput") {
    if (event.key === "Enter") {
      event.preventDefault();
      runSearch(target.value);
    } else if (event.key === "Escape") {
      event.preventDefault();
      runSearch("");
    }
    return;
  }
  if (target.classList?.contains("favoriteMemoInput")) {
    if (event.key === "Enter" && !event.isComposing) {
      event.preventDefault();
      saveNoteBox(target);
      target.blur();
    }
    return;
  }
  if (target.classList?.contains("result-card") && (event.key === "Enter" || event.key === " ")) {
    event.preventDefault();
    const entry = entryAt(target);
    if (entry) toggleSelection(entry);
  }
}

export function handleClipInput(event) {
  if (event.target.id === "searchInput") state.searchDraft = event.target.value;
}

export function handleClipChange(event) {
  if (event.target.classList?.contains("favoriteMemoInput")) saveNoteBox(event.target);
}

export function handleClipFocusOut(event) {
  if (event.target.classList?.contains("favoriteMemoInput")) saveNoteBox(event.target);
}

// ---- The search cache pass

let passRunning = false;

// The list with the cached matches it lacks appended, or null when nothing was added; the list's
// items are cached first.
function cachePass(list, query) {
  searchCache.remember(list);
  return query ? searchCache.extend(list, query) : null;
}

export function runSearchCachePass() {
  if (passRunning) return;
  passRunning = true;
  try {
    const told = state.status;
    const searchTold = !state.allClips.active && told === searchStatus();
    const extended = cachePass(state.results, (state.query || searchBoxText()).trim());
    if (extended) {
      state.results = extended;
      // A count told of the list is told of the list it became.
      if (searchTold) setStatus(searchStatus());
      render();
    }
  } finally {
    passRunning = false;
  }
}

export const searchFallback = {
  run: runSearchCachePass,
  cacheSize: () => searchCache.size,
  clearCache: () => searchCache.clear(),
  matches: (item, query) => itemMatches(item, query),
};
