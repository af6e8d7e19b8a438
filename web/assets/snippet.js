// The shown excerpt of a clip's text around the first search term, with the terms marked.
import { escapeHtml } from "./escape.js";

const MAX_TERMS = 6;
const HEAD_CHARS = 850;
const CONTEXT_CHARS = 380;

// Control characters other than tab, line feed and carriage return become blanks.
export function blankControls(text) {
  return String(text ?? "").replace(/[\u0000-\u0008\u000B\u000C\u000E-\u001F\u007F-\u009F]/g, " ");
}

// Controls blanked, whitespace runs made one blank, trimmed.
export function cleanSnippetText(text) {
  return blankControls(text).replace(/\s+/g, " ").trim();
}

export function snippetTerms(query) {
  return String(query ?? "")
    .split(/\s+/)
    .filter(Boolean)
    .slice(0, MAX_TERMS);
}

function termPattern(term) {
  return new RegExp(term.replace(/[.*+?^${}()|[\]\\]/g, "\\$&"), "giu");
}

// Never cut between the two halves of a surrogate pair.
function safeCut(text, index) {
  const code = text.charCodeAt(index);
  return code >= 0xdc00 && code <= 0xdfff ? index - 1 : index;
}

function firstOccurrence(text, terms) {
  let best = null;
  for (const term of terms) {
    const match = termPattern(term).exec(text);
    if (match && (best === null || match.index < best.index)) best = { index: match.index, length: match[0].length };
  }
  return best;
}

// The plain excerpt, before marking.
export function snippetText(text, query) {
  const clean = cleanSnippetText(text);
  if (!clean) return "";
  const terms = snippetTerms(query);
  const hit = terms.length ? firstOccurrence(clean, terms) : null;
  if (hit === null) {
    if (clean.length <= HEAD_CHARS) return clean;
    return `${clean.slice(0, safeCut(clean, HEAD_CHARS))} ...`;
  }
  const start = safeCut(clean, Math.max(0, hit.index - CONTEXT_CHARS));
  const end = safeCut(clean, Math.min(clean.length, hit.index + hit.length + CONTEXT_CHARS));
  return `${start > 0 ? "... " : ""}${clean.slice(start, end)}${end < clean.length ? " ..." : ""}`;
}

// Escaped markup of `plain` with every occurrence of a term in a `mark`; longer terms win where
// occurrences overlap.
export function markTerms(plain, terms) {
  const ranges = [];
  const byLength = [...new Set(terms)].sort((a, b) => b.length - a.length);
  for (const term of byLength) {
    for (const match of plain.matchAll(termPattern(term))) {
      const start = match.index;
      const end = start + match[0].length;
      if (end > start && !ranges.some((r) => start < r.end && r.start < end)) ranges.push({ start, end });
    }
  }
  ranges.sort((a, b) => a.start - b.start);
  let html = "";
  let at = 0;
  for (const r of ranges) {
    html += `${escapeHtml(plain.slice(at, r.start))}<mark>${escapeHtml(plain.slice(r.start, r.end))}</mark>`;
    at = r.end;
  }
  return html + escapeHtml(plain.slice(at));
}

export function snippetHtml(text, query) {
  return markTerms(snippetText(text, query), snippetTerms(query));
}
