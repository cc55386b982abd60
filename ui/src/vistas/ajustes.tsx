// The settings screen: its grid of cards, the pages built so far, and who may enter.
import { signal, useSignal } from "@preact/signals";
import { avisarError } from "../estado/aviso.ts";
import { descripcionClima, ICONO_CLIMA, tipoClima } from "../estado/clima.ts";
import { ARREGLOS, BLOQUES, disenoPorDefecto, guardarDiseno, NOMBRE_BLOQUE, NOMBRE_PARTE_BARRA, NOMBRE_TARJETA, PARTES_BARRA, type Diseno } from "../estado/diseno.ts";
import { abrirAjustes, bloques, ciudadClima, diseno, fijarBloques, fijarPanelDerecho, irA, paginaAjustes } from "../estado/estado.ts";
import { FUNCIONES } from "../estado/funciones.ts";
import { cambiarDeTurno, esAdmin, estaAusente, operador, puedeConfig, razon, tieneClaveIa, usuarios } from "../estado/sesion.ts";
import { clima, guardarCiudad } from "../estado/tiempo_clima.ts";
import { NoDisponible } from "./bloqueo.tsx";
import { PaginaFunciones } from "./funciones_pagina.tsx";
import { PaginaUsuarios } from "./usuarios.tsx";
import { PaginaMicrofono } from "./microfono.tsx";
import { PaginaSweepers } from "./elementos.tsx";
import { PaginaHora } from "./hora.tsx";
import { PaginaRetransmisiones } from "./retransmisiones.tsx";
import { relevo, retransmisiones } from "../operaciones/retransmisiones.ts";
import { PaginaStreaming } from "./streaming.tsx";
import { conectadas, cuentas } from "../operaciones/streaming.ts";
import { sesionPanel } from "../operaciones/panel_streaming.ts";
import { PaginaPanelStreaming } from "./panel_streaming.tsx";
import { PaginaIa } from "./ia_ajustes.tsx";
import { PaginaVoces } from "./voces_ajustes.tsx";
import { PaginaReglas } from "./reglas_ajustes.tsx";
import { PaginaPrograma } from "./programa_ajustes.tsx";
import { configHora } from "../operaciones/elementos.ts";
import { leerConfigVoz, type ConfigVoz, type EstadoVoz } from "../estado/voz.ts";
import { invocar } from "../puente/puente.ts";
import { useEffect } from "preact/hooks";

interface Tarjeta {
  id: string;
  icono: string;
  titulo: string;
  texto: string;
  enPrueba?: boolean;
  funcion?: string;
  desactivada?: boolean;
}

const TARJETAS_AJUSTES: Tarjeta[] = [
  { id: "programa", icono: "⚙", titulo: "El programa", texto: "Si usas IA, la versión y la bienvenida" },
  { id: "funciones", icono: "🧩", titulo: "Funciones del programa", texto: "Prende y apaga lo que se ve y se usa en ORQUIL" },
  { id: "panel", icono: "🧱", titulo: "Panel de la derecha", texto: "Qué sale en la columna de la derecha y en qué orden" },
  { id: "diseno", icono: "🖥", titulo: "Diseño de la pantalla", texto: "Anchos, lados, orden de tarjetas y barra de abajo" },
  { id: "kadu", icono: "🔗", titulo: "Talleres Ondia", texto: "Conectar con tu cuenta y traer tus streamings solos" },
  { id: "streaming", icono: "🌐", titulo: "Streaming", texto: "Transmitir por Internet (Icecast / Shoutcast)" },
  { id: "microfono", icono: "🎙", titulo: "Micrófono y audio", texto: "Tarjetas de sonido, volumen y ecualizador" },
  { id: "clima", icono: "⛅", titulo: "Clima y cabecera", texto: "Ciudad del clima que sale arriba" },
  { id: "ia", icono: "✦", titulo: "Inteligencia Artificial", texto: "Clave, modelo, tu emisora y qué hace la IA", funcion: "ia" },
  { id: "reglas", icono: "🔁", titulo: "Reglas de rotación", texto: "Que no se repitan canciones ni artistas seguidos" },
  { id: "sweepers", icono: "🔊", titulo: "Sweepers", texto: "Frases de la emisora encima del inicio de las canciones" },
  { id: "voces", icono: "🗣", titulo: "Voces con IA", texto: "Texto a voz: saludos, oraciones y promos con voces dominicanas", enPrueba: true, funcion: "voces_ia" },
  { id: "hora", icono: "🕐", titulo: "Locución de la hora", texto: "Las voces que dicen la hora y cuándo suenan" },
  { id: "retransmision", icono: "🛰", titulo: "Retransmitir otras emisoras", texto: "Internet, satélite o radio por la tarjeta, con horarios", enPrueba: true },
  { id: "fecha", icono: "🕒", titulo: "Fecha y hora", texto: "Formato y ajustes de la hora", desactivada: true },
  { id: "usuarios", icono: "👤", titulo: "Administrador y usuarios", texto: "Quién entra, con qué clave y qué puede usar" },
];

function estadoTarjeta(id: string): string | null {
  if (id === "funciones") {
    const vistas = FUNCIONES.filter((f) => !estaAusente(f.id));
    return `${vistas.filter((f) => !razon(f.id)).length} de ${vistas.length} prendidas`;
  }
  if (id === "usuarios") {
    const n = usuarios.value.length;
    return n === 0 ? "Sin usuarios (sin clave)" : `${n} ${n === 1 ? "usuario" : "usuarios"}`;
  }
  if (id === "fecha") return "Próximamente";
  if (id === "ia") return !razon("ia") ? "● Activa" : tieneClaveIa() ? "Apagada" : "Sin API key";
  if (id === "voces") {
    const v = vozTarjeta.value;
    if (!v) return null;
    const origen = v.proveedor === "azure" ? "Mi clave de Azure" : v.proveedor === "local" ? "Voz de esta computadora" : "Crédito de Talleres Ondia";
    return `${origen} · ${nombreVoz(v.voz)}`;
  }
  if (id === "hora") {
    const h = configHora.value;
    const n = h.voces.length;
    return n === 0 ? "Sin voces" : `${n} ${n === 1 ? "voz" : "voces"} · ${h.modo === "manual" ? "con el botón" : "sola"}`;
  }
  if (id === "retransmision") {
    const al = relevo.value.alAire;
    if (al) return `● Al aire: ${al.nombre}`;
    const d = retransmisiones.value;
    const n = d.conexiones.length;
    if (n === 0) return "Sin emisoras";
    return `${n} ${n === 1 ? "emisora" : "emisoras"} · ${d.programas.filter((p) => p.activo).length} programada(s)`;
  }
  if (id === "kadu") return sesionPanel.value ? `● ${sesionPanel.value.cliente}` : "Sin conectar";
  if (id === "streaming") {
    const n = conectadas.value.length;
    const total = cuentas.value.length;
    return n > 0 ? `● ${n} en línea` : total > 0 ? `${total} ${total === 1 ? "cuenta" : "cuentas"}` : "Sin configurar";
  }
  return null;
}

// The voice card names the voice by its short name ("es-DO-RamonaNeural" → "Ramona").
const vozTarjeta = signal<ConfigVoz | null>(null);
const nombreVoz = (id: string) => /^[a-z]{2}-[A-Z]{2}-(.+?)(Neural)?$/.exec(id)?.[1] ?? (id || "—");

function Rejilla() {
  useEffect(() => {
    // The program says who really speaks; the document alone may name a provider not set up.
    Promise.all([invocar<string | null>("obtener_config_app", { clave: "voz_config" }), invocar<EstadoVoz>("estado_voz").catch(() => null)]).then(
      ([t, e]) => {
        const c = leerConfigVoz(typeof t === "string" ? t : null);
        vozTarjeta.value = e?.proveedor ? { ...c, proveedor: e.proveedor } : c;
      },
      () => {},
    );
  }, []);
  return (
    <div>
      <p class="tenue">Escoge qué quieres configurar.</p>
      <div class="rejilla ajustes">
        {TARJETAS_AJUSTES.filter((t) => !t.funcion || !estaAusente(t.funcion)).map((t) => (
          <button key={t.id} class="tarjeta tarjeta-ajuste" disabled={t.desactivada} onClick={() => abrirAjustes(t.id)} data-tarjeta={t.id}>
            <span class="tarjeta-ajuste-icono">{t.icono}</span>
            <b>
              {t.titulo} {t.enPrueba ? <span class="etiqueta">🧪 En prueba</span> : null}
            </b>
            <span class="tenue">{t.texto}</span>
            {estadoTarjeta(t.id) ? <span class="tarjeta-ajuste-estado">{estadoTarjeta(t.id)}</span> : null}
          </button>
        ))}
      </div>
    </div>
  );
}

function mover<T>(lista: T[], i: number, paso: number): T[] {
  const j = i + paso;
  if (j < 0 || j >= lista.length) return lista;
  const c = [...lista];
  [c[i], c[j]] = [c[j], c[i]];
  return c;
}

function PaginaDiseno() {
  const d = diseno.value;
  const poner = (cambios: Partial<Diseno>) => {
    diseno.value = { ...d, ...cambios };
    guardarDiseno(diseno.value);
  };
  return (
    <div class="pagina-diseno">
      <label class="casilla">
        <input type="checkbox" checked={d.panelIzquierda} onChange={(e) => poner({ panelIzquierda: e.currentTarget.checked })} />
        Panel al lado del menú (a la izquierda)
      </label>
      <label class="casilla">
        <input type="checkbox" checked={d.arrastrar} onChange={(e) => poner({ arrastrar: e.currentTarget.checked })} />
        Dejar ensanchar arrastrando los bordes
      </label>
      <h3>Orden de las tarjetas de Inicio</h3>
      {d.tarjetas.map((t, i) => (
        <div key={t} class="fila orden">
          <span>{NOMBRE_TARJETA[t]}</span>
          <button class="boton mini" onClick={() => poner({ tarjetas: mover(d.tarjetas, i, -1) })} aria-label="Subir">
            ↑
          </button>
          <button class="boton mini" onClick={() => poner({ tarjetas: mover(d.tarjetas, i, 1) })} aria-label="Bajar">
            ↓
          </button>
        </div>
      ))}
      <h3>Qué sale en la barra de abajo</h3>
      {PARTES_BARRA.map((p) => (
        <label key={p} class="casilla">
          <input
            type="checkbox"
            checked={!d.barraOcultas.includes(p)}
            onChange={(e) => poner({ barraOcultas: e.currentTarget.checked ? d.barraOcultas.filter((x) => x !== p) : [...d.barraOcultas, p] })}
          />
          {NOMBRE_PARTE_BARRA[p]}
        </label>
      ))}
      <button class="boton secundario" onClick={() => poner(disenoPorDefecto())}>
        ↺ Volver a como venía
      </button>
    </div>
  );
}

function PaginaPanel() {
  const b = bloques.value;
  return (
    <div class="pagina-panel">
      <h3>Arreglos listos</h3>
      <div class="fila-botones">
        {ARREGLOS.map((a) => (
          <button
            key={a.id}
            class="boton secundario"
            onClick={() => {
              fijarBloques({ orden: [...a.orden], ocultos: [...a.ocultos] });
              fijarPanelDerecho(a.arriba);
            }}
          >
            {a.titulo}
          </button>
        ))}
      </div>
      <h3>Bloques, de arriba a abajo</h3>
      {b.orden.map((id, i) => (
        <div key={id} class="fila orden">
          <label class="casilla">
            <input
              type="checkbox"
              checked={!b.ocultos.includes(id)}
              onChange={(e) => fijarBloques({ ...b, ocultos: e.currentTarget.checked ? b.ocultos.filter((x) => x !== id) : BLOQUES.filter((x) => x === id || b.ocultos.includes(x)) })}
            />
            {NOMBRE_BLOQUE[id]}
          </label>
          <button class="boton mini" onClick={() => fijarBloques({ ...b, orden: mover(b.orden, i, -1) })} aria-label="Subir">
            ↑
          </button>
          <button class="boton mini" onClick={() => fijarBloques({ ...b, orden: mover(b.orden, i, 1) })} aria-label="Bajar">
            ↓
          </button>
        </div>
      ))}
    </div>
  );
}

function PaginaClima() {
  const texto = useSignal(ciudadClima.value);
  const c = clima.value;
  const p = c.pronostico;
  const guardar = () => guardarCiudad(texto.value).catch((e) => avisarError(e, "No se pudo guardar"));
  return (
    <div class="pagina-clima">
      <div class="fila">
        <input class="campo" placeholder="Ciudad, país" value={texto.value} onInput={(e) => (texto.value = e.currentTarget.value)} onKeyDown={(e) => e.key === "Enter" && guardar()} />
        <button class="boton" onClick={guardar}>
          💾 Guardar
        </button>
      </div>
      {c.estado === "ciudad" ? (
        <p class="linea-error">No se encontró esa ciudad. Prueba con la ciudad y el país separados por coma, por ejemplo: Santiago, República Dominicana.</p>
      ) : null}
      {c.estado === "red" ? <p class="linea-error">No se pudo consultar el clima ahora mismo (¿hay internet?). Se vuelve a intentar solo.</p> : null}
      {p && c.lugar ? (
        <div class="tarjeta clima-detalle">
          <div class="clima-ahora">
            <span class="clima-icono">{ICONO_CLIMA[tipoClima(p.actual.codigo)][p.actual.esDia ? 0 : 1]}</span>
            <span class="clima-grados">{Math.round(p.actual.temperatura)}°C</span>
            <span>{descripcionClima(p.actual.codigo, p.actual.esDia)}</span>
          </div>
          <div class="tenue">{[c.lugar.name, c.lugar.admin1, c.lugar.country].filter(Boolean).join(", ")}</div>
          <div>
            {p.actual.sensacion !== undefined ? `Se siente como ${Math.round(p.actual.sensacion)}°C · ` : ""}
            {p.actual.humedad !== undefined ? `Humedad ${Math.round(p.actual.humedad)} % · ` : ""}
            {p.actual.viento !== undefined ? `Viento ${Math.round(p.actual.viento)} km/h` : ""}
          </div>
          <div class="clima-horas">
            {p.horas.map((h, i) => (
              <div key={i} class="clima-hora">
                <span>{h.etiqueta}</span>
                <span>{ICONO_CLIMA[tipoClima(h.codigo)][h.esDia ? 0 : 1]}</span>
                <span>{h.temperatura}°</span>
                <span class="tenue">{h.lluvia === null ? "" : `${h.lluvia} %`}</span>
              </div>
            ))}
          </div>
          {p.hoy ? (
            <div>
              Hoy: {Math.round(p.hoy.max)}° / {Math.round(p.hoy.min)}° · sale el sol {p.hoy.salida} · se pone {p.hoy.puesta}
            </div>
          ) : null}
          {p.manana ? (
            <div>
              Mañana: {Math.round(p.manana.max)}° / {Math.round(p.manana.min)}°
            </div>
          ) : null}
        </div>
      ) : null}
    </div>
  );
}

function BloqueoAjustes(props: { titulo: string }) {
  const op = operador.value;
  return (
    <div class="bloqueo">
      <div class="bloqueo-candado">🔒</div>
      <h2>{props.titulo}: solo el administrador</h2>
      <p>{op?.nombre ?? ""} no tiene permiso para esto. Pídele al administrador que entre, o que te dé permiso en Configuración → 👤 Usuarios.</p>
      <div class="fila-botones">
        {puedeConfig.value ? (
          <button class="boton secundario" onClick={() => abrirAjustes(null)}>
            ← Volver a Configuración
          </button>
        ) : null}
        <button
          class="boton"
          onClick={() => cambiarDeTurno(() => irA("dashboard"))}
        >
          🔄 Cambiar de turno
        </button>
      </div>
    </div>
  );
}

export function PantallaAjustes() {
  const pagina = paginaAjustes.value;
  if (!puedeConfig.value) return <BloqueoAjustes titulo="Configuración" />;
  if ((pagina === "funciones" || pagina === "usuarios") && !esAdmin.value) return <BloqueoAjustes titulo={pagina === "usuarios" ? "Usuarios" : "Funciones"} />;
  if (pagina === null) return <Rejilla />;
  const t = TARJETAS_AJUSTES.find((x) => x.id === pagina);
  let contenido;
  if (pagina === "usuarios") contenido = <PaginaUsuarios />;
  else if (pagina === "funciones") contenido = <PaginaFunciones />;
  else if (pagina === "diseno") contenido = <PaginaDiseno />;
  else if (pagina === "panel") contenido = <PaginaPanel />;
  else if (pagina === "clima") contenido = <PaginaClima />;
  else if (pagina === "microfono") contenido = <PaginaMicrofono />;
  else if (pagina === "sweepers") contenido = <PaginaSweepers />;
  else if (pagina === "hora") contenido = <PaginaHora />;
  else if (pagina === "retransmision") contenido = <PaginaRetransmisiones />;
  else if (pagina === "streaming") contenido = <PaginaStreaming />;
  else if (pagina === "kadu") contenido = <PaginaPanelStreaming />;
  else if (pagina === "ia") contenido = <PaginaIa />;
  else if (pagina === "voces") contenido = <PaginaVoces />;
  else if (pagina === "reglas") contenido = <PaginaReglas />;
  else if (pagina === "programa") contenido = <PaginaPrograma />;
  else contenido = <NoDisponible titulo={t?.titulo ?? pagina} />;
  return (
    <div class="pagina-ajuste">
      <div class="pagina-ajuste-cabeza">
        <button class="boton secundario" onClick={() => abrirAjustes(null)}>
          ← Configuración
        </button>
        <h2>
          {t?.icono} {t?.titulo ?? pagina}
        </h2>
      </div>
      {contenido}
    </div>
  );
}
