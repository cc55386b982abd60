// A field's value on the page is always text. Preact writes `value` again on every render when the
// field's text differs from the given value, and a number never equals its text, so a number given
// as the value of an option, a list or a field is written again each time the screen redraws: every
// second while something is on air, the 300 options of a song picker were rewritten and the browser
// measured the list again. Numbers become their text here, once, before Preact compares them.
import { options, type VNode } from "preact";

const CAMPOS = new Set(["option", "select", "input", "textarea"]);
const anterior = options.vnode;
options.vnode = (v: VNode) => {
  const p = v.props as { value?: unknown };
  if (typeof v.type === "string" && typeof p.value === "number" && CAMPOS.has(v.type)) p.value = String(p.value);
  anterior?.(v);
};
