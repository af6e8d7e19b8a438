// Dialogs of the main page: placed on the body beside the root (a re-render never removes them),
// closed by Escape, a click on the backdrop or a control marked data-modal-close. While one is
// open the page behind it takes no focus, click or key, and Tab goes round the dialog's controls.
import { escapeHtml } from "./escape.js";

const BACKDROP_CLASS = "tallowby-modal-backdrop";
const FOCUSABLE = "button, [href], input, select, textarea, [tabindex]:not([tabindex='-1'])";

// Open dialogs by id, each with its dismissal and the element that had the focus before it.
const open = new Map();

function topDialog() {
  const ids = [...open.keys()];
  return ids.length ? ids[ids.length - 1] : null;
}

function setPageInert(inert) {
  const root = document.getElementById("app");
  if (root) root.inert = inert;
}

export function closeModal(id) {
  const entry = open.get(id);
  open.delete(id);
  document.getElementById(id)?.remove();
  if (!entry) return;
  if (!open.size) setPageInert(false);
  if (entry.returnTo?.isConnected) entry.returnTo.focus({ preventScroll: true });
}

function focusables(backdrop) {
  return [...backdrop.querySelectorAll(FOCUSABLE)].filter((element) => !element.disabled && element.getClientRects().length > 0);
}

// Installed once per page: Escape and Tab belong to the open dialog wherever the focus is.
function bindDocumentKeys() {
  if (window.__tallowbyModalKeysBound) return;
  window.__tallowbyModalKeysBound = true;
  document.addEventListener(
    "keydown",
    (event) => {
      const id = topDialog();
      const backdrop = id && document.getElementById(id);
      if (!backdrop) return;
      if (event.key === "Escape") {
        event.preventDefault();
        event.stopPropagation();
        open.get(id).dismiss();
        return;
      }
      if (event.key !== "Tab") return;
      const controls = focusables(backdrop);
      if (!controls.length) return;
      const at = controls.indexOf(document.activeElement);
      const last = controls.length - 1;
      if (at < 0 || (event.shiftKey && at === 0) || (!event.shiftKey && at === last)) {
        event.preventDefault();
        controls[event.shiftKey ? last : 0].focus();
      }
    },
    true,
  );
}

// `body` is markup built with escapeHtml; `onClose` runs whenever the dialog is dismissed.
export function openModal({ id, title, kicker, label, body, onKeydown, onClick, onClose = () => {} }) {
  const returnTo = open.get(id)?.returnTo ?? document.activeElement;
  closeModal(id);
  bindDocumentKeys();
  const backdrop = document.createElement("div");
  backdrop.id = id;
  backdrop.className = BACKDROP_CLASS;
  backdrop.innerHTML = `<div class="tallowby-modal" role="dialog" aria-modal="true" aria-label="${escapeHtml(title)}">
    <div class="tallowby-modal-head">
      <div><p class="tallowby-modal-kicker">${escapeHtml(kicker)}</p><h2>${escapeHtml(title)}</h2></div>
      <button type="button" class="tallowby-modal-close" data-modal-close aria-label="${escapeHtml(label ?? "Close")}">×</button>
    </div>
    ${body}
  </div>`;
  const dismiss = () => {
    closeModal(id);
    onClose();
  };
  backdrop.addEventListener("click", (event) => {
    if (event.target === backdrop || event.target.closest("[data-modal-close]")) {
      dismiss();
      return;
    }
    onClick?.(event);
  });
  backdrop.addEventListener("keydown", (event) => onKeydown?.(event));
  open.set(id, { dismiss, returnTo: returnTo && returnTo !== document.body ? returnTo : null });
  setPageInert(true);
  document.body.appendChild(backdrop);
  return backdrop;
}
