// The search row: a search with its note matches and the search cache, saved searches, Clear
// search and Save search.
import { invoke } from "./bridge.js";
import { noteMatches } from "./clip_notes.js";
import { ALL_CLIPS_STATUS, fetchClipsByPath, loadAllClips, loadFavorites, makeLoadMoreRow } from "./clip_paging.js";
import { selectedClipEntries } from "./clip_selection.js";
import { isClipPath, sortByClipTime } from "./clips.js";
import { escapeHtml } from "./escape.js";
import { reportLibraryFailure } from "./library_failure.js";
import { ALL_CLIPS_PAGE, onPurge, render, setQuery, setStatus, state } from "./page.js";
import { itemMatches, SearchCache } from "./search_cache.js";
import { addSavedSearch, collapseWhitespace, readFavoriteNotes, readSavedSearches } from "./storage.js";

export const searchCache = new SearchCache();

// The search shown: its query, the back end's pages so far (newest first), its note matches, where
// the next page starts (null when none is left) and how many of its words were searched for.
let shownSearch = null;
// Each search and each page it asks for carries the count at its start; an answer that arrives
// after a newer search began is dropped.
let searchCount = 0;

// One page of the search. A host that answers a plain list gives it all as one page.
async function fetchSearchPage(query, after) {
  const found = await invoke("search", { query, after });
  if (Array.isArray(found)) return { items: found, next: null, termsGiven: 0, termsUsed: 0 };
  return {
    items: Array.isArray(found?.items) ? found.items : [],
    next: Number.isSafeInteger(found?.next) ? found.next : null,
    termsGiven: Number(found?.terms_given) || 0,
    termsUsed: Number(found?.terms_used) || 0,
  };
}

const NO_PAGE = { items: [], next: null, termsGiven: 0, termsUsed: 0 };

export async function runSearch(text) {
  state.mainView = "all";
  state.isFavoritesView = false;
  const query = String(text ?? "").trim();
  setQuery(query);
  const count = ++searchCount;
  shownSearch = null;
  if (!query) {
    state.allClipsLimit = ALL_CLIPS_PAGE;
    await loadAllClips();
    // A status about the search that was shown would now describe the full list.
    setStatus(ALL_CLIPS_STATUS);
    render();
    return;
  }
  let page = NO_PAGE;
  try {
    page = await fetchSearchPage(query, null);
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
  // A newer search, or a view that left this one, took its place meanwhile.
  if (count !== searchCount || state.query !== query) return;
  shownSearch = { query, answer: page.items, noteHits, next: page.next, termsGiven: page.termsGiven, termsUsed: page.termsUsed };
  showSearch();
}

// The list of the search shown: note matches first, then the answer, one entry per path, newest
// first; the search cache's matches join it before its count is told, so the count is of the
// cards shown.
function showSearch() {
  const { query, answer, noteHits } = shownSearch;
  const seen = new Set();
  const merged = [];
  for (const entry of [...noteHits, ...answer]) {
    if (seen.has(entry?.path)) continue;
    seen.add(entry?.path);
    merged.push(entry);
  }
  state.allClips = { active: false, loaded: 0, total: 0, next: null };
  const list = sortByClipTime(merged);
  state.results = cachePass(list, query) ?? list;
  const answerPaths = new Set(answer.map((entry) => entry?.path));
  searchNoteOnly = noteHits.filter((entry) => !answerPaths.has(entry.path)).length;
  setStatus(searchStatus());
  render();
}

// Deleted clips leave the pages kept too, so a later page cannot bring them back.
onPurge((paths) => {
  if (!shownSearch) return;
  shownSearch.answer = shownSearch.answer.filter((entry) => !paths.has(entry?.path));
  shownSearch.noteHits = shownSearch.noteHits.filter((entry) => !paths.has(entry?.path));
});

let moreLoading = false;

// "Load more results": the next page of the search shown joins its list.
export async function loadMoreResults() {
  const search = shownSearch;
  if (!search || search.next === null || moreLoading) return;
  moreLoading = true;
  let page = null;
  try {
    page = await fetchSearchPage(search.query, search.next);
  } catch (error) {
    console.error("Could not load more results.", error);
  } finally {
    moreLoading = false;
  }
  if (shownSearch !== search || state.query !== search.query) return;
  if (!page) {
    setStatus("Could not load more results.");
    render();
    return;
  }
  search.answer = [...search.answer, ...page.items];
  search.next = page.next;
  showSearch();
}

// Note matches the search answer lacked, for the status of the search shown.
let searchNoteOnly = 0;

function searchStatus() {
  const n = state.results.length;
  let told = "No matching clips found.";
  if (searchNoteOnly > 0) told = `Showing ${n} result(s), including ${searchNoteOnly} note match(es).`;
  else if (n > 0) told = `Showing ${n} result(s).`;
  const search = shownSearch;
  if (search && search.termsUsed < search.termsGiven) {
    told += ` Only the first ${search.termsUsed} of its ${search.termsGiven} words were searched for.`;
  }
  return told;
}

// One control that stays from render to render; only its count changes.
let moreResultsControl = null;

// "Load more results" below the cards while the search shown has more matches, or null.
export function moreResultsNode() {
  const search = shownSearch;
  if (state.mainView !== "all" || state.allClips.active || !search || search.next === null || state.query !== search.query) {
    return null;
  }
  moreResultsControl ??= makeLoadMoreRow("tallowbySearchLoadMoreBtn", "load-more-results", "Load more results");
  const text = moreResultsControl.querySelector("span").firstChild;
  const wanted = `Showing ${state.results.length} result(s)`;
  if (text.data !== wanted) text.data = wanted;
  return moreResultsControl;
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

// A pasted page of text is cut here: the web view lays out the whole line of a text field again
// at every change of the page, which took seconds per render at a megabyte. The back end searches
// only the first words of a long query anyway (and says so).
const SEARCH_BOX_CHARS = 10000;

export function searchRowMarkup() {
  const toDelete = selectedClipEntries().length;
  const boxText = state.searchDraft ?? state.query;
  return `<section class="card search-card">
    ${savedSearchesMarkup()}
    <div class="search-row">
      <input id="searchInput" type="search" autocomplete="off" maxlength="${SEARCH_BOX_CHARS}" value="${escapeHtml(boxText)}"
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
  ++searchCount;
  shownSearch = null;
  // The favourites view lists its clips by path: the All clips pages would lose the older ones.
  if (state.mainView === "favorites") {
    await loadFavorites();
  } else {
    await loadAllClips();
    setStatus(ALL_CLIPS_STATUS);
  }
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
