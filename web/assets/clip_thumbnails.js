// Image clips' thumbnails, fetched one at a time for the placeholders shown.
import { invoke } from "./bridge.js";
import { isImageClipPath } from "./clips.js";
import { state } from "./page.js";

let thumbnailsRunning = false;

let thumbnailsAgain = false;

function showThumbnail(path, dataUrl) {
  for (const placeholder of document.querySelectorAll(".tallowby-image-placeholder")) {
    if (placeholder.dataset.path !== path) continue;
    const image = document.createElement("img");
    image.className = "tallowby-image-thumbnail";
    image.alt = "";
    image.src = dataUrl;
    placeholder.replaceWith(image);
  }
}

// One request at a time; a render during a run asks for one more pass over the new page.
export async function loadThumbnails() {
  if (thumbnailsRunning) {
    thumbnailsAgain = true;
    return;
  }
  thumbnailsRunning = true;
  try {
    do {
      thumbnailsAgain = false;
      const paths = [...document.querySelectorAll(".tallowby-image-placeholder")]
        .map((p) => p.dataset.path)
        .filter((path) => isImageClipPath(path));
      for (const path of new Set(paths)) {
        if (!state.imageThumbs.has(path)) {
          try {
            const url = await invoke("get_clip_image_data_url", { path });
            if (typeof url === "string" && url.startsWith("data:")) state.imageThumbs.set(path, url);
          } catch (error) {
            console.error("Could not load image thumbnail.", error);
          }
        }
        if (state.imageThumbs.has(path)) showThumbnail(path, state.imageThumbs.get(path));
      }
    } while (thumbnailsAgain);
  } finally {
    thumbnailsRunning = false;
  }
}
