// The song menu: right click on a song in the lists, the ⏭ row button, a click on an Inicio row.
// It opens at the pointer, kept inside the window; Escape or a click outside closes it.
import { useEffect, useRef } from "preact/hooks";
import { modoAlAire } from "../estado/al_aire.ts";
import { biblioteca } from "../estado/biblioteca.ts";
import { soyControlador } from "../estado/control.ts";
import { menuCancion } from "../estado/dialogos.ts";
import { adelantarEnCola, encolarCancion, quitarDeCola } from "../operaciones/mi_cola.ts";
import { posicionMenu } from "../estado/pauta_filas.ts";
import { escuchar } from "../operaciones/preescucha.ts";
import { confirmarAlAire, fijarSiguiente, manual, ponerAlAire } from "../operaciones/reproductor.ts";
import { anotarFallo } from "../estado/aviso.ts";
import { Caratula } from "./al_aire.tsx";
import { CajaMenu } from "./teclado.tsx";

const cerrar = () => (menuCancion.value = null);

function Opcion(props: { icono: string; texto: string; nota?: string; peligro?: boolean; disabled?: boolean; accion: () => void }) {
  return (
    <button
      role="menuitem"
      class={`opcion-menu ${props.peligro ? "peligro" : ""}`}
      disabled={props.disabled}
      onClick={() => {
        cerrar();
        props.accion();
      }}
    >
      <span>
        {props.icono} {props.texto}
      </span>
      {props.nota ? <span class="tenue">{props.nota}</span> : null}
    </button>
  );
}

export function MenuCancion() {
  const p = menuCancion.value;
  const caja = useRef<HTMLDivElement>(null);
  useEffect(() => {
    if (!p) return;
    const fuera = (e: MouseEvent) => {
      if (caja.current && !caja.current.contains(e.target as Node)) cerrar();
    };
    window.addEventListener("mousedown", fuera, true);
    window.addEventListener("contextmenu", fuera, true);
    return () => {
      window.removeEventListener("mousedown", fuera, true);
      window.removeEventListener("contextmenu", fuera, true);
    };
  }, [p]);
  if (!p) return null;
  const { x, y } = posicionMenu(p.x, p.y, globalThis.innerWidth ?? 1280, globalThis.innerHeight ?? 800);
  const c = p.cancion;
  const indice = biblioteca.value.porId.get(c.id);
  const enBiblioteca = p.deBiblioteca !== false && indice !== undefined;
  const control = soyControlador.value;
  const fijada = indice !== undefined && manual.value.siguienteFijada === indice;
  return (
    <div ref={caja}>
      <CajaMenu class="menu-cancion" aria-label={`Menú de ${c.titulo}`} style={{ left: `${x}px`, top: `${y}px` }} cerrar={cerrar}>
      <div class="menu-cancion-cabeza">
        <div class="caratula-menu">
          <Caratula id={c.id} />
        </div>
        <div>
          <div class="titulo-tarjeta">{c.titulo}</div>
          <div class="tenue">{c.artista}</div>
        </div>
      </div>
      <Opcion icono="⏭" texto="Poner siguiente" nota="justo después de lo que suena (respeta jingles y comerciales)" accion={() => void encolarCancion(c, "siguiente")} />
      <Opcion icono="➕" texto="Agregar a mi cola" nota="al final de lo que ya pusiste en cola" accion={() => void encolarCancion(c, "final")} />
      <Opcion icono="🎧" texto="Escuchar sin poner al aire" accion={() => void escuchar(c)} />
      {enBiblioteca ? (
        <Opcion
          icono="📡"
          texto="Poner al aire ahora"
          nota="corta lo que está sonando"
          peligro
          disabled={!control}
          accion={() => confirmarAlAire(c.titulo, () => ponerAlAire(indice!).catch((e) => anotarFallo("Poner al aire", e)))}
        />
      ) : null}
      {enBiblioteca && modoAlAire.value !== "automatico" ? (
        <Opcion icono="📌" texto={fijada ? "Quitar de siguiente (Manual)" : "Siguiente en modo Manual"} disabled={!control} accion={() => fijarSiguiente(indice!)} />
      ) : null}
      {p.filaCola !== undefined && p.filaCola !== null ? (
        <>
          <Opcion icono="⏫" texto="Adelantar: que suene siguiente" accion={() => void adelantarEnCola(p.filaCola!)} />
          <Opcion icono="✕" texto="Quitar de mi cola" peligro accion={() => void quitarDeCola(p.filaCola!)} />
        </>
      ) : null}
      {(p.extra ?? []).map((o) => (
        <Opcion key={o.texto} icono={o.icono} texto={o.texto} accion={o.accion} />
      ))}
      </CajaMenu>
    </div>
  );
}
