// Puts rebuilt markup in place of the old by changing only the nodes that differ. A full re-render
// that replaces every node makes the web view build the page's nodes, layout and accessibility
// objects again, every card of the list included, on each capture. Nodes that compare equal stay,
// with their layout, scroll offsets and focus.

// Controls with a state of their own (value, checkedness, selectedness) are replaced whole when
// they differ, never patched inside.
const LEAVES = new Set(["INPUT", "TEXTAREA", "SELECT", "OPTION"]);

function patchable(old, node) {
  return (
    old.nodeType === Node.ELEMENT_NODE &&
    node.nodeType === Node.ELEMENT_NODE &&
    old.tagName === node.tagName &&
    !LEAVES.has(old.tagName)
  );
}

// The element the user is typing in, or whose subtree holds it; null when the focus is nowhere
// in particular.
function focusedElement() {
  const active = document.activeElement;
  return active && active !== document.body && active !== document.documentElement ? active : null;
}

// A control whose value the user types: what is typed there is the user's until it leaves.
function isTextEntry(element) {
  if (element.tagName === "TEXTAREA") return true;
  return element.tagName === "INPUT" && !["checkbox", "radio", "button", "submit", "reset", "file", "image", "range", "color"].includes(element.type);
}

// A focused control keeps its node (and so the focus and caret); a text entry also keeps what was
// typed, the others show what the markup says.
function keepFocusedControl(old, node) {
  const typed = isTextEntry(old);
  for (const name of old.getAttributeNames()) if (!(typed && name === "value") && !node.hasAttribute(name)) old.removeAttribute(name);
  for (const name of node.getAttributeNames()) {
    if (typed && name === "value") continue;
    const value = node.getAttribute(name);
    if (old.getAttribute(name) !== value) old.setAttribute(name, value);
  }
  if (old.tagName === "SELECT") patchChildren(old, node);
}

function isText(node) {
  return node.nodeType === Node.TEXT_NODE || node.nodeType === Node.COMMENT_NODE;
}

// Only the attributes that differ are written: an element that is replaced, or one whose
// attributes are all written again, is styled and laid out anew.
function syncAttributes(old, node) {
  for (const name of old.getAttributeNames()) if (!node.hasAttribute(name)) old.removeAttribute(name);
  for (const name of node.getAttributeNames()) {
    const value = node.getAttribute(name);
    if (old.getAttribute(name) !== value) old.setAttribute(name, value);
  }
}

// Makes `parent`'s children equal to `next`'s, node by node in order: an element of the same tag
// takes the new attributes and is patched inside, a text takes the new text, and `next`'s nodes
// are moved in where nothing can be kept. An element matching `ownChildren` keeps its children:
// a caller places them.
export function patchChildren(parent, next, ownChildren = null) {
  const wanted = [...next.childNodes];
  const have = [...parent.childNodes];
  const focused = focusedElement();
  wanted.forEach((node, i) => {
    const old = have[i];
    if (!old) {
      parent.append(node);
    } else if (old === focused && LEAVES.has(old.tagName) && old.tagName === node.tagName) {
      // No render takes the focus or what is typed from the user.
      keepFocusedControl(old, node);
    } else if (old.isEqualNode(node)) {
      // Already what the markup says.
    } else if (patchable(old, node)) {
      syncAttributes(old, node);
      if (!(ownChildren && old.matches(ownChildren))) patchChildren(old, node, ownChildren);
    } else if (isText(old) && old.nodeType === node.nodeType) {
      old.data = node.data;
    } else {
      old.replaceWith(node);
    }
  });
  for (const old of have.slice(wanted.length)) old.remove();
}

// `old` made to show `fresh`'s markup: patched in place when it can be (so a focused control in
// it stays), else `fresh` itself. Answers the node to use.
export function patchElement(old, fresh) {
  if (!old) return fresh;
  if (old.isEqualNode(fresh)) return old;
  if (!patchable(old, fresh)) return fresh;
  syncAttributes(old, fresh);
  patchChildren(old, fresh);
  return old;
}

// Makes `parent`'s children exactly `nodes`, in order, moving only those out of place.
export function placeChildren(parent, nodes) {
  let current = parent.firstChild;
  for (const node of nodes) {
    if (node === current) {
      current = current.nextSibling;
    } else {
      parent.insertBefore(node, current);
    }
  }
  while (current) {
    const after = current.nextSibling;
    current.remove();
    current = after;
  }
}

// A control that stayed shows what its markup says, as a new one would: what the user changed in
// it without a render is not kept.
// The focused control keeps what the user is typing.
export function resetFormControls(root) {
  const focused = focusedElement();
  for (const control of root.querySelectorAll("input, textarea, select")) {
    if (control === focused && isTextEntry(control)) continue;
    if (control.tagName === "SELECT") {
      for (const option of control.options) option.selected = option.defaultSelected;
    } else if (control.type === "checkbox" || control.type === "radio") {
      if (control.checked !== control.defaultChecked) control.checked = control.defaultChecked;
    } else if (control.type !== "file" && control.value !== control.defaultValue) {
      control.value = control.defaultValue;
    }
  }
}
