// The shown excerpt of a clip's text around the first search term, with the terms marked.
import { escapeHtml } from "./escape.js";
import { queryTerms, tokenMatches, tokensOf } from "./index_tokens.js";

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

// The first words of the search, as the index reads them. The last query's terms are kept: every
// card of a render asks for them, and a pasted query may be a megabyte long.
let lastTerms = { query: null, terms: [] };

export function snippetTerms(query) {
  const text = String(query ?? "");
  if (lastTerms.query !== text) lastTerms = { query: text, terms: queryTerms(text, MAX_TERMS) };
  return lastTerms.terms;
}

// Never cut between the two halves of a surrogate pair.
function safeCut(text, index) {
  const code = text.charCodeAt(index);
  return code >= 0xdc00 && code <= 0xdfff ? index - 1 : index;
}

// The first whole token that a term matches.
function firstOccurrence(text, terms) {
  for (const token of tokensOf(text)) {
    if (tokenMatches(token.folded, terms)) return { index: token.start, length: token.end - token.start };
  }
  return null;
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

// Escaped markup of `plain` with every whole token that a term matches in a `mark`.
export function markTerms(plain, terms) {
  let html = "";
  let at = 0;
  if (terms.length) {
    for (const token of tokensOf(plain)) {
      if (!tokenMatches(token.folded, terms)) continue;
      html += `${escapeHtml(plain.slice(at, token.start))}<mark>${escapeHtml(plain.slice(token.start, token.end))}</mark>`;
      at = token.end;
    }
  }
  return html + escapeHtml(plain.slice(at));
}

export function snippetHtml(text, query) {
  return markTerms(snippetText(text, query), snippetTerms(query));
}
