// Configuración → Inteligencia Artificial: provider, key, link, model, state, tier, the station's
// text, the AI functions, spending caps and prices, and what the assistant may do.
// Keys are typed into password fields that are never filled from the program and are emptied
// after saving: the page only learns which providers have one.
import { signal, useSignal } from "@preact/signals";
import { useEffect } from "preact/hooks";
import { anotarFallo } from "../estado/aviso.ts";
import {
  CREDITO,
  elegirProveedor,
  leerLimites,
  leerModeloClaude,
  leerProveedorGuardado,
  montoNoNegativo,
  NIVELES_CLAUDE,
  pasoDelAviso,
  porcentajeAviso,
  porNivel,
  precioDe,
  PROVEEDORES_IA,
  proveedorPagina,
  type Gasto,
  type Limites,
  type ProveedorGuardado,
} from "../estado/ajustes_ia.ts";
import { refrescarClave } from "../operaciones/arranque.ts";
import { invocar, textoError } from "../puente/puente.ts";
import { razon } from "../estado/sesion.ts";
import { abrirEnNavegador } from "../puente/shell.ts";
import { AsistenteAjustes } from "./ia_asistente_ajustes.tsx";
import { TarjetasFunciones } from "./funciones_pagina.tsx";
import { guardarConfig } from "../estado/documentos.ts";

const COMPRA_CREDITO = "https://talleresondia.com/clientes";

const leerTexto = async (clave: string) => {
  const v = await invocar<string | null>("obtener_config_app", { clave });
  return typeof v === "string" ? v : null;
};

const proveedorIa = signal<ProveedorGuardado>(leerProveedorGuardado(null));
const clavesGuardadas = signal<string[]>([]);
const saldoCredito = signal<{ saldo: number; usado_mes: number } | null>(null);

/** The balance of the maker's credit, shared by the AI and voice pages. */
export function LineaCredito() {
  const linea = useSignal("");
  const s = useSignal(saldoCredito.value);
  const preguntar = async () => {
    linea.value = "⏳ Preguntando a Talleres Ondia...";
    try {
      const r = await invocar<{ saldo: number; usado_mes: number }>("saldo_credito_ia");
      saldoCredito.value = s.value = r;
      linea.value = "";
    } catch (e) {
      linea.value = "⚠ " + textoError(e);
    }
  };
  useEffect(() => void preguntar(), []);
  return (
    <div class="linea-credito">
      <span>
        Crédito disponible: {s.value ? `US$${s.value.saldo.toFixed(2)}` : "—"}
        {s.value ? ` · usado este mes: US$${s.value.usado_mes.toFixed(2)}` : ""}
      </span>
      <button class="boton mini" onClick={() => void preguntar()}>
        🔄 Ver saldo
      </button>
      <button class="boton mini" onClick={() => abrirEnNavegador(COMPRA_CREDITO).catch((e) => (linea.value = "⚠ No se pudo abrir el navegador: " + textoError(e)))}>
        💳 Comprar crédito
      </button>
      {linea.value ? <span role="status">{linea.value}</span> : null}
    </div>
  );
}

function Gastos(props: { modelo: string }) {
  const limites = useSignal<Limites>(leerLimites(null));
  const gasto = useSignal<Gasto | null>(null);
  const error = useSignal("");
  const refrescar = () =>
    invocar<Gasto>("obtener_gasto_ia").then(
      (g) => (gasto.value = g),
      (e) => anotarFallo("Gasto de IA", e),
    );
  useEffect(() => {
    leerTexto("ia_limites").then((t) => (limites.value = leerLimites(t)), (e) => anotarFallo("Topes de IA", e));
    void refrescar();
  }, []);
  const guardar = async (l: Limites) => {
    limites.value = l;
    try {
      await guardarConfig("ia_limites", JSON.stringify(l));
      error.value = "";
    } catch (e) {
      error.value = "⚠ " + textoError(e);
    }
    void refrescar();
  };
  const l = limites.value;
  const g = gasto.value;
  const precio = precioDe(l, props.modelo);
  const campo = (etiqueta: string, valor: number, paso: number, alCambiar: (t: string) => void, extra?: { min?: number; max?: number }) => (
    <label class="campo-etiquetado en-linea">
      <span>{etiqueta}</span>
      <input class="campo corto" type="number" min={extra?.min ?? 0} max={extra?.max} step={paso} value={valor} onChange={(e) => alCambiar(e.currentTarget.value)} />
    </label>
  );
  return (
    <section>
      <h3>💵 Tope de gasto</h3>
      {g ? (
        <div>
          <div>
            Hoy: {g.con_precio ? `US$${g.hoy.toFixed(3)}` : "—"} de US${g.tope_dia} · Este mes: US${g.mes.toFixed(2)} de US${g.tope_mes}
          </div>
          <div>
            Pedidos hoy: {g.pedidos_hoy} de {g.tope_pedidos} · {g.tokens_hoy} tokens hoy
          </div>
          {pasoDelAviso(g) ? <div class="linea-error">⚠ Ya pasó del {g.aviso}% del tope</div> : null}
        </div>
      ) : null}
      <div class="fila">
        {campo("Máximo por día US$", l.dolaresDia, 0.1, (t) => void guardar({ ...l, dolaresDia: montoNoNegativo(t) }))}
        {campo("· por mes US$", l.dolaresMes, 1, (t) => void guardar({ ...l, dolaresMes: montoNoNegativo(t) }))}
        {campo("· pedidos por día", l.pedidosDia, 10, (t) => void guardar({ ...l, pedidosDia: montoNoNegativo(t, true) }))}
      </div>
      <div class="fila">
        {campo("Avisar al llegar al", l.aviso, 1, (t) => void guardar({ ...l, aviso: porcentajeAviso(t) }), { min: 10, max: 100 })}
        <span>% del tope.</span>
      </div>
      <p class="tenue">(0 = sin tope. Al llegar al tope, la IA no hace más pedidos hasta el otro día o el otro mes.)</p>
      {props.modelo ? (
        <div class="fila">
          <span>Precio de {props.modelo} por millón de tokens:</span>
          {campo("lo que se manda US$", precio.entrada, 0.01, (t) => void guardar({ ...l, precios: { ...l.precios, [props.modelo]: { ...precio, entrada: montoNoNegativo(t) } } }))}
          {campo("· lo que contesta US$", precio.salida, 0.01, (t) => void guardar({ ...l, precios: { ...l.precios, [props.modelo]: { ...precio, salida: montoNoNegativo(t) } } }))}
        </div>
      ) : null}
      <p class="tenue">Con precio 0 solo se cuentan los pedidos.</p>
      {error.value ? <p class="linea-error">{error.value}</p> : null}
    </section>
  );
}

export function PaginaIa() {
  const doc = useSignal<ProveedorGuardado>(proveedorIa.value);
  const claves = useSignal<string[]>(clavesGuardadas.value);
  const modelos = useSignal<string[] | null>(null);
  const estado = useSignal("");
  const lineaModelos = useSignal("");
  const buscandoModelos = useSignal(false);
  const clave = useSignal("");
  const lineaClave = useSignal("");
  const nivel = useSignal("claude-haiku-4-5");
  const lineaNivel = useSignal("");
  const contexto = useSignal("");
  const modeloEscrito = useSignal("");
  const url = useSignal("");
  const cargado = useSignal(false);

  const refrescarClaves = () =>
    invocar<string[]>("claves_ia_guardadas").then(
      (v) => (claves.value = clavesGuardadas.value = Array.isArray(v) ? v : []),
      (e) => anotarFallo("Claves de IA", e),
    );
  useEffect(() => {
    Promise.all([leerTexto("ia_proveedor"), leerTexto("ia_modelo"), leerTexto("ia_contexto_emisora")]).then(
      ([p, m, c]) => {
        doc.value = proveedorIa.value = leerProveedorGuardado(p);
        modeloEscrito.value = doc.value.modelo;
        url.value = doc.value.url;
        nivel.value = leerModeloClaude(m);
        contexto.value = c ?? "";
        cargado.value = true;
      },
      (e) => anotarFallo("Ajustes de IA", e),
    );
    void refrescarClaves();
  }, []);

  const guardarDoc = async (d: ProveedorGuardado) => {
    doc.value = proveedorIa.value = d;
    try {
      await guardarConfig("ia_proveedor", JSON.stringify(d));
    } catch (e) {
      estado.value = "⚠ " + textoError(e);
    }
    void refrescarClave();
  };

  const d = doc.value;
  const p = proveedorPagina(d.proveedor);
  const guardada = claves.value.includes(d.proveedor);
  const necesitaClave = p.clave === "si";
  const modeloActual = porNivel(d.proveedor) ? nivel.value : d.modelo;
  const r = razon("ia");

  const elegir = (id: string) => {
    modelos.value = null;
    estado.value = "";
    lineaModelos.value = "";
    const nuevo = elegirProveedor(doc.value, id);
    modeloEscrito.value = nuevo.modelo;
    url.value = nuevo.url;
    void guardarDoc(nuevo).then(refrescarClaves);
  };
  const guardarClave = async (valor: string, borrar = false) => {
    if (!valor && !borrar) {
      lineaClave.value = "Pega la API key primero.";
      return;
    }
    try {
      await invocar("guardar_api_key_ia", { proveedor: d.proveedor, valor: borrar ? "" : valor });
      clave.value = "";
      lineaClave.value = borrar ? "API key borrada de esta computadora." : "✅ API key guardada en esta computadora.";
      await refrescarClaves();
      void refrescarClave();
    } catch (e) {
      lineaClave.value = "⚠ " + textoError(e);
    }
  };
  const traerModelos = async () => {
    buscandoModelos.value = true;
    lineaModelos.value = "";
    try {
      const lista = await invocar<string[]>("listar_modelos_ia", { proveedor: d.proveedor, url: d.url });
      modelos.value = Array.isArray(lista) ? lista : [];
      lineaModelos.value = modelos.value.length ? `✅ ${modelos.value.length} modelos encontrados. Escoge uno.` : "El servidor no mandó modelos; escribe el nombre a mano.";
    } catch (e) {
      lineaModelos.value = "⚠ " + textoError(e);
    } finally {
      buscandoModelos.value = false;
    }
  };
  const probar = async () => {
    estado.value = "⏳ Probando...";
    try {
      estado.value = "✅ Conectado: " + String(await invocar<string>("probar_ia"));
    } catch (e) {
      estado.value = "⚠ " + textoError(e);
    }
  };
  const sinClaveOModelo = (necesitaClave && !guardada) || (!porNivel(d.proveedor) && !d.modelo);

  return (
    <div class="pagina-ia">
      <section>
        <h3>Con qué IA trabajar</h3>
        <div class="fila-botones">
          {PROVEEDORES_IA.map((x) => (
            <button key={x.id} class={`chip ${x.id === d.proveedor ? "activo" : ""}`} aria-pressed={x.id === d.proveedor} disabled={!cargado.value} onClick={() => elegir(x.id)}>
              {x.nombre}
              {claves.value.includes(x.id) ? " ✓" : ""}
            </button>
          ))}
        </div>
      </section>
      <section>
        {d.proveedor === CREDITO ? (
          <>
            <LineaCredito />
            <p class="tenue">No necesitas API key: se cobra del crédito de tu cuenta de Talleres Ondia.</p>
          </>
        ) : p.clave === "no" ? (
          <p class="tenue">No necesita API key: {p.pista}.</p>
        ) : (
          <>
            <label class="campo-etiquetado">
              <span>
                API key de {p.nombre} {guardada ? "(✅ guardada — pega otra para cambiarla)" : p.clave === "opcional" ? "(si tu servidor la pide)" : "(no guardada)"}
              </span>
              <input class="campo" type="password" autoComplete="off" placeholder="Pega aquí la API key" value={clave.value} onInput={(e) => (clave.value = e.currentTarget.value)} />
            </label>
            <div class="fila-botones">
              <button class="boton" onClick={() => void guardarClave(clave.value.trim())}>
                💾 Guardar
              </button>
              {guardada ? (
                <button class="boton secundario" aria-label="Borrar la API key" onClick={() => void guardarClave("", true)}>
                  🗑
                </button>
              ) : null}
            </div>
            {lineaClave.value ? <p role="status">{lineaClave.value}</p> : null}
            {p.pista ? <p class="tenue">{p.pista}.</p> : null}
          </>
        )}
      </section>
      {d.proveedor === "ollama" || d.proveedor === "otro" ? (
        <section>
          <label class="campo-etiquetado">
            <span>Link del servidor</span>
            <input
              class="campo"
              placeholder={p.url || "http://192.168.1.50:8080/v1"}
              value={url.value}
              onInput={(e) => (url.value = e.currentTarget.value)}
              onBlur={() => url.value.trim() !== d.url && void guardarDoc({ ...doc.value, url: url.value.trim() })}
            />
          </label>
        </section>
      ) : null}
      {!porNivel(d.proveedor) ? (
        <section>
          <h3>Modelo</h3>
          {modelos.value && modelos.value.length ? (
            <label class="campo-etiquetado">
              <span>Modelo</span>
              <select class="campo" aria-label="Modelo" value={d.modelo} onChange={(e) => void guardarDoc({ ...doc.value, modelo: e.currentTarget.value })}>
                <option value="">— Escoge un modelo —</option>
                {modelos.value.concat(d.modelo && !modelos.value.includes(d.modelo) ? [d.modelo] : []).map((m) => (
                  <option key={m} value={m}>
                    {m}
                  </option>
                ))}
              </select>
            </label>
          ) : (
            <label class="campo-etiquetado">
              <span>Nombre del modelo</span>
              <input
                class="campo"
                value={modeloEscrito.value}
                onInput={(e) => (modeloEscrito.value = e.currentTarget.value)}
                onBlur={() => modeloEscrito.value.trim() !== d.modelo && void guardarDoc({ ...doc.value, modelo: modeloEscrito.value.trim() })}
              />
            </label>
          )}
          <button class="boton secundario" disabled={buscandoModelos.value || (necesitaClave && !guardada)} onClick={() => void traerModelos()}>
            {buscandoModelos.value ? "⏳" : "📋 Traer los modelos"}
          </button>
          {lineaModelos.value ? <p role="status">{lineaModelos.value}</p> : null}
          <p class="tenue">El modelo tiene que poder usar herramientas (tools) para que el asistente funcione.</p>
        </section>
      ) : null}
      <section>
        <h3>{r ? "La IA está desactivada" : "La IA está activa"}</h3>
        <p class="tenue">{r ? r : "Tus funciones de IA se pueden usar."}</p>
        <button class="boton" disabled={sinClaveOModelo} title={sinClaveOModelo ? "Falta la API key o el modelo" : undefined} onClick={() => void probar()}>
          🔌 Probar conexión
        </button>
        {estado.value ? <p role="status">{estado.value}</p> : null}
      </section>
      {porNivel(d.proveedor) ? (
        <section>
          <h3>Qué tan inteligente</h3>
          <div class="bienvenida-opciones">
            {NIVELES_CLAUDE.map((n) => (
              <button
                key={n.id}
                class={`opcion ${nivel.value === n.id ? "activa" : ""}`}
                aria-pressed={nivel.value === n.id}
                onClick={() => {
                  nivel.value = n.id;
                  guardarConfig("ia_modelo", n.id).then(
                    () => (lineaNivel.value = "✦ Modelo de IA guardado"),
                    (e) => (lineaNivel.value = "⚠ " + textoError(e)),
                  );
                }}
              >
                <b>{n.titulo}</b>
                <span class="tenue">{n.texto}</span>
              </button>
            ))}
          </div>
          {lineaNivel.value ? <p role="status">{lineaNivel.value}</p> : null}
        </section>
      ) : null}
      <section>
        <label class="campo-etiquetado">
          <span>Cómo es tu emisora</span>
          <textarea
            class="campo"
            maxLength={1500}
            rows={4}
            placeholder="Ej.: Emisora cristiana familiar. En la mañana música alegre de alabanza; en la noche, adoración tranquila. No repetir artistas seguidos."
            value={contexto.value}
            onInput={(e) => (contexto.value = e.currentTarget.value)}
            onBlur={() => guardarConfig("ia_contexto_emisora", contexto.value.slice(0, 1500)).catch((e) => (estado.value = "⚠ " + textoError(e)))}
          />
        </label>
      </section>
      <section>
        <h3>Qué hace la IA</h3>
        <TarjetasFunciones grupo="Inteligencia Artificial" />
      </section>
      <Gastos key={`${d.proveedor}/${modeloActual}`} modelo={modeloActual} />
      <AsistenteAjustes />
    </div>
  );
}
