// The main page's web-storage keys and their reading rules: a value that cannot be parsed reads
// as its empty form, and every change is written at once.

export const KEYS = {
  autoCapture: "tallowby.autoCapture.v1",
  favoritePaths: "tallowby.favoritePaths.v1",
  favoriteItems: "tallowby.favoriteItems.v1",
  favoriteNotes: "tallowby.favoriteNotes.v1",
  savedSearches: "tallowby.savedSearches.v1",
  savedPacks: "tallowby.savedPacks.v1",
  aiAccessSettings: "tallowby.aiAccess.settings.v2",
  aiAccessLastSync: "tallowby.aiAccess.lastSync.v1",
};
// Keys of earlier versions, removed at every start.
export const RETIRED_KEYS = ["tallowby.aiAccess.syncToken.v1", "tallowby.aiAccess.deviceId.v1"];
export const SAVED_SEARCH_LIMIT = 12;

function store() {
  return globalThis.localStorage;
}

function readJson(key) {
  try {
    const text = store().getItem(key);
    return text === null ? undefined : JSON.parse(text);
  } catch {
    return undefined;
  }
}

export function writeJson(key, value) {
  store().setItem(key, JSON.stringify(value));
}

// The stored text of a key, or null when absent (a storage that refuses reads throws).
export function readRaw(key) {
  return store().getItem(key);
}

export function isPlainObject(value) {
  return value !== null && typeof value === "object" && !Array.isArray(value);
}

// Anything but "off" (absent and unreadable included) means on.
export function readAutoCapture() {
  try {
    return store().getItem(KEYS.autoCapture) !== "off";
  } catch {
    return true;
  }
}

export function writeAutoCapture(on) {
  store().setItem(KEYS.autoCapture, on ? "on" : "off");
}

export function readFavoritePaths() {
  const value = readJson(KEYS.favoritePaths);
  return Array.isArray(value) ? value.filter((p) => typeof p === "string" && p) : [];
}

export function writeFavoritePaths(paths) {
  writeJson(KEYS.favoritePaths, [...new Set(paths.filter((p) => typeof p === "string" && p))]);
}

export function readFavoriteNotes() {
  const value = readJson(KEYS.favoriteNotes);
  return isPlainObject(value) ? value : {};
}

// Notes are kept trimmed; an empty note removes its entry.
export function writeFavoriteNote(path, note) {
  const notes = readFavoriteNotes();
  const text = String(note ?? "").trim();
  if (text) notes[path] = text;
  else delete notes[path];
  writeJson(KEYS.favoriteNotes, notes);
}

export function collapseWhitespace(text) {
  return String(text ?? "").replace(/\s+/g, " ").trim();
}

// Collapsed, trimmed, without empties or case-insensitive repeats, at most 12.
export function normalizeSavedSearches(list) {
  const seen = new Set();
  const out = [];
  for (const entry of Array.isArray(list) ? list : []) {
    if (typeof entry !== "string") continue;
    const text = collapseWhitespace(entry);
    const folded = text.toLocaleLowerCase();
    if (!text || seen.has(folded)) continue;
    seen.add(folded);
    out.push(text);
    if (out.length === SAVED_SEARCH_LIMIT) break;
  }
  return out;
}

export function readSavedSearches() {
  return normalizeSavedSearches(readJson(KEYS.savedSearches));
}

export function writeSavedSearches(list) {
  writeJson(KEYS.savedSearches, normalizeSavedSearches(list));
}

// Puts `text` first, dropping a case-insensitive repeat; answers the new list.
export function addSavedSearch(text) {
  const list = normalizeSavedSearches([text, ...readSavedSearches()]);
  writeSavedSearches(list);
  return list;
}

export function removeSavedSearch(text) {
  const folded = collapseWhitespace(text).toLocaleLowerCase();
  const list = readSavedSearches().filter((s) => s.toLocaleLowerCase() !== folded);
  writeSavedSearches(list);
  return list;
}

// Paths named in one stored favourites value: arrays of paths or of objects with a text `path`,
// objects with an array `paths`, and object fields whose value is true.
export function favoritePathsIn(value) {
  const paths = [];
  const fromArray = (list) => {
    for (const entry of list) {
      if (typeof entry === "string" && entry) paths.push(entry);
      else if (isPlainObject(entry) && typeof entry.path === "string" && entry.path) paths.push(entry.path);
    }
  };
  if (Array.isArray(value)) fromArray(value);
  else if (isPlainObject(value)) {
    if (Array.isArray(value.paths)) fromArray(value.paths);
    for (const [field, member] of Object.entries(value)) if (member === true) paths.push(field);
  }
  return paths;
}

// The union over every stored key whose name contains "favorite".
export function collectFavoriteSet() {
  const set = new Set();
  const storage = store();
  for (let i = 0; i < storage.length; i += 1) {
    const key = storage.key(i);
    if (key === null || !key.toLowerCase().includes("favorite")) continue;
    for (const path of favoritePathsIn(readJson(key))) set.add(path);
  }
  return set;
}

// Forgets deleted clips in the favourites, the older favourites key and the notes.
export function purgeStoredPaths(paths) {
  const favorites = readFavoritePaths();
  if (favorites.some((p) => paths.has(p))) writeFavoritePaths(favorites.filter((p) => !paths.has(p)));
  const older = readJson(KEYS.favoriteItems);
  if (Array.isArray(older)) {
    const kept = older.filter((entry) => !paths.has(typeof entry === "string" ? entry : entry?.path));
    if (kept.length !== older.length) writeJson(KEYS.favoriteItems, kept);
  }
  const notes = readFavoriteNotes();
  if (Object.keys(notes).some((p) => paths.has(p))) {
    for (const path of paths) delete notes[path];
    writeJson(KEYS.favoriteNotes, notes);
  }
}

export const TIME_RANGES = ["all", "7", "30", "90", "180", "365"];
export const DEFAULT_AI_ACCESS_SETTINGS = Object.freeze({
  favorite_clips: true,
  saved_prompts: true,
  other_clips: false,
  other_time_range: "all",
});

export function normalizeAiAccessSettings(value) {
  const settings = { ...DEFAULT_AI_ACCESS_SETTINGS };
  if (!isPlainObject(value)) return settings;
  for (const field of ["favorite_clips", "saved_prompts", "other_clips"]) {
    if (typeof value[field] === "boolean") settings[field] = value[field];
  }
  const range = String(value.other_time_range ?? "");
  if (TIME_RANGES.includes(range)) settings.other_time_range = range;
  return settings;
}

export function readAiAccessSettings() {
  return normalizeAiAccessSettings(readJson(KEYS.aiAccessSettings));
}

export function readAiAccessLastSync() {
  const value = readJson(KEYS.aiAccessLastSync);
  return isPlainObject(value) ? value : null;
}

// Throws when the storage refuses the write; the caller decides what a failure means.
export function writeAiAccessSettings(settings) {
  writeJson(KEYS.aiAccessSettings, normalizeAiAccessSettings(settings));
}

export function writeAiAccessLastSync(record) {
  writeJson(KEYS.aiAccessLastSync, record);
}

export function removeAiAccessLastSync() {
  store().removeItem(KEYS.aiAccessLastSync);
}

export function removeRetiredKeys() {
  for (const key of RETIRED_KEYS) {
    try {
      store().removeItem(key);
    } catch {
      // A storage that refuses the removal keeps nothing the page reads.
    }
  }
}
