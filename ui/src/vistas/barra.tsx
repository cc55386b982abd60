import { atributosBloqueo } from "../estado/bloqueo.ts";
import { accesoRechazado, controlador, soyControlador, tomarControl } from "../estado/control.ts";
import { NOMBRE_PARTE_BARRA, PARTES_BARRA } from "../estado/diseno.ts";
import { enLinea, progresoAnalisis } from "../estado/estado.ts";
import { seMuestra } from "../estado/sesion.ts";
import type { JSX } from "preact";
import { ParteAutomatizacion, ParteControles, ParteMezcla, ParteVolumen } from "./al_aire.tsx";
import { ParteMicrofono } from "./microfono.tsx";

const PARTES: Record<(typeof PARTES_BARRA)[number], () => JSX.Element> = {
  automatizacion: () => <ParteAutomatizacion />,
  volumen: () => <ParteVolumen />,
  mezcla: () => <ParteMezcla />,
  controles: () => <ParteControles />,
  microfono: () => <ParteMicrofono />,
};

export function Barra() {
  const p = progresoAnalisis.value;
  return (
    <footer class="barra">
      {PARTES_BARRA.map((id) => {
        if (id === "microfono" && !seMuestra("microfono")) return null;
        return (
          <section key={id} class={`barra-parte barra-${id}`} {...(id === "microfono" ? atributosBloqueo("microfono") : {})}>
            <h4>{NOMBRE_PARTE_BARRA[id]}</h4>
            {PARTES[id]()}
          </section>
        );
      })}
      <section class="barra-estado">
        {p ? (
          <span class="progreso">
            🔎 Analizando {p.actual} de {p.total}
          </span>
        ) : null}
        {accesoRechazado.value ? (
          <span class="control-rechazado" role="alert">
            ⛔ ORQUIL ya no acepta esta pantalla: se abrió con otro permiso de acceso. Abre la dirección que ORQUIL muestra al arrancar (http://127.0.0.1:…/?t=…) para volver a manejar la emisora.
          </span>
        ) : (
          <>
            {soyControlador.value ? (
              <span class="control-mio" title="Esta pantalla pone la programación al aire">
                🎚 Esta pantalla maneja la emisora
              </span>
            ) : (
              <span class="control-otro">
                👁 {controlador.value.paginaId ? `La maneja ${controlador.value.etiqueta ?? "otra pantalla"}` : "Nadie maneja la emisora"}{" "}
                <button class="enlace" onClick={() => void tomarControl()}>
                  Tomar el control
                </button>
              </span>
            )}
            <span class={enLinea.value ? "en-linea" : "sin-linea"}>{enLinea.value ? "● En línea" : "● Sin Internet"}</span>
          </>
        )}
      </section>
    </footer>
  );
}
