// Words as the full-text index reads them: runs of letters, digits, private-use characters and
// combining marks, compared with case and diacritics folded. The search marking follows these, so
// a card marks the words that made it match, not every text that contains them.

const TOKEN = /[\p{L}\p{N}\p{Co}\p{Mn}]+/gu;
const ASCII = /^[\x00-\x7f]*$/;
// Bare operators of a query; the index reads them only in capitals.
const OPERATORS = new Set(["AND", "OR", "NOT", "NEAR"]);

export function foldToken(token) {
  if (ASCII.test(token)) return token.toLowerCase();
  return token.normalize("NFD").replace(/\p{Mn}/gu, "").toLowerCase();
}

// Each token of `text` with its place: { start, end, folded }.
export function* tokensOf(text) {
  for (const match of String(text ?? "").matchAll(TOKEN)) {
    yield { start: match.index, end: match.index + match[0].length, folded: foldToken(match[0]) };
  }
}

// The words a query searches for, at most `max`, each once: { text (folded), prefix (a `*`
// follows it) }.
export function queryTerms(query, max) {
  const text = String(query ?? "");
  const terms = [];
  const seen = new Set();
  for (const match of text.matchAll(TOKEN)) {
    if (terms.length >= max) break;
    if (OPERATORS.has(match[0])) continue;
    const prefix = text[match.index + match[0].length] === "*";
    const term = { text: foldToken(match[0]), prefix };
    const key = `${term.prefix ? "*" : ""}${term.text}`;
    if (seen.has(key)) continue;
    seen.add(key);
    terms.push(term);
  }
  return terms;
}

export function tokenMatches(folded, terms) {
  return terms.some((term) => (term.prefix ? folded.startsWith(term.text) : folded === term.text));
}
