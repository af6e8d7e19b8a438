// What a card does: copy, copy image or extracted text, delete, favourite, select, open the
// source.
import { invoke } from "./bridge.js";
import { refillAllClips } from "./clip_paging.js";
import { searchCache } from "./clip_search_row.js";
import { selectedClipEntries } from "./clip_selection.js";
import { writeClipboardText } from "./clipboard.js";
import { isClipPath, isImageEntry, plural, selectionKey } from "./clips.js";
import { libraryWriteSucceeded, reportLibraryFailure } from "./library_failure.js";
import { render, runPurgeHooks, setStatus, showToast, state } from "./page.js";
import { purgeStoredPaths, readFavoritePaths, writeFavoritePaths } from "./storage.js";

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
    const deleted = (await invoke("delete_clip", { path })) === true;
    libraryWriteSucceeded();
    return deleted;
  } catch (error) {
    console.error(failureLog, error);
    reportLibraryFailure("delete", error);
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
  await refillAllClips();
  const d = deleted.size;
  setStatus(failed > 0 ? `Deleted ${plural(d, "clip")}. ${failed} failed.` : `Deleted ${d} selected clip${d === 1 ? "" : "s"}.`);
  showToast(failed > 0 ? "Some deletes failed" : "Deleted selected");
  render();
}

export async function deleteClip(entry) {
  if (await deleteOne(entry.path)) {
    purgePaths(new Set([entry.path]));
    await refillAllClips();
    setStatus("Deleted clip.");
    showToast("Deleted clip");
  } else {
    setStatus("Could not delete clip.");
    showToast("Could not delete clip");
  }
  render();
}

export async function deleteSelected() {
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

export function toggleFavorite(entry, button) {
  const favorites = readFavoritePaths();
  const favorite = favorites.includes(entry.path);
  writeFavoritePaths(favorite ? favorites.filter((p) => p !== entry.path) : [entry.path, ...favorites]);
  if (button) {
    button.textContent = favorite ? "☆ Favorite" : "★ Favorited";
    button.title = favorite ? "Add to favorites" : "Remove from favorites";
    button.classList.toggle("is-favorite", !favorite);
    button.setAttribute("aria-pressed", String(!favorite));
  }
  render();
}

export function toggleSelection(entry) {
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
