// Música's test player: a file typed by its path, heard on the pre-listen output when one is
// chosen, else put on air through the manual player (after a question when that would cut the
// air), with play, pause and stop.
import { useState } from "preact/hooks";
import { soyControlador } from "../estado/control.ts";
import { nombreArchivo } from "../estado/al_aire.ts";
import { pararEscucha, pausarEscucha, preescucha } from "../operaciones/preescucha.ts";
import { destinoPrueba, tocarPrueba } from "../operaciones/prueba.ts";
import { textoError } from "../puente/puente.ts";
import { detener, manual, pausar, reanudar } from "../operaciones/reproductor.ts";

export function ReproductorPrueba() {
  const [ruta, setRuta] = useState("");
  const [linea, setLinea] = useState("");
  const m = manual.value;
  const r = ruta.trim();
  const pe = preescucha.value;
  const escuchando = r !== "" && destinoPrueba.value === "preescucha" && pe !== null && pe.id === null && pe.titulo === nombreArchivo(r);
  const suya = r !== "" && m.rutaActual === r && !escuchando;
  const fallo = (que: string) => (e: unknown) => setLinea(`⚠ ${que}: ${textoError(e)}`);
  const hacer = (que: string, fn: () => Promise<void>) => async () => {
    setLinea("");
    try {
      await fn();
    } catch (e) {
      fallo(que)(e);
    }
  };
  const tocar = () => {
    if (!r) return setLinea("Escribe la ruta de un archivo primero.");
    const seguir = escuchando ? pe.pausa !== null && pausarEscucha : suya && m.estado === "Pausado" && reanudar;
    void hacer("No se pudo reproducir", () => (seguir ? seguir() : tocarPrueba(r, fallo("No se pudo reproducir"))))();
  };
  const otra = soyControlador.value ? {} : { disabled: true, title: "Otra pantalla maneja la emisora: toma el control para usar esto" };
  const sonando = escuchando ? pe.pausa === null : m.estado === "Reproduciendo";
  const parado = escuchando ? false : m.estado === "Detenido";
  return (
    <div class="reproductor-prueba" role="group" aria-label="Reproductor de prueba">
      <b>Reproductor de prueba</b>
      <div class="fila">
        <label class="m-campo">
          Ruta del archivo
          <input value={ruta} onInput={(e) => setRuta((e.currentTarget as HTMLInputElement).value)} onKeyDown={(e) => e.key === "Enter" && tocar()} />
        </label>
        <button class="boton" onClick={tocar} {...otra}>
          ▶ Tocar
        </button>
        <button
          class="boton secundario"
          disabled={!sonando || !soyControlador.value}
          onClick={() => void hacer("No se pudo pausar", escuchando ? pausarEscucha : pausar)()}
        >
          ⏸ Pausar
        </button>
        <button
          class="boton secundario"
          disabled={parado || !soyControlador.value}
          onClick={() => void hacer("No se pudo parar", escuchando ? async () => pararEscucha() : detener)()}
        >
          ⏹ Detener
        </button>
      </div>
      {escuchando ? (
        <p role="status">
          {pe.pausa !== null ? "⏸ En pausa: " : "🎧 En la pre-escucha (no sale al aire): "}
          {nombreArchivo(r)}
        </p>
      ) : suya && m.estado !== "Detenido" ? (
        <p role="status">
          {m.estado === "Pausado" ? "⏸ En pausa: " : "▶ Sonando: "}
          {nombreArchivo(r)}
        </p>
      ) : null}
      {linea ? <p role="status">{linea}</p> : null}
    </div>
  );
}
