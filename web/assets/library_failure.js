// What the user reads when the library fails: the back end's error turned into one sentence of its
// cause, kept in the status line until a write succeeds again (or, for the update at start, until
// the list arrives). Every page module reports library failures here.
import { state } from "./page.js";

// The back end's answer while it brings an older library up to date; the window shows it as is.
export const UPDATING_LIBRARY = "Updating the library...";

function errorText(error) {
  if (typeof error === "string") return error;
  return String(error?.message ?? error ?? "");
}

// Causes by the words of SQLite's and the system's messages, first match wins.
const CAUSES = [
  [/full|no space/i, "The library is full: free some disk space"],
  [/readonly|read-only|permission denied/i, "The library cannot be written: its file or folder is read-only"],
  [/locked|busy/i, "The library is in use by another program"],
  [/unable to open|cannot open|could not open/i, "The library cannot be opened"],
  [/disk i\/o/i, "The library's disk could not be read or written"],
];

function causeOf(text) {
  for (const [pattern, cause] of CAUSES) {
    if (pattern.test(text)) return cause;
  }
  return text ? `The library failed (${text})` : "The library failed";
}

const CONSEQUENCES = {
  save: (cause) => `${cause}; copies are not being saved.`,
  list: (cause) => `${cause}; the clips cannot be listed.`,
  search: (cause) => `${cause}; the search could not run.`,
  delete: (cause) => `${cause}; the clip was not deleted.`,
};

// The status sentence for a failed `action` ("save", "list", "search" or "delete").
export function libraryFailureText(action, error) {
  const text = errorText(error).trim();
  // Sentences the back end writes for the user already: a file it refuses, the update at start.
  if (text === UPDATING_LIBRARY || text.startsWith("The library file ")) return text;
  return (CONSEQUENCES[action] ?? CONSEQUENCES.save)(causeOf(text));
}

export function isLibraryUpdating(error) {
  return errorText(error).trim() === UPDATING_LIBRARY;
}

// A search the full-text syntax rejects is the query's fault, not the library's: it finds nothing.
const QUERY_REJECTED = /fts5: syntax error|malformed match|unterminated string/i;

// A host without the command (an older or partial one) has no library to fail.
const NO_SUCH_COMMAND = /^Command \S+ not found$/;

export function reportLibraryFailure(action, error) {
  const text = errorText(error);
  if (NO_SUCH_COMMAND.test(text) || (action === "search" && QUERY_REJECTED.test(text))) return;
  state.libraryFailure = libraryFailureText(action, error);
  copiesLost = action === "save" || text.trim().startsWith("The library file ");
}

// Whether the failure shown means copies are being dropped (a failed save, a refused file).
let copiesLost = false;

export function copiesAreLost() {
  return Boolean(state.libraryFailure) && copiesLost;
}

// A write went through: the library works again.
export function libraryWriteSucceeded() {
  state.libraryFailure = "";
  copiesLost = false;
}

// The list arrived: an update line has done its work; a failure stays until a write succeeds.
export function libraryListed() {
  if (state.libraryFailure === UPDATING_LIBRARY) state.libraryFailure = "";
}

// What the status line shows.
export function statusLineText() {
  return state.libraryFailure || state.status;
}
