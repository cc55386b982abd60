// Screen "Listas de Reproducción": saved playlists, their items and category format, the card of
// the one on air, scheduling by date, and station elements placed inside a list.
import { signal } from "@preact/signals";
import { useEffect, useMemo, useState } from "preact/hooks";
import { mostrarAviso } from "../estado/aviso.ts";
import { biblioteca, cancionPorId } from "../estado/biblioteca.ts";
import { atributosBloqueo } from "../estado/bloqueo.ts";
import { soyControlador } from "../estado/control.ts";
import { abrirAgregar, abrirMenuCancion } from "../estado/dialogos.ts";
import { AJUSTES_ELEMENTOS, colocarElementos, colocarSegunIa, pool, poolPorTipo, quitarAutomaticos, TIPOS_ELEMENTO, type AjustesElementos } from "../estado/elementos_lista.ts";
import { listaPisadores } from "../operaciones/elementos.ts";
import { enVivo, instantanea } from "../operaciones/en_vivo.ts";
import { cambiarListas, cambiarProgramadas, cargarProgramadas, listas, programadas, type ItemLista, type ListaReproduccion } from "../estado/listas.ts";
import { colorCategoria, duracionTexto } from "../estado/pauta_filas.ts";
import { escuchar } from "../operaciones/preescucha.ts";
import { fechaCorta, guardarProgramada, OPCIONES_DEFECTO, type OpcionesProgramar } from "../operaciones/programar.ts";
import { invocar, textoError } from "../puente/puente.ts";
import { reloj } from "../base/reloj.ts";
import { confirmarAlAire, tocarLista } from "../operaciones/reproductor.ts";
import { prendida } from "../estado/sesion.ts";
import { aHora, desfaseZona, fechaLocal, mss, segundoDelDia } from "../base/tiempo.ts";
import { DosClics } from "./dos_clics.tsx";
import { OpcionesCategoria } from "./opciones_categoria.tsx";
import { OpcionesEntrada } from "./opciones_entrada.tsx";
import { elegirArchivos, elegirCarpeta } from "../puente/shell.ts";
import { categoriaDeClase, leerImportacion, textoRechazados } from "../estado/cancion.ts";

interface Categoria {
  id: number;
  nombre: string;
  color: string | null;
}

const elegida = signal<number | null>(null);
const estado = signal("");
const categorias = signal<Categoria[]>([]);
/** The jingles panel's settings: page memory only. */
const ajustes = signal<AjustesElementos>({ ...AJUSTES_ELEMENTOS });

const canciones = (n: number) => (n === 1 ? "canción" : "canciones");
const largoDe = (items: ItemLista[]) => items.reduce((a, i) => a + (cancionPorId(i.cancion_id)?.duracion ?? 0), 0);

async function guardarItems(l: ListaReproduccion, items: ItemLista[]): Promise<boolean> {
  try {
    await cambiarListas("guardar_items_lista_reproduccion", { id: l.id, items });
    estado.value = "";
    return true;
  } catch (e) {
    estado.value = `Error al guardar la lista: ${textoError(e)}`;
    return false;
  }
}

async function guardarFormato(l: ListaReproduccion, formato: ListaReproduccion["formato"]): Promise<void> {
  try {
    await cambiarListas("guardar_formato_lista", { id: l.id, formato });
    estado.value = "";
  } catch (e) {
    estado.value = `Error al guardar la lista: ${textoError(e)}`;
  }
}

async function llenar(l: ListaReproduccion): Promise<ListaReproduccion | null> {
  try {
    const r = await cambiarListas("llenar_formato_lista", { id: l.id, offsetMin: desfaseZona(new Date(reloj().ahora())) });
    return r.find((x) => x.id === l.id) ?? null;
  } catch (e) {
    estado.value = `⚠ ${textoError(e)}`;
    return null;
  }
}

async function ponerAlAire(l: ListaReproduccion): Promise<void> {
  if (!soyControlador.peek()) return mostrarAviso("⚠ Otra pantalla maneja la emisora: toma el control para usar esto");
  const llena = l.formato && l.formato.filas.length > 0 ? await llenar(l) : l;
  if (!llena) return;
  confirmarAlAire(llena.nombre, () => tocarLista(llena.items, 0));
}

function MisListas() {
  const [nombre, setNombre] = useState("");
  const [porCategorias, setPorCategorias] = useState(false);
  const hoy = fechaLocal(reloj().ahora());
  const crear = async () => {
    const n = nombre.trim();
    if (!n) return (estado.value = "Escribe un nombre para la lista.");
    try {
      const r = await cambiarListas("crear_lista_reproduccion", { nombre: n });
      const nueva = r.filter((l) => l.nombre === n).sort((a, b) => b.id - a.id)[0];
      if (nueva && porCategorias) await guardarFormato(nueva, { filas: [], vueltas: 1 });
      if (nueva) elegida.value = nueva.id;
      setNombre("");
      estado.value = "";
    } catch (e) {
      estado.value = `Error al guardar la lista: ${textoError(e)}`;
    }
  };
  return (
    <aside class="mis-listas">
      <h3>Mis listas</h3>
      <input
        class="campo"
        aria-label="Nombre de la lista nueva"
        placeholder="Nombre de la lista nueva"
        value={nombre}
        onInput={(e) => setNombre(e.currentTarget.value)}
        onKeyDown={(e) => e.key === "Enter" && void crear()}
      />
      <div class="fila" role="radiogroup" aria-label="¿Cómo la quieres armar?">
        <span>¿Cómo la quieres armar?</span>
        <button class={`chip mini ${!porCategorias ? "activo" : ""}`} aria-pressed={!porCategorias} onClick={() => setPorCategorias(false)}>
          🎵 Con MP3
        </button>
        <button class={`chip mini ${porCategorias ? "activo" : ""}`} aria-pressed={porCategorias} onClick={() => setPorCategorias(true)}>
          🏷 Por categorías
        </button>
      </div>
      <button class="boton" onClick={() => void crear()}>
        ＋ Crear
      </button>
      <ul class="listas-guardadas">
        {listas.value.map((l) => {
          const pend = programadas.value.filter((p) => p.lista_id === l.id && p.estado === "pendiente" && p.fecha >= hoy).sort((a, b) => (`${a.fecha} ${a.hora}` < `${b.fecha} ${b.hora}` ? -1 : 1));
          return (
            <li key={l.id} class={`fila ${elegida.value === l.id ? "activa" : ""}`}>
              <button class="enlace" onClick={() => (elegida.value = l.id)}>
                <b>
                  {l.formato ? "🏷 " : ""}
                  {l.nombre}
                </b>
                <div class="tenue">
                  {l.formato ? `${l.formato.filas.length} renglones · ` : ""}
                  {l.items.length} {canciones(l.items.length)} · {duracionTexto(largoDe(l.items))}
                  {pend.length ? ` 📅 ${fechaCorta(pend[0].fecha)} ${pend[0].hora.slice(0, 5)}${pend.length > 1 ? ` (+${pend.length - 1})` : ""}` : ""}
                </div>
              </button>
              <DosClics
                texto="🗑"
                etiqueta={`Borrar ${l.nombre}`}
                confirmar="Borrar"
                accion={async () => {
                  try {
                    await cambiarListas("eliminar_lista_reproduccion", { id: l.id });
                    await cargarProgramadas().catch(() => {});
                    if (elegida.peek() === l.id) elegida.value = null;
                    mostrarAviso("🗑 Lista eliminada");
                  } catch (e) {
                    estado.value = `Error al guardar la lista: ${textoError(e)}`;
                  }
                }}
              />
            </li>
          );
        })}
      </ul>
    </aside>
  );
}

function EditorFormato(props: { l: ListaReproduccion }) {
  const l = props.l;
  const f = l.formato!;
  const b = biblioteca.value;
  const porCategoria = useMemo(() => {
    const m = new Map<number, { n: number; total: number }>();
    for (const c of b.lista) {
      if (typeof c.categoria_id !== "number") continue;
      const x = m.get(c.categoria_id) ?? { n: 0, total: 0 };
      x.n++;
      x.total += c.duracion ?? 0;
      m.set(c.categoria_id, x);
    }
    return m;
  }, [b.version]);
  const poner = (filas: typeof f.filas, vueltas = f.vueltas) => void guardarFormato(l, { filas, vueltas });
  const total = f.filas.reduce((a, r) => a + r.cantidad, 0) * f.vueltas;
  const tiempo = f.filas.reduce((a, r) => {
    const x = porCategoria.get(r.categoria_id);
    return a + (x && x.n ? (x.total / x.n) * r.cantidad : 0);
  }, 0) * f.vueltas;
  return (
    <section class="editor-formato">
      <h4>🏷 Así va a sonar, de arriba hacia abajo</h4>
      <table class="tabla" aria-label="Formato de la lista">
        <tbody>
          {f.filas.map((r, i) => {
            const cat = categorias.value.find((c) => c.id === r.categoria_id);
            const mover = (d: number) => {
              const filas = [...f.filas];
              const [x] = filas.splice(i, 1);
              filas.splice(Math.max(0, Math.min(filas.length, i + d)), 0, x);
              poner(filas);
            };
            return (
              <tr key={i}>
                <td>{i + 1}</td>
                <td>
                  <span class="punto" style={{ background: cat?.color ?? "#8b93ab" }} /> {cat?.nombre ?? "(categoría borrada)"}
                </td>
                <td class="tenue">{porCategoria.get(r.categoria_id)?.n ?? 0} en la biblioteca</td>
                <td>
                  <input
                    class="campo corto"
                    type="number"
                    min={1}
                    max={20}
                    aria-label={`Cantidad del renglón ${i + 1}`}
                    value={r.cantidad}
                    onChange={(e) => poner(f.filas.map((x, k) => (k === i ? { ...x, cantidad: Math.max(1, Math.min(20, Math.round(Number(e.currentTarget.value) || 1))) } : x)))}
                  />{" "}
                  {r.cantidad === 1 ? "canción" : "canciones"}
                </td>
                <td>
                  <button class="boton mini secundario" aria-label={`Subir renglón ${i + 1}`} onClick={() => mover(-1)}>
                    ↑
                  </button>
                  <button class="boton mini secundario" aria-label={`Bajar renglón ${i + 1}`} onClick={() => mover(1)}>
                    ↓
                  </button>
                  <button class="boton mini secundario" aria-label={`Quitar renglón ${i + 1}`} onClick={() => poner(f.filas.filter((_, k) => k !== i))}>
                    ✕
                  </button>
                </td>
              </tr>
            );
          })}
        </tbody>
      </table>
      <label class="fila">
        ＋ Agregar renglón:
        <select class="campo" aria-label="＋ Agregar renglón:" value="" onChange={(e) => e.currentTarget.value && poner([...f.filas, { categoria_id: Number(e.currentTarget.value), cantidad: 1 }])}>
          <option value="">—</option>
          {categorias.value
            .filter((c) => (porCategoria.get(c.id)?.n ?? 0) > 0)
            .map((c) => (
              <option key={c.id} value={String(c.id)}>
                {c.nombre}
              </option>
            ))}
        </select>
      </label>
      <label class="fila">
        Repetir el formato
        <input
          class="campo corto"
          type="number"
          min={1}
          max={50}
          value={f.vueltas}
          onChange={(e) => poner(f.filas, Math.max(1, Math.min(50, Math.round(Number(e.currentTarget.value) || 1))))}
        />
        {f.vueltas === 1 ? "vez" : "veces"}
      </label>
      <p>
        ≈ {total} canciones · unos {duracionTexto(tiempo)}
      </p>
      <button
        class="boton"
        onClick={async () => {
          const r = await llenar(l);
          if (r) mostrarAviso(`🎲 Lista llenada: ${r.items.length} canciones escogidas con las reglas de rotación`);
        }}
      >
        🎲 Llenar con canciones ahora
      </button>
    </section>
  );
}

function TarjetaAlAire(props: { l: ListaReproduccion }) {
  const l = props.l;
  const inst = instantanea.value;
  void enVivo.value;
  const ids = l.items.map((i) => i.cancion_id);
  const actual = inst.modo === "automatico" ? inst.pista?.cancionId ?? null : inst.manual.cancionId;
  const i = actual !== null ? ids.indexOf(actual) : -1;
  if (i >= 0 && (inst.pista || inst.manual.estado !== "Detenido")) {
    const sig = cancionPorId(ids[(i + 1) % ids.length]);
    return (
      <div class="tarjeta tarjeta-lista">
        <b>
          {inst.manual.estado === "Pausado" ? "⏸ En pausa" : "● Sonando de esta lista"} · canción {i + 1} de {ids.length}
        </b>
        {sig ? (
          <div class="tenue">
            ⏭ Después: {sig.titulo} — {sig.artista}
          </div>
        ) : null}
      </div>
    );
  }
  const tipos = [...new Set(l.items.map((x) => x.categoria))];
  const primera = cancionPorId(ids[0]);
  return (
    <div class="tarjeta tarjeta-lista">
      <b>Esta lista no está sonando</b>
      <div class="tenue">
        {l.items.length} {canciones(l.items.length)} · {tipos.join(", ")}
      </div>
      <button class="boton mini secundario" disabled={!primera} onClick={() => void escuchar(primera)}>
        🎧 Escuchar la primera
      </button>
      <button class="boton mini" disabled={l.items.length === 0 && !l.formato} onClick={() => void ponerAlAire(l)}>
        📡 Poner la lista al aire
      </button>
    </div>
  );
}

function Items(props: { l: ListaReproduccion }) {
  const l = props.l;
  const items = l.items;
  const a = ajustes.value;
  const cambiar = (nuevos: ItemLista[]) => void guardarItems(l, nuevos);
  const insertarElemento = (pos: number) => {
    const e = a.elegido !== null ? cancionPorId(a.elegido) : undefined;
    if (!e) return mostrarAviso("⚠ Primero escoge cuál elemento vas a meter.");
    const tipo = elementosPorTipo().find((x) => x.cancion.id === e.id);
    const nuevos = [...items];
    nuevos.splice(pos, 0, { cancion_id: e.id, categoria: tipo?.categoria ?? "Jingle", auto: false });
    cambiar(nuevos);
  };
  const importar = async (fn: () => Promise<string[]>, categoria?: string) => {
    let rutas: string[];
    try {
      rutas = await fn();
    } catch (e) {
      return mostrarAviso(`⚠ No se pudo abrir la ventana de Windows: ${textoError(e)}`);
    }
    if (rutas.length === 0) return;
    try {
      const r = leerImportacion(await invocar("importar_rutas", { rutas }));
      cambiar([...items, ...r.canciones.map((c) => ({ cancion_id: c.id, categoria: categoria ?? categoriaDeClase(c.categoria_clase), auto: false }))]);
      if (r.rechazados.length > 0) estado.value = textoRechazados(r.rechazados);
    } catch (e) {
      estado.value = `⚠ ${textoError(e)}`;
    }
  };
  const botones = (
    <div class="fila">
      <button class="boton mini secundario" onClick={() => void importar(() => elegirArchivos("Elige uno o varios archivos de audio", { multiple: true, filtros: [{ nombre: "Audio", extensiones: ["mp3", "wav", "flac", "ogg", "m4a"] }] }))}>
        🎵 Elegir MP3
      </button>
      <button class="boton mini secundario" onClick={() => void importar(async () => ((await elegirCarpeta("Elige una carpeta con música")) ?? "").split("\n").filter(Boolean))}>
        📁 Elegir carpeta
      </button>
      <button class="boton mini secundario" onClick={() => void importar(async () => ((await elegirCarpeta("Elige la carpeta de jingles")) ?? "").split("\n").filter(Boolean), "Jingle")}>
        🔔 Carpeta de jingles
      </button>
      <button class="boton mini secundario" onClick={() => abrirAgregar({ destino: "lista", listaId: l.id })}>
        📚 De la Biblioteca
      </button>
    </div>
  );
  if (items.length === 0)
    return (
      <div class="zona-soltar">
        <p>Arrastra aquí MP3 o carpetas desde Windows, o escoge:</p>
        {botones}
      </div>
    );
  return (
    <div>
      <table class="tabla" aria-label="Canciones de la lista">
        <thead>
          <tr>
            <th>#</th>
            <th>Título / Artista</th>
            <th>Dur.</th>
            <th>Tipo</th>
            <th>Acciones</th>
          </tr>
        </thead>
        <tbody>
          {items.map((it, i) => {
            const c = cancionPorId(it.cancion_id);
            const mover = (d: number) => {
              const n = [...items];
              const [x] = n.splice(i, 1);
              n.splice(Math.max(0, Math.min(n.length, i + d)), 0, x);
              cambiar(n);
            };
            return (
              <tr
                key={`${i}-${it.cancion_id}`}
                onDblClick={() => void escuchar(c)}
                onContextMenu={(e) => {
                  e.preventDefault();
                  if (c) abrirMenuCancion({ x: e.clientX, y: e.clientY, cancion: c });
                }}
              >
                <td>{i + 1}</td>
                <td>
                  {c ? c.titulo : "(archivo no encontrado)"} {it.auto ? <span class="etiqueta">AUTO</span> : null}
                  <div class="tenue">{c?.artista ?? ""}</div>
                </td>
                <td>{mss(c?.duracion)}</td>
                <td>
                  <select
                    class="campo"
                    aria-label={`Tipo de ${c?.titulo ?? i + 1}`}
                    style={{ color: colorCategoria(it.categoria) }}
                    value={it.categoria}
                    onChange={(e) => cambiar(items.map((x, k) => (k === i ? { ...x, categoria: e.currentTarget.value } : x)))}
                  >
                    <OpcionesCategoria />
                  </select>
                </td>
                <td class="acciones">
                  <button class="boton mini secundario" aria-label={`Escuchar ${c?.titulo ?? ""}`} disabled={!c} onClick={() => void escuchar(c)}>
                    🎧
                  </button>
                  <button class="boton mini secundario" title="Meter el elemento elegido debajo" onClick={() => insertarElemento(i + 1)}>
                    ＋🔔
                  </button>
                  <button
                    class="boton mini secundario"
                    aria-label={`Al aire desde ${c?.titulo ?? ""}`}
                    disabled={!soyControlador.value}
                    onClick={() => confirmarAlAire(c?.titulo ?? l.nombre, () => tocarLista(items, i))}
                  >
                    ▶
                  </button>
                  <button class="boton mini secundario" aria-label={`Subir ${c?.titulo ?? ""}`} onClick={() => mover(-1)}>
                    ↑
                  </button>
                  <button class="boton mini secundario" aria-label={`Bajar ${c?.titulo ?? ""}`} onClick={() => mover(1)}>
                    ↓
                  </button>
                  <DosClics texto="✕" etiqueta={`Quitar ${c?.titulo ?? ""} de la lista`} confirmar="✅ Sí, quitar" accion={() => cambiar(items.filter((_, k) => k !== i))} />
                </td>
              </tr>
            );
          })}
        </tbody>
      </table>
      <div class="fila">
        <span>＋ Agregar más:</span>
        {botones}
      </div>
    </div>
  );
}

const elementosPorTipo = () => pool(poolPorTipo(biblioteca.peek().lista, listaPisadores()), TIPOS_ELEMENTO.map((t) => t.id));

function PanelElementos(props: { l: ListaReproduccion; cerrar: () => void }) {
  const l = props.l;
  const a = ajustes.value;
  const b = biblioteca.value;
  const [pensando, setPensando] = useState(false);
  const porTipo = useMemo(() => poolPorTipo(b.lista, listaPisadores()), [b.version]);
  const todos = pool(porTipo, TIPOS_ELEMENTO.map((t) => t.id));
  const poner = (c: Partial<AjustesElementos>) => (ajustes.value = { ...ajustes.peek(), ...c });
  const autos = l.items.filter((i) => i.auto).length;
  useEffect(() => {
    const tecla = (e: KeyboardEvent) => e.key === "Escape" && props.cerrar();
    window.addEventListener("keydown", tecla);
    return () => window.removeEventListener("keydown", tecla);
  }, []);
  const meter = async () => {
    const elementos = pool(porTipo, a.tipos);
    if (elementos.length === 0) return mostrarAviso("⚠ No hay elementos de ese tipo. Agrega pisadores en 🎙 Pisadores o marca la categoría de tus jingles en Música.");
    const base = quitarAutomaticos(l.items);
    let nuevos: ItemLista[];
    if (a.modo === "ia") {
      setPensando(true);
      try {
        const r = await invocar<{ antes_de: number; elemento_id: number }[]>("ia_ubicar_elementos", {
          filas: base.map((i) => {
            const c = cancionPorId(i.cancion_id);
            return { titulo: c?.titulo ?? "?", artista: c?.artista ?? "", categoria: i.categoria, duracion: c?.duracion ?? 0 };
          }),
          elementos: elementos.slice(0, 40).map((e) => ({ id: e.cancion.id, titulo: e.cancion.titulo, categoria: e.categoria, duracion: e.cancion.duracion ?? 0 })),
          instruccion: a.instruccion,
        });
        nuevos = colocarSegunIa(base, elementos, Array.isArray(r) ? r : [], a.orden);
      } catch (e) {
        estado.value = `⚠ ${textoError(e)}`;
        return;
      } finally {
        setPensando(false);
      }
    } else nuevos = colocarElementos(base, elementos, a);
    const puestos = nuevos.filter((i) => i.auto).length;
    if (!(await guardarItems(l, nuevos))) return;
    mostrarAviso(puestos > 0 ? `🔔 ${puestos} ${puestos === 1 ? "elemento puesto" : "elementos puestos"} en "${l.nombre}"` : "La lista ya estaba bien: no hacía falta ningún elemento.");
  };
  return (
    <section class="panel-elementos" aria-label="🔔 Jingles y pisadores de esta lista">
      <h4>🔔 Jingles y pisadores de esta lista</h4>
      <div class="fila">
        <span>¿Qué meter?</span>
        {TIPOS_ELEMENTO.map((t) => {
          const n = porTipo.get(t.id)?.length ?? 0;
          const si = a.tipos.includes(t.id);
          return (
            <button
              key={t.id}
              class={`chip mini ${si ? "activo" : ""}`}
              aria-pressed={si}
              title={n === 0 ? "No tienes elementos de este tipo" : undefined}
              onClick={() => poner({ tipos: si ? a.tipos.filter((x) => x !== t.id) : [...a.tipos, t.id] })}
            >
              {t.texto} ({n})
            </button>
          );
        })}
      </div>
      <div class="fila">
        {(
          [
            ["manual", "✋ Manual", "Tú escoges cuál y dónde."],
            ["automatico", "⚙ Automático", "Uno cada tantas canciones."],
            ["inteligente", "✦ Inteligente", "El sistema los reparte parejo."],
            ["ia", "🤖 IA", "La inteligencia artificial decide."],
          ] as const
        ).map(([id, texto, nota]) => (
          <button key={id} class={`chip ${a.modo === id ? "activo" : ""}`} aria-pressed={a.modo === id} title={nota} onClick={() => poner({ modo: id })} {...(id === "ia" ? atributosBloqueo("ia_listas") : {})}>
            {texto}
          </button>
        ))}
      </div>
      {a.modo === "manual" ? (
        <div>
          <label class="fila">
            Elemento:
            <select class="campo" aria-label="Elemento:" value={a.elegido === null ? "" : String(a.elegido)} onChange={(e) => poner({ elegido: e.currentTarget.value ? Number(e.currentTarget.value) : null })}>
              <option value="">—</option>
              {todos.map((e) => (
                <option key={e.cancion.id} value={String(e.cancion.id)}>
                  [{e.categoria}] {e.cancion.titulo} ({mss(e.cancion.duracion)})
                </option>
              ))}
            </select>
          </label>
          <button
            class="boton mini secundario"
            onClick={() => {
              const e = a.elegido !== null ? todos.find((x) => x.cancion.id === a.elegido) : undefined;
              if (!e) return mostrarAviso("⚠ Primero escoge cuál elemento vas a meter.");
              void guardarItems(l, [{ cancion_id: e.cancion.id, categoria: e.categoria, auto: false }, ...l.items]);
            }}
          >
            ponlo al principio
          </button>
        </div>
      ) : (
        <div>
          {a.modo === "automatico" ? (
            <label class="fila">
              Uno cada <input class="campo corto" type="number" min={1} value={a.cada} onChange={(e) => poner({ cada: Math.max(1, Math.round(Number(e.currentTarget.value) || 1)) })} /> canciones
            </label>
          ) : null}
          {a.modo === "inteligente" ? (
            <>
              <label class="fila">
                Nunca más de <input class="campo corto" type="number" min={1} value={a.limite} onChange={(e) => poner({ limite: Math.max(1, Math.round(Number(e.currentTarget.value) || 1)) })} /> canciones seguidas sin un
                elemento (los reparte parejo)
              </label>
              <label class="fila">
                <input type="checkbox" checked={a.despuesComerciales} onChange={(e) => poner({ despuesComerciales: e.currentTarget.checked })} /> Después de los comerciales, antes de volver a
                la música
              </label>
            </>
          ) : null}
          {a.modo === "ia" ? (
            <textarea class="campo" aria-label="Instrucción para la IA" value={a.instruccion} onInput={(e) => poner({ instruccion: e.currentTarget.value })} />
          ) : null}
          <label class="fila">
            <input type="checkbox" checked={a.alPrincipio} onChange={(e) => poner({ alPrincipio: e.currentTarget.checked })} /> Uno al principio de la lista
          </label>
          <label class="fila">
            <input type="checkbox" checked={a.alFinal} onChange={(e) => poner({ alFinal: e.currentTarget.checked })} /> Uno al final
          </label>
          <label class="fila">
            Orden
            <select class="campo" aria-label="Orden" value={a.orden} onChange={(e) => poner({ orden: e.currentTarget.value as "azar" | "fila" })}>
              <option value="azar">Variados al azar</option>
              <option value="fila">En orden, uno detrás de otro</option>
            </select>
          </label>
          <p class="tenue">Nunca pone dos seguidos ni pegados a un jingle o comercial que ya esté en la lista.</p>
          <button class="boton" disabled={pensando} onClick={() => void meter()}>
            {pensando ? "🤖 Pensando..." : "🔔 Meterlos en la lista"}
          </button>
        </div>
      )}
      {autos > 0 ? (
        <button
          class="boton mini secundario"
          onClick={async () => {
            if (await guardarItems(l, quitarAutomaticos(l.items))) mostrarAviso(`Se quitaron ${autos} ${autos === 1 ? "elemento" : "elementos"} que había puesto el sistema.`);
          }}
        >
          Quitar los que puso el sistema ({autos})
        </button>
      ) : null}
    </section>
  );
}

const MODOS_TEXTO: Record<string, string> = { meter: "agrega sin quitar", reemplazar: "quita lo de ese horario", limpiar: "limpia todo el día" };

function Programar(props: { l: ListaReproduccion }) {
  const l = props.l;
  const hoy = fechaLocal(reloj().ahora());
  const [fecha, setFecha] = useState(hoy);
  const [hora, setHora] = useState(() => aHora(Math.min(86399, (Math.floor(segundoDelDia(reloj().ahora()) / 60) + 1) * 60)));
  const [op, setOp] = useState<OpcionesProgramar>({ ...OPCIONES_DEFECTO });
  const ultimas = programadas.value
    .filter((p) => p.lista_id === l.id)
    .sort((a, b) => (`${a.fecha} ${a.hora}` < `${b.fecha} ${b.hora}` ? 1 : -1))
    .slice(0, 8);
  return (
    <section class="programar-lista">
      <div class="fila">
        <label>
          📅 Programar esta lista · día:
          <input class="campo corto" type="date" min={hoy} value={fecha} onInput={(e) => setFecha(e.currentTarget.value < hoy ? hoy : e.currentTarget.value)} />
        </label>
        <label>
          entrada:
          <input class="campo corto" type="time" step={1} value={hora} onInput={(e) => setHora(e.currentTarget.value.length === 5 ? `${e.currentTarget.value}:00` : e.currentTarget.value)} />
        </label>
      </div>
      <OpcionesEntrada op={op} cambiar={setOp} />
      <button class="boton" disabled={l.items.length === 0} onClick={() => void guardarProgramada(l, fecha, hora, op)} {...atributosBloqueo("listas_programadas")}>
        💾 Guardar programación
      </button>
      <ul class="programaciones">
        {ultimas.map((p) => (
          <li key={p.id} class="fila">
            <span>{p.estado === "pendiente" ? "⏳ Espera" : p.estado === "aplicada" ? "✅ Entró" : "⚠ No entró"}</span>
            <span>
              {fechaCorta(p.fecha)} · {p.hora.slice(0, 5)}
              {p.salida ? ` → ${p.salida.slice(0, 5)}` : ""}
            </span>
            <span class="tenue">
              {MODOS_TEXTO[p.modo] ?? p.modo}
              {p.en_punto ? " · en punto" : ""}
              {p.nota ? ` · ${p.nota}` : ""}
            </span>
            <DosClics
              texto="🗑"
              etiqueta={`Borrar la programación de ${fechaCorta(p.fecha)} ${p.hora.slice(0, 5)}`}
              confirmar="✅ Sí, borrar"
              accion={() => void cambiarProgramadas("eliminar_lista_programada", { id: p.id }).catch((e) => mostrarAviso(`⚠ ${textoError(e)}`))}
            />
          </li>
        ))}
      </ul>
    </section>
  );
}

function Detalle(props: { l: ListaReproduccion }) {
  const l = props.l;
  const [renombrar, setRenombrar] = useState<string | null>(null);
  const [jingles, setJingles] = useState(false);
  const [volver, setVolver] = useState(false);
  const guardarNombre = async () => {
    try {
      await cambiarListas("renombrar_lista_reproduccion", { id: l.id, nombre: renombrar ?? "" });
      setRenombrar(null);
    } catch (e) {
      estado.value = `Error al guardar la lista: ${textoError(e)}`;
    }
  };
  return (
    <div class="detalle-lista">
      <div class="fila">
        {renombrar === null ? (
          <>
            <h3>{l.nombre}</h3>
            <button class="boton mini secundario" aria-label="Cambiar el nombre" onClick={() => setRenombrar(l.nombre)}>
              ✏
            </button>
          </>
        ) : (
          <>
            <input class="campo" aria-label="Nombre de la lista" value={renombrar} onInput={(e) => setRenombrar(e.currentTarget.value)} onKeyDown={(e) => e.key === "Enter" && void guardarNombre()} />
            <button class="boton mini" onClick={() => void guardarNombre()}>
              Guardar
            </button>
            <button class="boton mini secundario" onClick={() => setRenombrar(null)}>
              Cancelar
            </button>
          </>
        )}
        {!l.formato ? (
          <button class="boton mini" onClick={() => abrirAgregar({ destino: "lista", listaId: l.id })}>
            ＋ Agregar canciones
          </button>
        ) : null}
        {l.formato ? (
          <button class="boton mini secundario" onClick={() => void guardarFormato(l, null)}>
            🎵 Pasar a MP3 fijos
          </button>
        ) : (
          <button class="boton mini secundario" onClick={() => void guardarFormato(l, { filas: [], vueltas: 1 })}>
            🏷 Armar por categorías
          </button>
        )}
        <button class="boton mini secundario" onClick={() => setJingles(!jingles)} {...atributosBloqueo("elementos_lista")}>
          {jingles ? "✕ Cerrar jingles" : "🔔 Jingles y pisadores"}
        </button>
        <button class="boton mini" disabled={l.items.length === 0 && !l.formato} onClick={() => void ponerAlAire(l)}>
          📡 Poner la lista al aire
        </button>
        <DosClics
          texto="🗑 Eliminar lista"
          confirmar="✅ Sí, eliminar lista"
          accion={async () => {
            try {
              await cambiarListas("eliminar_lista_reproduccion", { id: l.id });
              await cargarProgramadas().catch(() => {});
              elegida.value = null;
              mostrarAviso("🗑 Lista eliminada");
            } catch (e) {
              estado.value = `Error al guardar la lista: ${textoError(e)}`;
            }
          }}
        />
      </div>
      {l.formato ? (
        <>
          <EditorFormato l={l} />
          {volver ? (
            <div class="fila">
              <span>¿Volver a la lista normal? Se quedan las canciones que tiene ahora.</span>
              <button class="boton mini" onClick={() => void guardarFormato(l, null).then(() => setVolver(false))}>
                Sí, volver
              </button>
              <button class="boton mini secundario" onClick={() => setVolver(false)}>
                No
              </button>
            </div>
          ) : (
            <button class="boton mini secundario" onClick={() => (l.formato!.filas.length > 0 ? setVolver(true) : void guardarFormato(l, null))}>
              ← Volver atrás
            </button>
          )}
        </>
      ) : null}
      {jingles && prendida("elementos_lista") ? <PanelElementos l={l} cerrar={() => setJingles(false)} /> : null}
      <TarjetaAlAire l={l} />
      <Items l={l} />
      <div class="pie-lista fila">
        <span>
          Total: {l.items.length} {canciones(l.items.length)}
        </span>
        <span>|</span>
        <span>Duración total: {duracionTexto(largoDe(l.items))}</span>
      </div>
      <Programar key={l.id} l={l} />
    </div>
  );
}

export function PantallaListas() {
  useEffect(() => {
    invocar<Categoria[]>("obtener_categorias").then(
      (r) => (categorias.value = Array.isArray(r) ? r : []),
      () => {},
    );
  }, []);
  const l = listas.value.find((x) => x.id === elegida.value);
  return (
    <div class="pantalla-listas">
      {estado.value ? (
        <p class="estado-linea pantalla-listas-estado" role="status">
          {estado.value}
        </p>
      ) : null}
      <MisListas />
      {l ? <Detalle key={l.id} l={l} /> : <p class="tenue">Elige una lista o crea una nueva.</p>}
    </div>
  );
}
