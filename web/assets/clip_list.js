// The clip history in the views "all" and "favorites": the events of its column, delegated
// from the page root, and what the rest of the page uses of it.
import {
  copyExtractedText,
  copyImage,
  deleteClip,
  deleteSelected,
  openSource,
  toggleFavorite,
  toggleSelection,
} from "./clip_actions.js";
import { entryAt } from "./clip_cards.js";
import { handleCardKey, handleSearchBoxKey } from "./clip_keyboard.js";
import { saveNoteBox } from "./clip_notes.js";
import { loadMore } from "./clip_paging.js";
import { clearSearch, loadMoreResults, runSearch, saveCurrentSearch, searchBoxText } from "./clip_search_row.js";
import { render, state } from "./page.js";
import { removeSavedSearch } from "./storage.js";
export { copyExtractedText, copyImage, deletePathsAndReport, openSource } from "./clip_actions.js";
export { afterClipColumnRender, CLIP_LIST_SELECTOR, clipColumnMarkup, sourceLineMarkup } from "./clip_cards.js";
export { focusSearchBox, handlePageShortcut } from "./clip_keyboard.js";
export { saveNoteBoxes } from "./clip_notes.js";
export { ALL_CLIPS_STATUS, enterFavoritesView, loadAllClips } from "./clip_paging.js";
export { runSearchCachePass, searchFallback } from "./clip_search_row.js";

const IGNORED_TARGETS = "input, textarea, select, button, a, label, [contenteditable=''], [contenteditable='true'], .favoriteMemoInput";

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
      case "load-more-results":
        loadMoreResults();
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
    if (handleSearchBoxKey(event)) return;
    if (event.key === "Enter") {
      event.preventDefault();
      runSearch(target.value);
    } else if (event.key === "Escape") {
      event.preventDefault();
      // A render keeps what is typed in the focused box; the list of all clips has no search text.
      target.value = "";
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
  if (target.classList?.contains("result-card")) handleCardKey(event, target);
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
