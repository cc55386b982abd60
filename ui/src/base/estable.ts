// Values derived from the on-air state every second, most of which stay as they were: a computed
// that answers a new object equal to its last answer keeps the last one, so the views that read it
// are not drawn again for nothing. What does change each second (a countdown, a bar) is bound by
// the views straight to its text node or attribute instead.
import { computed, type ReadonlySignal } from "@preact/signals";

/** Equal as plain data: primitives, arrays and plain objects compared member by member. */
export function igualDatos(a: unknown, b: unknown): boolean {
  if (Object.is(a, b)) return true;
  if (typeof a !== "object" || typeof b !== "object" || a === null || b === null) return false;
  if (Array.isArray(a) !== Array.isArray(b)) return false;
  const ka = Object.keys(a);
  const kb = Object.keys(b);
  if (ka.length !== kb.length) return false;
  for (const k of ka) if (!Object.prototype.hasOwnProperty.call(b, k) || !igualDatos((a as Record<string, unknown>)[k], (b as Record<string, unknown>)[k])) return false;
  return true;
}

/** A computed whose value changes only when `fn` answers something not equal as plain data. */
export function computadoEstable<T>(fn: () => T): ReadonlySignal<T> {
  let ultimo: { v: T } | null = null;
  return computed(() => {
    const v = fn();
    if (ultimo && igualDatos(ultimo.v, v)) return ultimo.v;
    ultimo = { v };
    return v;
  });
}
