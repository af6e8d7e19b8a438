// The cards of the list: their markup and their placing, which keeps the cards a render did not
// change.
import { noteFor } from "./clip_notes.js";
import { loadMoreNode } from "./clip_paging.js";
import { moreResultsNode, searchRowMarkup } from "./clip_search_row.js";
import { loadThumbnails } from "./clip_thumbnails.js";
import { clipTitle, isClipPath, isImageEntry, isTextClipPath, ocrLabel, selectionKey, sourceLabel } from "./clips.js";
import { patchElement, placeChildren } from "./dom_patch.js";
import { escapeHtml } from "./escape.js";
import { render, state } from "./page.js";
import { textMatches } from "./search_cache.js";
import { snippetHtml } from "./snippet.js";
import { readFavoriteNotes, readFavoritePaths } from "./storage.js";

function shownEntries() {
  if (state.mainView === "favorites") {
    const favorites = new Set(readFavoritePaths());
    return state.results.filter((entry) => favorites.has(entry.path));
  }
  // The All clips list stays in pages whatever the search text says.
  if (state.allClips.active) return state.results.slice(0, state.allClipsLimit);
  return state.results;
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
    <button type="button" class="tallowby-image-thumb" data-action="copy-image" title="Copy image" aria-label="Copy image">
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
  const title = clipTitle(entry);
  // An item of the list, named by its time: its checkbox and buttons are controls of their own
  // (a card that were a button would hide them from assistive technology).
  return `<article class="${classes.filter(Boolean).join(" ")}" tabindex="0" role="listitem" aria-label="${escapeHtml(title)}" data-anchor-key="${escapeHtml(key)}">
    <div class="card-head">
      <input type="checkbox" class="itemCheck" data-action="toggle-select" ${selected ? "checked" : ""} aria-label="Select clip">
      <h3 class="card-title">${escapeHtml(title)}</h3>
      ${
        clip
          ? `<button type="button" class="favoriteBtn${favorite ? " is-favorite" : ""}" data-action="favorite" aria-pressed="${favorite}"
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

const EMPTY_LIST_MARKUP = `<article class="card empty-card" role="listitem"><h3>No clips yet</h3><p>Copy text anywhere, or use Capture screenshot after copying a screenshot with the desktop's screenshot tool.</p></article>`;

// The list's cards are placed after the frame (placeClipCards), so a render leaves the cards that
// did not change where they are.
export function clipColumnMarkup() {
  return `${searchRowMarkup()}<div id="tallowbyClipList" class="clip-list" role="list" aria-label="Clips"></div>`;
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

export function afterClipColumnRender() {
  const list = document.getElementById("tallowbyClipList");
  if (list) {
    let more = null;
    try {
      more = loadMoreNode() ?? moreResultsNode();
    } catch (error) {
      console.error("Could not render All clips Load more control.", error);
    }
    placeClipCards(list, more);
  }
  loadThumbnails();
}

export function entryAt(element) {
  const key = element?.closest(".result-card")?.dataset.anchorKey;
  return key === undefined ? undefined : placedCards.get(key)?.entry;
}
