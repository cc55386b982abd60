// The "Música" screen: categories on the left, the song table with its filters, marks and bulk
// edits, the import buttons and the progress of an import.
import { signal } from "@preact/signals";
import { memo } from "preact/compat";
import { useEffect, useMemo, useRef, useState } from "preact/hooks";
import { anotarFallo, avisarError, mostrarAviso } from "../estado/aviso.ts";
import { biblioteca, cancionPorId, fijarBiblioteca, indiceDe } from "../estado/biblioteca.ts";
import { atributosBloqueo } from "../estado/bloqueo.ts";
import { leerImportacion, textoRechazados } from "../estado/cancion.ts";
import { cargarCategorias, categorias, fijarCategorias } from "../estado/categorias.ts";
import { soyControlador } from "../estado/control.ts";
import { abrirMenuCancion, destinoSoltar } from "../estado/dialogos.ts";
import { progresoAnalisis } from "../estado/estado.ts";
import {
  abrirRevision,
  agregarALista,
  cancionAlAire,
  importando,
  importarRutas,
  leerProgreso,
  ponerCategoria,
  ponerUso,
  problemas,
  progresoImportacion,
  quitarCanciones,
  revisar,
  textoProgreso,
} from "../operaciones/musica_acciones.ts";
import {
  cabeceraMusica,
  esRepetida,
  FILAS_POR_PAGINA,
  FILTRO_INICIAL,
  filtrarCanciones,
  generosDe,
  marcarTodas,
  MEZCLAS,
  nombreClase,
  ordenarPor,
  plural,
  USOS,
  usoDe,
  CLASES,
  type Campo,
  type CancionMusica,
  type Categoria,
  type Exposicion,
  type Filtro,
} from "../estado/musica.ts";
import { listas } from "../estado/listas.ts";
import { escuchar as escucharPrevia } from "../operaciones/preescucha.ts";
import { escuchar, invocar, textoError } from "../puente/puente.ts";
import { confirmarAlAire, ponerAlAire } from "../operaciones/reproductor.ts";
import { reloj } from "../base/reloj.ts";
import { seMuestra } from "../estado/sesion.ts";
import { elegirArchivos, elegirCarpeta } from "../puente/shell.ts";
import { colorSiguiente } from "../base/textos.ts";
import { desfaseZona, mss } from "../base/tiempo.ts";
import { useVentanaFilas, ventanaFilas } from "../base/ventana_filas.ts";
import { DatosCancion, OpcionesCategorias, Revision } from "./datos_cancion.tsx";
import { CrearVoz } from "./crear_voz.tsx";
import { EditorCancion } from "./editor_cancion.tsx";
import { ReproductorPrueba } from "./reproductor_prueba.tsx";
import { CajaDialogo } from "./teclado.tsx";

const filtroMusica = signal<Filtro>({ ...FILTRO_INICIAL });
const filasVisibles = signal(FILAS_POR_PAGINA);
const marcadas = signal<Set<number>>(new Set());
/** Where imports go: a category id, or null for the category each file says. */
const destino = signal<number | null>(null);
const exposicion = signal<Map<number, Exposicion> | null>(null);
/** The data editor's songs; the song editor's song; the category editor (null id = new). */
const datosAbiertos = signal<number[] | null>(null);
const editorDe = signal<number | null>(null);
const vozAbierta = signal(false);
const editorCategoria = signal<{ cat: Categoria | null } | null>(null);

const EXTENSIONES_AUDIO = ["mp3", "wav", "flac", "ogg", "m4a"];

function fijarFiltro(cambio: Partial<Filtro>): void {
  filtroMusica.value = { ...filtroMusica.value, ...cambio };
  filasVisibles.value = FILAS_POR_PAGINA;
}

function elegirVista(v: Filtro["vista"]): void {
  fijarFiltro({ vista: v });
  destino.value = typeof v === "number" ? v : null;
}

const categoriaDestino = () => categorias.peek().find((c) => c.id === destino.peek()) ?? null;

async function cargarExposicion(): Promise<void> {
  try {
    const r = await invocar<Exposicion[]>("obtener_exposicion", { offsetMin: desfaseZona(new Date(reloj().ahora())) });
    exposicion.value = new Map((Array.isArray(r) ? r : []).map((e) => [e.cancion_id, e]));
  } catch (e) {
    anotarFallo("Exposición", e);
  }
}

async function importarCarpeta(): Promise<void> {
  const ruta = await elegirCarpeta("Escoge la carpeta con tus canciones");
  if (ruta) await importarRutas([ruta], categoriaDestino());
}

/** Files dropped on the window while the library is shown. */
async function importarSoltadas(rutas: string[]): Promise<void> {
  if (importando.peek()) return;
  await importarRutas(rutas, categoriaDestino());
}

async function agregarArchivos(): Promise<void> {
  const rutas = await elegirArchivos("Escoge tus canciones", { multiple: true, filtros: [{ nombre: "Audio", extensiones: EXTENSIONES_AUDIO }] });
  if (rutas.length) await importarRutas(rutas, categoriaDestino());
}

async function revisarTodo(): Promise<void> {
  try {
    abrirRevision("🔎 Revisión de la biblioteca", await revisar(null));
  } catch (e) {
    avisarError(e);
  }
}

// Its totals walk the whole library: a filter or a sort does not draw it again.
const Cabecera = memo(function Cabecera() {
  const b = biblioteca.value;
  const p = progresoAnalisis.value;
  return (
    <div class="musica-cabeza">
      <div class="tenue">{cabeceraMusica(b.lista, categorias.value.length, p)}</div>
      <div class="fila-botones">
        <button class="boton secundario" onClick={() => void importarCarpeta()}>
          📂 Importar carpeta
        </button>
        <button class="boton secundario" onClick={() => void revisarTodo()}>
          🔎 Revisar
        </button>
        <button class="boton" onClick={() => void agregarArchivos()}>
          🎵 Agregar archivos
        </button>
        {seMuestra("voces_ia") ? (
          <button class="boton secundario" onClick={() => (vozAbierta.value = true)} {...atributosBloqueo("voces_ia")}>
            🗣 Crear voz
          </button>
        ) : null}
      </div>
      <label class="fila">
        ⬆ Lo que subas (botones de arriba o arrastrando) entra a:
        <select value={destino.value === null ? "" : String(destino.value)} onChange={(e) => (destino.value = Number((e.currentTarget as HTMLSelectElement).value) || null)}>
          <option value="">La categoría que diga cada archivo</option>
          <OpcionesCategorias />
        </select>
      </label>
    </div>
  );
});

function Categorias() {
  const b = biblioteca.value;
  const f = filtroMusica.value;
  const { cuenta, sin } = useMemo(() => {
    const cuenta = new Map<number, number>();
    let sin = 0;
    for (const c of b.lista) {
      if (c.categoria_id) cuenta.set(c.categoria_id, (cuenta.get(c.categoria_id) ?? 0) + 1);
      else sin++;
    }
    return { cuenta, sin };
  }, [b]);
  const vista = (v: Filtro["vista"], contenido: preact.ComponentChildren, n?: number) => (
    <li>
      <button class={`musica-vista${f.vista === v ? " activa" : ""}`} aria-pressed={f.vista === v} onClick={() => elegirVista(v)}>
        {contenido}
        {n !== undefined ? <span class="tenue"> {n}</span> : null}
      </button>
    </li>
  );
  return (
    <nav class="musica-categorias" aria-label="Categorías">
      <ul>
        {vista("todas", "Todas", b.lista.length)}
        {categorias.value.map((c) => (
          <li class="musica-cat">
            <button class={`musica-vista${f.vista === c.id ? " activa" : ""}`} aria-pressed={f.vista === c.id} onClick={() => elegirVista(c.id)}>
              <span class="musica-color" style={{ background: c.color }} /> {c.nombre}
              {c.clase !== "musica" ? <span class="etiqueta">{nombreClase(c.clase)}</span> : null}
              <span class="tenue"> {cuenta.get(c.id) ?? 0}</span>
            </button>
            <button class="boton mini secundario" title={`Editar ${c.nombre}`} onClick={() => (editorCategoria.value = { cat: c })}>
              ✏
            </button>
          </li>
        ))}
        {vista("sin", "Sin categoría", sin)}
        {vista("duplicadas", "Posibles repetidas")}
        {vista("expuestas", "🔥 Muy sonadas")}
        {vista("pocas", "🧊 Poco sonadas")}
      </ul>
      <button class="boton mini secundario" onClick={() => (editorCategoria.value = { cat: null })}>
        ＋ Nueva
      </button>
    </nav>
  );
}

function EditorCategoria() {
  const e = editorCategoria.value;
  const cat = e?.cat ?? null;
  const [nombre, setNombre] = useState(cat?.nombre ?? "");
  const [clase, setClase] = useState(cat?.clase ?? "musica");
  const [mezcla, setMezcla] = useState<number | null>(cat?.mezcla_seg ?? null);
  const [color, setColor] = useState(cat?.color ?? colorSiguiente(categorias.peek().length));
  const [error, setError] = useState("");
  const [borrando, setBorrando] = useState(false);
  const cerrar = () => (editorCategoria.value = null);
  const guardar = async () => {
    const n = nombre.trim();
    if (!n) return setError("Escribe el nombre de la categoría.");
    try {
      fijarCategorias(await invocar("guardar_categoria", { id: cat?.id ?? null, nombre: n, clase, color, mezclaSeg: mezcla }));
      fijarBiblioteca(await invocar("obtener_biblioteca"));
      mostrarAviso(`🏷 Categoría "${n}" ${cat ? "guardada" : "creada"}`);
      cerrar();
    } catch (err) {
      setError(`⚠ ${textoError(err)}`);
    }
  };
  const borrar = async () => {
    if (!cat) return;
    if (!borrando) return setBorrando(true);
    try {
      fijarCategorias(await invocar("eliminar_categoria", { id: cat.id }));
      fijarBiblioteca(await invocar("obtener_biblioteca"));
      elegirVista("todas");
      mostrarAviso("🗑 Categoría borrada (sus canciones quedaron sin categoría; no se borró ninguna canción)");
      cerrar();
    } catch (err) {
      setError(`⚠ ${textoError(err)}`);
    }
  };
  const enCat = cat ? biblioteca.value.lista.filter((c) => c.categoria_id === cat.id).length : 0;
  const titulo = cat ? "Nombre" : "Nueva categoría";
  return (
    <div class="capa-dialogo">
      <CajaDialogo class="dialogo" aria-label={titulo} cerrar={cerrar}>
        <label class="m-campo">
          {titulo}
          <input
            value={nombre}
            maxLength={40}
            placeholder="Ej. Bachata"
            onInput={(ev) => setNombre((ev.currentTarget as HTMLInputElement).value)}
            onKeyDown={(ev) => {
              if (ev.key === "Enter") void guardar();
            }}
          />
        </label>
        <label class="m-campo">
          Sirve para
          <select value={clase} onChange={(ev) => setClase((ev.currentTarget as HTMLSelectElement).value)}>
            {CLASES.map((c) => (
              <option value={c.id}>{c.nombre}</option>
            ))}
          </select>
        </label>
        <label class="m-campo">
          Al entrar y salir
          <select value={mezcla === null ? "" : String(mezcla)} onChange={(ev) => {
            const v = (ev.currentTarget as HTMLSelectElement).value;
            setMezcla(v === "" ? null : Number(v));
          }}>
            {MEZCLAS.map((m) => (
              <option value={m.valor === null ? "" : String(m.valor)}>{m.nombre}</option>
            ))}
          </select>
        </label>
        <label class="m-campo">
          Color
          <input type="color" value={color} onInput={(ev) => setColor((ev.currentTarget as HTMLInputElement).value)} />
        </label>
        {error ? <p class="error">{error}</p> : null}
        {borrando ? <p>Sus {enCat} canciones quedan sin categoría. No se borra ninguna canción.</p> : null}
        <div class="fila-botones">
          {cat ? (
            <button class="boton peligro" onClick={() => void borrar()}>
              {borrando ? "Sí, borrar" : "🗑"}
            </button>
          ) : null}
          <button class="boton secundario" onClick={cerrar}>
            Cancelar
          </button>
          <button class="boton" onClick={() => void guardar()}>
            {cat ? "Guardar" : "Crear"}
          </button>
        </div>
      </CajaDialogo>
    </div>
  );
}

const COLUMNAS: { campo: Campo; texto: string }[] = [
  { campo: "titulo", texto: "Título" },
  { campo: "artista", texto: "Artista" },
  { campo: "album", texto: "Álbum" },
  { campo: "genero", texto: "Género" },
  { campo: "anio", texto: "Año" },
  { campo: "categoria", texto: "Categoría" },
  { campo: "duracion", texto: "Dur." },
];

function Filtros(props: { filtrada: CancionMusica[] }) {
  const f = filtroMusica.value;
  const b = biblioteca.value;
  const generos = generosDe(b.lista as CancionMusica[], b.version);
  const [vaciar, setVaciar] = useState(false);
  const cat = typeof f.vista === "number" ? categorias.value.find((c) => c.id === f.vista) : undefined;
  const puedeVaciar = f.vista === "todas" || f.vista === "sin" || cat !== undefined;
  const n = props.filtrada.length;
  return (
    <div class="fila musica-filtros">
      <input
        type="search"
        aria-label="Buscar"
        placeholder="🔍 Buscar por título, artista, álbum o género..."
        value={f.busqueda}
        onInput={(e) => fijarFiltro({ busqueda: (e.currentTarget as HTMLInputElement).value })}
      />
      <select aria-label="Género" value={f.genero} onChange={(e) => fijarFiltro({ genero: (e.currentTarget as HTMLSelectElement).value })}>
        <option value="">Todos los géneros</option>
        {generos.map((g) => (
          <option value={g}>{g}</option>
        ))}
      </select>
      {puedeVaciar && n > 0 ? (
        vaciar ? (
          <span class="fila">
            ¿Quitar {n} de {cat ? cat.nombre : "TODA la biblioteca"}? Los MP3 siguen en tu PC.
            <button
              class="boton peligro"
              onClick={() => {
                setVaciar(false);
                void quitarCanciones(props.filtrada.map((c) => c.id)).then(() => (marcadas.value = new Set()));
              }}
            >
              Sí, vaciar
            </button>
            <button class="boton secundario" onClick={() => setVaciar(false)}>
              No
            </button>
          </span>
        ) : (
          <button class="boton secundario" onClick={() => setVaciar(true)}>
            🧹 Vaciar {cat ? cat.nombre : "todo"}
          </button>
        )
      ) : null}
    </div>
  );
}

function Marcadas() {
  const ids = [...marcadas.value];
  const n = ids.length;
  const [eleccion, setEleccion] = useState<"" | "categoria" | "uso" | "lista">("");
  if (n === 0) return null;
  return (
    <div class="fila musica-marcadas" role="group" aria-label="Canciones marcadas">
      <b>
        {n} {plural(n, "marcada", "marcadas")}
      </b>
      <button class="boton secundario" onClick={() => (datosAbiertos.value = ids)}>
        ✏ Editar datos
      </button>
      {eleccion === "categoria" ? (
        <select
          aria-label="Poner categoría"
          onChange={(e) => {
            const v = (e.currentTarget as HTMLSelectElement).value;
            if (v === "x") return;
            setEleccion("");
            void ponerCategoria(ids, categorias.peek().find((c) => String(c.id) === v) ?? null);
          }}
        >
          <option value="x">🏷 Poner categoría...</option>
          <option value="0">— Sin categoría —</option>
          <OpcionesCategorias />
        </select>
      ) : (
        <button class="boton secundario" onClick={() => setEleccion("categoria")}>
          🏷 Poner categoría...
        </button>
      )}
      {eleccion === "uso" ? (
        <select
          aria-label="Uso en la rotación"
          onChange={(e) => {
            const v = (e.currentTarget as HTMLSelectElement).value;
            if (v === "x") return;
            setEleccion("");
            void ponerUso(ids, v);
          }}
        >
          <option value="x">🔁 Uso en la rotación...</option>
          {USOS.map((u) => (
            <option value={u.id}>{`${u.icono ? `${u.icono} ` : ""}${u.nombre}`}</option>
          ))}
        </select>
      ) : (
        <button class="boton secundario" onClick={() => setEleccion("uso")}>
          🔁 Uso en la rotación...
        </button>
      )}
      {eleccion === "lista" ? (
        <select
          aria-label="También a una lista"
          onChange={(e) => {
            const v = Number((e.currentTarget as HTMLSelectElement).value);
            const l = listas.peek().find((x) => x.id === v);
            if (!l) return;
            setEleccion("");
            const canciones = ids.map((id) => cancionPorId(id)).filter((c): c is CancionMusica => !!c);
            void agregarALista(canciones, l);
          }}
        >
          <option value="">🗂 También a una lista...</option>
          {listas.value.map((l) => (
            <option value={String(l.id)}>{l.nombre}</option>
          ))}
        </select>
      ) : (
        <button class="boton secundario" onClick={() => setEleccion("lista")}>
          🗂 También a una lista...
        </button>
      )}
      <button class="boton secundario" onClick={() => (marcadas.value = new Set())}>
        Quitar marcas
      </button>
    </div>
  );
}

function menuDe(c: CancionMusica, x: number, y: number): void {
  abrirMenuCancion({
    x,
    y,
    cancion: c,
    deBiblioteca: true,
    extra: [
      { icono: "🎚", texto: "Editor de la canción", accion: () => (editorDe.value = c.id) },
      { icono: "✏", texto: "Datos de la canción", accion: () => (datosAbiertos.value = [c.id]) },
    ],
  });
}

function marcar(id: number): void {
  const s = new Set(marcadas.value);
  s.has(id) ? s.delete(id) : s.add(id);
  marcadas.value = s;
}

/**
 * A row's category: the full list of options is built only once the pointer or the focus reaches
 * it, so 300 rows do not carry thousands of options they will never show.
 */
function SelectCategoria(props: { c: CancionMusica }) {
  const { c } = props;
  const [lista, setLista] = useState(false);
  const actual = String(c.categoria_id ?? 0);
  const cats = lista ? categorias.value : categorias.value.filter((x) => x.id === c.categoria_id);
  return (
    <select
      aria-label={`Categoría de ${c.titulo}`}
      value={actual}
      onPointerEnter={() => setLista(true)}
      onFocus={() => setLista(true)}
      onChange={(ev) => {
        const v = Number((ev.currentTarget as HTMLSelectElement).value);
        void ponerCategoria([c.id], categorias.peek().find((x) => x.id === v) ?? null);
      }}
    >
      <option value="0">Sin categoría</option>
      {cats.map((x) => (
        <option value={String(x.id)}>{x.nombre}</option>
      ))}
    </select>
  );
}

function Fila(props: { c: CancionMusica; posicion: number; alAire: { id: number | null; sonando: boolean } }) {
  const { c } = props;
  const b = biblioteca.value;
  const e = exposicion.value?.get(c.id);
  const prob = problemas.value.get(c.id);
  const uso = usoDe(c.uso);
  return (
    <tr
      class={marcadas.value.has(c.id) ? "marcada" : ""}
      onDblClick={() => (datosAbiertos.value = [c.id])}
      onContextMenu={(ev) => {
        ev.preventDefault();
        menuDe(c, ev.clientX, ev.clientY);
      }}
    >
      <td>
        <input type="checkbox" aria-label={`Marcar ${c.titulo}`} checked={marcadas.value.has(c.id)} onChange={() => marcar(c.id)} />
      </td>
      <td>
        {props.alAire.id === c.id ? <span class="insignia">{props.alAire.sonando ? "🔊" : "⏸"}</span> : null}
        <span class="musica-titulo">{c.titulo}</span>
        {esRepetida(b.lista as CancionMusica[], b.version, props.posicion) ? <span class="insignia">repetida</span> : null}
        {e?.nivel === "alta" ? (
          <span
            class="insignia"
            title={`Muy sonada: ${e.semana} veces en 7 días (lo normal en su categoría es ${Number(e.veces_promedio ?? 0).toFixed(1)}). ORQUIL la usa menos para que no canse.`}
          >
            🔥 {e.semana}
          </span>
        ) : null}
        {c.editado ? <span class="insignia">✎</span> : null}
        {uso.id !== "normal" ? <span class="insignia">{`${uso.icono} ${uso.nombre}`}</span> : null}
        {c.prioridad === 2 ? <span class="insignia">▲ alta</span> : c.prioridad === 0 ? <span class="insignia">▼ baja</span> : null}
        {prob?.length ? (
          <button
            class="insignia"
            title={`${prob.length} ${prob.length === 1 ? "problema encontrado" : "problemas encontrados"} en esta canción: clic para verlos`}
            aria-label={`⚠ ${prob.length} ${prob.length === 1 ? "problema" : "problemas"} de ${c.titulo}`}
            onClick={() => abrirRevision(`🔎 ${c.titulo}`, [{ id: c.id, titulo: c.titulo, artista: c.artista, problemas: prob }])}
          >
            ⚠ {prob.length}
          </button>
        ) : null}
        {c.pisador_id ? <span class="insignia">🎙</span> : null}
      </td>
      <td>{c.artista}</td>
      <td>{c.album ?? ""}</td>
      <td>{c.genero ?? ""}</td>
      <td>{c.anio ? c.anio : "—"}</td>
      <td>
        <SelectCategoria c={c} />
      </td>
      <td>{mss(c.duracion)}</td>
      <td class="musica-acciones">
        <button class="boton mini secundario" title="Escuchar" onClick={() => void escucharPrevia(c)} {...atributosBloqueo("preescucha")}>
          🎧
        </button>
        <button class="boton mini secundario solo-ancha" title="Editor" onClick={() => (editorDe.value = c.id)}>
          🎚
        </button>
        <button class="boton mini secundario solo-ancha" title="Datos" onClick={() => (datosAbiertos.value = [c.id])}>
          ✏
        </button>
        <button
          class="boton mini secundario"
          title="Más"
          onClick={(ev) => {
            const r = (ev.currentTarget as HTMLElement).getBoundingClientRect();
            menuDe(c, r.left, r.bottom);
          }}
        >
          ⋯
        </button>
        <button
          class="boton mini secundario"
          title="Al aire ahora"
          onClick={() => {
            if (!soyControlador.peek()) return mostrarAviso("⚠ Esta pantalla no maneja la emisora.");
            confirmarAlAire(`${c.titulo} — ${c.artista}`, () => {
              const i = indiceDe(c.id);
              if (i !== null) void ponerAlAire(i);
            });
          }}
        >
          ▶
        </button>
      </td>
    </tr>
  );
}

function ZonaVacia(props: { texto: string }) {
  return (
    <div class="musica-vacia">
      <p>{props.texto}</p>
      <div class="fila-botones">
        <button class="boton" onClick={() => void agregarArchivos()}>
          🎵 Elegir MP3
        </button>
        <button class="boton secundario" onClick={() => void importarCarpeta()}>
          📁 Elegir carpeta
        </button>
      </div>
    </div>
  );
}

function Vacia() {
  const f = filtroMusica.value;
  const cat = typeof f.vista === "number" ? categorias.value.find((c) => c.id === f.vista) : undefined;
  if (cat && !f.busqueda && !f.genero) return <ZonaVacia texto={`No hay canciones en ${cat.nombre}. Agrégalas aquí y entran solas a esta categoría:`} />;
  if (biblioteca.value.lista.length === 0) return <ZonaVacia texto="Aún no hay canciones. Agrégalas aquí o arrastra MP3 y carpetas desde Windows:" />;
  return <p class="musica-vacia">No hay canciones con ese filtro.</p>;
}

/** A row's height before one is drawn and measured. */
const ALTO_FILA = 38;
/**
 * Rows drawn beyond each edge of the view: enough for a wheel step between two measurements, few
 * enough that a new filter or sort draws little more than what shows.
 */
const MARGEN_FILAS = 8;

function Tabla(props: { filtrada: CancionMusica[] }) {
  const f = filtroMusica.value;
  const b = biblioteca.value;
  const lista = props.filtrada;
  const todas = lista.length > 0 && lista.every((c) => marcadas.value.has(c.id));
  const alAire = cancionAlAire();
  // The page of rows stays as long as ever; only the rows near the view are drawn.
  const cuerpo = useRef<HTMLTableSectionElement>(null);
  const ventana = useVentanaFilas(cuerpo, ALTO_FILA);
  if (lista.length === 0) return <Vacia />;
  const pagina = Math.min(lista.length, filasVisibles.value);
  const { desde, hasta } = ventanaFilas(pagina, ventana.arriba, ventana.alto, ventana.altoFila, MARGEN_FILAS);
  const restantes = lista.length - pagina;
  return (
    <>
      <table class="musica-tabla">
        <thead>
          <tr>
            <th>
              <input type="checkbox" aria-label="Marcar todas" checked={todas} onChange={() => (marcadas.value = marcarTodas(lista, marcadas.value))} />
            </th>
            {COLUMNAS.map((col) => (
              <th aria-sort={f.campo === col.campo ? (f.ascendente ? "ascending" : "descending") : undefined}>
                <button class="musica-orden" onClick={() => (filtroMusica.value = ordenarPor(filtroMusica.value, col.campo))}>
                  {col.texto}
                  {f.campo === col.campo ? (f.ascendente ? " ▲" : " ▼") : ""}
                </button>
              </th>
            ))}
            <th />
          </tr>
        </thead>
        <tbody ref={cuerpo}>
          {desde > 0 ? <tr aria-hidden="true" style={{ height: `${desde * ventana.altoFila}px` }} /> : null}
          {/* Keyed by place in the list: a new filter or sort rewrites the drawn rows instead of building them again. */}
          {lista.slice(desde, hasta).map((c, i) => (
            <Fila key={desde + i} c={c} posicion={b.porId.get(c.id) ?? -1} alAire={alAire} />
          ))}
          {hasta < pagina ? <tr aria-hidden="true" style={{ height: `${(pagina - hasta) * ventana.altoFila}px` }} /> : null}
        </tbody>
      </table>
      {restantes > 0 ? (
        <button class="boton secundario" onClick={() => (filasVisibles.value += FILAS_POR_PAGINA)}>
          Mostrar más ({restantes} restantes)
        </button>
      ) : null}
      <p class="tenue">Los datos (título, artista, categoría, puntos) viven en ORQUIL y se conservan aunque vuelvas a importar; el archivo de audio no se cambia.</p>
    </>
  );
}

function ProgresoImportacion() {
  const p = progresoImportacion.value;
  if (!p) return null;
  const t = textoProgreso(p);
  return (
    <div class="capa-dialogo">
      <CajaDialogo class="dialogo" aria-label={t.titulo} cerrar={null}>
        <h3>{t.titulo}</h3>
        <div>{t.cuenta}</div>
        <div>{t.porcentaje}%</div>
        <div class="musica-barra">
          <div style={{ width: `${t.porcentaje}%` }} />
        </div>
        {p.etapa === "midiendo" && p.archivo ? <div class="tenue">✔ {p.archivo}</div> : null}
        <p class="tenue">ORQUIL lee cada archivo y mide su volumen una sola vez, para que todas suenen parejo.</p>
      </CajaDialogo>
    </div>
  );
}

function MasOpciones() {
  const [ruta, setRuta] = useState("");
  const [linea, setLinea] = useState("");
  const escanear = async () => {
    const r = ruta.trim();
    if (!r) return setLinea("Escribe la ruta de una carpeta primero.");
    setLinea("Escaneando carpeta, esto puede tardar unos segundos...");
    try {
      const { canciones, rechazados } = leerImportacion(await invocar("escanear_carpeta", { ruta: r }));
      const b = fijarBiblioteca(canciones);
      const fuera = textoRechazados(rechazados);
      setLinea(`Listo: ${b.lista.length} canciones en la biblioteca.${fuera ? ` ${fuera}` : ""}`);
    } catch (e) {
      setLinea(`Error al escanear: ${textoError(e)}`);
    }
  };
  return (
    <details class="musica-mas">
      <summary>Más opciones (importar escribiendo la ruta, reproductor de prueba)</summary>
      <div class="fila">
        <label class="m-campo">
          Ruta de la carpeta
          <input value={ruta} onInput={(e) => setRuta((e.currentTarget as HTMLInputElement).value)} />
        </label>
        <button class="boton secundario" onClick={() => void escanear()}>
          📂 Importar carpeta
        </button>
      </div>
      {linea ? <p>{linea}</p> : null}
      <ReproductorPrueba />
    </details>
  );
}

let cierreProgreso: (() => void) | null = null;

export function PantallaMusica() {
  useEffect(() => {
    const antes = destinoSoltar.peek();
    destinoSoltar.value = { alSoltar: (rutas) => void importarSoltadas(rutas), texto: "Suelta para agregar a la Biblioteca" };
    return () => void (destinoSoltar.value = antes);
  }, []);
  useEffect(() => {
    void cargarExposicion();
    cargarCategorias().catch((e) => anotarFallo("Categorías", e));
    revisar(null).catch((e) => anotarFallo("Revisión", e));
    return escuchar("orquil://progreso-importacion", (c) => {
      const p = leerProgreso(c);
      if (!p) return;
      cierreProgreso?.();
      cierreProgreso = null;
      progresoImportacion.value = p;
      if (p.etapa === "listo") cierreProgreso = reloj().despues(700, () => (progresoImportacion.value = null));
    });
  }, []);
  useEffect(() => {
    // When the import ends without its final stage the box still closes.
    if (importando.value || !progresoImportacion.peek()) return;
    if (!cierreProgreso) cierreProgreso = reloj().despues(800, () => ((progresoImportacion.value = null), (cierreProgreso = null)));
  }, [importando.value]);
  const b = biblioteca.value;
  const filtrada = filtrarCanciones(b.lista as CancionMusica[], b.version, filtroMusica.value, exposicion.value);
  return (
    <div class="musica">
      <Cabecera />
      <div class="musica-cuerpo">
        <Categorias />
        <section class="musica-lista">
          <Filtros filtrada={filtrada} />
          <Marcadas />
          <Tabla filtrada={filtrada} />
          <MasOpciones />
        </section>
      </div>
      {editorCategoria.value ? <EditorCategoria key={editorCategoria.value.cat?.id ?? "nueva"} /> : null}
      {datosAbiertos.value ? <DatosCancion ids={datosAbiertos.value} alCerrar={() => (datosAbiertos.value = null)} /> : null}
      {editorDe.value !== null ? <EditorCancion id={editorDe.value} alCerrar={() => (editorDe.value = null)} /> : null}
      <Revision alEditor={(id) => (editorDe.value = id)} alDatos={(id) => (datosAbiertos.value = [id])} />
      {vozAbierta.value ? <CrearVoz alCerrar={() => (vozAbierta.value = false)} /> : null}
      <ProgresoImportacion />
    </div>
  );
}

