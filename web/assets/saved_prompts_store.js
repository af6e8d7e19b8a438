// The saved prompts library in web storage: reading and writing with the record rules, the
// 200-record cap, new records, and moving an Active prompt among the Active ones.
import { KEYS, isPlainObject, readRaw, writeJson } from "./storage.js";

export const SAVED_PROMPT_LIMIT = 200;

function trimmedText(value) {
  return typeof value === "string" ? value.trim() : "";
}

// The stored form of one record, or null when it lacks an id, title or content.
export function normalizeSavedPrompt(record, now = Date.now()) {
  if (!isPlainObject(record)) return null;
  const id = trimmedText(record.id);
  const title = trimmedText(record.title);
  const content = trimmedText(record.content);
  if (!id || !title || !content) return null;
  const archived = Boolean(record.archived);
  const createdAt = record.createdAt ?? now;
  const selectedCount = Number(record.selectedCount);
  return {
    ...record,
    id,
    title,
    content,
    createdAt,
    selectedCount: Number.isFinite(selectedCount) ? selectedCount : 0,
    archived,
    archivedAt: archived ? (record.archivedAt ?? now) : null,
  };
}

export function normalizeSavedPrompts(list, now = Date.now()) {
  return (Array.isArray(list) ? list : []).map((r) => normalizeSavedPrompt(r, now)).filter(Boolean);
}

// Invalid records are dropped; a value that is not an array reads as empty.
export function readSavedPrompts() {
  let value;
  try {
    const text = readRaw(KEYS.savedPacks);
    value = text === null ? [] : JSON.parse(text);
  } catch (error) {
    console.error("Could not read saved prompts.", error);
    return [];
  }
  return normalizeSavedPrompts(value);
}

// For a snapshot nothing may be dropped quietly: an unreadable value or any invalid record fails.
export function readSavedPromptsStrict() {
  const failure = "Could not read saved prompts. Sync was not started.";
  let value;
  try {
    const text = readRaw(KEYS.savedPacks);
    value = text === null ? [] : JSON.parse(text);
  } catch {
    throw new Error(failure);
  }
  if (!Array.isArray(value)) throw new Error(failure);
  const now = Date.now();
  return value.map((record) => {
    const normalized = normalizeSavedPrompt(record, now);
    if (!normalized) throw new Error(failure);
    return normalized;
  });
}

export function writeSavedPrompts(list) {
  writeJson(KEYS.savedPacks, normalizeSavedPrompts(list).slice(0, SAVED_PROMPT_LIMIT));
}

export function countActiveSavedPrompts(list = readSavedPrompts()) {
  return list.filter((p) => !p.archived).length;
}

function randomHex(digits) {
  const bytes = new Uint8Array(Math.ceil(digits / 2));
  globalThis.crypto.getRandomValues(bytes);
  return [...bytes].map((b) => b.toString(16).padStart(2, "0")).join("").slice(0, digits);
}

export function newSavedPrompt({ title, content, selectedCount }, now = Date.now()) {
  return {
    id: `pack-${now}-${randomHex(8)}`,
    title: String(title).trim(),
    content: String(content).trim(),
    createdAt: now,
    selectedCount,
    archived: false,
    archivedAt: null,
  };
}

// Moves the dragged Active prompt before or after the target among the Active prompts; the
// Archive prompts keep their slots and the Active slots are refilled in the new Active order.
export function moveActivePrompt(list, draggedId, targetId, side) {
  const active = list.filter((p) => !p.archived);
  const dragged = active.find((p) => p.id === draggedId);
  if (!dragged || draggedId === targetId || !active.some((p) => p.id === targetId)) return list;
  const reordered = active.filter((p) => p.id !== draggedId);
  const at = reordered.findIndex((p) => p.id === targetId) + (side === "after" ? 1 : 0);
  reordered.splice(at, 0, dragged);
  let next = 0;
  return list.map((p) => (p.archived ? p : reordered[next++]));
}
