// The main page's one state object, its status line, toast and the render entry that every
// feature module calls after a change.

export const ALL_CLIPS_PAGE = 200;
const TOAST_MS = 1150;

export const state = {
  appVersion: "",
  query: "",
  // Text typed into the search box and not yet submitted; null when the box shows `query`.
  searchDraft: null,
  aiComment: "",
  results: [],
  selected: new Map(),
  promptImageOcrPaths: new Set(),
  mainView: "all",
  isFavoritesView: false,
  autoCapture: true,
  lastClipboardText: "",
  lastCopiedPackText: "",
  captureTimer: null,
  imageThumbs: new Map(),
  status: "",
  // A failure of the library that the status line shows until a write succeeds (library_failure.js).
  libraryFailure: "",
  dataLocation: null,
  allClipsLimit: ALL_CLIPS_PAGE,
  // The All clips list comes from the back end in pages: while `results` is that list (`active`),
  // its first `loaded` entries are the pages fetched so far, `total` is the number of clips stored
  // and `next` the position the next page starts from (null when none is left).
  allClips: { active: false, loaded: 0, total: 0, next: null },
  aiAccessSettings: null,
  aiAccessLastSync: null,
  relatedCopies: { seedPath: "", items: [], total: 0, inPeriod: 0, preset: "all", customStart: "", customEnd: "", visibleLimit: 50, busy: false },
  sensitiveCleanup: {
    results: [],
    selectedPaths: new Set(),
    revealedPaths: new Set(),
    scannedAt: null,
    scannedCount: 0,
    isScanning: false,
    progress: null,
    scanRun: 0,
    visit: 0,
  },
};

let renderer = () => {};

export function setRenderer(fn) {
  renderer = fn;
}

// Options: { keepSearchFocus } puts the caret at the end of the search box afterwards.
export function render(options = {}) {
  renderer(options);
}

// Shown at the next render.
export function setStatus(text) {
  state.status = String(text ?? "");
}

export function setQuery(text) {
  state.query = text;
  state.searchDraft = null;
}

let toastTimer = null;

export function showToast(text = "Copied to clipboard") {
  let toast = document.getElementById("tallowbyCopyToast");
  if (!toast) {
    toast = document.createElement("div");
    toast.id = "tallowbyCopyToast";
    toast.className = "tallowby-copy-toast";
    toast.setAttribute("role", "status");
    document.body.appendChild(toast);
  }
  toast.textContent = text;
  toast.classList.add("is-visible");
  clearTimeout(toastTimer);
  toastTimer = setTimeout(() => toast.classList.remove("is-visible"), TOAST_MS);
}

// Paths removed from the library leave every place the page keeps them; features with lists of
// their own add a hook here.
const purgeHooks = [];

export function onPurge(hook) {
  purgeHooks.push(hook);
}

export function runPurgeHooks(paths) {
  for (const hook of purgeHooks) hook(paths);
}

// A new clip goes first in whatever list is shown; a clip of the same path leaves its old place.
export function putFirst(entry) {
  const list = state.allClips;
  const at = state.results.findIndex((other) => other?.path === entry.path);
  state.results = [entry, ...state.results.filter((other) => other?.path !== entry.path)];
  if (!list.active) return;
  if (at < 0) list.total += 1;
  if (at < 0 || at >= list.loaded) list.loaded += 1;
}
