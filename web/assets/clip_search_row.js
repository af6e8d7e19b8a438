// The search row: a search with its note matches and the search cache, saved searches, Clear
// search and Save search.
import { invoke } from "./bridge.js";
import { noteMatches } from "./clip_notes.js";
import { ALL_CLIPS_STATUS, fetchClipsByPath, loadAllClips } from "./clip_paging.js";
import { selectedClipEntries } from "./clip_selection.js";
import { isClipPath, sortByClipTime } from "./clips.js";
import { escapeHtml } from "./escape.js";
import { reportLibraryFailure } from "./library_failure.js";
import { ALL_CLIPS_PAGE, render, setQuery, setStatus, state } from "./page.js";
import { itemMatches, SearchCache } from "./search_cache.js";
import { addSavedSearch, collapseWhitespace, readFavoriteNotes, readSavedSearches } from "./storage.js";

export const searchCache = new SearchCache();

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
    reportLibraryFailure("search", error);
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

export function searchRowMarkup() {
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

export function searchBoxText() {
  return document.getElementById("searchInput")?.value ?? "";
}

export async function clearSearch() {
  setQuery("");
  await loadAllClips();
  setStatus(ALL_CLIPS_STATUS);
  render({ keepSearchFocus: true });
  window.scrollTo(0, 0);
}

export function saveCurrentSearch() {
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
