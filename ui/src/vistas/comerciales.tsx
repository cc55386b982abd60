// Screen "Comerciales": campaigns, clients, and the report of aired spots with its CSV and the
// printed certificate of broadcast.
import { signal, useSignal } from "@preact/signals";
import { render } from "preact";
import { useMemo } from "preact/hooks";
import { biblioteca, cancionPorId } from "../estado/biblioteca.ts";
import {
  campanas,
  clientes,
  elegibles,
  emisoraNombre,
  fijarCampanas,
  fijarClientes,
  insigniaCampana,
  nombreCsv,
  filasDeCampana,
  textoCsv,
  type Campana,
  type Cliente,
  type FilaReporte,
  type Reporte,
  type ResumenReporte,
} from "../estado/comercial.ts";
import { guardarEditor } from "../operaciones/guardar_editor.ts";
import { escuchar } from "../operaciones/preescucha.ts";
import { invocar, textoError } from "../puente/puente.ts";
import { reloj } from "../base/reloj.ts";
import { guardarTextoComo, imprimirPagina } from "../puente/shell.ts";
import { desfaseZona, fechaLocal, mss } from "../base/tiempo.ts";
import { contar, diasCortos, fechaHoraLarga, fechaLarga, hora12, horaHasta, OPCIONES_DESDE, OPCIONES_HASTA, sumarDias } from "../base/textos.ts";
import { ElegirCancion } from "./elegir_cancion.tsx";
import { CampoNumero, CampoSelect, CampoTexto, Casilla, ChipsDias, Dialogo, LineaEstado, Pestanas, PieEditor } from "./campos.tsx";
import { guardarConfig } from "../estado/documentos.ts";

type Pestana = "campanas" | "clientes" | "reportes";
const pestana = signal<Pestana>("campanas");
const estado = signal("");

const hoy = () => fechaLocal(reloj().ahora());
const offsetMin = () => desfaseZona(new Date(reloj().ahora()));
const error = (e: unknown) => (estado.value = `⚠ ${textoError(e)}`);

export function PantallaComerciales() {
  return (
    <div class="pantalla-comerciales">
      <Pestanas
        actual={pestana.value}
        pestanas={[
          { id: "campanas", texto: "📢 Campañas" },
          { id: "clientes", texto: "👥 Clientes" },
          { id: "reportes", texto: "📊 Reportes y certificados" },
        ]}
        onElegir={(p) => {
          pestana.value = p;
          estado.value = "";
        }}
      />
      <LineaEstado texto={estado.value} />
      {pestana.value === "campanas" ? <Campanas /> : pestana.value === "clientes" ? <Clientes /> : <Reportes />}
    </div>
  );
}

// ---- Clients ----

const clienteNuevo = (): Cliente => ({ id: null, nombre: "", empresa: "", contacto: "", telefono: "", correo: "", notas: "", activo: true });

function Clientes() {
  const editando = useSignal<Cliente | null>(null);
  const guardar = () => {
    const c = editando.value!;
    return guardarEditor(estado, async () => fijarClientes(await invocar("guardar_cliente", { cliente: c })), () => (editando.value = null), `✅ Cliente "${c.nombre.trim()}" guardado.`);
  };
  const cambiar = (x: Partial<Cliente>) => (editando.value = { ...editando.value!, ...x });
  return (
    <div>
      <p class="tenue">Los anunciantes de la emisora. Cada cliente puede tener varias campañas.</p>
      <button class="boton" onClick={() => (editando.value = clienteNuevo())}>
        ＋ Nuevo cliente
      </button>
      {editando.value ? (
        <Dialogo titulo={editando.value.id === null ? "Nuevo cliente" : "Editar cliente"} cerrar={() => (editando.value = null)}>
          <CampoTexto etiqueta="Nombre del cliente" max={80} placeholder="Ej. Farmacia La Luz" valor={editando.value.nombre} onCambio={(v) => cambiar({ nombre: v })} />
          <CampoTexto etiqueta="Empresa (opcional)" max={80} valor={editando.value.empresa} onCambio={(v) => cambiar({ empresa: v })} />
          <CampoTexto etiqueta="Persona de contacto" max={80} valor={editando.value.contacto} onCambio={(v) => cambiar({ contacto: v })} />
          <CampoTexto etiqueta="Teléfono" max={40} valor={editando.value.telefono} onCambio={(v) => cambiar({ telefono: v })} />
          <CampoTexto etiqueta="Correo" max={80} valor={editando.value.correo} onCambio={(v) => cambiar({ correo: v })} />
          <CampoTexto etiqueta="Información comercial / notas" max={1000} lineas={2} valor={editando.value.notas} onCambio={(v) => cambiar({ notas: v })} />
          <Casilla etiqueta="Activo" valor={editando.value.activo} onCambio={(v) => cambiar({ activo: v })} />
          <PieEditor texto="💾 Guardar cliente" onGuardar={guardar} onCerrar={() => (editando.value = null)} />
        </Dialogo>
      ) : null}
      {clientes.value.length === 0 ? <p class="tenue">Todavía no hay clientes.</p> : null}
      {clientes.value.map((c) => {
        const n = campanas.value.filter((k) => k.campana.cliente_id === c.id).length;
        return (
          <div key={c.id} class="tarjeta fila-comercial">
            <div class="fila-comercial-textos">
              <strong>{c.nombre}</strong>
              {c.empresa ? <span class="tenue"> {c.empresa}</span> : null}
              <div class="tenue">
                {c.contacto ? `👤 ${c.contacto} ` : ""}
                {c.telefono ? `· 📞 ${c.telefono}` : ""}
                {c.correo ? ` ✉ ${c.correo}` : ""}
              </div>
              <div class="tenue">
                {contar(n, "campaña", "campañas")}
                {c.activo ? "" : " · inactivo"}
              </div>
            </div>
            <button class="mini-boton" title="Editar" onClick={() => (editando.value = { ...c })}>
              ✏
            </button>
            <button
              class="mini-boton"
              title="Borrar"
              onClick={() => invocar("eliminar_cliente", { id: c.id }).then(fijarClientes, error)}
            >
              🗑
            </button>
          </div>
        );
      })}
    </div>
  );
}

// ---- Campaigns ----

function campanaNueva(): Campana {
  const activos = clientes.value.filter((c) => c.activo);
  const cliente = activos[0] ?? clientes.value[0];
  return {
    id: null,
    cliente_id: cliente?.id ?? 0,
    nombre: "",
    fecha_inicio: hoy(),
    fecha_fin: sumarDias(hoy(), 29),
    dias: [],
    hora_desde: 6,
    hora_hasta: 22,
    por_dia: 8,
    total: 0,
    posicion: "cualquiera",
    prioridad: 1,
    audios: [],
    activa: true,
    notas: "",
  };
}

function EditorCampana(props: { inicial: Campana; onCerrar: () => void }) {
  const c = useSignal(props.inicial);
  const cambiar = (x: Partial<Campana>) => (c.value = { ...c.value, ...x });
  const version = biblioteca.value.version;
  const opciones = useMemo(() => elegibles(biblioteca.value.lista, (x) => x.categoria_clase === "comercial"), [version]);
  const guardar = () =>
    guardarEditor(
      estado,
      async () => fijarCampanas(await invocar("guardar_campana", { campana: c.value, offsetMin: offsetMin() })),
      props.onCerrar,
      `✅ Campaña "${c.value.nombre.trim()}" guardada. Se usa al generar el Final Log y al meter cortes.`,
    );
  const v = c.value;
  return (
    <Dialogo titulo={v.id === null ? "Nueva campaña" : "Editar campaña"} cerrar={props.onCerrar}>
      <CampoSelect etiqueta="Cliente" valor={v.cliente_id} opciones={clientes.value.map((k) => ({ valor: k.id ?? 0, texto: k.nombre }))} onCambio={(x) => cambiar({ cliente_id: x })} />
      <CampoTexto etiqueta="Nombre de la campaña" max={80} placeholder="Ej. Ofertas de octubre" valor={v.nombre} onCambio={(x) => cambiar({ nombre: x })} />
      <div class="fila-campos">
        <CampoTexto etiqueta="Desde" tipo="date" valor={v.fecha_inicio} onCambio={(x) => x && cambiar({ fecha_inicio: x })} />
        <CampoTexto etiqueta="Hasta" tipo="date" valor={v.fecha_fin} onCambio={(x) => x && cambiar({ fecha_fin: x })} />
        <CampoSelect etiqueta="Horario: desde" valor={v.hora_desde} opciones={OPCIONES_DESDE} onCambio={(x) => cambiar({ hora_desde: x })} />
        <CampoSelect etiqueta="hasta" valor={v.hora_hasta} opciones={OPCIONES_HASTA} onCambio={(x) => cambiar({ hora_hasta: x })} />
      </div>
      <div class="campo-etiquetado">
        <span>Días (sin marcar ninguno = todos los días)</span>
        <ChipsDias dias={v.dias} onCambio={(d) => cambiar({ dias: d })} rapidos={[{ texto: "Todos", dias: [] }, { texto: "Lun–Vie", dias: [1, 2, 3, 4, 5] }]} />
      </div>
      <div class="fila-campos">
        <CampoNumero etiqueta="Veces por día (0 = sin límite)" min={0} max={500} siNo={0} valor={v.por_dia} onCambio={(x) => cambiar({ por_dia: x })} />
        <CampoNumero etiqueta="Emisiones contratadas en total (0 = sin tope)" min={0} siNo={0} valor={v.total} onCambio={(x) => cambiar({ total: x })} />
        <CampoSelect
          etiqueta="Posición en el corte"
          valor={v.posicion}
          opciones={[
            { valor: "cualquiera", texto: "Cualquiera" },
            { valor: "primero", texto: "Primero del corte" },
            { valor: "ultimo", texto: "Último del corte" },
          ]}
          onCambio={(x) => cambiar({ posicion: x })}
        />
        <CampoSelect
          etiqueta="Prioridad"
          valor={v.prioridad}
          opciones={[
            { valor: 2, texto: "Alta" },
            { valor: 1, texto: "Normal" },
            { valor: 0, texto: "Baja" },
          ]}
          onCambio={(x) => cambiar({ prioridad: x })}
        />
      </div>
      <div class="campo-etiquetado">
        <span>Comerciales (audios de la biblioteca) — si hay varios, se turnan</span>
        <div class="fila-botones">
          {v.audios.map((id) => {
            const s = cancionPorId(id);
            return (
              <span key={id} class="chip">
                {s ? `${s.titulo} · ${mss(s.duracion)}` : "(audio borrado)"}
                {s ? (
                  <button class="mini-boton" title="Escuchar" onClick={() => void escuchar(s)}>
                    🎧
                  </button>
                ) : null}
                <button class="mini-boton" title="Quitar" onClick={() => cambiar({ audios: v.audios.filter((x) => x !== id) })}>
                  ✕
                </button>
              </span>
            );
          })}
        </div>
        <ElegirCancion
          etiqueta="＋ Agregar comercial..."
          canciones={opciones}
          valor={null}
          texto={(s) => (s.categoria_clase === "comercial" ? "📢 " : "") + `${s.titulo} — ${s.artista} · ${mss(s.duracion)}`}
          onElegir={(id) => {
            if (id && !v.audios.includes(id)) cambiar({ audios: [...v.audios, id] });
          }}
        />
      </div>
      <CampoTexto etiqueta="Notas" max={500} lineas={2} valor={v.notas} onCambio={(x) => cambiar({ notas: x })} />
      <Casilla etiqueta="Activa (si la quitas, queda en pausa y no se programa)" valor={v.activa} onCambio={(x) => cambiar({ activa: x })} />
      <PieEditor texto="💾 Guardar campaña" onGuardar={guardar} onCerrar={props.onCerrar} />
    </Dialogo>
  );
}

const textoDias = (d: number[]) => (d.length === 0 ? "todos los días" : diasCortos(d));
const textoHoras = (k: Campana) => (k.hora_desde === 0 && k.hora_hasta === 24 ? "todo el día" : `de ${hora12(k.hora_desde)} a ${horaHasta(k.hora_hasta)}`);

function Campanas() {
  const soloVigentes = useSignal(true);
  const editando = useSignal<Campana | null>(null);
  const sinClientes = clientes.value.length === 0;
  const lista = campanas.value.filter((k) => !soloVigentes.value || k.campana.fecha_fin >= hoy());
  const alertas = campanas.value.filter((k) => ["atrasada", "vencida", "sin_audio"].includes(k.estado));
  return (
    <div>
      {alertas.map((k) => (
        <p key={k.campana.id} class="linea-error">
          {insigniaCampana(k.estado).texto} · {k.campana.nombre} ({k.cliente}): {k.aviso}
        </p>
      ))}
      <div class="fila-botones">
        <button class={`chip ${soloVigentes.value ? "activo" : ""}`} aria-pressed={soloVigentes.value} onClick={() => (soloVigentes.value = true)}>
          Vigentes y por empezar
        </button>
        <button class={`chip ${!soloVigentes.value ? "activo" : ""}`} aria-pressed={!soloVigentes.value} onClick={() => (soloVigentes.value = false)}>
          Todas
        </button>
        <button class="boton" disabled={sinClientes} title={sinClientes ? "Primero crea un cliente" : undefined} onClick={() => (editando.value = campanaNueva())}>
          ＋ Nueva campaña
        </button>
      </div>
      {sinClientes ? <p class="tenue">Primero crea un cliente en la pestaña 👥 Clientes.</p> : null}
      {editando.value ? <EditorCampana inicial={editando.value} onCerrar={() => (editando.value = null)} /> : null}
      {lista.length === 0 ? <p class="tenue">{"No hay campañas " + (soloVigentes.value ? "vigentes" : "") + "."}</p> : null}
      {lista.map((k) => {
        const c = k.campana;
        const b = insigniaCampana(k.estado);
        return (
          <div key={c.id} class="tarjeta fila-comercial">
            <div class="fila-comercial-textos">
              <strong>{c.nombre}</strong> <span class="tenue">{k.cliente || "(cliente borrado)"}</span>{" "}
              <span class="insignia" style={{ color: b.color }}>
                {b.texto}
              </span>
              <div class="tenue">
                {`${fechaLarga(c.fecha_inicio)} → ${fechaLarga(c.fecha_fin)} · ${textoDias(c.dias)} · ${textoHoras(c)} · ${
                  c.por_dia ? `${c.por_dia} al día` : "sin límite por día"
                } · ${contar(c.audios.length, "comercial", "comerciales")}`}
              </div>
              <div>
                {`Emitidas: ${k.emitidas}` + (c.total ? ` de ${c.total}` : "") + ` · hoy ${k.emitidas_hoy}` + (k.programadas_hoy ? ` (+${k.programadas_hoy} programadas)` : "")}
              </div>
              {c.total ? (
                <div class="barra-avance">
                  <div style={{ width: `${Math.min(100, (k.emitidas / c.total) * 100)}%` }} />
                </div>
              ) : null}
              {k.aviso ? <div class="tenue">{k.aviso}</div> : null}
            </div>
            <button class="mini-boton" title="Editar" onClick={() => (editando.value = { ...c, dias: [...c.dias], audios: [...c.audios] })}>
              ✏
            </button>
            <button class="mini-boton" title="Borrar" onClick={() => invocar("eliminar_campana", { id: c.id, offsetMin: offsetMin() }).then(fijarCampanas, error)}>
              🗑
            </button>
          </div>
        );
      })}
    </div>
  );
}

// ---- Report of aired spots ----

const reporte = signal<{ r: Reporte; desde: string; hasta: string } | null>(null);
interface Certificado {
  campana: string;
  cliente: string;
  filas: FilaReporte[];
  desde: string;
  hasta: string;
}

const FILAS_EN_PANTALLA = 500;

function Reportes() {
  const desde = useSignal(sumarDias(hoy(), -6));
  const hasta = useSignal(hoy());
  const clienteId = useSignal(0);
  const campanaId = useSignal(0);
  const deCliente = campanas.value.filter((k) => !clienteId.value || k.campana.cliente_id === clienteId.value);
  const ver = async () => {
    try {
      const r = (await invocar("reporte_comercial", {
        desde: desde.value,
        hasta: hasta.value,
        clienteId: clienteId.value || null,
        campanaId: campanaId.value || null,
      })) as Reporte;
      if (!r || !Array.isArray(r.filas) || !Array.isArray(r.resumen)) throw new Error("Respuesta no válida del programa (reporte)");
      reporte.value = { r, desde: desde.value, hasta: hasta.value };
    } catch (e) {
      error(e);
    }
  };
  const guardarCsv = async () => {
    const x = reporte.value!;
    try {
      const ruta = await guardarTextoComo("Guardar el reporte de comerciales", nombreCsv(x.desde, x.hasta), textoCsv(x.r), [{ nombre: "CSV (Excel)", extensiones: ["csv"] }]);
      if (ruta) estado.value = `✅ Reporte guardado en ${ruta}`;
    } catch (e) {
      error(e);
    }
  };
  const x = reporte.value;
  return (
    <div>
      <p class="tenue">
        Lo que de verdad sonó al aire (del historial), para mostrarle al cliente. Puedes guardarlo en Excel (CSV) o imprimir un certificado de emisión.
      </p>
      <div class="fila-campos">
        <CampoTexto etiqueta="Desde" tipo="date" valor={desde.value} onCambio={(v) => v && (desde.value = v)} />
        <CampoTexto etiqueta="Hasta" tipo="date" valor={hasta.value} onCambio={(v) => v && (hasta.value = v)} />
        <CampoSelect
          etiqueta="Cliente"
          valor={clienteId.value}
          opciones={[{ valor: 0, texto: "Todos" }, ...clientes.value.map((c) => ({ valor: c.id ?? 0, texto: c.nombre }))]}
          onCambio={(v) => {
            clienteId.value = v;
            campanaId.value = 0;
          }}
        />
        <CampoSelect
          etiqueta="Campaña"
          valor={campanaId.value}
          opciones={[{ valor: 0, texto: "Todas" }, ...deCliente.map((k) => ({ valor: k.campana.id ?? 0, texto: k.campana.nombre }))]}
          onCambio={(v) => (campanaId.value = v)}
        />
        <button class="boton" onClick={ver}>
          📊 Ver reporte
        </button>
      </div>
      {x ? <ResultadoReporte x={x} onCsv={guardarCsv} /> : null}
    </div>
  );
}

function ResultadoReporte(props: { x: { r: Reporte; desde: string; hasta: string }; onCsv: () => void }) {
  const { r, desde, hasta } = props.x;
  const imprimir = (s: ResumenReporte) =>
    imprimirCertificado({ campana: s.campana, cliente: s.cliente, filas: filasDeCampana(r, s.campana_id), desde, hasta });
  return (
    <div>
      <p>
        <strong>{contar(r.filas.length, "emisión", "emisiones")}</strong> <span class="tenue">del {fechaLarga(desde)} al {fechaLarga(hasta)}</span>
      </p>
      {r.resumen.map((s) => (
        <div key={s.campana_id} class="tarjeta fila-comercial">
          <div class="fila-comercial-textos">
            <strong>{s.campana}</strong> <span class="tenue">{s.cliente}</span>
            <div>{`${s.emisiones} en el periodo · ${s.total_emitidas}` + (s.contratadas ? ` de ${s.contratadas} contratadas` : " en total")}</div>
          </div>
          <button class="boton secundario" disabled={s.emisiones === 0} onClick={() => imprimir(s)}>
            🖨 Certificado de emisión
          </button>
        </div>
      ))}
      <CampoTexto
        etiqueta="Nombre de la emisora (sale en el certificado)"
        max={80}
        valor={emisoraNombre.value}
        onCambio={(v) => (emisoraNombre.value = v)}
        onBlur={() => void guardarConfig("emisora_nombre", emisoraNombre.value).catch(() => {})}
      />
      <div class="fila-botones">
        <button class="boton" disabled={r.filas.length === 0} onClick={props.onCsv}>
          💾 Guardar en Excel (CSV)
        </button>
      </div>
      {r.filas.length === 0 ? (
        <p class="tenue">No sonó ningún comercial de campañas en ese periodo.</p>
      ) : (
        <table class="tabla">
          <thead>
            <tr>
              <th>Fecha</th>
              <th>Hora</th>
              <th>Comercial</th>
              <th>Campaña</th>
              <th>Cliente</th>
            </tr>
          </thead>
          <tbody>
            {r.filas.slice(0, FILAS_EN_PANTALLA).map((f, i) => (
              <tr key={i}>
                <td>{f.fecha}</td>
                <td>{f.hora}</td>
                <td>{f.comercial}</td>
                <td>{f.campana}</td>
                <td>{f.cliente}</td>
              </tr>
            ))}
          </tbody>
        </table>
      )}
      {r.filas.length > FILAS_EN_PANTALLA ? <p class="tenue">…y {r.filas.length - FILAS_EN_PANTALLA} más (están todas en el CSV).</p> : null}
    </div>
  );
}

/**
 * The certificate is its own block at the top of the document: never visible on screen, and in
 * print the only thing shown, so none of the screen's scrolling boxes can cut its pages.
 */
function imprimirCertificado(c: Certificado): void {
  const caja = document.createElement("div");
  caja.className = "certificado-impresion";
  document.body.appendChild(caja);
  document.body.classList.add("imprimiendo-certificado");
  render(<BloqueCertificado c={c} estacion={emisoraNombre.peek()} ahora={reloj().ahora()} />, caja);
  reloj().despues(300, () => {
    imprimirPagina()
      .catch(error)
      .finally(() => {
        render(null, caja);
        caja.remove();
        document.body.classList.remove("imprimiendo-certificado");
      });
  });
}

function BloqueCertificado(props: { c: Certificado; estacion: string; ahora: number }) {
  const c = props.c;
  const n = c.filas.length;
  return (
    <div>
      <h1>Certificado de emisión</h1>
      <p>
        <strong>{props.estacion.trim() || "La emisora"}</strong>
      </p>
      <p>
        Por medio del presente se certifica que la campaña <strong>{c.campana}</strong> del cliente <strong>{c.cliente}</strong> se transmitió{" "}
        <strong>{n}</strong> {n === 1 ? "vez" : "veces"} entre el {fechaLarga(c.desde)} y el {fechaLarga(c.hasta)}, según el registro automático de ORQUIL:
      </p>
      <table>
        <thead>
          <tr>
            <th>#</th>
            <th>Fecha</th>
            <th>Hora</th>
            <th>Comercial</th>
          </tr>
        </thead>
        <tbody>
          {c.filas.map((f, i) => (
            <tr key={i}>
              <td>{i + 1}</td>
              <td>{f.fecha}</td>
              <td>{f.hora}</td>
              <td>{f.comercial}</td>
            </tr>
          ))}
        </tbody>
      </table>
      <p>Emitido el {fechaHoraLarga(props.ahora)}.</p>
      <div class="certificado-firma">
        <div>{"_".repeat(30)}</div>
        <div>Firma y sello</div>
      </div>
    </div>
  );
}
