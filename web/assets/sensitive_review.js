// Deciding whether one clip belongs on the sensitive-cleanup review list: restricted data, the
// block test for long clips, the one-line and short tests, and masking of the secret part.
import { classifyRestricted } from "./restricted_patterns.js";
import { blankControls } from "./snippet.js";

export const REVIEW_CATEGORIES = [
  ["secret-one-line", "Likely passwords, tokens, and keys"],
  ["large-secret-text", "Long clips with sensitive-looking lines"],
  ["short-one-line", "Short codes and password-like clips"],
];
const UNKNOWN_CATEGORY_HEADING = "Review items";
const LONG_CLIP_CHARS = 240;
const BLOCK_LINE_LIMIT = 1200;
const ENTROPY_MIN_BITS = 3.65;

export function categoryHeading(category) {
  return REVIEW_CATEGORIES.find(([name]) => name === category)?.[1] ?? UNKNOWN_CATEGORY_HEADING;
}

export function categoryOrder(category) {
  const index = REVIEW_CATEGORIES.findIndex(([name]) => name === category);
  return index === -1 ? REVIEW_CATEGORIES.length : index;
}

function charCount(text) {
  return Array.from(text).length;
}

export function cleanReviewText(text) {
  return blankControls(text).trim();
}

function isOneLine(text) {
  return !/[\r\n]/.test(text);
}

export function isUrlLike(text) {
  if (/^[A-Za-z][A-Za-z0-9+.-]*:\/\//.test(text)) return true;
  if (/^www\.\S*\.\S*$/i.test(text)) return true;
  return /^[^\s@/]+\.[A-Za-z]{2,}(?:\/[^\s@]*)?$/.test(text) && !/[=:]/.test(text);
}

export function isEmailLike(text) {
  return /^[^\s@]+@[^\s@]+\.[^\s@]+$/.test(text);
}

// Each vendor's published prefix for the credential kind, then its body.
const KEY_PREFIXES = [
  "sk-[A-Za-z0-9][A-Za-z0-9_-]{8,}", // OpenAI secret key
  "ghp_[A-Za-z0-9_]{10,}", // GitHub classic personal access token
  "github_pat_[A-Za-z0-9_]{20,}", // GitHub fine-grained personal access token
  "xoxb-[A-Za-z0-9-]{10,}", // Slack bot token
  "(?:AKIA|ASIA)[A-Z0-9]{12,}", // AWS access key ID, long-term or temporary
  "AIza[A-Za-z0-9_-]{10,}", // Google API key
  "glpat-[A-Za-z0-9_-]{10,}", // GitLab personal access token
  "hf_[A-Za-z0-9]{10,}", // Hugging Face access token
  "shpat_[A-Za-z0-9]{10,}", // Shopify Admin API access token
];
// At the start of the text or after an ASCII word boundary.
const KEY_PREFIX = new RegExp(`\\b(?:${KEY_PREFIXES.join("|")})`);
const JWT_LIKE = /^[A-Za-z0-9_-]{8,}\.[A-Za-z0-9_-]{8,}\.[A-Za-z0-9_-]{8,}$/;
const PRIVATE_KEY_BEGIN = /-----BEGIN (?:[A-Z]+ )*PRIVATE KEY-----/;
const GENERIC_KEY_BEGIN = "-----BEGIN PRIVATE KEY-----";
const GENERIC_KEY_END = "-----END PRIVATE KEY-----";
const ASSIGNMENT_LINE = /^([A-Za-z0-9._-]+)[ \t]*[:=][ \t]*(.*)$/;
const SECRET_NAME_WORDS = /password|passwd|pwd|token|apikey|secret|api[_-]?key|client[_-]?secret|access[_-]?key|auth[_-]?token/i;
const BEARER_IN_LINE = /authorization:\s*bearer\s+(\S+)/i;
const BEARER_WHOLE = /^authorization:\s*bearer\s+(.{10,})$/is;
const DATE_FORM = /^\d{4}[-/]\d{1,2}[-/]\d{1,2}$/;
const TIME_FORM = /^\d{1,2}:\d{2}(?::\d{2})?$/;

function repeatStar(n) {
  return "*".repeat(n);
}

export function maskSecret(secret) {
  const text = String(secret ?? "").trim();
  const chars = Array.from(text);
  const n = chars.length;
  if (n === 0) return "";
  if (/^\d+$/.test(text)) return repeatStar(Math.min(12, Math.max(4, n)));
  if (n <= 4) return repeatStar(n);
  if (n <= 10) return `${chars[0]}***${chars[n - 1]}`;
  if (n <= 20) return `${chars.slice(0, 2).join("")}******${chars.slice(-2).join("")}`;
  return `${chars.slice(0, 4).join("")}********${chars.slice(-4).join("")}`;
}

export function maskedLine(displayLine, secret) {
  const line = cleanReviewText(displayLine);
  const part = String(secret ?? "").trim();
  if (part && line.includes(part)) return line.replace(part, () => maskSecret(part));
  return maskSecret(line);
}

function lineResult(reason, line, secret) {
  return { reason, displayLine: line, secret };
}

function secretAssignment(line) {
  const match = ASSIGNMENT_LINE.exec(line);
  if (!match || !SECRET_NAME_WORDS.test(match[1])) return null;
  const value = match[2].trim();
  return charCount(value) >= 3 ? value : null;
}

export function blockTest(content) {
  const text = String(content ?? "").trim();
  if (PRIVATE_KEY_BEGIN.test(text)) {
    return {
      reason: "Private key block",
      displayLine: `${GENERIC_KEY_BEGIN} ... ${GENERIC_KEY_END}`,
      maskedLine: `${GENERIC_KEY_BEGIN} ... [masked]`,
    };
  }
  const lines = text
    .split(/\r?\n/)
    .map((l) => l.trim())
    .filter(Boolean)
    .slice(0, BLOCK_LINE_LIMIT);
  for (const line of lines) {
    const value = secretAssignment(line);
    if (value !== null) return lineResult("Secret-like assignment line", line, value);
    const bearer = BEARER_IN_LINE.exec(line);
    if (bearer) return lineResult("Authorization Bearer token", line, bearer[1]);
    const prefix = KEY_PREFIX.exec(line);
    if (prefix) return lineResult("API-key-like prefix", line, prefix[0]);
    if (JWT_LIKE.test(line)) return lineResult("JWT-like line", line, line);
  }
  return null;
}

export function shannonEntropy(text) {
  const chars = Array.from(text);
  const counts = new Map();
  for (const c of chars) counts.set(c, (counts.get(c) ?? 0) + 1);
  let bits = 0;
  for (const count of counts.values()) {
    const p = count / chars.length;
    bits -= p * Math.log2(p);
  }
  return bits;
}

function isHighEntropy(text) {
  const n = charCount(text);
  if (n < 16 || n > 200 || /\s/.test(text)) return false;
  if (!/[A-Za-z]/.test(text) || !/\d/.test(text)) return false;
  const classes = [/[a-z]/, /[A-Z]/, /\d/, /[^A-Za-z0-9]/].filter((re) => re.test(text)).length;
  if (classes < 3 && n < 32) return false;
  return shannonEntropy(text) >= ENTROPY_MIN_BITS;
}

export function oneLineTest(content) {
  const text = cleanReviewText(content);
  if (!text || !isOneLine(text) || isUrlLike(text) || isEmailLike(text)) return null;
  const bearer = BEARER_WHOLE.exec(text);
  if (bearer) return lineResult("Authorization Bearer token", text, bearer[1].trim());
  if (JWT_LIKE.test(text)) return lineResult("JWT-like one-line value", text, text);
  const prefix = KEY_PREFIX.exec(text);
  if (prefix) return lineResult("API-key-like prefix", text, prefix[0]);
  if (isHighEntropy(text)) return lineResult("High-entropy one-line text", text, text);
  return null;
}

export function shortTest(content) {
  const text = cleanReviewText(content);
  const n = charCount(text);
  if (!text || !isOneLine(text) || n < 4 || n > 80 || /\s/.test(text)) return null;
  if (isUrlLike(text) || isEmailLike(text) || DATE_FORM.test(text) || TIME_FORM.test(text)) return null;
  if (/^\d{4,8}$/.test(text)) return lineResult("OTP-like numeric code", text, text);
  const mixed = /\d/.test(text) || /[^A-Za-z0-9]/.test(text) || (/[a-z]/.test(text) && /[A-Z]/.test(text));
  if (n >= 6 && /[A-Za-z]/.test(text) && mixed) return lineResult("Password-like short text", text, text);
  return null;
}

function reviewItem(entry, category, found) {
  return {
    path: entry.path,
    mtime: Number(entry.mtime) || 0,
    category,
    reason: found.reason,
    displayLine: found.displayLine,
    maskedLine: found.maskedLine ?? maskedLine(found.displayLine, found.secret),
  };
}

// The review item of one clip, or null; the first rule with a result wins.
export function classifyClipForReview(entry) {
  const content = String(entry?.content ?? "").trim();
  if (!entry?.path || !content) return null;
  const kind = classifyRestricted(content);
  if (kind) {
    return reviewItem(entry, "secret-one-line", {
      reason: `Restricted data: ${kind.replaceAll("_", " ")}`,
      displayLine: "Potentially sensitive content",
      maskedLine: "[content hidden]",
    });
  }
  const multiLine = /[\r\n]/.test(content);
  if (multiLine || charCount(content) > LONG_CLIP_CHARS) {
    const block = blockTest(content);
    if (block) return reviewItem(entry, "large-secret-text", block);
  }
  if (multiLine) return null;
  const oneLine = oneLineTest(content);
  if (oneLine) return reviewItem(entry, "secret-one-line", oneLine);
  const short = shortTest(content);
  return short ? reviewItem(entry, "short-one-line", short) : null;
}

// Category order, then newest first within a category.
export function sortReviewItems(items) {
  return [...items].sort((a, b) => categoryOrder(a.category) - categoryOrder(b.category) || b.mtime - a.mtime);
}
