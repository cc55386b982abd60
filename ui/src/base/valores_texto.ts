// Preact writes to the page on every render whatever it takes as changed, and two kinds of value it
// always takes as changed though they are not. Both are put right here, once, before Preact compares
// them, so a screen that redraws every second while something is on air writes nothing it already
// shows.
// - A field's value on the page is always text, and a number never equals its text: a number given as
//   the value of an option, a list or a field was written again each time (the 300 options of a song
//   picker, and the browser measured the list again). Numbers become their text.
// - An empty text is written again on every render of what holds it (Preact reads an empty string
//   as "no previous text"): the song list's empty cells and idle sort arrows, each time the list
//   redrew. An empty text among an element's children is drawn as nothing instead.
import { options, type VNode } from "preact";

const CAMPOS = new Set(["option", "select", "input", "textarea"]);
const anterior = options.vnode;
options.vnode = (v: VNode) => {
  const p = v.props as { value?: unknown; children?: unknown };
  if (typeof v.type === "string") {
    if (typeof p.value === "number" && CAMPOS.has(v.type)) p.value = String(p.value);
    const h = p.children;
    if (h === "") p.children = null;
    else if (Array.isArray(h) && h.includes("")) p.children = h.map((x) => (x === "" ? null : x));
  }
  anterior?.(v);
};
