import { useEffect } from "preact/hooks";
import { arrancar } from "../operaciones/arranque.ts";
import { aviso } from "../estado/aviso.ts";
import { abrirAyudaContexto } from "../estado/dialogos.ts";
import { acento, ACENTOS, diseno, listaAmpliada, pantalla } from "../estado/estado.ts";
import { preescucha } from "../operaciones/preescucha.ts";
import { prendida } from "../estado/sesion.ts";
import { Ayuda } from "./ayuda.tsx";
import { Bienvenida } from "./bienvenida.tsx";
import { BandaSilencio, DialogoAlAire, Notas } from "./al_aire.tsx";
import { Barra } from "./barra.tsx";
import { useTeclasBotonera } from "./botonera.tsx";
import { PedidoRuta } from "./hora.tsx";
import { BarraPreescucha } from "./microfono.tsx";
import { Borde } from "./bordes.tsx";
import { Cabecera } from "./cabecera.tsx";
import { Centro } from "./centro.tsx";
import { CajaCodigo, CambioPin, Entrada, ErrorUsuarios } from "./entrada.tsx";
import { Menu } from "./menu.tsx";
import { DialogoAgregar } from "./agregar.tsx";
import { MenuCancion } from "./menu_cancion.tsx";
import { RevisionDia } from "./revision_dia.tsx";
import { Panel } from "./panel.tsx";
import { Soltar } from "./soltar.tsx";
import { Saltar, useTecladoEnCapas } from "./teclado.tsx";

function Aviso() {
  if (!aviso.value) return null;
  return (
    <div class="aviso" role="status">
      {aviso.value}
    </div>
  );
}

export function App() {
  useEffect(() => arrancar(), []);
  useTecladoEnCapas();
  useTeclasBotonera();
  useEffect(() => {
    const tecla = (e: KeyboardEvent) => {
      if (e.key === "F1") {
        e.preventDefault();
        abrirAyudaContexto();
      }
    };
    window.addEventListener("keydown", tecla);
    return () => window.removeEventListener("keydown", tecla);
  }, []);
  const [color, brillo, fondo, sobre] = ACENTOS[acento.value];
  useEffect(() => {
    const raiz = document.documentElement.style;
    raiz.setProperty("--acento", color);
    raiz.setProperty("--brillo", brillo);
    raiz.setProperty("--acento-fondo", fondo);
    raiz.setProperty("--sobre-acento", sobre);
  }, [color, brillo, fondo, sobre]);

  const d = diseno.value;
  const sinPanel = pantalla.value === "dashboard" && listaAmpliada.value;
  const clases = ["marco", d.panelIzquierda ? "panel-izquierda" : "", sinPanel ? "sin-panel" : "", prendida("preescucha") ? "" : "sin-preescucha", preescucha.value ? "con-preescucha" : "", ...d.barraOcultas.map((p) => `sin-${p}`)];
  const estilo: Record<string, string> = {
    "--ancho-menu": `${d.anchoMenu}px`,
    "--ancho-panel": d.anchoPanel === null ? "clamp(360px, 27vw, 470px)" : `${d.anchoPanel}px`,
    "--alto-barra": d.altoBarra === null ? "auto" : `${d.altoBarra}px`,
  };
  d.tarjetas.forEach((t, i) => (estilo[`--orden-${t}`] = String(i)));
  return (
    <>
      <div class={clases.filter(Boolean).join(" ")} style={estilo}>
        <Saltar texto="Ir a los controles de abajo" destino={() => document.querySelector("footer.barra")} />
        <Cabecera />
        <Menu />
        <Borde cual="menu" />
        <Centro />
        {sinPanel ? null : <Borde cual="panel" />}
        {sinPanel ? null : <Panel />}
        <Borde cual="barra" />
        <Barra />
      </div>
      <Bienvenida />
      <Soltar />
      <BarraPreescucha />
      <DialogoAgregar />
      <RevisionDia />
      <MenuCancion />
      <PedidoRuta />
      <DialogoAlAire />
      <BandaSilencio />
      <Notas />
      <Aviso />
      <Ayuda />
      <CambioPin />
      <CajaCodigo />
      <Entrada />
      <ErrorUsuarios />
    </>
  );
}
