// Facts about clip records: their kind by path, clip time and its order, selection key, title
// and source line texts.
import { formatClipDate } from "./local_time.js";

export const TEXT_CLIP_SCHEME = "clipboard://";
export const IMAGE_CLIP_SCHEME = "clipboard-image://";
const SELECTION_KEY_CHARS = 160;

export function isTextClipPath(path) {
  return String(path ?? "").startsWith(TEXT_CLIP_SCHEME);
}

export function isImageClipPath(path) {
  return String(path ?? "").startsWith(IMAGE_CLIP_SCHEME);
}

export function isClipPath(path) {
  return isTextClipPath(path) || isImageClipPath(path);
}

export function isImageEntry(entry) {
  return entry?.clip_type === "image" || isImageClipPath(entry?.path);
}

// The first `count` characters (code points, so a pair is never split). Only those are walked:
// every render keys the shown cards by their clips, which may be long.
export function firstChars(text, count) {
  const chars = String(text ?? "");
  if (chars.length <= count) return chars;
  let end = 0;
  for (let n = 0; n < count && end < chars.length; n += 1) end += chars.codePointAt(end) > 0xffff ? 2 : 1;
  return chars.slice(0, end);
}

// Path (or "clip"), "::", and the first 160 characters of the content.
export function selectionKey(entry) {
  return `${entry?.path || "clip"}::${firstChars(entry?.content, SELECTION_KEY_CHARS)}`;
}

// The Unix seconds in a text clip's path, else the record's mtime (0 when not a number).
export function clipTime(entry) {
  const match = /clipboard:\/\/(\d{9,})/.exec(String(entry?.path ?? ""));
  if (match) return Number(match[1]);
  const mtime = Number(entry?.mtime);
  return Number.isFinite(mtime) ? mtime : 0;
}

// Newest first; equal times by path, descending in locale order.
export function compareByClipTime(a, b) {
  const diff = clipTime(b) - clipTime(a);
  if (diff !== 0) return diff;
  return String(b?.path ?? "").localeCompare(String(a?.path ?? ""));
}

export function sortByClipTime(entries) {
  return [...entries].sort(compareByClipTime);
}

// Newest first by mtime; equal times keep their order.
export function sortByMtime(entries) {
  return [...entries].sort((a, b) => (Number(b?.mtime) || 0) - (Number(a?.mtime) || 0));
}

// A clip is titled by the time in its path; a document by its file name.
export function clipTitle(entry) {
  const path = String(entry?.path ?? "");
  const scheme = isTextClipPath(path) ? TEXT_CLIP_SCHEME : isImageClipPath(path) ? IMAGE_CLIP_SCHEME : null;
  if (scheme === null) {
    const segments = path.split(/[\\/]/).filter(Boolean);
    return segments.length ? segments[segments.length - 1] : path;
  }
  const rest = path.slice(scheme.length);
  const dash = rest.indexOf("-");
  const number = dash === -1 ? rest : rest.slice(0, dash);
  if (/^\d+$/.test(number)) return formatClipDate(Number(number) * 1000);
  return rest;
}

export function sourceLabel(entry) {
  const parts = [entry?.source_app, entry?.window_title].map((v) => String(v ?? "").trim()).filter(Boolean);
  if (parts.length) return parts.join(" — ");
  if (isImageClipPath(entry?.path)) return "Screenshot OCR";
  if (isTextClipPath(entry?.path)) return "Clipboard";
  return String(entry?.path ?? "");
}

export function ocrLabel(entry) {
  switch (entry?.ocr_status) {
    case "ok":
      return "OCR ready";
    case "empty":
      return "No text found";
    case "failed":
      return "OCR failed";
    default:
      return "OCR pending";
  }
}

// "{count} {word}" with the plural "s" unless the count is 1.
export function plural(count, word) {
  return `${count} ${word}${count === 1 ? "" : "s"}`;
}
