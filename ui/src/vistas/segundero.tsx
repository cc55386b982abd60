// A text that changes every second (a clock, a countdown), drawn over a hidden copy of its shape: the
// copy, its digits as zeros, holds the text's place in the page and changes only when the shape
// does (9:59 to 10:00), so a new second lays out and paints the text's own box and nothing around it.
import { useComputed, type ReadonlySignal } from "@preact/signals";

export function Segundero(props: { texto: ReadonlySignal<string>; bloque?: boolean }) {
  const molde = useComputed(() => props.texto.value.replace(/\d/g, "0"));
  return (
    <span class={props.bloque ? "segundero en-bloque" : "segundero"} data-molde={molde}>
      <span>{props.texto}</span>
    </span>
  );
}
