// Programación → Clocks: the shape of an hour, filled song by song by the rotation rules.
import { signal, useSignal } from "@preact/signals";
import { useMemo } from "preact/hooks";
import { biblioteca, cancionPorId } from "../estado/biblioteca.ts";
import { plantillasCorte } from "../estado/comercial.ts";
import {
  barraClock,
  categorias,
  clocks,
  estimarElemento,
  fijarClocks,
  fijarRejilla,
  pincel,
  pincelElegido,
  promediosPorCategoria,
  type Clock,
  type ElementoClock,
} from "../estado/programacion.ts";
import { invocar, textoError } from "../puente/puente.ts";
import { mss } from "../base/tiempo.ts";
import { colorSiguiente, compararTexto } from "../base/textos.ts";
import { CampoNumero, CampoSelect, CampoTexto, Dialogo, LineaEstado, SelectorColor } from "./campos.tsx";
import { ElegirCancion } from "./elegir_cancion.tsx";

const estado = signal("");
const editando = signal<Clock | null>(null);

const elemento = (tipo: ElementoClock["tipo"], x: Partial<ElementoClock> = {}): ElementoClock => ({
  tipo,
  categoria_id: null,
  cancion_id: null,
  titulo: null,
  duracion_seg: null,
  corte_id: null,
  ...x,
});

function clockNuevo(): Clock {
  const j = categorias.value.find((c) => c.clase === "jingle");
  const m = categorias.value.find((c) => c.clase === "musica");
  const forma = [j, m, m, j, m, m].filter((c) => c !== undefined);
  return {
    id: null,
    nombre: "",
    color: colorSiguiente(clocks.value.length),
    objetivo_min: 60,
    relleno_categoria_id: m?.id ?? null,
    elementos: forma.map((c) => elemento("categoria", { categoria_id: c!.id })),
  };
}

const ICONOS: Record<string, string> = { categoria: "🏷", cancion: "🎵", corte: "📢", manual: "🎙" };

function EditorClock() {
  const c = editando.value!;
  const confirmarBorrar = useSignal(false);
  const version = biblioteca.value.version;
  const promedios = useMemo(() => promediosPorCategoria(biblioteca.value.lista), [version]);
  const cuantas = promedios;
  const canciones = useMemo(
    () => biblioteca.value.lista.filter((s) => s.uso !== "bloqueada").sort((a, b) => compararTexto(a.titulo, b.titulo)),
    [version],
  );
  const cambiar = (x: Partial<Clock>) => (editando.value = { ...editando.value!, ...x });
  const cambiarElemento = (i: number, x: Partial<ElementoClock>) => cambiar({ elementos: c.elementos.map((e, k) => (k === i ? { ...e, ...x } : e)) });
  const mover = (i: number, paso: number) => {
    const j = i + paso;
    if (j < 0 || j >= c.elementos.length) return;
    const l = c.elementos.slice();
    [l[i], l[j]] = [l[j], l[i]];
    cambiar({ elementos: l });
  };
  const estimar = (e: ElementoClock) => estimarElemento(e, plantillasCorte.value, promedios, cancionPorId);
  const total = c.elementos.reduce((s, e) => s + estimar(e), 0);
  const relleno = c.relleno_categoria_id === null ? null : categorias.value.find((k) => k.id === c.relleno_categoria_id)?.nombre ?? null;
  const barra = barraClock(total, c.objetivo_min, relleno);
  const guardar = async () => {
    const nombre = c.nombre.trim();
    if (!nombre) {
      estado.value = "⚠ Escribe el nombre del Clock (por ejemplo: Mañana alegre).";
      return;
    }
    try {
      const lista = fijarClocks(await invocar("guardar_clock", { clock: c }));
      const guardado = c.id !== null ? lista.find((x) => x.id === c.id) : lista.find((x) => x.nombre.trim() === nombre);
      if (guardado) editando.value = structuredClone(guardado);
      if (!pincelElegido.value && guardado?.id) pincel.value = guardado.id;
      estado.value = "✅ Clock guardado";
    } catch (e) {
      estado.value = `⚠ ${textoError(e)}`;
    }
  };
  const borrar = async () => {
    try {
      fijarClocks(await invocar("eliminar_clock", { id: c.id }));
      fijarRejilla(await invocar("obtener_rejilla"));
      if (pincel.value === c.id) pincel.value = null;
      editando.value = null;
      estado.value = "🗑 Clock borrado (las horas donde estaba quedaron vacías)";
    } catch (e) {
      estado.value = `⚠ ${textoError(e)}`;
    }
  };
  const opcionesCategoria = categorias.value.map((k) => ({ valor: k.id, texto: `${k.nombre} (${cuantas.get(k.id)?.cuantas ?? 0})` }));
  return (
    <Dialogo titulo={c.id === null ? "Nuevo Clock" : `Clock: ${c.nombre}`} cerrar={() => (editando.value = null)}>
      <div class="fila-campos">
        <CampoTexto etiqueta="Nombre" placeholder="Ej. Mañana alegre" valor={c.nombre} onCambio={(v) => cambiar({ nombre: v })} />
        <CampoNumero etiqueta="Duración (minutos)" min={5} max={240} siNo={60} valor={c.objetivo_min} onCambio={(v) => cambiar({ objetivo_min: v })} />
        <CampoSelect
          etiqueta="Rellenar con"
          valor={c.relleno_categoria_id ?? 0}
          opciones={[{ valor: 0, texto: "Sin relleno" }, ...categorias.value.map((k) => ({ valor: k.id, texto: k.nombre }))]}
          onCambio={(v) => cambiar({ relleno_categoria_id: v || null })}
        />
      </div>
      <SelectorColor valor={c.color} onCambio={(col) => cambiar({ color: col })} />
      <div class="barra-avance" title={barra.texto}>
        <div style={{ width: `${barra.porcentaje}%`, background: c.color }} />
      </div>
      <p class="tenue">{barra.texto}</p>
      <ol class="elementos-clock">
        {c.elementos.map((e, i) => (
          <li key={i} class="elemento-clock">
            <span>{i + 1}</span> <span>{ICONOS[e.tipo]}</span>{" "}
            {e.tipo === "categoria" ? (
              <select aria-label={`Elemento ${i + 1}: categoría`} class="campo" value={e.categoria_id ?? ""} onChange={(ev) => cambiarElemento(i, { categoria_id: Number(ev.currentTarget.value) || null })}>
                {opcionesCategoria.map((o) => (
                  <option key={o.valor} value={o.valor}>
                    {o.texto}
                  </option>
                ))}
              </select>
            ) : e.tipo === "cancion" ? (
              <ElegirCancion
                etiqueta={`Elemento ${i + 1}: canción`}
                primera="Escoge la canción..."
                canciones={canciones}
                valor={e.cancion_id}
                texto={(s) => `${s.titulo} — ${s.artista}`}
                onElegir={(id) => cambiarElemento(i, { cancion_id: id })}
              />
            ) : e.tipo === "corte" ? (
              <select aria-label={`Elemento ${i + 1}: corte`} class="campo" value={e.corte_id ?? ""} onChange={(ev) => cambiarElemento(i, { corte_id: Number(ev.currentTarget.value) || null })}>
                <option value="">Escoge el tipo de corte</option>
                {plantillasCorte.value.map((p) => (
                  <option key={p.id} value={p.id ?? ""}>{`📢 ${p.nombre}`}</option>
                ))}
              </select>
            ) : (
              <>
                <input aria-label={`Elemento ${i + 1}: título`} class="campo" placeholder="Ej. Noticias en vivo" value={e.titulo ?? ""} onInput={(ev) => cambiarElemento(i, { titulo: ev.currentTarget.value })} />
                <input
                  aria-label={`Elemento ${i + 1}: minutos`}
                  class="campo campo-numero"
                  type="number"
                  min={1}
                  value={Math.round((e.duracion_seg ?? 0) / 60)}
                  onChange={(ev) => cambiarElemento(i, { duracion_seg: Math.max(0, Math.round(Number(ev.currentTarget.value) || 0)) * 60 })}
                />
              </>
            )}
            <span class="tenue">≈ {mss(estimar(e))}</span>
            <button class="mini-boton" title="Subir" onClick={() => mover(i, -1)}>
              ↑
            </button>
            <button class="mini-boton" title="Bajar" onClick={() => mover(i, 1)}>
              ↓
            </button>
            <button class="mini-boton" title="Quitar" onClick={() => cambiar({ elementos: c.elementos.filter((_, k) => k !== i) })}>
              ✕
            </button>
          </li>
        ))}
      </ol>
      <div class="fila-botones">
        <button class="boton secundario" disabled={categorias.value.length === 0} onClick={() => cambiar({ elementos: [...c.elementos, elemento("categoria", { categoria_id: categorias.value[0]?.id ?? null })] })}>
          ＋ Categoría
        </button>
        <button class="boton secundario" disabled={biblioteca.value.lista.length === 0} onClick={() => cambiar({ elementos: [...c.elementos, elemento("cancion")] })}>
          ＋ Canción fija
        </button>
        <button class="boton secundario" onClick={() => cambiar({ elementos: [...c.elementos, elemento("manual", { titulo: "", duracion_seg: 300 })] })}>
          ＋ Bloque manual
        </button>
        <button
          class="boton secundario"
          disabled={plantillasCorte.value.length === 0}
          title={plantillasCorte.value.length === 0 ? "Primero crea un tipo de corte en Cortes Comerciales" : undefined}
          onClick={() => cambiar({ elementos: [...c.elementos, elemento("corte", { corte_id: plantillasCorte.value[0]?.id ?? null })] })}
        >
          ＋ Corte comercial
        </button>
      </div>
      <div class="fila-botones">
        <button class="boton" onClick={guardar}>
          💾 Guardar Clock
        </button>
        <button class="boton secundario" onClick={() => (editando.value = null)}>
          Cerrar
        </button>
        {c.id !== null ? (
          confirmarBorrar.value ? (
            <span>
              Las horas donde está quedarán vacías.{" "}
              <button class="boton peligro" onClick={borrar}>
                Sí, borrar
              </button>{" "}
              <button class="boton secundario" onClick={() => (confirmarBorrar.value = false)}>
                No
              </button>
            </span>
          ) : (
            <button class="boton secundario" onClick={() => (confirmarBorrar.value = true)}>
              🗑 Borrar
            </button>
          )
        ) : null}
      </div>
    </Dialogo>
  );
}

export function PestanaClocks() {
  return (
    <div>
      <p class="tenue">Un Clock es la forma de una hora: qué va primero, qué después. ORQUIL lo llena canción por canción con las reglas de rotación hasta su duración.</p>
      <LineaEstado texto={estado.value} />
      <button class="boton" onClick={() => (editando.value = clockNuevo())}>
        ＋ Nuevo Clock
      </button>
      {editando.value ? <EditorClock /> : null}
      {clocks.value.length === 0 ? <p class="tenue">Todavía no tienes Clocks. Crea el primero.</p> : null}
      <div class="lista-clocks">
        {clocks.value.map((k) => (
          <button key={k.id} class="tarjeta clock-tarjeta" style={{ borderLeft: `6px solid ${k.color}` }} onClick={() => (editando.value = structuredClone(k))}>
            <strong>{k.nombre}</strong>
            <span class="tenue">{`${k.elementos.length} · ${k.objetivo_min} min`}</span>
          </button>
        ))}
      </div>
    </div>
  );
}
