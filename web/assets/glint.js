// The popup's frame: loads the shared bridge and shows its resting state until the popup has
// something to show.
import "./bridge.js";

document.getElementById("glint").dataset.state = "idle";
