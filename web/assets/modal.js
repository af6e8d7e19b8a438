// Dialogs of the main page: placed on the body beside the root (a re-render never removes them),
// closed by Escape, a click on the backdrop or a control marked data-modal-close.
import { escapeHtml } from "./escape.js";

const BACKDROP_CLASS = "tallowby-modal-backdrop";

export function closeModal(id) {
  document.getElementById(id)?.remove();
}

// `body` is markup built with escapeHtml; `onClose` runs whenever the dialog is dismissed.
export function openModal({ id, title, kicker, label, body, onKeydown, onClick, onClose = () => {} }) {
  closeModal(id);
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
  backdrop.addEventListener("keydown", (event) => {
    if (event.key === "Escape") {
      event.preventDefault();
      dismiss();
      return;
    }
    onKeydown?.(event);
  });
  document.body.appendChild(backdrop);
  return backdrop;
}
