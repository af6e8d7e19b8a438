// What AI Access may send: scope texts of the settings, the error normaliser, saved prompts and
// clip records as sync items, and the checks that turn collected items into the sent list.
import { classifyRestricted } from "./restricted_patterns.js";
import { isPlainObject } from "./storage.js";

export { TIME_RANGES as TIME_RANGE_OPTIONS } from "./storage.js";

const SECONDS_PER_DAY = 86400;
export const SYNC_ITEM_KEYS = [
  "local_item_id",
  "item_type",
  "title",
  "content",
  "source_label",
  "local_created_at",
  "mtime",
  "is_favorite",
  "sync_reason",
  "archived",
];
export const CATEGORY_LABELS = [
  ["favorite_clips", "Favorite clips"],
  ["saved_prompts", "Saved prompts"],
  ["other_clips", "All other clips"],
];

export function rangeLabel(range) {
  return range === "all" ? "All dates" : `Last ${range} days`;
}

export function categoryLabels(settings) {
  return CATEGORY_LABELS.filter(([key]) => settings[key]).map(([, label]) => label);
}

export function hasCategory(settings) {
  return Boolean(settings.favorite_clips || settings.saved_prompts || settings.other_clips);
}

export function scopeText(settings) {
  const f = Boolean(settings.favorite_clips);
  const p = Boolean(settings.saved_prompts);
  const o = Boolean(settings.other_clips);
  const all = settings.other_time_range === "all";
  let text;
  if (f && p && o) text = all ? "All clips and saved prompts" : "Favorites and saved prompts; all other clips";
  else if (f && o) text = all ? "All clips" : "Favorite clips; all other clips";
  else if (p && o) text = all ? "All other clips and saved prompts" : "Saved prompts; all other clips";
  else if (f && p) text = "Favorites and saved prompts";
  else if (f) text = "Favorite clips";
  else if (p) text = "Saved prompts";
  else if (o) text = "All other clips";
  else text = "No categories";
  return o ? `${text} — ${rangeLabel(settings.other_time_range)}` : text;
}

// {code, message} of any error: an object, a text holding a JSON object, or anything else.
export function normalizeAiAccessError(error, fallback) {
  let value = error;
  if (typeof value === "string") {
    try {
      const parsed = JSON.parse(value);
      value = isPlainObject(parsed) ? parsed : null;
    } catch {
      value = null;
    }
  }
  if (!value || typeof value !== "object") return { code: "", message: fallback };
  const code = value.code === undefined || value.code === null ? "" : String(value.code);
  const message = value.message === undefined || value.message === null ? fallback : String(value.message);
  return { code, message };
}

// Unix seconds from which other clips count, or null for all dates.
export function otherSince(settings, nowMs = Date.now()) {
  if (!settings.other_clips || settings.other_time_range === "all") return null;
  return Math.floor(nowMs / 1000) - Number(settings.other_time_range) * SECONDS_PER_DAY;
}

export function savedPromptSyncItem(prompt) {
  const createdAt = Number(prompt.createdAt);
  return {
    local_item_id: prompt.id,
    item_type: "saved_prompt",
    title: prompt.title || "Saved prompt",
    content: prompt.content,
    source_label: prompt.archived ? "Saved prompt archive" : "Saved prompt",
    local_created_at: createdAt,
    mtime: Math.floor(createdAt / 1000),
    is_favorite: false,
    sync_reason: "saved_prompt",
    archived: Boolean(prompt.archived),
  };
}

function reduceItem(item) {
  const out = {};
  for (const key of SYNC_ITEM_KEYS) if (key in item) out[key] = item[key];
  for (const key of ["item_type", "local_item_id", "content"]) out[key] = out[key] === undefined || out[key] === null ? "" : String(out[key]);
  return out;
}

function isEligible(item, settings) {
  if (item.item_type === "saved_prompt") return item.sync_reason === "saved_prompt" && Boolean(settings.saved_prompts);
  if (item.item_type !== "clip") return false;
  if (item.sync_reason === "favorite") return item.is_favorite === true && Boolean(settings.favorite_clips);
  if (item.sync_reason === "other") return item.is_favorite === false && Boolean(settings.other_clips);
  return false;
}

const LOCAL_PATH_START = /^(?:[A-Za-z]:[\\/]|\\\\|\/(?:home|users|etc)(?:\/|$)|file:)/i;
const IMAGE_DATA_URL = /^data:image\//i;

function hasLocalOnlyData(item) {
  for (const field of [item.local_item_id, item.title, item.source_label]) {
    if (LOCAL_PATH_START.test(String(field ?? "").trim())) return true;
  }
  return IMAGE_DATA_URL.test(item.content.trim());
}

function isRestricted(item) {
  return [item.title, item.content, item.source_label].some((field) => classifyRestricted(String(field ?? "")) !== null);
}

// The items to send, in order, and how many were left out as restricted data. Throws the
// sentence of the first item that stops the whole snapshot.
export function checkSyncItems(clipItems, promptItems, settings) {
  const kept = new Map();
  let excluded = 0;
  for (const raw of [...clipItems, ...promptItems]) {
    if (!isPlainObject(raw)) continue;
    const item = reduceItem(raw);
    if (!isEligible(item, settings)) continue;
    if (!item.item_type || !item.local_item_id || !item.content) throw new Error("An eligible item is incomplete. Sync was not started.");
    if (hasLocalOnlyData(item)) throw new Error("An eligible item contains local-only data. Sync was not started.");
    if (isRestricted(item)) {
      excluded += 1;
      continue;
    }
    kept.set(`${item.item_type}:${item.local_item_id}`, item);
  }
  return { items: [...kept.values()], excluded };
}
