import { atributosBloqueo } from "../estado/bloqueo.ts";
import { NOMBRE_BLOQUE } from "../estado/diseno.ts";
import { abrirAjustes, bloques, fijarPanelDerecho, hayIaDeclarada, panelDerecho } from "../estado/estado.ts";
import { prendida, seMuestra } from "../estado/sesion.ts";
import type { JSX } from "preact";
import { BloqueControl, BloqueCortes, BloqueEstado, BloqueLoQueViene } from "./al_aire.tsx";
import { Botonera } from "./botonera.tsx";
import { ListasDeHoy } from "./listas_hoy.tsx";
import { PanelProgramacion } from "./ia_programacion.tsx";

const TITULOS: Record<string, string> = {
  lo_que_viene: "⏭ Lo que viene",
  listas_hoy: "📅 Listas que entran hoy",
  control: "Panel de Control",
  cortes: "Cortes Comerciales",
  estado: "Estado del Sistema",
};

const VIVOS: Record<string, () => JSX.Element> = {
  lo_que_viene: () => <BloqueLoQueViene />,
  listas_hoy: () => <ListasDeHoy enPanel />,
  control: () => <BloqueControl />,
  cortes: () => <BloqueCortes />,
  estado: () => <BloqueEstado />,
};

function Bloque(props: { id: string }) {
  if (props.id === "principal") {
    const p = panelDerecho.value;
    return (
      <section class="bloque" data-bloque="principal">
        <div class="fila">
          <span>Aquí ver:</span>
          <button class={`chip ${p === "ia" ? "activo" : ""}`} onClick={() => fijarPanelDerecho("ia")}>
            {hayIaDeclarada.value ? "✦ IA y programación" : "📋 Programación"}
          </button>
          {seMuestra("botonera") ? (
            <button class={`chip ${p === "botonera" ? "activo" : ""}`} onClick={() => fijarPanelDerecho("botonera")} {...atributosBloqueo("botonera")}>
              🎛 Botonera al aire
            </button>
          ) : null}
        </div>
        {p === "botonera" && prendida("botonera") ? <Botonera donde="panel" /> : <PanelProgramacion />}
      </section>
    );
  }
  const vivo = VIVOS[props.id];
  return (
    <section class="bloque" data-bloque={props.id}>
      <h3>{TITULOS[props.id] ?? NOMBRE_BLOQUE[props.id]}</h3>
      {vivo ? vivo() : <p class="tenue">Todavía no está disponible en esta versión.</p>}
    </section>
  );
}

export function Panel() {
  const b = bloques.value;
  const vistos = b.orden.filter((id) => !b.ocultos.includes(id) && (id !== "listas_hoy" || prendida("listas_programadas")));
  if (vistos.length === 0) {
    return (
      <aside class="panel">
        <p>Escondiste todo el panel. Ve a Configuración → 🧱 Panel de la derecha para escoger qué sale.</p>
        <button class="boton" onClick={() => abrirAjustes("panel")}>
          🧱 Escoger
        </button>
      </aside>
    );
  }
  // Breaks and system state side by side when they follow each other.
  const filas: string[][] = [];
  for (const id of vistos) {
    const ultima = filas[filas.length - 1];
    if (ultima && ultima.length === 1 && ((ultima[0] === "cortes" && id === "estado") || (ultima[0] === "estado" && id === "cortes"))) ultima.push(id);
    else filas.push([id]);
  }
  return (
    <aside class="panel">
      {filas.map((f) =>
        f.length === 2 ? (
          <div key={f.join()} class="bloques-juntos">
            <Bloque id={f[0]} />
            <Bloque id={f[1]} />
          </div>
        ) : (
          <Bloque key={f[0]} id={f[0]} />
        ),
      )}
    </aside>
  );
}
