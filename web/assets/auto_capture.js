// The auto-capture poll: while the switch is on, clipboard text the page did not write itself is
// saved as a new clip and shown first.
import { invoke } from "./bridge.js";
import { libraryWriteSucceeded, reportLibraryFailure } from "./library_failure.js";
import { formatTime } from "./local_time.js";
import { putFirst, render, setStatus, state } from "./page.js";

const POLL_INTERVAL_MS = 2000;
const FIRST_POLL_MS = 500;

let pollRunning = false;
// Polls wait for this: at start-up, for the newest stored clip's text to be the last saved one.
let pollsHeld = Promise.resolve();

export function holdPollsUntil(promise) {
  pollsHeld = promise.catch(() => {});
}
let firstPoll = null;
// Set when the switch is turned on: the next text read is what was copied while capture was off,
// which the page promised not to keep.
let takeCurrentAsSeen = false;
// The page's own copy that a poll last found on the clipboard and told of.
let toldOwnCopy = null;

export async function pollClipboard() {
  if (!state.autoCapture || pollRunning) return;
  pollRunning = true;
  try {
    await pollsHeld;
    // Only a read that starts after the switch went on tells what the clipboard held then.
    const readsBaseline = takeCurrentAsSeen;
    const answer = await invoke("read_clipboard_text");
    const text = typeof answer === "string" ? answer.trim() : "";
    if (readsBaseline) {
      takeCurrentAsSeen = false;
      if (text) state.lastClipboardText = text;
      return;
    }
    // The host answers null for an empty clipboard (and for its own Glint writes): nothing to say.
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
    let clip;
    try {
      clip = await invoke("save_clipboard_text", { text });
    } catch (error) {
      // The copy is lost: the status line says why until a save goes through again.
      reportLibraryFailure("save", error);
      render();
      throw error;
    }
    libraryWriteSucceeded();
    if (!clip) return;
    state.lastClipboardText = text;
    putFirst(clip);
    setStatus(`Auto captured clipboard at ${formatTime(Date.now())}.`);
    render();
  } catch (error) {
    console.error("Auto capture could not read OS text clipboard.", error);
  } finally {
    pollRunning = false;
  }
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

// The switch turned on: what the clipboard holds now counts as seen, read at once (or by the next
// poll when a read is still running or this one fails).
export function resumeAutoCapture() {
  takeCurrentAsSeen = true;
  startAutoCaptureTimer();
  pollClipboard();
}
