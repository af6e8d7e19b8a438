// Keeps what the user looks at in place across a full re-render: once the page is scrolled, the
// card under the pointer (else the first card below the top control) is found again after the
// render and the page scrolls by however far it moved. Without this a clip put first pushes every
// card down, and a click lands on a different card than the one the user aimed at.

let pointer = null;

// Installed once per page.
export function trackPointer() {
  if (window.__tallowbyPointerTracked) return;
  window.__tallowbyPointerTracked = true;
  document.addEventListener("pointermove", (event) => {
    pointer = { x: event.clientX, y: event.clientY };
  }, { passive: true });
  document.documentElement.addEventListener("pointerleave", () => {
    pointer = null;
  });
}

function anchoredElements() {
  return [...document.querySelectorAll("[data-anchor-key]")];
}

function topControlBottom() {
  return document.querySelector(".top-control")?.getBoundingClientRect().bottom ?? 0;
}

function elementToKeep() {
  const under = pointer && document.elementFromPoint(pointer.x, pointer.y)?.closest("[data-anchor-key]");
  if (under) return under;
  const covered = topControlBottom();
  return anchoredElements().find((element) => element.getBoundingClientRect().bottom > covered) ?? null;
}

// A control the user is typing in stays where it is, whatever else moves: it keeps its node
// across renders, so it is kept by itself.
function typingIn() {
  const active = document.activeElement;
  return active?.matches?.("#app input, #app textarea, #app select") ? active : null;
}

// Before the render: what to keep and where it is; null when the page is at its top.
export function takeScrollAnchor() {
  if (window.scrollY <= 0) return null;
  const typing = typingIn();
  if (typing) return { element: typing, top: typing.getBoundingClientRect().top };
  const element = elementToKeep();
  if (!element) return null;
  return { key: element.dataset.anchorKey, top: element.getBoundingClientRect().top };
}

// After the render: scrolls so the same element is where it was; gone elements move nothing.
export function restoreScrollAnchor(anchor) {
  if (!anchor) return;
  const element = anchor.element
    ? anchor.element.isConnected && anchor.element
    : anchoredElements().find((candidate) => candidate.dataset.anchorKey === anchor.key);
  if (!element) return;
  const moved = element.getBoundingClientRect().top - anchor.top;
  if (moved !== 0) window.scrollBy(0, moved);
}
