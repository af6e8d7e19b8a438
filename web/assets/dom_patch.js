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
  wanted.forEach((node, i) => {
    const old = have[i];
    if (!old) {
      parent.append(node);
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
export function resetFormControls(root) {
  for (const control of root.querySelectorAll("input, textarea, select")) {
    if (control.tagName === "SELECT") {
      for (const option of control.options) option.selected = option.defaultSelected;
    } else if (control.type === "checkbox" || control.type === "radio") {
      control.checked = control.defaultChecked;
    } else if (control.type !== "file" && control.value !== control.defaultValue) {
      control.value = control.defaultValue;
    }
  }
}
