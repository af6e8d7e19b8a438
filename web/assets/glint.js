// The popup page: shows the Glint controller's state, one view per phase, sends the user's
// close, keep and insert back, and asks the window to fit the candidate.
import { invoke, listen, startDragging } from "./bridge.js";
import { escapeHtml } from "./escape.js";

const STATE_EVENT = "tallowby:glint-state";
const EXPANDED = new Set(["candidate_ready", "inserting", "inserted", "close_confirm", "failure"]);
const BUSY = new Set(["capturing_context", "retrieving_related", "generating", "inserting"]);
const COMPACT = new Set(["armed", "capturing_context", "retrieving_related", "generating"]);
// Only these two phases ask for a fitted height; the controller sizes every other one.
const FITTED = new Set(["candidate_ready", "inserted"]);
const FIT_MIN_HEIGHT = 152;
const FIT_MAX_HEIGHT = 300;

const ACTIONS = {
  close: () => invoke("glint_close"),
  "confirm-close": () => invoke("glint_close"),
  keep: () => invoke("glint_keep"),
  insert: () => invoke("glint_insert"),
};

const root = document.getElementById("glint");
let state = { phase: "inactive" };
let requestedHeight = null;
let pendingFrame = null;

function text(value) {
  return value === undefined || value === null ? "" : String(value);
}

function phaseOf(payload) {
  return text(payload.phase) || "inactive";
}

function handleRow() {
  return `<div class="glint-handle-row">
    <div class="glint-handle" data-drag-region aria-label="Drag Glint">Glint</div>
    <button type="button" class="glint-close" data-glint-action="close" aria-label="Close Glint" title="Close Glint">×</button>
  </div>`;
}

function expandedPanel(body, extra = "") {
  return `<section class="glint-panel glint-expanded"${extra}>${handleRow()}${body}</section>`;
}

function closeConfirmView() {
  return expandedPanel(`<div class="glint-body">
    <p class="glint-title">Close Glint?</p>
    <div class="glint-actions">
      <button type="button" class="glint-button" data-glint-action="keep">Keep</button>
      <button type="button" class="glint-button glint-primary" data-glint-action="confirm-close">Close</button>
    </div>
  </div>`);
}

function failureView(message) {
  return expandedPanel(
    `<div class="glint-body">
    <p class="glint-title">Glint couldn’t continue</p>
    <p class="glint-message">${escapeHtml(message || "Try again from an editable field.")}</p>
    <p class="glint-hint">Click the target field and press Alt+C to retry.</p>
  </div>`,
    ' role="alert"',
  );
}

function candidateView(phase, candidate, message) {
  const label = phase === "inserted" ? "Inserted" : phase === "inserting" ? "Inserting…" : "Insert";
  const disabled = phase === "inserted" || phase === "inserting" ? " disabled" : "";
  const status = message ? `<p class="glint-status">${escapeHtml(message)}</p>` : "";
  return expandedPanel(`<div class="glint-candidate" tabindex="0">
    <div class="glint-candidate-text">${escapeHtml(candidate)}</div>
  </div>
  ${status}
  <div class="glint-actions">
    <button type="button" class="glint-button glint-primary" data-glint-action="insert"${disabled}>${label}</button>
  </div>`);
}

function compactView(phase, message) {
  const label = BUSY.has(phase) ? "Working…" : message || "Click where to write · Alt+C";
  return `<section class="glint-panel glint-compact">
    ${handleRow()}
    <button type="button" class="glint-orb" data-drag-region aria-label="Glint status">
      <span class="glint-sign" aria-hidden="true">✦</span>
      <span class="glint-label">${escapeHtml(label)}</span>
    </button>
  </section>`;
}

function view(payload) {
  const phase = phaseOf(payload);
  const message = text(payload.action_message);
  if (phase === "close_confirm") return closeConfirmView();
  if (phase === "failure") return failureView(message);
  if (EXPANDED.has(phase)) return candidateView(phase, text(payload.candidate), message);
  if (COMPACT.has(phase)) return compactView(phase, message);
  return "";
}

function render(payload) {
  if (payload !== null && typeof payload === "object") {
    const previous = phaseOf(state);
    state = payload;
    if (phaseOf(state) !== previous) requestedHeight = null;
  }
  root.innerHTML = view(state);
  scheduleFit();
}

function scheduleFit() {
  if (pendingFrame !== null) cancelAnimationFrame(pendingFrame);
  pendingFrame = requestAnimationFrame(() => {
    pendingFrame = null;
    fit();
  });
}

function wantedHeight() {
  const box = root.querySelector(".glint-candidate");
  const candidate = root.querySelector(".glint-candidate-text");
  const panel = root.querySelector(".glint-panel");
  if (!box || !candidate || !panel) return FIT_MAX_HEIGHT;
  const style = getComputedStyle(box);
  const content = candidate.scrollHeight + parseFloat(style.paddingTop) + parseFloat(style.paddingBottom);
  const chrome = panel.getBoundingClientRect().height - box.getBoundingClientRect().height;
  const usable = (n) => Number.isFinite(n) && n >= 0;
  if (!usable(content) || !usable(chrome)) return FIT_MAX_HEIGHT;
  return Math.min(FIT_MAX_HEIGHT, Math.max(FIT_MIN_HEIGHT, Math.ceil(content + chrome)));
}

function fit() {
  if (!FITTED.has(phaseOf(state))) return;
  const height = wantedHeight();
  if (height === requestedHeight) return;
  requestedHeight = height;
  invoke("glint_resize", { height }).catch((error) => {
    // Forgotten, so that the next fit asks again.
    if (requestedHeight === height) requestedHeight = null;
    console.error("glint_resize failed", error);
  });
}

root.addEventListener("click", (event) => {
  const target = event.target instanceof Element ? event.target.closest("[data-glint-action]") : null;
  if (!target || !root.contains(target)) return;
  const action = ACTIONS[target.getAttribute("data-glint-action")];
  if (!action) return;
  // The page changes nothing itself: the controller's next state shows the outcome.
  action().catch((error) => console.error("Glint action failed", error));
});

// A press of the main button on a drag region hands the pointer to the window manager's move,
// which then takes the release: a drag region gets a click only when let go before the move starts.
root.addEventListener("mousedown", (event) => {
  if (event.button !== 0) return;
  const region = event.target instanceof Element ? event.target.closest("[data-drag-region]") : null;
  if (!region || !root.contains(region)) return;
  startDragging().catch((error) => console.error("Glint drag failed", error));
});

window.addEventListener("resize", scheduleFit);
document.fonts?.ready.then(scheduleFit, () => {});

function subscribe() {
  try {
    const subscribed = listen(STATE_EVENT, (payload) => render(payload));
    if (subscribed && typeof subscribed.catch === "function") subscribed.catch(() => {});
  } catch {
    // The page still shows the state it asks for below.
  }
}

subscribe();
invoke("glint_get_state").then(render, () => render(state));
