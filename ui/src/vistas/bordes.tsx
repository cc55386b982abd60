// The three draggable borders of the frame.
import { altoBarraArrastrado, anchoMenuArrastrado, anchoPanelArrastrado, guardarDiseno, MENU_POR_DEFECTO, type Diseno } from "../estado/diseno.ts";
import { diseno } from "../estado/estado.ts";

type Cual = "menu" | "panel" | "barra";

function poner(cambios: Partial<Diseno>): void {
  diseno.value = { ...diseno.value, ...cambios };
}

export function Borde(props: { cual: Cual }) {
  const cual = props.cual;
  const empezar = (e: PointerEvent) => {
    if (!diseno.value.arrastrar || e.button !== 0) return;
    e.preventDefault();
    const el = e.currentTarget as HTMLElement;
    el.setPointerCapture(e.pointerId);
    document.body.classList.add("arrastrando", `arrastrando-${cual}`);
    const altoInicial = (document.querySelector(".barra") as HTMLElement | null)?.getBoundingClientRect().height ?? 120;
    const yInicial = e.clientY;
    const mover = (m: PointerEvent) => {
      const d = diseno.value;
      if (cual === "menu") poner({ anchoMenu: anchoMenuArrastrado(m.clientX) });
      else if (cual === "panel") poner({ anchoPanel: anchoPanelArrastrado(m.clientX, window.innerWidth, d.panelIzquierda, d.anchoMenu) });
      else poner({ altoBarra: altoBarraArrastrado(altoInicial, yInicial, m.clientY) });
    };
    const soltar = () => {
      el.removeEventListener("pointermove", mover);
      el.removeEventListener("pointerup", soltar);
      el.removeEventListener("pointercancel", soltar);
      document.body.classList.remove("arrastrando", `arrastrando-${cual}`);
      if (cual === "panel" && diseno.value.anchoPanel === null) {
        const panel = document.querySelector(".panel") as HTMLElement | null;
        if (panel) poner({ anchoPanel: Math.round(panel.getBoundingClientRect().width) });
      }
      guardarDiseno(diseno.value);
    };
    el.addEventListener("pointermove", mover);
    el.addEventListener("pointerup", soltar);
    el.addEventListener("pointercancel", soltar);
  };
  const restaurar = () => {
    if (!diseno.value.arrastrar) return;
    if (cual === "menu") poner({ anchoMenu: MENU_POR_DEFECTO });
    else if (cual === "panel") poner({ anchoPanel: null });
    else poner({ altoBarra: null });
    guardarDiseno(diseno.value);
  };
  return (
    <div
      class={`borde borde-${cual} ${diseno.value.arrastrar ? "" : "quieto"}`}
      data-borde={cual}
      title={diseno.value.arrastrar ? "Arrastra para ensanchar; doble clic para volver al tamaño de siempre" : undefined}
      onPointerDown={empezar}
      onDblClick={restaurar}
    />
  );
}
