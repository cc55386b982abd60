// The "Agregar" dialog: files, folders, library songs or a saved playlist brought into the running
// order at a time, or songs appended to a playlist.
import { destinoSoltar, pedidoAgregar, type PedidoAgregar } from "../estado/dialogos.ts";
import { quitarCanciones } from "../operaciones/musica_acciones.ts";
import { useEffect, useMemo, useState } from "preact/hooks";
import { buscar, categoriaPara, indiceBiblioteca, MAX_LISTADAS, nombreCarpeta, type Carpeta } from "../estado/agregar.ts";
import { mostrarAviso } from "../estado/aviso.ts";
import { biblioteca, cargarBiblioteca, fijarBiblioteca } from "../estado/biblioteca.ts";
import { leerImportacion, textoRechazados, type Cancion } from "../estado/cancion.ts";
import { enVivo } from "../operaciones/en_vivo.ts";
import { cambiarListas, listas } from "../estado/listas.ts";
import { pauta } from "../estado/pauta.ts";
import { duracionTexto, finProgramacion } from "../estado/pauta_filas.ts";
import { guardarProgramada, OPCIONES_DEFECTO, programarCanciones, type OpcionesProgramar } from "../operaciones/programar.ts";
import { invocar, textoError } from "../puente/puente.ts";
import { reloj } from "../base/reloj.ts";
import { elegirArchivos, elegirCarpeta } from "../puente/shell.ts";
import { fechaLocal, mss, segundoDelDia } from "../base/tiempo.ts";
import { DosClics } from "./dos_clics.tsx";
import { OpcionesCategoria } from "./opciones_categoria.tsx";
import { OpcionesEntrada } from "./opciones_entrada.tsx";
import { CajaDialogo } from "./teclado.tsx";

const cancionesTexto = (n: number) => (n === 1 ? "canción agregada" : "canciones agregadas");

function ListaCanciones(props: { canciones: Cancion[]; agregar: (c: Cancion[]) => void; quitar: (c: Cancion) => void }) {
  const [marcadas, setMarcadas] = useState<Set<number>>(new Set());
  const [aviso, setAviso] = useState("");
  const todas = props.canciones;
  const vistas = todas.slice(0, MAX_LISTADAS);
  const alAire = enVivo.value.ahora?.cancionId ?? null;
  const marcar = (id: number, si: boolean) => {
    const m = new Set(marcadas);
    if (si) m.add(id);
    else m.delete(id);
    setMarcadas(m);
  };
  return (
    <div class="lista-agregar">
      <div class="fila">
        <button class="boton mini secundario" onClick={() => setMarcadas(new Set(todas.map((c) => c.id)))}>
          Marcar todas ({todas.length})
        </button>
        <button class="boton mini secundario" onClick={() => setMarcadas(new Set())}>
          Desmarcar
        </button>
        <button
          class="boton mini"
          onClick={() => {
            const elegidas = todas.filter((c) => marcadas.has(c.id));
            if (elegidas.length === 0) return setAviso("Marca al menos una canción de la lista.");
            setAviso("");
            props.agregar(elegidas);
          }}
        >
          ＋ Agregar marcadas ({marcadas.size})
        </button>
      </div>
      {aviso ? <p class="estado-linea">{aviso}</p> : null}
      {todas.length > MAX_LISTADAS ? <p class="tenue">Mostrando 300 de {todas.length}; usa el buscador para encontrar las demás.</p> : null}
      <ul class="canciones-agregar">
        {vistas.map((c) => (
          <li key={c.id} class="fila">
            <label>
              <input type="checkbox" checked={marcadas.has(c.id)} onChange={(e) => marcar(c.id, e.currentTarget.checked)} /> {c.titulo}{" "}
              <span class="tenue">
                {c.artista} · {mss(c.duracion)}
              </span>
            </label>
            {c.id !== alAire ? <DosClics texto="✕" etiqueta={`Quitar ${c.titulo} de la biblioteca`} confirmar="✅ Sí, quitar" accion={() => props.quitar(c)} /> : null}
          </li>
        ))}
      </ul>
    </div>
  );
}

// The library's own removal: the song on air stays, and the notice says so.
const quitarDeBiblioteca = (ids: number[]) => quitarCanciones(ids);

async function actualizarCarpeta(c: Carpeta): Promise<void> {
  const antes = new Set(c.canciones.map((x) => x.id));
  try {
    const r = leerImportacion(await invocar("actualizar_carpeta_biblioteca", { carpeta: c.ruta }));
    const b = fijarBiblioteca(r.canciones);
    const ahora = indiceBiblioteca(b).carpetas.find((x) => x.ruta === c.ruta)?.canciones ?? [];
    const nuevas = ahora.filter((x) => !antes.has(x.id)).length;
    const quitadas = [...antes].filter((id) => !ahora.some((x) => x.id === id)).length;
    const fuera = textoRechazados(r.rechazados);
    mostrarAviso(`⟳ Carpeta actualizada${quitadas > 0 && nuevas === 0 ? `: se quitaron ${quitadas} que ya no estaban` : `: ${nuevas} canción(es) nueva(s)`}${fuera ? ` · ${fuera}` : ""}`);
  } catch (e) {
    mostrarAviso(`⚠ ${textoError(e)}`);
  }
}

export function DialogoAgregar() {
  const p = pedidoAgregar.value;
  if (!p) return null;
  return <Dialogo key={p.destino === "lista" ? `l${p.listaId}` : "pauta"} p={p} />;
}

function Dialogo(props: { p: PedidoAgregar }) {
  const p = props.p;
  const lista = p.destino === "lista" ? listas.value.find((l) => l.id === p.listaId) : undefined;
  const [hora, setHora] = useState(() => finProgramacion(pauta.peek(), segundoDelDia(reloj().ahora())));
  const [tipo, setTipo] = useState("auto");
  const [op, setOp] = useState<OpcionesProgramar>({ ...OPCIONES_DEFECTO });
  const [vista, setVista] = useState<"carpetas" | "sueltas">("carpetas");
  const [abierta, setAbierta] = useState<string | null>(null);
  const [q, setQ] = useState("");
  const [importando, setImportando] = useState(false);
  const [elegida, setElegida] = useState<number | null>(null);
  const b = biblioteca.value;
  const idx = indiceBiblioteca(b);
  const cerrar = () => {
    if (!importando) pedidoAgregar.value = null;
  };

  const agregar = async (canciones: Cancion[]) => {
    if (canciones.length === 0) return;
    if (p.destino === "pauta") {
      const r = await programarCanciones(
        canciones.map((c) => ({ cancion: c, categoria: categoriaPara(c, tipo) })),
        hora,
        op,
      );
      if (r.ok) pedidoAgregar.value = null;
      return;
    }
    if (!lista) return;
    try {
      await cambiarListas("guardar_items_lista_reproduccion", {
        id: lista.id,
        items: [...lista.items, ...canciones.map((c) => ({ cancion_id: c.id, categoria: categoriaPara(c, tipo), auto: false }))],
      });
      mostrarAviso(`✅ ${canciones.length} ${cancionesTexto(canciones.length)} a "${lista.nombre}"`);
    } catch (e) {
      mostrarAviso(`Error al guardar la lista: ${textoError(e)}`);
    }
  };

  const importar = async (rutas: string[]) => {
    if (rutas.length === 0) return;
    setImportando(true);
    try {
      const r = leerImportacion(await invocar("importar_rutas", { rutas }));
      await cargarBiblioteca().catch(() => {});
      setImportando(false);
      await agregar(r.canciones);
      // After what adding said: the songs are in the list, the files left out are named here.
      if (r.rechazados.length > 0) mostrarAviso(textoRechazados(r.rechazados));
    } catch (e) {
      setImportando(false);
      mostrarAviso(`⚠ ${textoError(e)}`);
    }
  };
  useEffect(() => {
    const antes = destinoSoltar.peek();
    destinoSoltar.value = { alSoltar: (rutas) => void importar(rutas), texto: "Suelta para agregar a la Lista de Programación" };
    return () => void (destinoSoltar.value = antes);
  });

  const ventana = async (fn: () => Promise<string[]>) => {
    let rutas: string[];
    try {
      rutas = await fn();
    } catch (e) {
      mostrarAviso(`⚠ No se pudo abrir la ventana de Windows: ${textoError(e)}`);
      return;
    }
    await importar(rutas);
  };

  const carpeta = abierta !== null ? idx.carpetas.find((c) => c.ruta === abierta) : undefined;
  const canciones = useMemo(() => {
    if (vista === "sueltas") return buscar(b, idx.sueltas, q);
    if (carpeta) return buscar(b, carpeta.canciones, q);
    return q.trim() ? buscar(b, b.lista.filter((c) => c.origen !== "suelta"), q) : null;
  }, [b.version, vista, carpeta, q]);
  const titulo = p.destino === "pauta" ? "Agregar a la Lista de Programación" : `Agregar a "${lista?.nombre ?? ""}"`;

  return (
    <div class="capa-dialogo">
      <CajaDialogo class="dialogo dialogo-agregar" aria-label={titulo} cerrar={importando ? null : cerrar}>
        <div class="fila">
          <h3>{titulo}</h3>
          <button class="boton mini secundario" aria-label="Cerrar" disabled={importando} onClick={cerrar}>
            ✕
          </button>
        </div>
        <div class="fila">
          {p.destino === "pauta" ? (
            <label>
              Hora de entrada
              <input class="campo corto" type="time" step={1} value={hora} onInput={(e) => setHora(e.currentTarget.value.length === 5 ? `${e.currentTarget.value}:00` : e.currentTarget.value)} />
            </label>
          ) : null}
          <label>
            Tipo
            <select class="campo" aria-label="Tipo" value={tipo} onChange={(e) => setTipo(e.currentTarget.value)}>
              <option value="auto">Automático (según la categoría de cada canción)</option>
              <OpcionesCategoria />
            </select>
          </label>
        </div>
        {p.destino === "pauta" ? <OpcionesEntrada op={op} cambiar={setOp} /> : null}
        <section>
          <h4>Desde Windows</h4>
          <div class="fila">
            <button
              class="boton secundario"
              disabled={importando}
              onClick={() =>
                void ventana(() =>
                  elegirArchivos("Elige uno o varios archivos de audio", { multiple: true, filtros: [{ nombre: "Audio", extensiones: ["mp3", "wav", "flac", "ogg", "m4a"] }] }),
                )
              }
            >
              🎵 Elegir archivos MP3
            </button>
            <button
              class="boton secundario"
              disabled={importando}
              onClick={() => void ventana(async () => ((await elegirCarpeta("Elige una o varias carpetas con música")) ?? "").split("\n").filter(Boolean))}
            >
              📁 Elegir carpetas
            </button>
            {importando ? <span class="tenue">Importando...</span> : null}
          </div>
        </section>
        <section>
          <h4>Desde la Biblioteca</h4>
          <div class="fila">
            <button class={`chip ${vista === "carpetas" ? "activo" : ""}`} onClick={() => setVista("carpetas")}>
              📁 Por carpeta ({idx.carpetas.length})
            </button>
            <button class={`chip ${vista === "sueltas" ? "activo" : ""}`} onClick={() => setVista("sueltas")}>
              🎵 Sueltas ({idx.sueltas.length})
            </button>
            {vista === "sueltas" && idx.sueltas.length > 0 ? (
              <DosClics texto="🗑 Vaciar sueltas" confirmar="✅ Sí, vaciar sueltas" accion={() => void quitarDeBiblioteca(idx.sueltas.map((c) => c.id))} />
            ) : null}
          </div>
          <input
            class="campo"
            aria-label="Buscar canciones"
            placeholder={vista === "sueltas" ? "🔍 Buscar en las sueltas..." : "🔍 Buscar en todas las carpetas..."}
            value={q}
            onInput={(e) => setQ(e.currentTarget.value)}
          />
          {vista === "carpetas" && carpeta ? (
            <div class="fila">
              <button class="boton mini secundario" onClick={() => setAbierta(null)}>
                ← Carpetas
              </button>
              <b>{nombreCarpeta(carpeta.ruta)}</b>
            </div>
          ) : null}
          {canciones ? (
            <ListaCanciones canciones={canciones} agregar={(c) => void agregar(c)} quitar={(c) => void quitarDeBiblioteca([c.id])} />
          ) : (
            <ul class="carpetas-agregar">
              {idx.carpetas.map((c) => (
                <li key={c.ruta} class="fila">
                  <div>
                    <b>{nombreCarpeta(c.ruta)}</b>
                    <div class="tenue">
                      {c.canciones.length} canciones · {duracionTexto(c.duracion)} · {c.ruta}
                    </div>
                  </div>
                  <button class="boton mini secundario" onClick={() => setAbierta(c.ruta)}>
                    Abrir
                  </button>
                  <button class="boton mini" onClick={() => void agregar(c.canciones)}>
                    ＋ Toda
                  </button>
                  <button class="boton mini secundario" title="Volver a leer la carpeta" onClick={() => void actualizarCarpeta(c)}>
                    ⟳
                  </button>
                  <DosClics texto="🗑" etiqueta={`Quitar la carpeta ${nombreCarpeta(c.ruta)}`} confirmar="¿Quitar?" conCancelar={false} accion={() => void quitarDeBiblioteca(c.canciones.map((x) => x.id))} />
                </li>
              ))}
            </ul>
          )}
        </section>
        {p.destino === "pauta" ? (
          <section>
            <h4>Una Lista de Reproducción guardada</h4>
            <div class="fila">
              <select class="campo" aria-label="Lista de Reproducción" value={elegida === null ? "" : String(elegida)} onChange={(e) => setElegida(e.currentTarget.value ? Number(e.currentTarget.value) : null)}>
                <option value="">— Elige una lista —</option>
                {listas.value.map((l) => (
                  <option key={l.id} value={String(l.id)}>
                    {l.nombre} ({l.items.length})
                  </option>
                ))}
              </select>
              <button
                class="boton"
                disabled={elegida === null}
                onClick={async () => {
                  const l = listas.peek().find((x) => x.id === elegida);
                  if (l && (await guardarProgramada(l, fechaLocal(reloj().ahora()), hora, op))) pedidoAgregar.value = null;
                }}
              >
                💾 Guardar: entra a esa hora
              </button>
            </div>
          </section>
        ) : null}
      </CajaDialogo>
    </div>
  );
}
