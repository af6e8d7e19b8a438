// Writing text to the clipboard: the host first, then the web view's clipboard API, then a
// hidden text area and the document's copy command.
import { invoke } from "./bridge.js";

function copyThroughTextArea(text, doc) {
  const area = doc.createElement("textarea");
  area.value = text;
  area.readOnly = true;
  area.setAttribute("aria-hidden", "true");
  area.className = "tallowby-offscreen";
  doc.body.appendChild(area);
  try {
    area.select();
    if (!doc.execCommand("copy")) throw new Error("document.execCommand copy failed.");
  } finally {
    area.remove();
  }
}

// Resolves true when written, false for an empty text (nothing is written); rejects with the
// last error when every way failed.
export async function writeClipboardText(text, env = {}) {
  const send = env.invoke ?? invoke;
  const nav = env.navigator ?? globalThis.navigator;
  const doc = env.document ?? globalThis.document;
  const value = String(text ?? "").trim();
  if (!value) return false;
  const errors = [];
  try {
    await send("write_clipboard_text", { text: value });
    return true;
  } catch (error) {
    console.warn("Tallowby clipboard write failed; trying the web view's clipboard.", error);
    errors.push(error);
  }
  if (nav?.clipboard?.writeText) {
    try {
      await nav.clipboard.writeText(value);
      return true;
    } catch (error) {
      console.error("Navigator clipboard write failed.", error);
      errors.push(error);
    }
  }
  try {
    copyThroughTextArea(value, doc);
    return true;
  } catch (error) {
    errors.push(error);
  }
  console.error("All clipboard write methods failed.", errors);
  throw errors[errors.length - 1];
}
