// Matches of earlier list entries for a shown search: a bounded, insertion-ordered cache of the
// items the page has listed, and the match test on their flattened text.

export const SEARCH_CACHE_LIMIT = 500;
const KEY_TEXT_CHARS = 160;
const MAX_DEPTH = 2;
const LEADING_FIELDS = ["content", "text", "body", "title", "path", "preview"];
const KEY_FIELDS = ["path", "id", "key", "url", "mtime"];

// NFKC, lower-cased for the user's locale.
export function normalizeForMatch(text) {
  return String(text ?? "").normalize("NFKC").toLocaleLowerCase();
}

// An object's members in the order its text is read: the leading fields first.
function membersOf(value) {
  if (Array.isArray(value)) return value;
  const members = LEADING_FIELDS.filter((field) => field in value).map((field) => value[field]);
  for (const [field, member] of Object.entries(value)) if (!LEADING_FIELDS.includes(field)) members.push(member);
  return members;
}

export function flattenText(value, depth = 0, seen = new Set()) {
  if (value === null || value === undefined) return "";
  if (typeof value === "string") return value;
  if (typeof value === "number" || typeof value === "boolean") return String(value);
  if (typeof value !== "object" || depth > MAX_DEPTH || seen.has(value)) return "";
  seen.add(value);
  return membersOf(value)
    .map((member) => flattenText(member, depth + 1, seen))
    .filter(Boolean)
    .join(" ");
}

function isTextValue(value) {
  if (typeof value === "string") return /\S/.test(value);
  return typeof value === "number" || typeof value === "boolean";
}

function hasTextWithin(value, depth, seen) {
  if (typeof value !== "object" || value === null) return isTextValue(value);
  if (depth > MAX_DEPTH || seen.has(value)) return false;
  seen.add(value);
  if (Array.isArray(value)) return value.some((member) => hasTextWithin(member, depth + 1, seen));
  // Read in flattenText's order, so an object met twice is skipped at the same place.
  for (const field of LEADING_FIELDS) if (field in value && hasTextWithin(value[field], depth + 1, seen)) return true;
  return Object.keys(value).some((field) => !LEADING_FIELDS.includes(field) && hasTextWithin(value[field], depth + 1, seen));
}

// Whether flattenText(value) holds anything but white space, without building it: the cache
// asks this of every listed item at every render. An item's own text in a leading field settles
// it without walking the item.
export function hasText(value) {
  if (typeof value === "object" && value !== null && !Array.isArray(value)) {
    for (const field of LEADING_FIELDS) if (isTextValue(value[field])) return true;
  }
  return hasTextWithin(value, 0, new Set());
}

export function cacheKey(item, index) {
  for (const field of KEY_FIELDS) {
    const value = item?.[field];
    if (value !== null && value !== undefined && value !== "") return String(value);
  }
  return `${index}:${Array.from(flattenText(item)).slice(0, KEY_TEXT_CHARS).join("")}`;
}

export function searchWords(query) {
  return normalizeForMatch(query).split(/\s+/).filter(Boolean);
}

// Every word of the search occurs in the text; a search without words matches everything.
export function textMatches(text, query) {
  const haystack = normalizeForMatch(text);
  return searchWords(query).every((word) => haystack.includes(word));
}

export function itemMatches(item, query) {
  return textMatches(flattenText(item), query);
}

export class SearchCache {
  constructor(limit = SEARCH_CACHE_LIMIT) {
    this.limit = limit;
    this.items = new Map();
  }

  get size() {
    return this.items.size;
  }

  clear() {
    this.items.clear();
  }

  // An item already cached keeps its place and takes the new value.
  remember(list) {
    list.forEach((item, index) => {
      if (!hasText(item)) return;
      this.items.set(cacheKey(item, index), item);
    });
    for (const key of this.items.keys()) {
      if (this.items.size <= this.limit) break;
      this.items.delete(key);
    }
  }

  forgetPaths(paths) {
    for (const [key, item] of this.items) if (paths.has(item?.path)) this.items.delete(key);
  }

  // The list with the cached matches it lacks appended, or null when nothing was added.
  extend(list, query) {
    if (!String(query ?? "").trim()) return null;
    const present = new Set(list.map((item, index) => cacheKey(item, index)));
    const added = [];
    for (const [key, item] of this.items) {
      if (present.has(key) || !itemMatches(item, query)) continue;
      present.add(key);
      added.push(item);
    }
    return added.length ? [...list, ...added] : null;
  }
}
