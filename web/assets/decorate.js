// Style classes given to the page's buttons by their text after every change of the root;
// nothing but classes changes here.
import { readSavedSearches } from "./storage.js";

const BY_TEXT = new Map([
  ["Search", "tb-primary-action"],
  ["Clear search", "tb-secondary-action"],
  ["Save search", "tb-secondary-action"],
  ["☆ Favorite", "tb-favorite-action"],
  ["★ Favorited", "tb-favorite-action"],
  ["Delete", "tb-delete-action"],
]);

// Runs on the kept page as often as on new markup: a class already there is not written again.
function addClass(element, cls) {
  if (!element.classList.contains(cls)) element.classList.add(cls);
}

export function decorate(root) {
  const saved = new Set(readSavedSearches());
  for (const button of root.querySelectorAll("button")) {
    const text = button.textContent.trim();
    if (button.id === "autoCaptureToggle") {
      const on = text.endsWith("ON");
      button.classList.toggle("tb-toggle-on", on);
      button.classList.toggle("tb-toggle-off", !on);
      continue;
    }
    const cls = BY_TEXT.get(text);
    if (cls) addClass(button, cls);
    if (saved.has(text)) addClass(button, "tb-saved-search-chip");
  }
  const prompt = root.querySelector("#tallowbyPromptColumn");
  if (prompt) addClass(prompt, "tb-ai-panel");
}
