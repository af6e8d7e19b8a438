// Favourites' notes: reading one, matching a search, saving the boxes typed in.
import { textMatches } from "./search_cache.js";
import { readFavoriteNotes, writeFavoriteNote } from "./storage.js";

export function noteFor(path, notes = readFavoriteNotes()) {
  const note = notes[path];
  return typeof note === "string" ? note : "";
}

export function noteMatches(path, query, notes) {
  const note = noteFor(path, notes);
  return Boolean(note) && textMatches(note, query);
}

export function saveNoteBoxes() {
  for (const box of document.querySelectorAll(".favoriteMemoInput")) {
    if (box.dataset.path) writeFavoriteNote(box.dataset.path, box.value);
  }
}

export function saveNoteBox(box) {
  if (box?.dataset.path) writeFavoriteNote(box.dataset.path, box.value);
}
