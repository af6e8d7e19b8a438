// The prompt the composer builds: the instruction, then the selected clips' texts, each part
// separated by a line of hyphens.
import { isImageEntry } from "./clips.js";

export const PROMPT_SEPARATOR = "\n\n----------------\n\n";

// `entries` in selection order; an image takes part only when its text was added to the prompt.
export function assemblePrompt(instruction, entries, addedImagePaths) {
  const texts = [];
  for (const entry of entries) {
    if (isImageEntry(entry) && !addedImagePaths.has(entry.path)) continue;
    const text = String(entry?.content ?? "").trim();
    if (text) texts.push(text);
  }
  const joined = texts.join(PROMPT_SEPARATOR);
  const lead = String(instruction ?? "").trim();
  if (!lead) return joined;
  return joined ? `${lead}${PROMPT_SEPARATOR}${joined}` : lead;
}

function twoDigits(n) {
  return String(n).padStart(2, "0");
}

// Local month, day, hour and minute, two digits each.
export function shortLocalStamp(date) {
  return `${twoDigits(date.getMonth() + 1)}/${twoDigits(date.getDate())} ${twoDigits(date.getHours())}:${twoDigits(date.getMinutes())}`;
}

export function defaultSaveName(selectedCount, date) {
  const stamp = shortLocalStamp(date);
  if (selectedCount > 0) return `New saved item - ${selectedCount} clip${selectedCount === 1 ? "" : "s"} - ${stamp}`;
  return `New saved item - ${stamp}`;
}
