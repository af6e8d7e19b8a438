// The right column: the prompt composer (instruction, screenshot controls, preview), copying the
// prompt, and saving it to the library through the Save dialog.
import { copyExtractedText, copyImage } from "./clip_list.js";
import { isImageEntry, ocrLabel } from "./clips.js";
import { writeClipboardText } from "./clipboard.js";
import { escapeHtml } from "./escape.js";
import { closeModal, openModal } from "./modal.js";
import { render, setStatus, showToast, state } from "./page.js";
import { assemblePrompt, defaultSaveName } from "./prompt_text.js";
import { newSavedPrompt, readSavedPrompts, writeSavedPrompts } from "./saved_prompts_store.js";
import { showActiveFolder } from "./saved_prompts.js";

const COPIED_LABEL_MS = 1000;
const SAVE_MODAL = "tallowbySaveItemModal";
const EMPTY_PREVIEW = "No text selected yet.";

let promptCopied = false;
let pendingSave = null;

export function promptText() {
  return assemblePrompt(state.aiComment, [...state.selected.values()], state.promptImageOcrPaths);
}

function selectedImages() {
  return [...state.selected.values()].filter((entry) => isImageEntry(entry));
}

function screenshotControlsMarkup() {
  const images = selectedImages();
  if (!images.length) return "";
  const blocks = images.map((entry) => {
    const hasText = Boolean(String(entry.content ?? "").trim());
    const added = state.promptImageOcrPaths.has(entry.path);
    const path = escapeHtml(entry.path);
    return `<div class="tallowby-prompt-shot">
      <strong>Screenshot selected</strong>
      <span class="tallowby-prompt-shot-label">${escapeHtml(hasText ? "OCR text available" : ocrLabel(entry))}</span>
      <div class="tallowby-prompt-shot-actions">
        <button type="button" class="copyPromptOcrTextBtn" data-prompt-action="copy-ocr" data-path="${path}" ${hasText ? "" : "disabled"}>Copy extracted text</button>
        <button type="button" class="addOcrToPromptBtn" data-prompt-action="add-ocr" data-path="${path}" ${hasText && !added ? "" : "disabled"}>${added ? "Added to prompt" : "Add extracted text to prompt"}</button>
        <button type="button" class="copyPromptImageBtn" data-prompt-action="copy-image" data-path="${path}">Copy image</button>
      </div>
    </div>`;
  });
  return `<div class="tallowby-prompt-shots" aria-label="Selected screenshot controls">${blocks.join("")}</div>`;
}

export function promptColumnMarkup() {
  const text = promptText();
  return `<section class="card tallowby-prompt-card">
    <h2>Prompt</h2>
    <div class="tallowby-prompt-actions">
      <button type="button" id="copyBtn">${promptCopied ? "Copied" : "Copy prompt"}</button>
      <button type="button" id="savePackBtn" title="Save the current Prompt as a reusable prompt">Save prompt</button>
    </div>
    <textarea id="aiCommentInput" rows="3" placeholder="Add an instruction if needed...">${escapeHtml(state.aiComment)}</textarea>
    ${screenshotControlsMarkup()}
    <textarea id="contextPreview" readonly rows="12">${escapeHtml(text || EMPTY_PREVIEW)}</textarea>
  </section>`;
}

function updatePreview() {
  const preview = document.getElementById("contextPreview");
  if (preview) preview.value = promptText() || EMPTY_PREVIEW;
}

async function copyPrompt() {
  const text = promptText().trim();
  if (!text) return;
  state.lastCopiedPackText = text;
  state.lastClipboardText = text;
  try {
    await writeClipboardText(text);
  } catch (error) {
    console.error("Could not copy prompt.", error);
    return;
  }
  promptCopied = true;
  const button = document.getElementById("copyBtn");
  if (button) button.textContent = "Copied";
  setTimeout(() => {
    promptCopied = false;
    const again = document.getElementById("copyBtn");
    if (again) again.textContent = "Copy prompt";
  }, COPIED_LABEL_MS);
}

function imageEntry(path) {
  for (const entry of state.selected.values()) if (entry.path === path) return entry;
  return state.results.find((entry) => entry?.path === path);
}

function addOcrToPrompt(path) {
  const entry = imageEntry(path);
  if (!String(entry?.content ?? "").trim()) {
    setStatus("No extracted text to add.");
    showToast("No text found");
    render();
    return;
  }
  state.promptImageOcrPaths.add(entry.path);
  setStatus("Added screenshot OCR text to the Prompt.");
  render();
}

// ---- Saving to the library

function confirmSave() {
  if (!pendingSave) return;
  if (!pendingSave.content) {
    window.alert("There is no content to save.");
    return;
  }
  const name = String(document.getElementById("tallowbySaveItemNameInput")?.value ?? "").trim();
  if (!name) {
    window.alert("Please enter a name.");
    return;
  }
  const record = newSavedPrompt({ title: name, content: pendingSave.content, selectedCount: pendingSave.selectedCount });
  writeSavedPrompts([record, ...readSavedPrompts()]);
  showActiveFolder();
  pendingSave = null;
  closeModal(SAVE_MODAL);
  setStatus(`Saved to Library: ${name}`);
  showToast("Saved");
  render();
}

function openSaveDialog() {
  const selectedCount = state.selected.size;
  if (selectedCount === 0 && !state.aiComment.trim()) {
    window.alert("Select clips or add an instruction before saving.");
    return;
  }
  const content = promptText().trim();
  if (!content) {
    window.alert("There is no content to save.");
    return;
  }
  pendingSave = { content, selectedCount, name: defaultSaveName(selectedCount, new Date()) };
  const modal = openModal({
    id: SAVE_MODAL,
    kicker: "Library",
    title: "Save to Library",
    body: `<p>Give this item a short name so you can find and reuse it later.</p>
      <label for="tallowbySaveItemNameInput">Name</label>
      <input id="tallowbySaveItemNameInput" type="text" placeholder="Give this a short name" value="${escapeHtml(pendingSave.name)}">
      <div class="tallowby-modal-actions">
        <button type="button" data-modal-close>Cancel</button>
        <button type="button" id="tallowbySaveItemConfirmBtn">Save</button>
      </div>`,
    onClick: (event) => {
      if (event.target.closest("#tallowbySaveItemConfirmBtn")) confirmSave();
    },
    onKeydown: (event) => {
      if (event.key === "Enter" && event.target.id === "tallowbySaveItemNameInput") {
        event.preventDefault();
        confirmSave();
      }
    },
    onClose: () => {
      pendingSave = null;
    },
  });
  const box = modal.querySelector("#tallowbySaveItemNameInput");
  box.focus();
  box.select();
}

// ---- Events, delegated from the page root

export function handlePromptClick(event) {
  const control = event.target.closest("#copyBtn, #savePackBtn, [data-prompt-action]");
  if (!control) return false;
  const path = control.dataset.path;
  switch (control.dataset.promptAction ?? control.id) {
    case "copyBtn":
      copyPrompt();
      break;
    case "savePackBtn":
      openSaveDialog();
      break;
    case "add-ocr":
      addOcrToPrompt(path);
      break;
    case "copy-ocr":
      copyExtractedText(imageEntry(path));
      break;
    case "copy-image":
      copyImage(imageEntry(path));
      break;
    default:
      return false;
  }
  return true;
}

export function handlePromptInput(event) {
  if (event.target.id !== "aiCommentInput") return false;
  state.aiComment = event.target.value;
  updatePreview();
  return true;
}
