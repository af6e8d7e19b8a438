// The saved prompts view: Active and Archive folders, cards with copy, edit, archive, restore and
// delete, the editor dialog, and reordering Active prompts by dragging their handle.
import { invoke } from "./bridge.js";
import { writeClipboardText } from "./clipboard.js";
import { escapeHtml } from "./escape.js";
import { closeModal, openModal } from "./modal.js";
import { render, setStatus, showToast, state } from "./page.js";
import { shortLocalStamp } from "./prompt_text.js";
import { countActiveSavedPrompts, moveActivePrompt, readSavedPrompts, writeSavedPrompts } from "./saved_prompts_store.js";

const PREVIEW_CHARS = 420;
const COPIED_LABEL_MS = 900;
const LABEL_REFRESH_MS = 800;
const EDITOR_MODAL = "tallowbySavedPromptEditorModal";
const DRAG_LIMIT_PX = 92;
const SCROLL_BAND_PX = 92;
const SCROLL_MAX_STEP_PX = 18;
const SCROLL_MIN_STEP_PX = 4;

let folder = "active";
const selectedIds = new Set();
let copiedId = null;
let drag = null;

export function showActiveFolder() {
  folder = "active";
}

export function savedPromptsLabel() {
  const n = countActiveSavedPrompts();
  return n > 0 ? `Saved prompts (${n})` : "Saved prompts";
}

function refreshViewButtonLabel() {
  const button = document.getElementById("savedPacksViewBtn");
  const label = savedPromptsLabel();
  if (button && button.textContent !== label) button.textContent = label;
}

export function startSavedPromptsLabelRefresh() {
  setInterval(refreshViewButtonLabel, LABEL_REFRESH_MS);
}

// The frame has cleared the search text, the clip selection and the prompt's added texts.
export function enterSavedPromptsView() {
  folder = "active";
  state.mainView = "saved-prompts";
  state.isFavoritesView = false;
  selectedIds.clear();
  setStatus("Showing saved prompts.");
  render();
}

// ---- Markup

function previewText(content) {
  const text = String(content ?? "").replace(/\s+/g, " ").trim();
  const chars = Array.from(text);
  return chars.length > PREVIEW_CHARS ? `${chars.slice(0, PREVIEW_CHARS).join("")}...` : text;
}

function stamp(ms) {
  const date = new Date(Number(ms));
  return Number.isNaN(date.getTime()) ? "" : shortLocalStamp(date);
}

function cardLine(prompt) {
  let line = stamp(prompt.createdAt);
  const n = Number(prompt.selectedCount) || 0;
  if (n !== 0) line += ` - ${n} clip${n === 1 ? "" : "s"}`;
  if (prompt.archived && prompt.archivedAt) line += ` - Archived ${stamp(prompt.archivedAt)}`;
  return line;
}

function cardMarkup(prompt) {
  const id = escapeHtml(prompt.id);
  const active = !prompt.archived;
  return `<article class="tallowby-saved-pack-card ${active ? "is-draggable" : "is-archived"}" data-id="${id}">
    <div class="tallowby-saved-pack-head">
      <input type="checkbox" class="tallowbySavedPackSelectBox" data-id="${id}" title="Select saved prompt" ${selectedIds.has(prompt.id) ? "checked" : ""}>
      <h3>${escapeHtml(prompt.title)}</h3>
    </div>
    <p class="tallowby-saved-pack-meta">${escapeHtml(cardLine(prompt))}</p>
    <div class="tallowby-saved-pack-actions">
      ${active ? `<button type="button" class="tallowbySavedPackDragHandle" data-id="${id}" title="Drag to reorder">⋮⋮</button>` : ""}
      <button type="button" data-pack-action="copy" data-id="${id}">${copiedId === prompt.id ? "Copied" : "Copy"}</button>
      <button type="button" data-pack-action="edit" data-id="${id}">Edit</button>
      <button type="button" data-pack-action="${active ? "archive" : "restore"}" data-id="${id}">${active ? "Archive" : "Restore"}</button>
      <button type="button" data-pack-action="delete" data-id="${id}">Delete</button>
    </div>
    <p class="tallowby-saved-pack-preview">${escapeHtml(previewText(prompt.content))}</p>
  </article>`;
}

function folderPrompts(list) {
  return list.filter((p) => (folder === "archive" ? p.archived : !p.archived));
}

export function savedPromptsViewMarkup() {
  const list = readSavedPrompts();
  const shown = folderPrompts(list);
  const activeCount = list.filter((p) => !p.archived).length;
  const archiveCount = list.length - activeCount;
  const selectedHere = shown.filter((p) => selectedIds.has(p.id)).length;
  const tab = (mode, label) =>
    `<button type="button" class="tallowbySavedPacksModeBtn${folder === mode ? " is-active" : ""}" data-pack-folder="${mode}">${escapeHtml(label)}</button>`;
  const empty =
    folder === "archive"
      ? `<div class="card tallowby-saved-packs-empty"><h3>Archive is empty</h3><p>Archived prompts will appear here.</p></div>`
      : `<div class="card tallowby-saved-packs-empty"><h3>No saved prompts yet</h3><p>Select clips, build your Prompt, then use Save prompt.</p></div>`;
  return `<section id="tallowbySavedPacksInline" class="card">
    <p class="tallowby-kicker">Saved prompts</p>
    <h2>${folder === "archive" ? "Archive" : "Saved prompts"}</h2>
    <div class="tallowby-saved-packs-toolbar">
      ${tab("active", `Active (${activeCount})`)}
      ${tab("archive", `Archive (${archiveCount})`)}
      <button type="button" id="tallowbyDeleteSelectedSavedPacksBtn">${selectedHere > 0 ? `Delete selected (${selectedHere})` : "Delete selected"}</button>
    </div>
    ${shown.length ? `<div class="tallowby-saved-packs-body" data-folder="${folder}">${shown.map(cardMarkup).join("")}</div>` : empty}
  </section>`;
}

// ---- Actions

function findPrompt(id) {
  return readSavedPrompts().find((p) => p.id === id);
}

function notFound() {
  setStatus("Saved prompt not found.");
  render();
}

async function clipboardHolds(text) {
  try {
    const now = await invoke("read_clipboard_text");
    return typeof now === "string" && now.trim() === text;
  } catch (error) {
    console.error("Could not read the clipboard back.", error);
    return false;
  }
}

async function writeAndVerify(text) {
  await writeClipboardText(text);
  if (!(await clipboardHolds(text))) throw new Error("Clipboard content did not match saved prompt after write.");
}

async function copySavedPrompt(id) {
  const prompt = findPrompt(id);
  if (!prompt) {
    setStatus("Saved prompt not found.");
    showToast("Saved prompt not found");
    render();
    return;
  }
  const text = prompt.content.trim();
  if (!text) {
    setStatus("Saved prompt is empty.");
    showToast("Nothing to copy");
    render();
    return;
  }
  state.lastCopiedPackText = text;
  state.lastClipboardText = text;
  let ok = true;
  try {
    await writeAndVerify(text);
  } catch (error) {
    ok = await clipboardHolds(text);
    if (ok) console.info("Saved prompt copy reported an error, but clipboard contains the expected prompt.");
    else console.error("Could not copy saved prompt.", error);
  }
  if (!ok) {
    setStatus("Could not copy saved prompt.");
    showToast("Could not copy");
    render();
    return;
  }
  setStatus(`Copied saved prompt: ${prompt.title}`);
  showToast("Copied prompt");
  copiedId = id;
  render();
  setTimeout(() => {
    if (copiedId !== id) return;
    copiedId = null;
    const button = document.querySelector(`[data-pack-action="copy"][data-id="${CSS.escape(id)}"]`);
    if (button) button.textContent = "Copy";
  }, COPIED_LABEL_MS);
}

function updatePrompt(id, change) {
  const list = readSavedPrompts();
  const index = list.findIndex((p) => p.id === id);
  if (index === -1) return null;
  list[index] = { ...list[index], ...change(list[index]) };
  writeSavedPrompts(list);
  return list[index];
}

function setArchived(id, archived) {
  const now = Date.now();
  const prompt = updatePrompt(id, () => ({ archived, archivedAt: archived ? now : null, editedAt: now }));
  if (!prompt) {
    notFound();
    return;
  }
  setStatus(`${archived ? "Archived" : "Restored"} saved prompt: ${prompt.title}`);
  showToast(archived ? "Archived prompt" : "Restored prompt");
  render();
}

function deleteSavedPrompt(id) {
  const prompt = findPrompt(id);
  if (!prompt) {
    notFound();
    return;
  }
  if (!window.confirm(`Delete saved prompt permanently?\n\n${prompt.title}`)) return;
  writeSavedPrompts(readSavedPrompts().filter((p) => p.id !== id));
  selectedIds.delete(id);
  setStatus(`Deleted saved prompt: ${prompt.title}`);
  render();
}

function deleteSelectedSavedPrompts() {
  const chosen = folderPrompts(readSavedPrompts()).filter((p) => selectedIds.has(p.id));
  if (!chosen.length) {
    setStatus("Select saved prompts before deleting.");
    showToast("Select prompts first");
    render();
    return;
  }
  const n = chosen.length;
  if (!window.confirm(`Delete ${n} selected saved prompt${n === 1 ? "" : "s"} permanently?`)) return;
  const ids = new Set(chosen.map((p) => p.id));
  writeSavedPrompts(readSavedPrompts().filter((p) => !ids.has(p.id)));
  for (const id of ids) selectedIds.delete(id);
  setStatus(`Deleted ${n} selected saved prompt${n === 1 ? "" : "s"}.`);
  showToast("Deleted prompts");
  render();
}

// ---- The editor

function editorValues() {
  return {
    title: String(document.getElementById("tallowbySavedPromptTitleInput")?.value ?? "").trim(),
    content: String(document.getElementById("tallowbySavedPromptContentInput")?.value ?? "").trim(),
  };
}

function saveEdit(id) {
  const { title, content } = editorValues();
  if (!title) {
    window.alert("Please enter a name for this saved prompt.");
    return;
  }
  if (!content) {
    window.alert("Prompt text cannot be empty.");
    return;
  }
  closeModal(EDITOR_MODAL);
  const prompt = updatePrompt(id, () => ({ title, content, editedAt: Date.now() }));
  if (prompt) {
    setStatus(`Updated saved prompt: ${prompt.title}`);
    showToast("Saved changes");
  } else {
    setStatus("Could not update saved prompt.");
  }
  render();
}

async function copyEdited() {
  const { content } = editorValues();
  if (!content) {
    window.alert("Prompt text cannot be empty.");
    return;
  }
  try {
    await writeClipboardText(content);
  } catch (error) {
    console.error("Could not copy edited prompt.", error);
    return;
  }
  state.lastCopiedPackText = content;
  state.lastClipboardText = content;
  setStatus("Copied edited prompt.");
  showToast("Copied prompt");
  render();
}

function openEditor(id) {
  const prompt = findPrompt(id);
  if (!prompt) {
    notFound();
    return;
  }
  const modal = openModal({
    id: EDITOR_MODAL,
    kicker: "Saved prompt",
    title: "Edit prompt",
    label: "Close editor",
    body: `<label for="tallowbySavedPromptTitleInput">Name</label>
      <input id="tallowbySavedPromptTitleInput" type="text" value="${escapeHtml(prompt.title)}">
      <label for="tallowbySavedPromptContentInput">Prompt text</label>
      <textarea id="tallowbySavedPromptContentInput" rows="12">${escapeHtml(prompt.content)}</textarea>
      <div class="tallowby-modal-actions">
        <button type="button" data-editor-action="copy">Copy prompt</button>
        <button type="button" data-editor-action="save">Save changes</button>
        <button type="button" data-modal-close>Cancel</button>
      </div>`,
    onClick: (event) => {
      const action = event.target.closest("[data-editor-action]")?.dataset.editorAction;
      if (action === "save") saveEdit(id);
      else if (action === "copy") copyEdited();
    },
    onKeydown: (event) => {
      if (event.key === "Enter" && event.ctrlKey) {
        event.preventDefault();
        saveEdit(id);
      }
    },
  });
  const area = modal.querySelector("#tallowbySavedPromptContentInput");
  area.focus();
  area.setSelectionRange(area.value.length, area.value.length);
}

// ---- Dragging to reorder

function activeBody() {
  return document.querySelector('.tallowby-saved-packs-body[data-folder="active"]');
}

function cardOf(id) {
  return activeBody()?.querySelector(`.tallowby-saved-pack-card[data-id="${CSS.escape(id)}"]`) ?? null;
}

function clearDropMarks() {
  for (const card of document.querySelectorAll(".is-drop-before, .is-drop-after")) card.classList.remove("is-drop-before", "is-drop-after");
}

function markTargetAt(x, y) {
  const under = document.elementFromPoint(x, y)?.closest(".tallowby-saved-pack-card");
  if (!under || !under.closest('.tallowby-saved-packs-body[data-folder="active"]')) {
    clearDropMarks();
    return;
  }
  if (under.dataset.id === drag.id) return;
  const box = under.getBoundingClientRect();
  drag.targetId = under.dataset.id;
  drag.side = y > box.top + box.height / 2 ? "after" : "before";
  clearDropMarks();
  under.classList.add(drag.side === "after" ? "is-drop-after" : "is-drop-before");
}

function followPointer(y) {
  const card = cardOf(drag.id);
  const offset = Math.max(-DRAG_LIMIT_PX, Math.min(DRAG_LIMIT_PX, y - drag.startY));
  card?.style.setProperty("--tb-saved-pack-drag-y", `${offset}px`);
}

function scrollStep(distance) {
  return Math.max(SCROLL_MIN_STEP_PX, Math.ceil(((SCROLL_BAND_PX - distance) / SCROLL_BAND_PX) * SCROLL_MAX_STEP_PX));
}

// The step for the pointer's place: negative scrolls up, positive down, 0 outside the bands.
function autoScrollStep(body, y) {
  const box = body.getBoundingClientRect();
  const fromTop = y - box.top;
  const fromBottom = box.bottom - y;
  if (fromTop >= 0 && fromTop < SCROLL_BAND_PX && body.scrollTop > 0) return -scrollStep(fromTop);
  if (fromBottom >= 0 && fromBottom < SCROLL_BAND_PX && body.scrollTop + body.clientHeight < body.scrollHeight - 1) return scrollStep(fromBottom);
  return 0;
}

function autoScrollFrame() {
  if (!drag) return;
  const body = activeBody();
  const step = body ? autoScrollStep(body, drag.lastY) : 0;
  body?.classList.toggle("is-auto-scrolling-up", step < 0);
  body?.classList.toggle("is-auto-scrolling-down", step > 0);
  if (step === 0) {
    drag.scrolling = false;
    return;
  }
  body.scrollTop += step;
  markTargetAt(drag.lastX, drag.lastY);
  requestAnimationFrame(autoScrollFrame);
}

function startDrag(handle, event) {
  const card = handle.closest(".tallowby-saved-pack-card");
  if (!card || !handle.closest('.tallowby-saved-packs-body[data-folder="active"]')) return;
  event.preventDefault();
  drag = { id: card.dataset.id, targetId: null, side: "before", startY: event.clientY, lastX: event.clientX, lastY: event.clientY, scrolling: false };
  card.classList.add("is-dragging", "is-following-pointer");
  document.body.classList.add("tallowby-saved-pack-dragging");
}

function moveDrag(event) {
  if (!drag) return;
  drag.lastX = event.clientX;
  drag.lastY = event.clientY;
  followPointer(event.clientY);
  markTargetAt(event.clientX, event.clientY);
  if (!drag.scrolling) {
    drag.scrolling = true;
    requestAnimationFrame(autoScrollFrame);
  }
}

function endDrag(commit) {
  if (!drag) return;
  const { id, targetId, side } = drag;
  drag = null;
  clearDropMarks();
  document.body.classList.remove("tallowby-saved-pack-dragging");
  for (const card of document.querySelectorAll(".is-dragging, .is-following-pointer")) {
    card.classList.remove("is-dragging", "is-following-pointer");
    card.style.removeProperty("--tb-saved-pack-drag-y");
  }
  activeBody()?.classList.remove("is-auto-scrolling-up", "is-auto-scrolling-down");
  if (!commit || !targetId || targetId === id) return;
  const list = readSavedPrompts();
  const moved = list.find((p) => p.id === id);
  writeSavedPrompts(moveActivePrompt(list, id, targetId, side));
  setStatus(`Reordered saved prompt: ${moved?.title ?? ""}`);
  showToast("Reordered prompts");
  render();
}

// Installed once per page.
export function bindSavedPromptDrag() {
  if (window.__tallowbySavedPromptDragBound) return;
  window.__tallowbySavedPromptDragBound = true;
  document.addEventListener("mousedown", (event) => {
    const handle = event.button === 0 ? event.target.closest?.(".tallowbySavedPackDragHandle") : null;
    if (handle) startDrag(handle, event);
  });
  document.addEventListener("mousemove", moveDrag);
  document.addEventListener("mouseup", () => endDrag(true));
  window.addEventListener("blur", () => endDrag(false));
}

// ---- Events, delegated from the page root

const CARD_IGNORED = "button, a, input, textarea, select, label";

export function handleSavedPromptsClick(event) {
  const target = event.target;
  const folderTab = target.closest("[data-pack-folder]");
  if (folderTab) {
    folder = folderTab.dataset.packFolder === "archive" ? "archive" : "active";
    selectedIds.clear();
    render();
    return true;
  }
  if (target.closest("#tallowbyDeleteSelectedSavedPacksBtn")) {
    deleteSelectedSavedPrompts();
    return true;
  }
  const box = target.closest(".tallowbySavedPackSelectBox");
  if (box) {
    if (box.checked) selectedIds.add(box.dataset.id);
    else selectedIds.delete(box.dataset.id);
    render();
    return true;
  }
  const control = target.closest("[data-pack-action]");
  if (control) {
    const id = control.dataset.id;
    const actions = { copy: copySavedPrompt, edit: openEditor, archive: (i) => setArchived(i, true), restore: (i) => setArchived(i, false), delete: deleteSavedPrompt };
    actions[control.dataset.packAction]?.(id);
    return true;
  }
  const card = target.closest(".tallowby-saved-pack-card");
  if (card && !target.closest(CARD_IGNORED)) {
    copySavedPrompt(card.dataset.id);
    return true;
  }
  return false;
}
