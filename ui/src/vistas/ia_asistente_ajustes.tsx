// The AI page's last two sections: what the assistant may do, and what it did (with undo).
// The assistant's tool list and its undo arrive with the assistant itself; until then the page
// offers the switch for changes and the log, and the undo button says it is not available yet.
import { useSignal } from "@preact/signals";
import { useEffect } from "preact/hooks";
import { anotarFallo, mostrarAviso } from "../aviso.ts";
import { invocar, textoError } from "../puente.ts";

interface EntradaRegistro {
  id: number;
  ts_ms: number;
  usuario: string;
  herramienta: string;
  detalle: string;
  deshacer: string;
  deshecho: boolean;
}

const MESES = ["ene", "feb", "mar", "abr", "may", "jun", "jul", "ago", "sep", "oct", "nov", "dic"];
export function momentoCorto(ms: number): string {
  const d = new Date(ms);
  const dos = (n: number) => String(n).padStart(2, "0");
  return `${d.getDate()} ${MESES[d.getMonth()]} ${dos(d.getHours())}:${dos(d.getMinutes())}`;
}

export function deshacerTodaviaNoDisponible(): void {
  mostrarAviso("↩ Deshacer todavía no disponible en esta versión.");
}

function Permisos() {
  const cambios = useSignal(true);
  const doc = useSignal<Record<string, unknown>>({});
  const error = useSignal("");
  useEffect(() => {
    invocar<string | null>("obtener_config_app", { clave: "ia_permisos" }).then(
      (t) => {
        let o: unknown = null;
        try {
          o = typeof t === "string" ? JSON.parse(t) : null;
        } catch {
          o = null;
        }
        doc.value = o && typeof o === "object" && !Array.isArray(o) ? (o as Record<string, unknown>) : {};
        cambios.value = doc.value.cambios !== false;
      },
      (e) => anotarFallo("Permisos del asistente", e),
    );
  }, []);
  const guardar = (si: boolean) => {
    cambios.value = si;
    const apagadas = Array.isArray(doc.value.apagadas) ? doc.value.apagadas : [];
    doc.value = { ...doc.value, cambios: si, apagadas };
    invocar("guardar_config_app", { clave: "ia_permisos", valor: JSON.stringify(doc.value) }).then(
      () => (error.value = ""),
      (e) => (error.value = "⚠ " + textoError(e)),
    );
  };
  return (
    <section>
      <h3>💬 Qué puede hacer el asistente</h3>
      <label class="casilla">
        <input type="checkbox" checked={cambios.value} onChange={(e) => guardar(e.currentTarget.checked)} />
        Puede proponer cambios (siempre te pide que digas que sí antes de hacerlos). Si lo apagas, solo mira y contesta.
      </label>
      {error.value ? <p class="linea-error">{error.value}</p> : null}
    </section>
  );
}

function Registro() {
  const lista = useSignal<EntradaRegistro[]>([]);
  const leer = () =>
    invocar<EntradaRegistro[]>("obtener_ia_registro", { limite: 100 }).then(
      (v) => (lista.value = Array.isArray(v) ? v : []),
      (e) => anotarFallo("Lo que hizo la IA", e),
    );
  useEffect(() => void leer(), []);
  return (
    <section>
      <div class="fila">
        <h3>📜 Lo que hizo la IA</h3>
        <button class="boton mini" onClick={() => void leer()}>
          ↻ Actualizar
        </button>
      </div>
      {lista.value.length === 0 ? (
        <p class="tenue">Todavía no ha hecho nada.</p>
      ) : (
        <ul class="lista-registro-ia">
          {lista.value.map((e) => (
            <li key={e.id} class="registro-ia">
              <span class="tenue">{momentoCorto(e.ts_ms)}</span> <b>{e.usuario}</b> {e.detalle}
              {e.deshecho ? (
                <span class="etiqueta">↩ deshecho</span>
              ) : e.deshacer ? (
                <button class="boton mini" onClick={deshacerTodaviaNoDisponible}>
                  ↩ Deshacer
                </button>
              ) : null}
            </li>
          ))}
        </ul>
      )}
    </section>
  );
}

export function AsistenteAjustes() {
  return (
    <>
      <Permisos />
      <Registro />
    </>
  );
}
