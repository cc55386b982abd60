// Screen "Cortes Comerciales": today's breaks, the break templates, and putting breaks into
// today's running order for stations without a final log.
import { signal, useSignal } from "@preact/signals";
import { useMemo } from "preact/hooks";
import { biblioteca, cancionPorId } from "../estado/biblioteca.ts";
import { cortesDeHoy, elegibles, estadoCorte, fijarPlantillas, meterCortes, type PlantillaCorte, plantillasCorte, resumenCorte } from "../estado/comercial.ts";
import { aplicarCambiosPauta } from "../estado/edicion_pauta.ts";
import { guardarEditor } from "../operaciones/guardar_editor.ts";
import { motor } from "../operaciones/motor_auto.ts";
import { pauta } from "../estado/pauta.ts";
import { invocar, textoError } from "../puente/puente.ts";
import { OPCIONES_DESDE, OPCIONES_HASTA } from "../base/textos.ts";
import { mss, segundoDelDia } from "../base/tiempo.ts";
import { CampoNumero, CampoSelect, CampoTexto, Dialogo, Etiquetado, LineaEstado, PieEditor } from "./campos.tsx";
import { useAhora } from "./cabecera.tsx";
import { ElegirCancion } from "./elegir_cancion.tsx";
import type { Cancion } from "../estado/cancion.ts";

const estado = signal("");
const error = (e: unknown) => (estado.value = `⚠ ${textoError(e)}`);

const plantillaNueva = (): PlantillaCorte => ({ id: null, nombre: "", duracion_max_seg: 180, max_comerciales: 4, apertura_id: null, cierre_id: null, color: "#e5a50a" });

export function PantallaCortes() {
  return (
    <div class="pantalla-cortes">
      <LineaEstado texto={estado.value} />
      <CortesDeHoy />
      <Plantillas />
      <MeterCortes />
    </div>
  );
}

function CortesDeHoy() {
  const ahora = segundoDelDia(useAhora().getTime());
  const cortes = cortesDeHoy(pauta.value);
  return (
    <section class="tarjeta">
      <h3>🕒 Cortes de hoy</h3>
      {cortes.length === 0 ? <p class="tenue">La programación de hoy no tiene cortes comerciales.</p> : null}
      {cortes.map((c) => (
        <div key={c.filas[0].id} class="fila-comercial">
          <div class="fila-comercial-textos">
            <strong>{resumenCorte(c)}</strong>
            <div class="tenue">{c.filas.map((f) => f.titulo).join(" · ")}</div>
          </div>
          <span class="insignia">{estadoCorte(c, ahora)}</span>
        </div>
      ))}
    </section>
  );
}

function EditorPlantilla(props: { inicial: PlantillaCorte; onCerrar: () => void }) {
  const p = useSignal(props.inicial);
  const cambiar = (x: Partial<PlantillaCorte>) => (p.value = { ...p.value, ...x });
  const version = biblioteca.value.version;
  const cortinas = useMemo(() => elegibles(biblioteca.value.lista, (c) => c.categoria_clase === "jingle"), [version]);
  const texto = (c: Cancion) => `${c.titulo} · ${mss(c.duracion)}`;
  const guardar = () =>
    guardarEditor(estado, async () => fijarPlantillas(await invocar("guardar_plantilla_corte", { plantilla: p.value })), props.onCerrar, `✅ Corte "${p.value.nombre.trim()}" guardado.`);
  const v = p.value;
  return (
    <Dialogo titulo={v.id === null ? "Nuevo tipo de corte" : "Editar tipo de corte"} cerrar={props.onCerrar}>
      <CampoTexto etiqueta="Nombre" max={60} placeholder="Ej. Tanda de 3 minutos" valor={v.nombre} onCambio={(x) => cambiar({ nombre: x })} />
      <CampoNumero etiqueta="Máximo de comerciales (0 = sin límite)" min={0} max={50} siNo={0} valor={v.max_comerciales} onCambio={(x) => cambiar({ max_comerciales: x })} />
      <CampoNumero
        etiqueta="Duración máxima en minutos (0 = sin límite)"
        min={0}
        paso={0.5}
        siNo={0}
        valor={v.duracion_max_seg / 60}
        onCambio={(x) => cambiar({ duracion_max_seg: Math.round(x * 60) })}
      />
      <ElegirCancion visible etiqueta="Cortina de entrada (opcional)" primera="Ninguna" canciones={cortinas} valor={v.apertura_id} texto={texto} onElegir={(x) => cambiar({ apertura_id: x })} />
      <ElegirCancion visible etiqueta="Cortina de salida (opcional)" primera="Ninguna" canciones={cortinas} valor={v.cierre_id} texto={texto} onElegir={(x) => cambiar({ cierre_id: x })} />
      <PieEditor texto="💾 Guardar tipo de corte" onGuardar={guardar} onCerrar={props.onCerrar} />
    </Dialogo>
  );
}

function Plantillas() {
  const editando = useSignal<PlantillaCorte | null>(null);
  const titulo = (id: number | null) => (id === null ? "ninguna" : cancionPorId(id)?.titulo ?? "ninguna");
  return (
    <section class="tarjeta">
      <h3>🧱 Tipos de corte (plantillas)</h3>
      <p class="tenue">Un tipo de corte dice cuántos comerciales caben, cuánto puede durar y con qué cortinas abre y cierra. Los Clocks y "Meter cortes" los usan.</p>
      <button class="boton" onClick={() => (editando.value = plantillaNueva())}>
        ＋ Nuevo tipo de corte
      </button>
      {editando.value ? <EditorPlantilla inicial={editando.value} onCerrar={() => (editando.value = null)} /> : null}
      {plantillasCorte.value.length === 0 ? <p class="tenue">Todavía no hay tipos de corte.</p> : null}
      {plantillasCorte.value.map((p) => (
        <div key={p.id} class="fila-comercial" style={{ borderLeft: `4px solid ${p.color || "#e5a50a"}` }}>
          <div class="fila-comercial-textos">
            <strong>{p.nombre}</strong>
            <div class="tenue">
              {(p.max_comerciales ? `hasta ${p.max_comerciales} comerciales` : "sin límite de comerciales") +
                " · " +
                (p.duracion_max_seg ? `máx. ${mss(p.duracion_max_seg)}` : "sin límite de tiempo")}
            </div>
            <div class="tenue">{`Entrada: ${titulo(p.apertura_id)} · Salida: ${titulo(p.cierre_id)}`}</div>
          </div>
          <button class="mini-boton" title="Editar" onClick={() => (editando.value = { ...p })}>
            ✏
          </button>
          <button class="mini-boton" title="Borrar" onClick={() => invocar("eliminar_plantilla_corte", { id: p.id }).then(fijarPlantillas, error)}>
            🗑
          </button>
        </div>
      ))}
    </section>
  );
}

function MeterCortes() {
  const corteId = useSignal(0);
  const minutos = useSignal("15, 45");
  const desde = useSignal(6);
  const hasta = useSignal(22);
  const trabajando = useSignal(false);
  const meter = async () => {
    trabajando.value = true;
    try {
      estado.value = await meterCortes(
        { corteId: corteId.value || null, minutos: minutos.value, desde: desde.value, hasta: hasta.value, alAire: motor.peek().filaActual },
        aplicarCambiosPauta,
        () => pauta.peek(),
      );
    } catch (e) {
      error(e);
    } finally {
      trabajando.value = false;
    }
  };
  return (
    <section class="tarjeta">
      <h3>⚡ Meter cortes en la programación de hoy</h3>
      <div class="fila-campos">
        <CampoSelect
          etiqueta="Tipo de corte"
          valor={corteId.value}
          opciones={[{ valor: 0, texto: "— Escoge —" }, ...plantillasCorte.value.map((p) => ({ valor: p.id ?? 0, texto: p.nombre }))]}
          onCambio={(v) => (corteId.value = v)}
        />
        <Etiquetado etiqueta="En los minutos">
          {(id) => <input id={id} class="campo" value={minutos.value} onInput={(e) => (minutos.value = e.currentTarget.value)} />}
        </Etiquetado>
        <CampoSelect etiqueta="Desde" valor={desde.value} opciones={OPCIONES_DESDE} onCambio={(v) => (desde.value = v)} />
        <CampoSelect etiqueta="Hasta" valor={hasta.value} opciones={OPCIONES_HASTA} onCambio={(v) => (hasta.value = v)} />
        <button class="boton" disabled={trabajando.value} onClick={meter}>
          ⚡ Meter cortes
        </button>
      </div>
    </section>
  );
}
