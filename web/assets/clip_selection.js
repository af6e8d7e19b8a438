// The list's selection as the clip commands see it: the selected entries that are clips (the
// selection may also hold folder files, which no clip command takes).
import { isClipPath } from "./clips.js";
import { state } from "./page.js";

export function selectedClipEntries() {
  return [...state.selected.values()].filter((entry) => isClipPath(entry?.path));
}
