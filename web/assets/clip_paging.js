// The All clips list in the back end's pages, Load more, and the favourites fetched by path.
import { invoke } from "./bridge.js";
import { isClipPath, sortByMtime } from "./clips.js";
import { isLibraryUpdating, libraryListed, reportLibraryFailure, UPDATING_LIBRARY } from "./library_failure.js";
import { ALL_CLIPS_PAGE, render, setStatus, state } from "./page.js";
import { collectFavoriteSet } from "./storage.js";

function clipsOf(files) {
  return (Array.isArray(files) ? files : []).filter((entry) => isClipPath(entry?.path));
}

// The rows of just these paths (the favourites, the clips with matching notes).
export async function fetchClipsByPath(paths) {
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
  return { items, total: Number(answer?.total) || 0, next, updating: answer?.updating === true };
}

// While the back end brings an older library up to date, the list is asked for again this often.
const UPDATE_RETRY_MS = 400;

// Resolves once the update at start has ended (or the host cannot say).
async function updateEnded() {
  for (;;) {
    await new Promise((resolve) => setTimeout(resolve, UPDATE_RETRY_MS));
    try {
      if ((await invoke("get_library_state", {}))?.updating !== true) return;
    } catch {
      return;
    }
  }
}

// The All clips list anew, as far as the page limit shows it ("Clear search" keeps the limit).
// While the library is being updated the window says so: the list shows what the file held
// before, or follows when the update is done, and is listed anew then.
export async function loadAllClips() {
  for (;;) {
    try {
      const page = await fetchClipPage(null);
      state.results = page.items;
      state.allClips = { active: true, loaded: page.items.length, total: page.total, next: page.next };
      await loadClipsUpTo(state.allClipsLimit);
      if (page.updating) {
        reportLibraryFailure("list", UPDATING_LIBRARY);
        render();
        await updateEnded();
        continue;
      }
      libraryListed();
    } catch (error) {
      state.results = [];
      state.allClips = { active: true, loaded: 0, total: 0, next: null };
      reportLibraryFailure("list", error);
      if (isLibraryUpdating(error)) {
        render();
        await new Promise((resolve) => setTimeout(resolve, UPDATE_RETRY_MS));
        continue;
      }
      console.error("Could not load local clipboard clips.", error);
    }
    break;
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
// Fetches of further pages run one after the other: two at once would both start from the same
// position.
let fetching = Promise.resolve();

function loadClipsUpTo(wanted) {
  const run = fetching.then(() => fetchClipsUpTo(wanted));
  fetching = run.catch(() => {});
  return run;
}

// Pages are fetched until the list holds `wanted` entries of its own, or none is left. Entries
// that the search cache appended stay after them; one that a page brings leaves its place there.
async function fetchClipsUpTo(wanted) {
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

export async function loadMore() {
  if (pageLoading) return;
  pageLoading = (async () => {
    try {
      await loadClipsUpTo(state.allClipsLimit + ALL_CLIPS_PAGE);
      return true;
    } catch (error) {
      console.error("Could not load more local clipboard clips.", error);
      return false;
    }
  })();
  const loaded = await pageLoading;
  pageLoading = null;
  if (loaded) {
    state.allClipsLimit += ALL_CLIPS_PAGE;
    const total = allClipsTotal();
    setStatus(`Showing ${Math.min(state.allClipsLimit, total)} of ${total} local clipboard clip(s).`);
  } else {
    // The limit stays: the next press asks for the same page again.
    setStatus("Could not load more local clipboard clips.");
  }
  render();
}

// After a deletion the shown page is filled up again from the pages not yet fetched.
export async function refillAllClips() {
  if (!state.allClips.active) return;
  try {
    await loadClipsUpTo(state.allClipsLimit);
  } catch (error) {
    console.error("Could not load more local clipboard clips.", error);
  }
}

// The clips the All clips list stands for: those stored, and whatever else the search cache put
// after them (a document found earlier; clips stored are counted already).
function allClipsTotal() {
  const extra = state.results.slice(state.allClips.loaded).filter((entry) => !isClipPath(entry?.path)).length;
  return state.allClips.total + extra;
}

export async function enterFavoritesView() {
  state.mainView = "favorites";
  state.isFavoritesView = true;
  await loadFavorites();
  render();
}

// The favourites view's list and status, by path: the All clips pages hold only the newest clips.
export async function loadFavorites() {
  // Whatever the favourite set holds, the list is no longer the All clips pages.
  state.allClips = { active: false, loaded: 0, total: 0, next: null };
  const favorites = collectFavoriteSet();
  if (favorites.size === 0) {
    state.results = [];
    setStatus("No favorites saved yet.");
    return;
  }
  let loaded = [];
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
}

// A list's last item: the button that shows more of it, and a text of what it shows. Made once by
// its owner and kept from render to render; only the text changes.
export function makeLoadMoreRow(id, action, label) {
  const row = document.createElement("div");
  row.className = "tallowby-load-more";
  row.setAttribute("role", "listitem");
  const button = document.createElement("button");
  button.type = "button";
  button.id = id;
  button.dataset.action = action;
  button.textContent = label;
  const text = document.createElement("span");
  text.append("");
  row.append(button, text);
  return row;
}

let loadMoreControl = null;

function loadMoreText() {
  loadMoreControl ??= makeLoadMoreRow("tallowbyAllClipsLoadMoreBtn", "load-more", "Load more");
  return loadMoreControl.querySelector("span").firstChild;
}

// The Load more control of All clips, or null when every clip is shown or a search is.
export function loadMoreNode() {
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

export const ALL_CLIPS_STATUS = "Showing all local clipboard clips.";
