// The list and the search box without a mouse: Ctrl+F or "/" to the search box, the arrow keys
// from card to card, Enter to copy a card, Space to select it, Delete to delete it.
import { copyClip, copyImage, deleteClip, toggleSelection } from "./clip_actions.js";
import { entryAt } from "./clip_cards.js";
import { isClipPath, isImageEntry } from "./clips.js";

const CARD_SELECTOR = "#tallowbyClipList > .result-card";

function cards() {
  return [...document.querySelectorAll(CARD_SELECTOR)];
}

// Where typing goes to a control, a key is that control's.
function isTypingTarget(element) {
  if (!element || element === document.body) return false;
  if (element.isContentEditable) return true;
  if (element.tagName === "TEXTAREA" || element.tagName === "SELECT") return true;
  return element.tagName === "INPUT" && !["checkbox", "radio", "button", "submit", "reset"].includes(element.type);
}

export function focusSearchBox() {
  const box = document.getElementById("searchInput");
  if (!box) return false;
  box.focus();
  const end = box.value.length;
  box.setSelectionRange(end, end);
  return true;
}

// The card at `index`, or the last one when the list got shorter; the search box when none is left.
function focusCardAt(index) {
  const all = cards();
  const card = all[Math.min(index, all.length - 1)];
  if (card) card.focus();
  else focusSearchBox();
}

// Ctrl+F anywhere and "/" outside a text field go to the search box; a dialog keeps its keys.
export function handlePageShortcut(event) {
  if (document.querySelector(".tallowby-modal-backdrop")) return;
  if (event.altKey || event.metaKey) return;
  const find = event.ctrlKey && !event.shiftKey && event.key.toLowerCase() === "f";
  const slash = !event.ctrlKey && event.key === "/" && !isTypingTarget(event.target);
  if ((find || slash) && focusSearchBox()) event.preventDefault();
}

// Keys on the search box beside Enter and Escape: Down goes into the list.
export function handleSearchBoxKey(event) {
  if (event.key !== "ArrowDown" || event.altKey || event.ctrlKey || event.shiftKey) return false;
  const first = cards()[0];
  if (!first) return false;
  event.preventDefault();
  first.focus();
  return true;
}

function copyCard(entry) {
  if (isImageEntry(entry) && isClipPath(entry.path)) copyImage(entry);
  else if (isClipPath(entry.path)) copyClip(entry);
  // A document found by a search has no copy action: Enter selects it, as Space does.
  else toggleSelection(entry);
}

async function deleteCard(entry, index) {
  await deleteClip(entry);
  focusCardAt(index);
}

// Keys on a card itself (its own controls keep theirs). Answers true when the key was the card's.
export function handleCardKey(event, card) {
  if (event.altKey || event.ctrlKey || event.metaKey) return false;
  const all = cards();
  const index = all.indexOf(card);
  const entry = entryAt(card);
  const move = { ArrowDown: index + 1, ArrowUp: index - 1, Home: 0, End: all.length - 1 }[event.key];
  if (move !== undefined) {
    event.preventDefault();
    if (move < 0 && event.key === "ArrowUp") focusSearchBox();
    else all[Math.max(0, Math.min(move, all.length - 1))]?.focus();
    return true;
  }
  if (!entry || event.shiftKey) return false;
  switch (event.key) {
    case "Enter":
      event.preventDefault();
      copyCard(entry);
      return true;
    case " ":
      event.preventDefault();
      toggleSelection(entry);
      return true;
    case "Delete":
      // Only clips can be deleted; a card's own Delete asks nothing, so neither does the key.
      if (!isClipPath(entry.path)) return false;
      event.preventDefault();
      deleteCard(entry, index);
      return true;
    default:
      return false;
  }
}
