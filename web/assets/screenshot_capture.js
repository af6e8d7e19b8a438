// The "Capture screenshot" button: saves the clipboard image as a clip and reports the outcome.
import { invoke } from "./bridge.js";
import { loadAllClips } from "./clip_paging.js";
import { formatTime } from "./local_time.js";
import { putFirst, render, setQuery, setStatus, state } from "./page.js";

const SKIPPED = {
  no_image: "No screenshot image is on the clipboard yet. Copy a screenshot to the clipboard with the desktop's screenshot tool, then click Capture screenshot.",
  duplicate: "That screenshot is already saved.",
  busy: "Screenshot OCR is already running.",
};
const OCR_OUTCOMES = { ok: "OCR text extracted", empty: "no text found", failed: "OCR failed" };

function localTime() {
  return formatTime(Date.now());
}

// Applies one answer of the capture command to the page; answers the new clip, or null.
export function applyCaptureAnswer(answer) {
  if (!answer || typeof answer !== "object") {
    setStatus("No screenshot was captured.");
    return null;
  }
  const clip = answer.clip && typeof answer.clip === "object" ? answer.clip : null;
  const record = clip ?? answer;
  const status = answer.status ?? record.status;
  if (status in SKIPPED) {
    setStatus(SKIPPED[status]);
    return null;
  }
  if (!record.path || !record.clip_type) {
    if (status === "error") {
      console.warn("Screenshot OCR capture failed.", answer.message);
      setStatus(`Could not capture screenshot: ${answer.message || "unknown error"}`);
    }
    return null;
  }
  putFirst(record);
  const outcome = OCR_OUTCOMES[answer.ocr_status ?? record.ocr_status] ?? "OCR checked";
  setStatus(`Captured screenshot at ${localTime()}; ${outcome}.`);
  setQuery("");
  state.mainView = "all";
  state.isFavoritesView = false;
  return record;
}

export async function captureScreenshot() {
  setStatus("Capturing screenshot from clipboard...");
  render();
  try {
    // A capture over the favourites or a search leaves for All clips, which that list is not.
    const shownWasAllClips = state.allClips.active;
    const shot = applyCaptureAnswer(await invoke("save_clipboard_image_clip"));
    if (shot && !shownWasAllClips) {
      const told = state.status;
      await loadAllClips();
      // The shot is stored already; it stays first even if the list could not be read.
      putFirst(shot);
      setStatus(told);
    }
  } catch (error) {
    console.error("Could not capture screenshot from clipboard.", error);
    setStatus("Could not capture screenshot from clipboard.");
  }
  render();
}

export function handleScreenshotClick(event) {
  if (!event.target.closest("#captureScreenshotBtn")) return false;
  captureScreenshot();
  return true;
}
