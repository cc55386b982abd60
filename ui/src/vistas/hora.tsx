// Settings page of the spoken time: the voices and their recorded pieces, what is said, which
// voice speaks and when it sounds by itself.
import { useState } from "preact/hooks";
import { mostrarAviso } from "../estado/aviso.ts";
import { biblioteca, cargarBiblioteca } from "../estado/biblioteca.ts";
import { RUTA_HORA } from "../estado/cancion.ts";
import { guardarDocumentoApp } from "../estado/documentos.ts";
import { abrirAjustes } from "../estado/estado.ts";
import { anunciarHora, configHora, type ConfigHora, type VozHora } from "../operaciones/elementos.ts";
import { prendida } from "../estado/sesion.ts";
import { escuchar } from "../operaciones/preescucha.ts";
import { invocar, textoError } from "../puente/puente.ts";
import { reloj } from "../base/reloj.ts";
import { elegirCarpeta, pedidoRuta } from "../puente/shell.ts";
import { NivelMusica } from "./elementos.tsx";
import { CajaDialogo } from "./teclado.tsx";

const DIAS = ["Dom", "Lun", "Mar", "Mié", "Jue", "Vie", "Sáb"];
const hora12 = (h: number) => (h === 0 || h === 24 ? "12 a. m." : h < 12 ? `${h} a. m.` : h === 12 ? "12 p. m." : `${h - 12} p. m.`);

interface Revision {
  horas: number;
  horas_punto: number;
  minutos: number;
  segundos: number;
  no_mp3: number;
  faltan: string[];
}

function Horas(props: { desde: number; hasta: number; alCambiar: (d: number, h: number) => void; etiqueta: string }) {
  return (
    <div class="fila">
      <label>
        {props.etiqueta}
        <select value={props.desde} onChange={(e) => props.alCambiar(Number((e.currentTarget as HTMLSelectElement).value), props.hasta)}>
          {Array.from({ length: 24 }, (_, h) => (
            <option key={h} value={h}>
              {hora12(h)}
            </option>
          ))}
        </select>
      </label>
      <label>
        a
        <select value={props.hasta} onChange={(e) => props.alCambiar(props.desde, Number((e.currentTarget as HTMLSelectElement).value))}>
          {Array.from({ length: 24 }, (_, i) => i + 1).map((h) => (
            <option key={h} value={h}>
              {h === 24 ? "12 a. m. (fin del día)" : hora12(h)}
            </option>
          ))}
        </select>
      </label>
    </div>
  );
}

function TextoRevision(props: { r: Revision | string }) {
  if (typeof props.r === "string") return <div class="error">⚠ {props.r}</div>;
  const r = props.r;
  const faltanMin = r.faltan.filter((f) => f.startsWith("MIN"));
  return (
    <div class="tenue">
      {r.horas >= 12 ? "✓" : "⚠"} {r.horas} horas · {r.horas_punto} en punto · {r.minutos === 59 ? "✓" : "⚠"} {r.minutos} de 59 minutos ·{" "}
      {r.segundos > 0 ? `✓ ${r.segundos} segundos` : "— sin segundos"}
      {r.no_mp3 > 0 ? ` · ⚠ ${r.no_mp3} no son MP3 (no se usan)` : ""}
      {faltanMin.length > 0 ? ` · Faltan: ${faltanMin.slice(0, 8).join(", ")}${faltanMin.length > 8 ? "…" : ""}` : ""}
    </div>
  );
}

export function PaginaHora() {
  const c = configHora.value;
  const [revisiones, setRevisiones] = useState<Record<string, Revision | string>>({});
  const [error, setError] = useState("");
  const guardar = async (x: Partial<ConfigHora>) => {
    const d = { ...configHora.peek(), ...x };
    if (!d.vozFija && d.voces.length > 0) d.vozFija = d.voces[0].id;
    configHora.value = d;
    try {
      await guardarDocumentoApp("hora_config", d);
      setError("");
      // The time becomes a library item that lists, the running order and the board can use.
      if (d.voces.length > 0 && !biblioteca.peek().lista.some((s) => s.ruta === RUTA_HORA)) {
        await invocar("asegurar_cancion_hora");
        await cargarBiblioteca();
        await invocar("obtener_categorias").catch(() => {});
      }
    } catch (e) {
      setError(`⚠ ${textoError(e)}`);
    }
  };
  const cambiarVoz = (id: string, x: Partial<VozHora>) => void guardar({ voces: configHora.peek().voces.map((v) => (v.id === id ? { ...v, ...x } : v)) });
  const revisar = (v: VozHora, carpeta = v.carpeta) =>
    invocar<Revision>("revisar_voz_hora", { carpeta }).then(
      (r) => setRevisiones((m) => ({ ...m, [v.id]: r })),
      (e) => setRevisiones((m) => ({ ...m, [v.id]: textoError(e) })),
    );
  const escucharVoz = async (v: VozHora) => {
    const d = new Date(reloj().ahora());
    try {
      const r = await invocar<{ ruta: string; duracion: number; partes: string[] }>("componer_hora", { hora: d.getHours(), minuto: d.getMinutes(), segundo: d.getSeconds(), vozId: v.id });
      const partes = (r.partes ?? []).join(" + ");
      if (!prendida("preescucha")) return mostrarAviso(`🕐 ${partes} (la pre-escucha está apagada)`);
      await escuchar({ id: -1, ruta: r.ruta, titulo: `🕐 La hora (${v.nombre})`, artista: partes, duracion: r.duracion });
    } catch (e) {
      mostrarAviso(`⚠ La hora: ${textoError(e)}`);
    }
  };
  const numero = (v: string, min: number, max: number) => Math.min(max, Math.max(min, Math.round(Number(v) || 0)));
  return (
    <div class="pagina-hora">
      <p class="tenue">
        Los audios de cada voz van en su carpeta, en MP3: HRS00 a HRS23 (la hora), HRS00_O a HRS23_O (la hora en punto), MIN01 a MIN59 y, para los segundos, SEG01 a SEG59.
      </p>
      <h3>🎙 Voces de la hora</h3>
      <button
        class="boton secundario"
        onClick={() => void guardar({ voces: [...c.voces, { id: `v${reloj().ahora()}`, nombre: `Voz ${c.voces.length + 1}`.slice(0, 40), carpeta: "", activa: true, desde: 0, hasta: 24 }] })}
      >
        ＋ Agregar una voz
      </button>
      {c.voces.length === 0 ? <p class="tenue">Todavía no hay voces. Dale a ＋ Agregar una voz y escoge la carpeta de sus audios.</p> : null}
      {c.voces.map((v) => (
        <div key={v.id} class="tarjeta voz-hora">
          <input aria-label="Nombre del locutor" placeholder="Nombre del locutor" maxLength={40} value={v.nombre} onChange={(e) => cambiarVoz(v.id, { nombre: (e.currentTarget as HTMLInputElement).value })} />
          <div class="tenue">{v.carpeta || "Sin carpeta todavía"}</div>
          <div class="fila">
            <button
              class="boton mini secundario"
              onClick={async () => {
                const carpeta = await elegirCarpeta(`Carpeta de la hora de ${v.nombre}`);
                if (!carpeta) return;
                cambiarVoz(v.id, { carpeta });
                void revisar(v, carpeta);
              }}
            >
              📁 {v.carpeta ? "Cambiar carpeta" : "Escoger carpeta"}
            </button>
            <button class="boton mini secundario" onClick={() => void revisar(v)}>
              🔎 Revisar
            </button>
            <button class="boton mini secundario" onClick={() => void escucharVoz(v)}>
              🎧 Escuchar la hora
            </button>
            <button class="boton mini secundario" onClick={() => cambiarVoz(v.id, { activa: !v.activa })}>
              {v.activa ? "⏸ Apagar" : "▶ Prender"}
            </button>
            <button class="boton mini secundario" title="Quitar esta voz (no borra los audios)" onClick={() => void guardar({ voces: c.voces.filter((x) => x.id !== v.id), vozFija: c.vozFija === v.id ? "" : c.vozFija })}>
              🗑
            </button>
          </div>
          {revisiones[v.id] ? <TextoRevision r={revisiones[v.id]} /> : null}
          <Horas etiqueta="Suena de" desde={v.desde} hasta={v.hasta} alCambiar={(desde, hasta) => cambiarVoz(v.id, { desde, hasta })} />
          <div class="tenue">(por ejemplo, una voz de día y otra de noche)</div>
        </div>
      ))}
      <h3>Qué dice</h3>
      <div class="fila">
        {(
          [
            ["hora", "Solo la hora"],
            ["minutos", "Hora y minutos"],
            ["segundos", "Hora, minutos y segundos"],
          ] as const
        ).map(([id, t]) => (
          <label key={id} title={id === "segundos" ? "Necesita audios SEG01 a SEG59" : undefined}>
            <input type="radio" name="decir" checked={c.decir === id} onChange={() => void guardar({ decir: id })} /> {t}
          </label>
        ))}
      </div>
      {c.voces.length > 1 ? (
        <>
          <h3>Qué voz suena</h3>
          <div class="fila">
            {(
              [
                ["fija", "Una fija"],
                ["turno", "Se turnan"],
                ["azar", "Al azar"],
              ] as const
            ).map(([id, t]) => (
              <label key={id}>
                <input type="radio" name="eleccion" checked={c.eleccion === id} onChange={() => void guardar({ eleccion: id })} /> {t}
              </label>
            ))}
          </div>
          {c.eleccion === "fija" ? (
            <label>
              La voz:
              <select value={c.vozFija} onChange={(e) => void guardar({ vozFija: (e.currentTarget as HTMLSelectElement).value })}>
                {c.voces.map((v) => (
                  <option key={v.id} value={v.id}>
                    {v.nombre}
                  </option>
                ))}
              </select>
            </label>
          ) : null}
          <p class="tenue">Cada voz solo suena en su horario. Si a una voz le falta un audio, habla otra.</p>
        </>
      ) : null}
      <h3>Cuándo suena</h3>
      <div class="fila">
        {(
          [
            ["manual", "✋ Manual", "Solo con el botón 🕐 Hora (en la Lista de Programación y en la botonera)."],
            ["automatico", "⚙ Automático", "Tú dices cada cuánto."],
            ["inteligente", "✦ Inteligente", "Al empezar cada hora, después de los comerciales y sin pasar de tantas canciones."],
          ] as const
        ).map(([id, t, d]) => (
          <label key={id} title={d}>
            <input type="radio" name="modo-hora" checked={c.modo === id} onChange={() => void guardar({ modo: id })} /> {t}
          </label>
        ))}
      </div>
      {c.modo === "automatico" ? (
        <div>
          <label>
            <input type="radio" name="criterio" checked={c.criterio === "hora"} onChange={() => void guardar({ criterio: "hora" })} /> Al empezar cada hora (con la primera canción de la hora)
          </label>
          <label>
            <input type="radio" name="criterio" checked={c.criterio === "canciones"} onChange={() => void guardar({ criterio: "canciones" })} /> Cada{" "}
            <input type="number" min={1} max={50} value={c.cadaCanciones} onChange={(e) => void guardar({ cadaCanciones: numero((e.currentTarget as HTMLInputElement).value, 1, 50) })} /> canciones
          </label>
          <label>
            <input type="radio" name="criterio" checked={c.criterio === "minutos"} onChange={() => void guardar({ criterio: "minutos" })} /> Cada{" "}
            <input type="number" min={5} max={240} value={c.cadaMinutos} onChange={(e) => void guardar({ cadaMinutos: numero((e.currentTarget as HTMLInputElement).value, 5, 240) })} /> minutos
          </label>
        </div>
      ) : null}
      {c.modo === "inteligente" ? (
        <div>
          <label>
            <input type="checkbox" checked={c.alInicioDeHora} onChange={(e) => void guardar({ alInicioDeHora: (e.currentTarget as HTMLInputElement).checked })} /> Al empezar cada hora
          </label>
          <label>
            <input type="checkbox" checked={c.despuesDeComerciales} onChange={(e) => void guardar({ despuesDeComerciales: (e.currentTarget as HTMLInputElement).checked })} /> Después de los comerciales, al
            volver a la música
          </label>
          <label>
            Y nunca más de{" "}
            <input type="number" min={1} max={50} value={c.maxCanciones} onChange={(e) => void guardar({ maxCanciones: numero((e.currentTarget as HTMLInputElement).value, 1, 50) })} /> canciones sin decir la hora
          </label>
        </div>
      ) : null}
      {c.modo !== "manual" ? (
        <div>
          <Horas etiqueta="Solo de" desde={c.horaDesde} hasta={c.horaHasta} alCambiar={(horaDesde, horaHasta) => void guardar({ horaDesde, horaHasta })} />
          <div class="fila">
            {DIAS.map((d, i) => {
              const si = c.dias.includes(i);
              return (
                <button key={d} class={`chip mini ${si ? "activo" : ""}`} aria-pressed={si} onClick={() => void guardar({ dias: si ? c.dias.filter((x) => x !== i) : [...c.dias, i].sort() })}>
                  {d}
                </button>
              );
            })}
            <button class={`chip mini ${c.dias.length === 0 ? "activo" : ""}`} onClick={() => void guardar({ dias: [] })}>
              Todos los días
            </button>
          </div>
          <div class="fila">
            <label>
              Fechas (opcional): desde <input type="date" value={c.fechaDesde} onChange={(e) => void guardar({ fechaDesde: (e.currentTarget as HTMLInputElement).value })} />
            </label>
            <label>
              hasta <input type="date" value={c.fechaHasta} onChange={(e) => void guardar({ fechaHasta: (e.currentTarget as HTMLInputElement).value })} />
            </label>
            <button class="enlace" onClick={() => void guardar({ fechaDesde: "", fechaHasta: "" })}>
              quitar fechas
            </button>
          </div>
        </div>
      ) : null}
      <label>
        Suena a los{" "}
        <input type="number" min={0} max={30} value={c.segundosEntrada} onChange={(e) => void guardar({ segundosEntrada: numero((e.currentTarget as HTMLInputElement).value, 0, 30) })} /> segundos de
        empezar la canción (en automático)
      </label>
      <NivelMusica titulo="La música mientras dice la hora:" valor={c.nivelMusica} alCambiar={(nivelMusica) => void guardar({ nivelMusica })} conCallar />
      <p class="tenue">La hora aparece en tu biblioteca como "🕐 La hora (locución)", en la categoría "La hora": la puedes poner en listas, en la programación y en la botonera.</p>
      {c.voces.length > 0 ? (
        <button class="boton" onClick={() => anunciarHora()}>
          🕐 Decir la hora al aire ahora
        </button>
      ) : null}
      {error ? <p class="error">{error}</p> : null}
      <button class="boton secundario" onClick={() => abrirAjustes(null)}>
        ← Volver a Configuración
      </button>
    </div>
  );
}

/** The in-page folder prompt of a browser. */
export function PedidoRuta() {
  const p = pedidoRuta.value;
  const [texto, setTexto] = useState("");
  if (!p) return null;
  const cerrar = (r: string | null) => {
    pedidoRuta.value = null;
    setTexto("");
    p.responder(r);
  };
  return (
    <div class="capa-dialogo">
      <CajaDialogo class="dialogo" aria-label={p.titulo} cerrar={() => cerrar(null)}>
      <label class="campo-etiquetado">
        {p.titulo}
        <input class="campo" value={texto} onInput={(e) => setTexto((e.currentTarget as HTMLInputElement).value)} />
      </label>
      <div class="fila">
        <button class="boton secundario" onClick={() => cerrar(null)}>
          Cancelar
        </button>
        <button class="boton" disabled={!texto.trim()} onClick={() => cerrar(texto.trim())}>
          Aceptar
        </button>
      </div>
      </CajaDialogo>
    </div>
  );
}
