// Settings page of the sweepers.
import { useState } from "preact/hooks";
import { biblioteca } from "../estado/biblioteca.ts";
import { guardarDocumentoApp } from "../estado/documentos.ts";
import { atributosBloqueo } from "../estado/bloqueo.ts";
import { anunciarHora, configHora, configSweepers, listaSweepers, NIVELES_MUSICA, type ConfigSweepers } from "../operaciones/elementos.ts";
import { textoError } from "../puente/puente.ts";
import { seMuestra } from "../estado/sesion.ts";

/** "🕐 Hora": says the time over the music, once a voice for it exists. */
export function BotonHora(props: { mini?: boolean }) {
  if (configHora.value.voces.length === 0 || !seMuestra("hora")) return null;
  return (
    <button class={`boton ${props.mini ? "mini " : ""}secundario`} onClick={() => anunciarHora()} {...atributosBloqueo("hora")}>
      🕐 Hora
    </button>
  );
}

const HORAS = Array.from({ length: 24 }, (_, h) => h);

/** "La música mientras suena": a stored level the list does not offer (an older default) still shows. */
export function NivelMusica(props: { valor: number; alCambiar: (v: number) => void; titulo?: string; conCallar?: boolean }) {
  // The time's list ends with silencing the music altogether.
  const base = props.conCallar ? [...NIVELES_MUSICA, [0, "Se calla del todo"] as [number, string]] : NIVELES_MUSICA;
  const niveles = base.some(([v]) => v === props.valor) ? base : [...base, [props.valor, `${Math.round(props.valor * 100)}%`] as [number, string]];
  return (
    <label>
      {props.titulo ?? "La música mientras suena"}
      <select value={String(props.valor)} onChange={(e) => props.alCambiar(Number((e.currentTarget as HTMLSelectElement).value))}>
        {niveles.map(([v, t]) => (
          <option key={`${v}-${t}`} value={String(v)}>
            {t}
          </option>
        ))}
      </select>
    </label>
  );
}

/** The hours an element set sounds: from an hour (0–23) up to another (1–24). */
export function RangoHoras(props: { etiqueta: string; desde: number; hasta: number; alCambiar: (x: { horaDesde?: number; horaHasta?: number }) => void }) {
  return (
    <div class="fila">
      <label>
        {props.etiqueta}
        <select value={props.desde} onChange={(e) => props.alCambiar({ horaDesde: Number((e.currentTarget as HTMLSelectElement).value) })}>
          {HORAS.map((h) => (
            <option key={h} value={h}>
              {h}:00
            </option>
          ))}
        </select>
      </label>
      <label>
        hasta
        <select value={props.hasta} onChange={(e) => props.alCambiar({ horaHasta: Number((e.currentTarget as HTMLSelectElement).value) })}>
          {HORAS.map((h) => h + 1).map((h) => (
            <option key={h} value={h}>
              {h === 24 ? "24:00" : `${h}:00`}
            </option>
          ))}
        </select>
      </label>
    </div>
  );
}

/** Chips of the library's music categories; none chosen means all. */
export function ChipsCategorias(props: { elegidas: number[]; alCambiar: (ids: number[]) => void }) {
  const categorias = new Map<number, string>();
  for (const s of biblioteca.value.lista)
    if ((s.categoria_clase ?? "musica") === "musica" && typeof s.categoria_id === "number" && s.categoria) categorias.set(s.categoria_id, s.categoria);
  return (
    <div class="fila">
      {[...categorias].map(([id, nombre]) => {
        const si = props.elegidas.includes(id);
        return (
          <button key={id} class={`chip ${si ? "activo" : ""}`} aria-pressed={si} onClick={() => props.alCambiar(si ? props.elegidas.filter((x) => x !== id) : [...props.elegidas, id])}>
            {nombre}
          </button>
        );
      })}
    </div>
  );
}

export function PaginaSweepers() {
  const c = configSweepers.value;
  const [error, setError] = useState("");
  void biblioteca.value;
  const guardar = (x: Partial<ConfigSweepers>) => {
    const d = { ...configSweepers.peek(), ...x };
    configSweepers.value = d;
    guardarDocumentoApp("sweepers_config", d).then(() => setError(""), (e) => setError(`⚠ ${textoError(e)}`));
  };
  const n = listaSweepers().length;
  const entero = (v: string, min: number, max: number) => Math.min(max, Math.max(min, Math.round(Number(v) || 0)));
  return (
    <div class="pagina-sweepers">
      <p>Los sweepers son frases cortas de la emisora que suenan encima del inicio de una canción sin pararla. Salen de las canciones de tu biblioteca con una categoría de tipo Sweeper.</p>
      <label>
        <input type="checkbox" checked={c.activo} onChange={(e) => guardar({ activo: (e.currentTarget as HTMLInputElement).checked })} />
        Poner sweepers solos<span class="tenue"> (en Automático y en Manual)</span>
      </label>
      <label>
        Un sweeper cada
        <input type="number" min={1} max={50} value={c.cadaCanciones} onChange={(e) => guardar({ cadaCanciones: entero((e.currentTarget as HTMLInputElement).value, 1, 50) })} />
        canciones
      </label>
      <label>
        Suena a los
        <input type="number" min={0} max={30} value={c.segundosEntrada} onChange={(e) => guardar({ segundosEntrada: entero((e.currentTarget as HTMLInputElement).value, 0, 30) })} />
        segundos de empezar la canción
      </label>
      <NivelMusica valor={c.nivelMusica} alCambiar={(v) => guardar({ nivelMusica: v })} />
      <RangoHoras etiqueta="Horario" desde={c.horaDesde} hasta={c.horaHasta} alCambiar={guardar} />
      <div>Solo con canciones de estas categorías (si no marcas ninguna, con todas):</div>
      <ChipsCategorias elegidas={c.soloCategorias} alCambiar={(soloCategorias) => guardar({ soloCategorias })} />
      <p>
        {n > 0
          ? `✅ Tienes ${n} ${n === 1 ? "sweeper" : "sweepers"} listos (canciones con categoría de tipo Sweeper).`
          : '⚠ Todavía no tienes sweepers: importa tus audios en Música y ponles una categoría de tipo Sweeper (por ejemplo la categoría "Sweepers").'}
      </p>
      {error ? <p class="error">{error}</p> : null}
    </div>
  );
}
