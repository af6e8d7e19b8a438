// The main window's frame: shows the application version and how many items the library holds.
import { appVersion, invoke } from "./bridge.js";

function show(id, text, failed = false) {
  const element = document.getElementById(id);
  element.textContent = text;
  element.classList.toggle("error", failed);
}

async function showVersion() {
  try {
    show("version", `Version ${await appVersion()}`);
  } catch (error) {
    console.error("Could not read the application version", error);
  }
}

async function showLibrarySize() {
  try {
    const files = await invoke("get_all_files");
    show("status", files.length === 1 ? "1 item in your library" : `${files.length} items in your library`);
  } catch (error) {
    console.error("Could not read the library", error);
    show("status", `Could not read the library: ${error}`, true);
  }
}

showVersion();
showLibrarySize();
