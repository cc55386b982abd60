// Música's test player: a file typed by its path goes on air through the manual player, with the
// same play, pause and stop as any other manual play.
import { useState } from "preact/hooks";
import { soyControlador } from "../control.ts";
import { nombreArchivo } from "../al_aire.ts";
import { textoError } from "../puente.ts";
import { detener, manual, pausar, reanudar, tocarRuta } from "../reproductor.ts";

export function ReproductorPrueba() {
  const [ruta, setRuta] = useState("");
  const [linea, setLinea] = useState("");
  const m = manual.value;
  const r = ruta.trim();
  const suya = r !== "" && m.rutaActual === r;
  const hacer = (que: string, fn: () => Promise<void>) => async () => {
    setLinea("");
    try {
      await fn();
    } catch (e) {
      setLinea(`⚠ ${que}: ${textoError(e)}`);
    }
  };
  const tocar = () => {
    if (!r) return setLinea("Escribe la ruta de un archivo primero.");
    void hacer("No se pudo reproducir", () => (suya && m.estado === "Pausado" ? reanudar() : tocarRuta(r)))();
  };
  const otra = soyControlador.value ? {} : { disabled: true, title: "Otra pantalla maneja la emisora: toma el control para usar esto" };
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
        <button class="boton secundario" disabled={m.estado !== "Reproduciendo" || !soyControlador.value} onClick={() => void hacer("No se pudo pausar", pausar)()}>
          ⏸ Pausar
        </button>
        <button class="boton secundario" disabled={m.estado === "Detenido" || !soyControlador.value} onClick={() => void hacer("No se pudo parar", detener)()}>
          ⏹ Detener
        </button>
      </div>
      {suya && m.estado !== "Detenido" ? (
        <p role="status">
          {m.estado === "Pausado" ? "⏸ En pausa: " : "▶ Sonando: "}
          {nombreArchivo(r)}
        </p>
      ) : null}
      {linea ? <p role="status">{linea}</p> : null}
    </div>
  );
}
