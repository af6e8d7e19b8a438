// Related copies without the page: which entries a period holds, and the bundle text that is
// copied or sent.
import { collapseWhitespace } from "./storage.js";

export const PERIOD_PRESETS = [
  ["today", "Today"],
  ["7d", "Last 7 days"],
  ["30d", "Last 30 days"],
  ["custom", "Custom range"],
  ["all", "All time"],
];
const DAYS_BEFORE_TODAY = { today: 0, "7d": 6, "30d": 29 };

// A date as a date input gives it, naming a real calendar day; the local midnight, else null.
export function parseLocalDate(text) {
  const match = /^(\d{4})-(\d{2})-(\d{2})$/.exec(String(text ?? ""));
  if (!match) return null;
  const [year, month, day] = match.slice(1).map(Number);
  const date = new Date(year, month - 1, day);
  if (date.getFullYear() !== year || date.getMonth() !== month - 1 || date.getDate() !== day) return null;
  return date;
}

// {start, end} in milliseconds (null for an open end), or null for an invalid custom range.
export function periodRange(preset, customStart, customEnd, now = new Date()) {
  if (preset in DAYS_BEFORE_TODAY) {
    const start = new Date(now.getFullYear(), now.getMonth(), now.getDate() - DAYS_BEFORE_TODAY[preset]);
    return { start: start.getTime(), end: now.getTime() };
  }
  if (preset === "custom") {
    const from = parseLocalDate(customStart);
    const to = parseLocalDate(customEnd);
    if (!from || !to || from > to) return null;
    const end = new Date(to.getFullYear(), to.getMonth(), to.getDate(), 23, 59, 59, 999);
    return { start: from.getTime(), end: end.getTime() };
  }
  return { start: null, end: null };
}

export function entriesInPeriod(items, range) {
  if (!range) return [];
  if (range.start === null && range.end === null) return [...items];
  return items.filter((item) => {
    const mtime = Number(item?.mtime);
    if (!(mtime > 0)) return false;
    const at = mtime * 1000;
    return at >= range.start && at <= range.end;
  });
}

function entryBlock(entry, number) {
  const lines = [`--- Copy ${number} ---`];
  const mtime = Number(entry.mtime);
  if (mtime > 0) lines.push(`Copied: ${new Date(mtime * 1000).toISOString()}`);
  const source = [entry.source_app, entry.window_title].map(collapseWhitespace).filter(Boolean).join(" — ");
  if (source) lines.push(`Source: ${source}`);
  const page = collapseWhitespace(entry.page_title);
  if (page) lines.push(`Page: ${page}`);
  const url = collapseWhitespace(entry.source_url);
  if (url) lines.push(`URL: ${url}`);
  lines.push("Content:", String(entry.content).trim());
  return lines.join("\n");
}

// Oldest first, numbered from 1; empty when no entry has text.
export function relatedBundle(entries) {
  const kept = entries
    .filter((entry) => String(entry?.content ?? "").trim())
    .sort((a, b) => (Number(a.mtime) || 0) - (Number(b.mtime) || 0));
  if (!kept.length) return "";
  return [`Related copies (${kept.length})`, ...kept.map((entry, i) => entryBlock(entry, i + 1))].join("\n\n");
}
