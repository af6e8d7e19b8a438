// Auto capture: while the switch is on, every copy the back end tells of (its change notice, or
// the timer poll where no notice comes) is handled in arrival order, one at a time; text the page
// did not write itself is saved as a new clip and shown first.
import { invoke, listen } from "./bridge.js";
import { libraryWriteSucceeded, reportLibraryFailure } from "./library_failure.js";
import { formatTime } from "./local_time.js";
import { putFirst, render, setStatus, state } from "./page.js";

const POLL_INTERVAL_MS = 2000;
const FIRST_POLL_MS = 500;
const CHANGED_EVENT = "tallowby:clipboard-changed";
const TOO_LARGE_STATUS = "Not captured: the copied text is larger than 4 MiB, the most a clip keeps.";

let pollRunning = false;
// Polls wait for this: at start-up, for the newest stored clip's text to be the last saved one.
let pollsHeld = Promise.resolve();

export function holdPollsUntil(promise) {
  pollsHeld = promise.catch(() => {});
}
let firstPoll = null;

// Copies told of and not yet handled, oldest first; `handling` while one is being saved.
const waiting = [];
let handling = false;
// The clipboard's sequence number of the last copy handled: the notice and a poll may both tell
// of one copy, and a poll's answer may come after notices of newer copies.
let lastSequence = null;
// The page's own copy that a notice or poll last found on the clipboard and told of.
let toldOwnCopy = null;

// Sequence numbers are the X server's milliseconds, which wrap after 49 days.
function isNewer(sequence, than) {
  if (than === null) return true;
  const ahead = (sequence - than) >>> 0;
  return ahead !== 0 && ahead < 0x80000000;
}

// One copy, as one poll: the same skips, status texts and list update.
async function handleCopy(notice) {
  if (!state.autoCapture || !notice || typeof notice !== "object") return;
  const sequence = Number(notice.sequence) >>> 0;
  if (!isNewer(sequence, lastSequence)) return;
  lastSequence = sequence;
  if (notice.too_large === true) {
    setStatus(TOO_LARGE_STATUS);
    render();
    return;
  }
  const text = typeof notice.text === "string" ? notice.text.trim() : "";
  // The host tells of no empty clipboard (nor of its own Glint writes): nothing to say.
  if (!text) return;
  if (text === state.lastCopiedPackText) {
    // Told once per copy: the clipboard keeps the page's own copy for many polls, and the
    // status of whatever the user did since must stay.
    if (toldOwnCopy !== text) setStatus("Ignored Tallowby's own copied input.");
    toldOwnCopy = text;
    return;
  }
  toldOwnCopy = null;
  if (text === state.lastClipboardText) return;
  // The back end saves the copy it read; the text does not cross the bridge again either way.
  let clip;
  try {
    clip = await invoke("save_clipboard_snapshot", { sequence });
  } catch (error) {
    // The copy is lost: the status line says why until a save goes through again.
    reportLibraryFailure("save", error);
    render();
    throw error;
  }
  libraryWriteSucceeded();
  if (!clip) return;
  state.lastClipboardText = text;
  putFirst({ ...clip, content: text });
  setStatus(`Auto captured clipboard at ${formatTime(Date.now())}.`);
  render();
}

async function handleWaiting() {
  if (handling) return;
  handling = true;
  try {
    await pollsHeld;
    while (waiting.length > 0) {
      try {
        await handleCopy(waiting.shift());
      } catch (error) {
        console.error("Auto capture could not read OS text clipboard.", error);
      }
    }
  } finally {
    handling = false;
  }
}

function tellOfCopy(notice) {
  if (!state.autoCapture) return;
  waiting.push(notice);
  handleWaiting();
}

// The fallback: asks for the copy on the clipboard now (which also keeps the change notice on).
export async function pollClipboard() {
  if (!state.autoCapture || pollRunning || handling) return;
  pollRunning = true;
  let notice = null;
  try {
    await pollsHeld;
    notice = await invoke("read_clipboard_snapshot");
  } catch (error) {
    console.error("Auto capture could not read OS text clipboard.", error);
  } finally {
    pollRunning = false;
  }
  if (notice) tellOfCopy(notice);
}

export async function listenForCopies() {
  await listen(CHANGED_EVENT, tellOfCopy);
}

export function stopAutoCaptureTimer() {
  clearInterval(state.captureTimer);
  clearTimeout(firstPoll);
  state.captureTimer = null;
  firstPoll = null;
}

// Also run once at start-up; a running timer is always stopped first.
export function startAutoCaptureTimer() {
  stopAutoCaptureTimer();
  if (!state.autoCapture) return;
  state.captureTimer = setInterval(pollClipboard, POLL_INTERVAL_MS);
  firstPoll = setTimeout(pollClipboard, FIRST_POLL_MS);
}

// The switch turned on: what was copied while it was off is stored by the poll at once.
export function resumeAutoCapture() {
  startAutoCaptureTimer();
  pollClipboard();
}
