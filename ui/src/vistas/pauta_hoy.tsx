// "📋 Pauta de hoy": the row form (also in the side panel, sharing one state) and today's rows.
import { useMemo, useState } from "preact/hooks";
import { biblioteca, cancionPorId } from "../estado/biblioteca.ts";
import { categoriaDeClase, type Cancion } from "../estado/cancion.ts";
import { enVivo, idFilaAlAire, sonandoEnFila } from "../operaciones/en_vivo.ts";
import { AVISO_CAMBIO_AL_AIRE, cambioAlAire, editarFila, estadoFormulario, formulario, guardarFormulario } from "../estado/formulario_pauta.ts";
import { cambiarPauta, pauta } from "../estado/pauta.ts";
import { claseFila, FORMULARIO_VACIO, type Formulario } from "../estado/pauta_filas.ts";
import type { ItemPauta } from "../estado/pauta.ts";
import { escuchar } from "../operaciones/preescucha.ts";
import { textoError } from "../puente/puente.ts";
import { DosClics } from "./dos_clics.tsx";
import { ElegirCancion } from "./elegir_cancion.tsx";
import { OpcionesCategoria } from "./opciones_categoria.tsx";

const cambiar = (c: Partial<Formulario>) => (formulario.value = { ...formulario.peek(), ...c });

const MAX_LISTADAS = 300;
const textoCancion = (c: Cancion) => `${c.titulo}${c.artista ? ` — ${c.artista}` : ""}`;

function ElegirCanciones() {
  const fm = formulario.value;
  const [q, setQ] = useState("");
  const b = biblioteca.value;
  const vistas = useMemo(() => {
    const t = q.trim().toLocaleLowerCase();
    return (t ? b.lista.filter((c) => c.titulo.toLocaleLowerCase().includes(t) || c.artista.toLocaleLowerCase().includes(t)) : b.lista).slice(0, MAX_LISTADAS);
  }, [b.version, q]);
  const elegidas = new Set(fm.listaIds);
  return (
    <div class="elegir-canciones">
      <input class="campo" aria-label="Buscar canciones para la lista" placeholder="🔍 Buscar..." value={q} onInput={(e) => setQ(e.currentTarget.value)} />
      <div class="lista-marcable">
        {vistas.map((c) => (
          <label key={c.id} class="fila">
            <input
              type="checkbox"
              checked={elegidas.has(c.id)}
              onChange={(e) => cambiar({ listaIds: e.currentTarget.checked ? [...fm.listaIds, c.id] : fm.listaIds.filter((x) => x !== c.id) })}
            />
            {c.titulo} <span class="tenue">{c.artista}</span>
          </label>
        ))}
      </div>
      <p class="tenue">{fm.listaIds.length} canción(es) elegidas.</p>
    </div>
  );
}

export function FormularioFila(props: { corto?: boolean }) {
  const fm = formulario.value;
  const b = biblioteca.value;
  const filaAlAire = idFilaAlAire.value;
  return (
    <form
      class="formulario-fila"
      onSubmit={(e) => {
        e.preventDefault();
        void guardarFormulario(enVivo.peek().filaAlAire);
      }}
    >
      {props.corto ? null : <h3>Pauta del día</h3>}
      <div class="rejilla-campos">
        <label>
          Hora
          <input class="campo" type="time" step={1} value={fm.hora} onInput={(e) => cambiar({ hora: e.currentTarget.value })} />
        </label>
        <label>
          Tipo de bloque
          <select class="campo" aria-label="Tipo de bloque" value={fm.tipo} onChange={(e) => cambiar({ tipo: e.currentTarget.value as Formulario["tipo"] })}>
            <option value="cancion">Canción única</option>
            <option value="lista">Lista de canciones</option>
            <option value="manual">Manual (sin audio)</option>
          </select>
        </label>
        <label>
          Categoría
          <select class="campo" aria-label="Categoría" value={fm.categoria} onChange={(e) => cambiar({ categoria: e.currentTarget.value })}>
            <OpcionesCategoria />
          </select>
        </label>
        <label>
          Si llega la hora del siguiente bloque
          <select class="campo" aria-label="Si llega la hora del siguiente bloque" value={fm.modoTransicion} onChange={(e) => cambiar({ modoTransicion: e.currentTarget.value as Formulario["modoTransicion"] })}>
            <option value="esperar_fin">Esperar a que termine</option>
            <option value="corte">Cortar de inmediato</option>
          </select>
        </label>
      </div>
      {fm.tipo === "cancion" ? (
        <ElegirCancion
          visible
          etiqueta="Canción de biblioteca"
          primera="— Elige una canción —"
          canciones={b.lista}
          valor={fm.cancionId}
          texto={textoCancion}
          onElegir={(id) => {
            const c = id === null ? undefined : cancionPorId(id);
            if (!c) return cambiar({ cancionId: null });
            cambiar({ cancionId: c.id, titulo: c.titulo, artista: c.artista, ...(c.categoria_clase ? { categoria: categoriaDeClase(c.categoria_clase) } : {}) });
          }}
        />
      ) : null}
      {fm.tipo === "lista" ? (
        <div>
          <div class="fila" role="radiogroup" aria-label="Canciones de la lista">
            <label>
              <input type="radio" checked={fm.listaModo === "elegidas"} onChange={() => cambiar({ listaModo: "elegidas" })} /> Elegir canciones de la biblioteca
            </label>
            <label>
              <input type="radio" checked={fm.listaModo === "carpeta"} onChange={() => cambiar({ listaModo: "carpeta" })} /> Todas las canciones de una carpeta
            </label>
          </div>
          {fm.listaModo === "elegidas" ? (
            <ElegirCanciones />
          ) : (
            <label>
              Carpeta
              <input class="campo" placeholder="F:\musica\Adoración Lenta" value={fm.carpeta} onInput={(e) => cambiar({ carpeta: e.currentTarget.value })} />
            </label>
          )}
        </div>
      ) : null}
      <label>
        Título
        <input class="campo" value={fm.titulo} onInput={(e) => cambiar({ titulo: e.currentTarget.value })} />
      </label>
      <label>
        Artista / descripción
        <input class="campo" value={fm.artista} onInput={(e) => cambiar({ artista: e.currentTarget.value })} />
      </label>
      {cambioAlAire(fm, pauta.value, filaAlAire) ? <p class="tenue">{AVISO_CAMBIO_AL_AIRE}</p> : null}
      <div class="fila-botones">
        <button class="boton" type="submit">
          {fm.id === null ? "＋ Agregar bloque" : "💾 Guardar cambios"}
        </button>
        <button
          class="boton secundario"
          type="button"
          onClick={() => {
            formulario.value = { ...FORMULARIO_VACIO };
            estadoFormulario.value = "";
          }}
        >
          Cancelar
        </button>
      </div>
      {estadoFormulario.value ? (
        <p class="estado-linea" role="status">
          {estadoFormulario.value}
        </p>
      ) : null}
    </form>
  );
}

function FilaDeHoy(props: { f: ItemPauta; alAire: boolean }) {
  const f = props.f;
  const suena = props.alAire ? sonandoEnFila(f, enVivo.value) : null;
  const primera = f.tipo === "cancion" ? cancionPorId(f.cancion_id) : f.lista_cancion_ids.map((id) => cancionPorId(id)).find((c) => !!c);
  return (
    <li class="fila-hoy">
      <div>
        <b>
          {f.hora} — {suena ? suena.titulo : f.titulo}
        </b>
        {props.alAire ? <span class="etiqueta al-aire">🔴 ON AIR</span> : null}
        <div class="tenue">
          {suena ? suena.artista : f.artista} · {f.categoria} · {claseFila(f)}
        </div>
      </div>
      <div class="fila">
        <button class="boton mini secundario" title="Escuchar" aria-label={`Escuchar ${f.titulo}`} disabled={!primera} onClick={() => void escuchar(primera)}>
          🎧
        </button>
        <button class="boton mini secundario" aria-label={`Editar ${f.titulo}`} onClick={() => editarFila(f)}>
          ✏
        </button>
        <DosClics
          texto="🗑"
          etiqueta={`Eliminar ${f.titulo}`}
          confirmar="✅ Sí, eliminar"
          accion={() => void cambiarPauta("eliminar_item_pauta", { id: f.id }).catch((e) => (estadoFormulario.value = `Error al eliminar: ${textoError(e)}`))}
        />
      </div>
    </li>
  );
}

/** The tab "📋 Pauta de hoy" of Programación, and the form's home. */
export function PautaDeHoy() {
  const filas = pauta.value;
  const alAire = idFilaAlAire.value;
  return (
    <div class="pauta-hoy">
      <FormularioFila />
      {filas.length === 0 ? (
        <p class="tenue">Aún no hay bloques en la pauta.</p>
      ) : (
        <ul class="filas-hoy" aria-label="Bloques de hoy">
          {filas.map((f) => (
            <FilaDeHoy key={f.id} f={f} alAire={f.id === alAire} />
          ))}
        </ul>
      )}
    </div>
  );
}
