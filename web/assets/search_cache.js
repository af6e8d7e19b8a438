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
  // In flattenText's order, so an object met twice is skipped at the same place.
  return membersOf(value).some((member) => hasTextWithin(member, depth + 1, seen));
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

// The key an item has of its own, or null when it is keyed by its place in the list.
function fieldKey(item) {
  for (const field of KEY_FIELDS) {
    const value = item?.[field];
    if (value !== null && value !== undefined && value !== "") return String(value);
  }
  return null;
}

export function cacheKey(item, index) {
  return fieldKey(item) ?? `${index}:${Array.from(flattenText(item)).slice(0, KEY_TEXT_CHARS).join("")}`;
}

// The last query's words are kept: every cached item and every card is tested against them, and
// a pasted query may be a megabyte long.
let lastWords = { query: null, words: [] };

export function searchWords(query) {
  const text = String(query ?? "");
  if (lastWords.query !== text) lastWords = { query: text, words: normalizeForMatch(text).split(/\s+/).filter(Boolean) };
  return lastWords.words;
}

// Every word of the search occurs in the text; a search without words matches everything.
export function textMatches(text, query) {
  const haystack = normalizeForMatch(text);
  return searchWords(query).every((word) => haystack.includes(word));
}

export function itemMatches(item, query) {
  return textMatches(flattenText(item), query);
}

// The keys of a list's items that have text, each once and by where it first occurs, with the
// list's last item under each. The index of the last list stays and is brought up to date when
// the next list is that one with an item put first (a capture), so a pass over a long list costs
// what the cache holds, not what the list holds. The page replaces its lists, never changes one.
class ListKeys {
  constructor() {
    this.list = null;
    // Last first: putting an item first is a push.
    this.reversed = [];
    this.last = new Map();
    // An item keyed by its place moves with every item put before it.
    this.byPlace = false;
  }

  of(list) {
    if (list === this.list) return this;
    const previous = this.list;
    const putFirst =
      previous && !this.byPlace && list.length === previous.length + 1 && list.every((item, i) => i === 0 || item === previous[i - 1]);
    if (putFirst) this.putFirst(list[0]);
    else this.index(list);
    this.list = list;
    return this;
  }

  index(list) {
    const order = [];
    this.last = new Map();
    this.byPlace = false;
    list.forEach((item, index) => {
      if (!hasText(item)) return;
      const key = this.keyOf(item, index);
      if (!this.last.has(key)) order.push(key);
      this.last.set(key, item);
    });
    this.reversed = order.reverse();
  }

  // The item's cache key, noting when it is keyed by its place.
  keyOf(item, index) {
    const own = fieldKey(item);
    if (own !== null) return own;
    this.byPlace = true;
    return cacheKey(item, index);
  }

  putFirst(item) {
    if (!hasText(item)) return;
    const key = this.keyOf(item, 0);
    if (this.last.has(key)) {
      // Its first place is now the front; its last item is still the later one.
      this.reversed.splice(this.reversed.lastIndexOf(key), 1);
    } else {
      this.last.set(key, item);
    }
    this.reversed.push(key);
  }
}

export class SearchCache {
  constructor(limit = SEARCH_CACHE_LIMIT) {
    this.limit = limit;
    this.items = new Map();
    this.listKeys = new ListKeys();
  }

  get size() {
    return this.items.size;
  }

  clear() {
    this.items.clear();
  }

  // Puts every item with text in the cache, an item already cached keeping its place and taking
  // the new value, then removes the earliest while more than the limit remain. Worked out from the
  // ends instead: only the last new keys can stay, so the rest are never put in.
  remember(list) {
    const { reversed, last } = this.listKeys.of(list);
    const cached = new Set(this.items.keys());
    let known = 0;
    for (const key of cached) {
      if (!last.has(key)) continue;
      this.items.set(key, last.get(key));
      known += 1;
    }
    const fresh = reversed.length - known;
    let drop = cached.size + fresh - this.limit;
    for (const key of cached) {
      if (drop <= 0) break;
      this.items.delete(key);
      drop -= 1;
    }
    const staying = fresh - Math.max(drop, 0);
    const added = [];
    for (let i = 0; i < reversed.length && added.length < staying; i += 1) {
      if (!cached.has(reversed[i])) added.push(reversed[i]);
    }
    for (let i = added.length - 1; i >= 0; i -= 1) this.items.set(added[i], last.get(added[i]));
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
