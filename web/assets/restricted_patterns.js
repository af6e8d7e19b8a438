// The page's copy of the restricted-data classifier: the back end's eleven patterns in the same
// order, five kinds, first hit wins. Digits are ASCII here. Word characters and word boundaries
// are Unicode ones, as in the back end: JavaScript's own \w and \b are ASCII even with the u flag,
// so a word of an Indic script or with a decomposed accent fell apart at every combining mark.

// A Unicode word character: letters, numbers, marks, connector punctuation and the two joiners.
const WORD_ITEMS = String.raw`\p{L}\p{N}\p{M}\p{Pc}\u200C\u200D`;
const WORD = `[${WORD_ITEMS}]`;
const NOT_WORD = `[^${WORD_ITEMS}]`;
const BOUNDARY = `(?:(?<=${WORD})(?!${WORD})|(?<!${WORD})(?=${WORD}))`;
const NOT_BOUNDARY = `(?:(?<=${WORD})(?=${WORD})|(?<!${WORD})(?!${WORD}))`;

// The pattern with \w, \W, \b and \B written out as above, compiled in Unicode mode.
export function withUnicodeWords(pattern) {
  const source = pattern.source;
  let out = "";
  let inClass = false;
  for (let i = 0; i < source.length; i += 1) {
    const c = source[i];
    if (c === "\\" && i + 1 < source.length) {
      const e = source[++i];
      if (e === "w") out += inClass ? WORD_ITEMS : WORD;
      else if (!inClass && e === "W") out += NOT_WORD;
      else if (!inClass && e === "b") out += BOUNDARY;
      else if (!inClass && e === "B") out += NOT_BOUNDARY;
      else if (inClass && e === "W") throw new Error("\\W inside a character class cannot be spelled out");
      else out += c + e;
      continue;
    }
    if (c === "[") inClass = true;
    else if (c === "]") inClass = false;
    out += c;
  }
  return new RegExp(out, `${pattern.flags.replace("u", "")}u`);
}

// Published key forms: OpenAI "sk-", Stripe "sk_live_"/"sk_test_", GitHub "ghp_" and its
// sibling type letters, Slack "xoxb-" and siblings, Google "AIza", AWS long-term "AKIA".
const API_CREDENTIAL =
  withUnicodeWords(/\b(?:sk-[A-Za-z0-9_-]{20,}|sk_(?:live|test)_[A-Za-z0-9]{16,}|gh[pousr]_[A-Za-z0-9]{20,}|xox[baprs]-[A-Za-z0-9-]{20,}|AIza[A-Za-z0-9_-]{30,}|AKIA[A-Z0-9]{16})\b/);
const JSON_WEB_TOKEN = withUnicodeWords(/\beyJ[A-Za-z0-9_-]{8,}\.[A-Za-z0-9_-]{8,}\.[A-Za-z0-9_-]{8,}\b/);
const PRIVATE_KEY_BLOCK = /-----BEGIN (?:(?:RSA|EC|OPENSSH) )?PRIVATE KEY-----/i;
const ASSIGNED_SECRET =
  withUnicodeWords(/\b(?:password|passwd|api[_ -]?key|access[_ -]?token|session[_ -]?token|client[_ -]?secret|auth(?:entication)?[_ -]?secret)\b\s*[:=]\s*["']?[^\s"']{8,}/i);
const BEARER = withUnicodeWords(/\bBearer\s+[A-Za-z0-9._~+/-]{16,}=*\b/i);
const ONE_TIME_CODE = withUnicodeWords(/\b(?:otp|one[- ]time (?:password|code)|verification code|mfa code|2fa code)\b[^\d]{0,24}\d{4,10}\b/i);
const CARD_DIGITS = /(?:\d[ -]?){13,19}/g;
const GOVERNMENT_ID =
  withUnicodeWords(/\b(?:ssn|social security(?: number)?|taxpayer id|national id|passport(?: number)?|driver'?s? licen[cs]e(?: number)?|my number)\b[^\r\n]{0,24}\b[A-Z0-9][A-Z0-9 -]{5,19}\b/i);
const MEDICAL_RECORD = withUnicodeWords(/\b(?:medical record|patient id|health insurance id)\b[^\r\n]{0,80}\b(?:[A-Z0-9][A-Z0-9 -]{4,}|\w{4,})\b/i);
const DIAGNOSIS_VALUE = withUnicodeWords(/\b(?:diagnosis|prescription)\b\s*[:=]\s*(?:[A-Z0-9][A-Z0-9 _-]{3,}|\w{4,})\b/i);
const MEDICAL_WORDS = "patient|doctor|physician|clinic|hospital|medical|clinical|health|symptoms?|disease|condition|treatment|medication";
const DIAGNOSIS_WORDS = "diagnosis|diagnosed|prescription";
const MEDICAL_CONTEXT = withUnicodeWords(
  new RegExp(
    `(?:\\b(?:${MEDICAL_WORDS})\\b[^\\r\\n]{0,80}\\b(?:${DIAGNOSIS_WORDS})\\b|\\b(?:${DIAGNOSIS_WORDS})\\b[^\\r\\n]{0,80}\\b(?:${MEDICAL_WORDS})\\b)`,
    "i",
  ),
);

const MIN_CARD_DIGITS = 13;
const MAX_CARD_DIGITS = 19;

// 13 to 19 digits, not all one digit, passing the Luhn check.
export function isPaymentCardNumber(match) {
  const digits = [...String(match)].filter((c) => c >= "0" && c <= "9").map(Number);
  if (digits.length < MIN_CARD_DIGITS || digits.length > MAX_CARD_DIGITS) return false;
  if (digits.every((d) => d === digits[0])) return false;
  let sum = 0;
  digits.reverse().forEach((digit, i) => {
    let d = digit;
    if (i % 2 === 1) {
      d *= 2;
      if (d > 9) d -= 9;
    }
    sum += d;
  });
  return sum % 10 === 0;
}

function checkPaymentCardMatches(text) {
  for (const match of text.matchAll(CARD_DIGITS)) if (isPaymentCardNumber(match[0])) return true;
  return false;
}

// Every match of a pattern holds one of its literals (lower-case where the pattern ignores case;
// `digits` for the card digits): a text holding none cannot match, and the pattern, whose leading
// boundary lookarounds are tried at every character, is never run on it. Caseless Unicode matching
// folds two characters outside ASCII onto ASCII letters (U+017F onto s, U+212A onto k): the
// lower-cased text spells them as those letters.
const PATTERNS = [
  ["credential", (t) => API_CREDENTIAL.test(t), { literals: ["sk-", "sk_", "gh", "xox", "AIza", "AKIA"], caseless: false }],
  ["credential", (t) => JSON_WEB_TOKEN.test(t), { literals: ["eyJ"], caseless: false }],
  ["credential", (t) => PRIVATE_KEY_BLOCK.test(t), { literals: ["-----begin "] }],
  ["credential", (t) => ASSIGNED_SECRET.test(t), { literals: ["passw", "api", "access", "session", "client", "auth"] }],
  ["credential", (t) => BEARER.test(t), { literals: ["bearer"] }],
  ["one_time_code", (t) => ONE_TIME_CODE.test(t), { literals: ["otp", "one", "verification code", "mfa code", "2fa code"] }],
  ["payment_card", checkPaymentCardMatches, { digits: MIN_CARD_DIGITS }],
  ["government_identifier", (t) => GOVERNMENT_ID.test(t), { literals: ["ssn", "social security", "taxpayer id", "national id", "passport", "driver", "my number"] }],
  ["medical_information", (t) => MEDICAL_RECORD.test(t), { literals: ["medical record", "patient id", "health insurance id"] }],
  ["medical_information", (t) => DIAGNOSIS_VALUE.test(t), { literals: ["diagnosis", "prescription"] }],
  ["medical_information", (t) => MEDICAL_CONTEXT.test(t), { literals: ["diagnos", "prescription"] }],
];

function mayMatch(text, lower, digits, { literals = [], caseless = true, digits: least = 0 }) {
  if (digits < least) return false;
  if (!literals.length) return true;
  const haystack = caseless ? lower : text;
  return literals.some((literal) => haystack.includes(literal));
}

// The kind name of the first pattern that matches anywhere in the text, or null.
export function classifyRestricted(text) {
  const value = String(text ?? "");
  const lower = value.toLowerCase().replaceAll("\u017f", "s");
  const digits = value.replace(/[^0-9]/g, "").length;
  for (const [kind, matches, needs] of PATTERNS) {
    if (!mayMatch(value, lower, digits, needs)) continue;
    if (matches(value)) return kind;
  }
  return null;
}
