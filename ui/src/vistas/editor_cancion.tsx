// The song editor: the drawn waveform with its marks, pre-listening from any point, the fixed
// voice-over and the edited MP3.
import { useEffect, useRef, useState } from "preact/hooks";
import { biblioteca, cancionPorId, fijarBiblioteca } from "../estado/biblioteca.ts";
import { puntosDeCancion } from "../estado/cancion.ts";
import {
  altoBarra,
  CLASES_PISADOR,
  COLORES_MARCA,
  desdeElFinal,
  leerOnda,
  marcaCercana,
  marcaDesdeCampo,
  moverMarca,
  mssd,
  NIVELES_PISADOR,
  puntosIniciales,
  puntosParaGuardar,
  tiempoDeX,
  xDeTiempo,
  type Marca,
  type PuntosEditor,
} from "../estado/editor_puntos.ts";
import { editorAbierto } from "../estado/estado.ts";
import { revisar } from "../operaciones/musica_acciones.ts";
import type { CancionMusica } from "../estado/musica.ts";
import { escuchar, pararEscucha, posicionEscucha, preescucha } from "../operaciones/preescucha.ts";
import { invocar, textoError } from "../puente/puente.ts";
import { mss } from "../base/tiempo.ts";
import { CajaDialogo } from "./teclado.tsx";

const ANCHO = 1000;

const MARCAS: { cual: Marca; nombre: string; ayuda: string; opcional: boolean }[] = [
  { cual: "ini", nombre: "Inicio", ayuda: "Donde empieza a sonar (se salta lo de antes)", opcional: false },
  { cual: "intro", nombre: "Fin de la intro", ayuda: "Donde empieza a cantar (opcional)", opcional: true },
  { cual: "mix", nombre: "Entra la siguiente", ayuda: "Punto de mezcla con la próxima canción (opcional)", opcional: true },
  { cual: "fin", nombre: "Final", ayuda: "Donde termina de sonar (se salta lo de después)", opcional: false },
];

function Onda(props: {
  c: CancionMusica;
  onda: Uint8Array | null;
  p: PuntosEditor;
  cursor: number;
  alMover: (cual: Marca, t: number) => void;
  alCursor: (t: number) => void;
}) {
  const { c, onda, p } = props;
  const d = c.duracion ?? 0;
  const arrastre = useRef<Marca | null>(null);
  const x = (t: number) => xDeTiempo(t, d, ANCHO);
  const posicion = (e: PointerEvent) => {
    const r = (e.currentTarget as Element).getBoundingClientRect();
    return { px: e.clientX - r.left, ancho: r.width };
  };
  const vacios = Array.isArray(c.vacios) ? c.vacios : [];
  const n = onda?.length ?? 0;
  return (
    <svg
      class="editor-onda"
      role="img"
      aria-label="Dibujo del sonido"
      viewBox={`0 0 ${ANCHO} 100`}
      preserveAspectRatio="none"
      onPointerDown={(e) => {
        const { px, ancho } = posicion(e);
        const m = marcaCercana(p, px, d, ancho);
        if (m) {
          arrastre.current = m;
          (e.currentTarget as Element).setPointerCapture?.(e.pointerId);
        } else props.alCursor(tiempoDeX(px, d, ancho));
      }}
      onPointerMove={(e) => {
        if (!arrastre.current) return;
        const { px, ancho } = posicion(e);
        props.alMover(arrastre.current, tiempoDeX(px, d, ancho));
      }}
      onPointerUp={() => (arrastre.current = null)}
      onPointerCancel={() => (arrastre.current = null)}
    >
      <rect x={0} y={0} width={ANCHO} height={100} fill="#0d1118" />
      {vacios.map(([a, b]) => (
        <rect class="editor-vacio" x={x(a)} y={0} width={Math.max(1, x(b) - x(a))} height={100} fill="#e5a50a33" />
      ))}
      {n > 0 ? (
        <g fill="#6b7a99">
          {Array.from(onda!, (v, i) => {
            const h = altoBarra(v);
            return <rect x={(i / n) * ANCHO} y={(100 - h) / 2} width={Math.max(0.6, (ANCHO / n) * 0.8)} height={h} />;
          })}
        </g>
      ) : null}
      <rect class="editor-cortado" x={0} y={0} width={x(p.ini)} height={100} fill="#000a" />
      <rect class="editor-cortado" x={x(p.fin)} y={0} width={Math.max(0, ANCHO - x(p.fin))} height={100} fill="#000a" />
      {p.pisadorId !== null ? (
        <rect x={x(p.pisadorSeg)} y={88} width={Math.max(2, x(Math.min(d, p.pisadorSeg + (cancionPorId(p.pisadorId)?.duracion ?? 0))) - x(p.pisadorSeg))} height={10} fill="#b58cff" />
      ) : null}
      {MARCAS.map((m) => {
        const t = p[m.cual];
        if (t === null) return null;
        return <rect data-marca={m.cual} x={x(t) - 1.5} y={0} width={3} height={100} fill={COLORES_MARCA[m.cual]} />;
      })}
      <rect data-marca="cursor" x={x(props.cursor) - 0.75} y={0} width={1.5} height={100} fill="#ffffff" />
    </svg>
  );
}

export function EditorCancion(props: { id: number; alCerrar: () => void }) {
  const c = cancionPorId(props.id) as CancionMusica | undefined;
  const [p, setP] = useState<PuntosEditor | null>(() => (c ? puntosIniciales(c) : null));
  const [cursor, setCursor] = useState(() => (c ? puntosDeCancion(c).ini : 0));
  const [onda, setOnda] = useState<Uint8Array | null>(null);
  const [cargando, setCargando] = useState(true);
  const [linea, setLinea] = useState("");
  const [trabajando, setTrabajando] = useState(false);
  const [campos, setCampos] = useState<Partial<Record<Marca, string>>>({});
  const [opciones, setOpciones] = useState({ recortar: true, pisador_encima: !!c?.pisador_id, escribir_datos: true, reemplazar: false });

  const cargarOnda = (id: number) => {
    setCargando(true);
    invocar("obtener_forma_onda", { id }).then(
      (v) => (setOnda(leerOnda(v)), setCargando(false)),
      () => (setOnda(null), setCargando(false)),
    );
  };
  useEffect(() => {
    editorAbierto.value = true;
    cargarOnda(props.id);
    return () => {
      editorAbierto.value = false;
      // Closing the editor ends what it was pre-listening.
      if (preescucha.peek()) pararEscucha();
    };
  }, [props.id]);

  if (!c || !p) return null;
  const d = c.duracion ?? 0;
  const escucha = preescucha.value;
  const sonandoAqui = escucha && escucha.id === c.id && escucha.pausa === null;
  const cursorVisto = sonandoAqui ? Math.min(d, posicionEscucha(escucha!)) : cursor;

  const mover = (cual: Marca, t: number) => {
    setP((ant) => (ant ? moverMarca(ant, cual, t, d) : ant));
    setCampos((ant) => ({ ...ant, [cual]: undefined }));
  };
  const desdeCampo = (cual: Marca, texto: string) => {
    setCampos((ant) => ({ ...ant, [cual]: texto }));
    setP((ant) => (ant ? marcaDesdeCampo(ant, cual, texto, d) : ant));
  };
  const cerrar = () => {
    if (!trabajando) props.alCerrar();
  };
  const trabajo = async (fn: () => Promise<void>) => {
    setTrabajando(true);
    try {
      await fn();
    } catch (e) {
      setLinea(`⚠ ${textoError(e)}`);
    } finally {
      setTrabajando(false);
    }
  };
  const guardarPuntos = async () => {
    fijarBiblioteca(await invocar("guardar_puntos_cancion", { id: c.id, puntos: puntosParaGuardar(p) }));
    void revisar([c.id]).catch(() => {});
  };
  const tomarDeNuevo = () => {
    const nueva = cancionPorId(c.id) as CancionMusica | undefined;
    if (!nueva) return;
    setP(puntosIniciales(nueva));
    setCursor(puntosDeCancion(nueva).ini);
    setCampos({});
  };
  const cortos = biblioteca.value.lista.filter((x) => x.id !== c.id);
  const grupoA = cortos.filter((x) => CLASES_PISADOR.has(x.categoria_clase ?? ""));
  const grupoB = cortos.filter((x) => !CLASES_PISADOR.has(x.categoria_clase ?? "") && (x.duracion ?? Infinity) <= 60);
  const titulo = `🎚 Editor · ${c.titulo} — ${c.artista}`;
  const vacios = Array.isArray(c.vacios) ? c.vacios : [];

  return (
    <div class="capa-dialogo">
      <CajaDialogo class="dialogo editor-cancion" aria-label={titulo} cerrar={trabajando ? null : cerrar}>
        <div class="fila editor-cabeza">
          <h3>{titulo}</h3>
          <button class="boton mini secundario" aria-label="Cerrar" disabled={trabajando} onClick={cerrar}>
            ✕
          </button>
        </div>
        <div class="tenue ruta">{c.ruta}</div>
        {!c.analizado && !onda?.length ? <p class="tenue">{cargando ? "Cargando el dibujo del sonido..." : "Esta canción todavía no se ha analizado"}</p> : null}
        <Onda c={c} onda={onda} p={p} cursor={cursorVisto} alMover={mover} alCursor={setCursor} />
        <div class="editor-regla tenue">
          <span>0:00</span>
          <span>{mss(d / 2)}</span>
          <span>{mss(d)}</span>
        </div>
        <p class="tenue">La pre-escucha se oye en la computadora, pero no sale al aire ni por Internet.</p>
        <div class="fila">
          <span>Cursor: {mssd(cursorVisto)}</span>
          <button class="boton secundario" onClick={() => void escuchar(c, cursor)}>
            ▶ Escuchar desde el cursor
          </button>
          <button class="boton secundario" onClick={() => void escuchar(c, p.ini)}>
            ▶ El inicio
          </button>
          <button class="boton secundario" onClick={() => void escuchar(c, desdeElFinal(p))}>
            ▶ El final
          </button>
          <button class="boton secundario" onClick={() => pararEscucha()}>
            ⏹ Parar
          </button>
        </div>
        <div class="editor-puntos">
          {MARCAS.map((m) => {
            const v = p[m.cual];
            return (
              <div class="fila">
                <span class="editor-color" style={{ background: COLORES_MARCA[m.cual] }} />
                <label class="m-campo" title={m.ayuda}>
                  {m.nombre}
                  <input
                    type="number"
                    step={0.1}
                    min={0}
                    max={d}
                    value={campos[m.cual] ?? (v === null ? "" : String(Math.round(v * 10) / 10))}
                    onInput={(e) => desdeCampo(m.cual, (e.currentTarget as HTMLInputElement).value)}
                    onBlur={() => setCampos((ant) => ({ ...ant, [m.cual]: undefined }))}
                  />
                </label>
                <span class="tenue">{v === null ? "—" : mssd(v)}</span>
                <button class="boton mini secundario" title={`Poner ${m.nombre} en el cursor`} onClick={() => mover(m.cual, cursor)}>
                  📍 Cursor
                </button>
                {m.opcional ? (
                  <button class="boton mini secundario" title={`Quitar ${m.nombre}`} onClick={() => setP({ ...p, [m.cual]: null })}>
                    ✕
                  </button>
                ) : null}
              </div>
            );
          })}
        </div>
        {vacios.length > 0 ? (
          <p>🟨 Vacíos encontrados (partes donde la canción baja): {vacios.map(([a, b]) => `${mssd(a)}–${mssd(b)}`).join(" · ")}. Ahí puede entrar un pisador inteligente.</p>
        ) : null}
        <fieldset class="editor-pisador">
          <legend>🎙 Pisador fijo de esta canción</legend>
          <label class="m-campo">
            Pisador
            <select
              value={p.pisadorId === null ? "" : String(p.pisadorId)}
              onChange={(e) => {
                const v = (e.currentTarget as HTMLSelectElement).value;
                setP({ ...p, pisadorId: v ? Number(v) : null });
              }}
            >
              <option value="">— Ninguno —</option>
              <optgroup label="Jingles, pisadores, sweepers y promos">
                {grupoA.map((x) => (
                  <option value={String(x.id)}>{`${x.titulo} · ${mss(x.duracion)}`}</option>
                ))}
              </optgroup>
              <optgroup label="Otros audios cortos">
                {grupoB.map((x) => (
                  <option value={String(x.id)}>{`${x.titulo} · ${mss(x.duracion)}`}</option>
                ))}
              </optgroup>
            </select>
          </label>
          <label class="m-campo">
            en el segundo
            <input
              type="number"
              step={0.5}
              min={0}
              max={d}
              value={String(p.pisadorSeg)}
              onInput={(e) => {
                const v = Number((e.currentTarget as HTMLInputElement).value);
                if (Number.isFinite(v)) setP({ ...p, pisadorSeg: Math.min(d, Math.max(0, v)) });
              }}
            />
          </label>
          <button class="boton mini secundario" title="Poner el pisador en el cursor" onClick={() => setP({ ...p, pisadorSeg: cursor })}>
            📍 Cursor
          </button>
          <label class="m-campo">
            La música
            <select value={String(p.pisadorNivel)} onChange={(e) => setP({ ...p, pisadorNivel: Number((e.currentTarget as HTMLSelectElement).value) })}>
              {NIVELES_PISADOR.map((n) => (
                <option value={String(n.valor)}>{n.nombre}</option>
              ))}
            </select>
          </label>
          <p class="tenue">Suena encima cada vez que esta canción sale al aire.</p>
        </fieldset>
        <div class="fila-botones">
          <button
            class="boton"
            disabled={trabajando}
            onClick={() =>
              void trabajo(async () => {
                await guardarPuntos();
                setLinea("✅ Puntos guardados en ORQUIL. Se usan desde la próxima vez que suene.");
              })
            }
          >
            💾 Guardar en ORQUIL
          </button>
          <button
            class="boton secundario"
            disabled={trabajando}
            onClick={() =>
              void trabajo(async () => {
                fijarBiblioteca(await invocar("reanalizar_cancion", { id: c.id }));
                tomarDeNuevo();
                cargarOnda(c.id);
                setLinea("✅ Se volvieron a calcular los puntos automáticos.");
              })
            }
          >
            ⟳ Puntos automáticos
          </button>
        </div>
        <details class="editor-mp3">
          <summary>💿 Guardar el MP3 editado en la computadora</summary>
          <label class="fila">
            <input type="checkbox" checked={opciones.recortar} onChange={() => setOpciones({ ...opciones, recortar: !opciones.recortar })} />
            Quitar lo que está antes del Inicio y después del Final (silencios)
          </label>
          {p.pisadorId !== null ? (
            <label class="fila">
              <input type="checkbox" checked={opciones.pisador_encima} onChange={() => setOpciones({ ...opciones, pisador_encima: !opciones.pisador_encima })} />
              Meter el pisador fijo dentro del MP3 (queda mezclado para siempre)
            </label>
          ) : null}
          <label class="fila">
            <input type="checkbox" checked={opciones.escribir_datos} onChange={() => setOpciones({ ...opciones, escribir_datos: !opciones.escribir_datos })} />
            Guardar dentro del MP3 el título, artista, álbum, género y año de ORQUIL
          </label>
          <label class="fila">
            <input type="radio" name="reemplazar" checked={!opciones.reemplazar} onChange={() => setOpciones({ ...opciones, reemplazar: false })} />
            Guardar como copia: "{(c.ruta.split(/[\\/]/).pop() ?? "").replace(/\.[^.]*$/, "")} (editada).mp3" (recomendado)
          </label>
          <label class="fila">
            <input type="radio" name="reemplazar" checked={opciones.reemplazar} onChange={() => setOpciones({ ...opciones, reemplazar: true })} />
            Reemplazar el original (el original se guarda en la carpeta "ORQUIL originales")
          </label>
          <div class="fila-botones">
            <button
              class="boton"
              disabled={trabajando}
              onClick={() =>
                void trabajo(async () => {
                  await guardarPuntos();
                  setLinea("⏳ Creando el MP3 editado... (puede tardar unos segundos)");
                  const o = { ...opciones, pisador_encima: p.pisadorId !== null && opciones.pisador_encima };
                  fijarBiblioteca(await invocar("crear_mp3_editado", { id: c.id, opciones: o }));
                  void revisar([c.id]).catch(() => {});
                  const nueva = cancionPorId(c.id);
                  setLinea(`✅ Listo. El MP3 editado quedó guardado en: ${nueva?.ruta ?? ""}. La biblioteca ya usa este archivo.`);
                  tomarDeNuevo();
                  cargarOnda(c.id);
                })
              }
            >
              💿 Crear MP3 editado
            </button>
            <button
              class="boton secundario"
              disabled={trabajando}
              onClick={() =>
                void trabajo(async () => {
                  await invocar("guardar_datos_en_archivo", { id: c.id });
                  setLinea("✅ Los datos (título, artista, álbum, género y año) quedaron guardados dentro del archivo.");
                })
              }
            >
              Solo guardar los datos dentro del MP3
            </button>
          </div>
        </details>
        {linea ? <p role="status">{linea}</p> : null}
      </CajaDialogo>
    </div>
  );
}
