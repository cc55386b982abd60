// The first-run welcome, over everything until it is finished or skipped to the end.
import { useSignal } from "@preact/signals";
import { useEffect, useId, useRef } from "preact/hooks";
import { fijarModo } from "../estado/al_aire.ts";
import { anotarFallo, mostrarAviso } from "../estado/aviso.ts";
import { cargarBiblioteca, biblioteca } from "../estado/biblioteca.ts";
import { leerImportacion, textoRechazados } from "../estado/cancion.ts";
import { bienvenida, cambiarBienvenida, PASOS, pasaAAutomatico, pasoBienvenida, TOTAL_PASOS, type Trabajo } from "../estado/bienvenida.ts";
import { soyControlador } from "../estado/control.ts";
import { abrirAjustes, ETIQUETA_VERSION, version } from "../estado/estado.ts";
import { configMicrofono, guardarMic } from "../operaciones/microfono.ts";
import { pauta } from "../estado/pauta.ts";
import { invocar, textoError } from "../puente/puente.ts";
import { abrirEnNavegador, elegirCarpeta } from "../puente/shell.ts";
import { CajaDialogo } from "./teclado.tsx";
import { buscarTarjeta, etiquetaTarjeta, predeterminadaDe, tarjetasDe, type TarjetasAudio } from "../base/tarjetas.ts";
import { guardarConfig } from "../estado/documentos.ts";

const WEB_TALLERES = "https://talleresondia.com";

const TRABAJOS: [Exclude<Trabajo, "">, string, string][] = [
  ["locutores", "🎙 Con locutores", "Hay personas al micrófono que ponen la música y hablan."],
  ["sola", "⚙ Sola (automática)", "La radio suena sola todo el día con su programación."],
  ["ambas", "🔀 Las dos", "Unas horas con locutores y otras sola."],
];
const TEXTO_TRABAJO: Record<Trabajo, string> = { sola: "sola (automática)", locutores: "con locutores", ambas: "con locutores y sola", "": "—" };

async function terminar(ir: string | null): Promise<void> {
  const d = bienvenida.value;
  await cambiarBienvenida({ hecha: true });
  if (d && soyControlador.peek() && pasaAAutomatico(d.trabajo, pauta.peek().length)) fijarModo("automatico");
  if (ir) abrirAjustes(ir);
  mostrarAviso("✅ Listo. Cuando quieras cambiar algo, está en Configuración.");
}

function PasoEmisora(props: { nombre: { value: string } }) {
  const campo = useRef<HTMLInputElement>(null);
  useEffect(() => campo.current?.focus(), []);
  return (
    <div>
      <label class="campo-etiquetado">
        <span>¿Cómo se llama tu emisora?</span>
        <input ref={campo} class="campo" maxLength={60} placeholder="Radio Esperanza 95.3 FM" value={props.nombre.value} onInput={(e) => (props.nombre.value = e.currentTarget.value)} />
      </label>
      <p class="tenue">Sale en los reportes y en lo que se manda al streaming.</p>
    </div>
  );
}

function Opciones<T extends string>(props: { opciones: [T, string, string][]; valor: T | null; alElegir: (v: T) => void }) {
  return (
    <div class="bienvenida-opciones">
      {props.opciones.map(([v, t, linea]) => (
        <button key={v} class={`opcion ${props.valor === v ? "activa" : ""}`} aria-pressed={props.valor === v} onClick={() => props.alElegir(v)}>
          <b>{t}</b>
          <span class="tenue">{linea}</span>
        </button>
      ))}
    </div>
  );
}

function PasoMusica(props: { linea: { value: string } }) {
  const ocupado = useSignal(false);
  const traer = async () => {
    const ruta = await elegirCarpeta("Carpeta de la música");
    if (!ruta) return;
    ocupado.value = true;
    props.linea.value = "⏳ Trayendo la música…";
    try {
      const r = leerImportacion(await invocar("importar_rutas", { rutas: [ruta] }));
      const fuera = textoRechazados(r.rechazados);
      props.linea.value = `✅ ${r.canciones.length} canciones traídas de ${ruta}${fuera ? ` · ${fuera}` : ""}`;
      cargarBiblioteca().catch((e) => anotarFallo("Biblioteca", e));
    } catch (e) {
      props.linea.value = "⚠ " + textoError(e);
    } finally {
      ocupado.value = false;
    }
  };
  return (
    <div>
      <p>¿Dónde está tu música? ORQUIL la trae a Música (no mueve ni borra tus archivos).</p>
      <button class="boton" disabled={ocupado.value} onClick={() => void traer()}>
        📁 Escoger la carpeta de la música
      </button>
      {props.linea.value ? <p role="status">{props.linea.value}</p> : null}
      <p class="tenue">Puedes escoger más carpetas después en Música.</p>
    </div>
  );
}

function PasoSonido() {
  const tarjetas = useSignal<TarjetasAudio | null>(null);
  const buscar = () =>
    invocar<TarjetasAudio>("listar_tarjetas_audio").then(
      (t) => (tarjetas.value = t),
      (e) => anotarFallo("Tarjetas de audio", e),
    );
  const valor = configMicrofono.value.salida;
  // Kept by the card's unique name, shown by its friendly one.
  const todas = tarjetasDe(tarjetas.value, "salida");
  const elegida = buscarTarjeta(todas, valor);
  const salidas = todas.concat(valor && !elegida ? [{ id: valor, nombre: valor }] : []);
  const predeterminada = todas.find((t) => t.id === predeterminadaDe(tarjetas.value, "salida"));
  const pred = predeterminada ? etiquetaTarjeta(todas, predeterminada) : null;
  return (
    <div>
      <label class="campo-etiquetado">
        <span>¿Por dónde sale el sonido al aire?</span>
        <select
          class="campo"
          aria-label="¿Por dónde sale el sonido al aire?"
          value={elegida?.id ?? valor ?? ""}
          onFocus={() => void (tarjetas.value === null && buscar())}
          onChange={(e) => {
            const v = e.currentTarget.value || null;
            guardarMic({ ...configMicrofono.peek(), salida: v }).catch((x) => anotarFallo("Micrófono y audio", x));
            invocar("elegir_salida_audio", { nombre: v }).catch((x) => anotarFallo("Salida al aire", x));
          }}
        >
          <option value="">La salida de Windows{pred ? ` (${pred})` : ""}</option>
          {salidas.map((t) => (
            <option key={t.id} value={t.id}>
              {etiquetaTarjeta(salidas, t)}
            </option>
          ))}
        </select>
      </label>
      <button class="boton secundario" onClick={() => void buscar()}>
        ↻ Buscar tarjetas
      </button>
      <p class="tenue">El micrófono y la pre-escucha se escogen después en Configuración → Micrófono y audio.</p>
    </div>
  );
}

export function Bienvenida() {
  const d = bienvenida.value;
  const nombre = useSignal("");
  const lineaMusica = useSignal("");
  const idPaso = useId();
  if (!d || d.hecha) return null;
  const n = pasoBienvenida.value;
  const ir = (k: number) => (pasoBienvenida.value = Math.min(TOTAL_PASOS, Math.max(1, k)));
  const guardarNombre = () => guardarConfig("emisora_nombre", nombre.value.trim()).catch(() => {});
  let cuerpo;
  let puedeSeguir = true;
  if (n === 1) cuerpo = <PasoEmisora nombre={nombre} />;
  else if (n === 2) {
    puedeSeguir = d.trabajo !== "";
    cuerpo = (
      <div>
        <p>¿Cómo trabaja tu emisora?</p>
        <Opciones opciones={TRABAJOS} valor={d.trabajo || null} alElegir={(t) => void cambiarBienvenida({ trabajo: t })} />
        {d.trabajo && d.trabajo !== "sola" ? <p class="tenue">Cada locutor se puede crear después en Configuración → Administrador y usuarios.</p> : null}
      </div>
    );
  } else if (n === 3) {
    puedeSeguir = d.ia !== null;
    cuerpo = (
      <div>
        <p>¿Quieres usar Inteligencia Artificial?</p>
        <Opciones
          opciones={[
            ["no", "🚫 No, sin IA", "Nada de IA en el menú, el panel ni la ayuda."],
            ["si", "✦ Sí, quiero IA", "El asistente, la programación con IA y las voces."],
          ]}
          valor={d.ia === null ? null : d.ia ? "si" : "no"}
          alElegir={(v) => void cambiarBienvenida({ ia: v === "si" })}
        />
        {d.ia ? (
          <p class="tenue">
            La IA tiene un costo: puedes usar el crédito de Talleres Ondia (
            <button class="boton enlace" onClick={() => abrirEnNavegador(WEB_TALLERES).catch((e) => mostrarAviso("⚠ No se pudo abrir el navegador: " + textoError(e)))}>
              Ver los planes
            </button>
            ) o la cuenta de tu emisora con un proveedor de IA.
          </p>
        ) : null}
        <p class="tenue">Lo puedes cambiar cuando quieras en Configuración, en la tarjeta del programa.</p>
      </div>
    );
  } else if (n === 4) cuerpo = <PasoMusica linea={lineaMusica} />;
  else if (n === 5) cuerpo = <PasoSonido />;
  else if (n === 6)
    cuerpo = (
      <div>
        <p>¿Transmites por Internet?</p>
        <p class="tenue">ORQUIL manda lo que suena al aire a tu servidor de streaming, con el nombre de cada canción.</p>
        <div class="fila-botones">
          <button class="boton" onClick={() => void terminar("kadu")}>
            🔗 Conectar con Talleres Ondia
          </button>
          <button class="boton" onClick={() => void terminar("streaming")}>
            🌐 Otro servidor
          </button>
          <button class="boton secundario" onClick={() => ir(7)}>
            Lo hago después
          </button>
        </div>
      </div>
    );
  else
    cuerpo = (
      <div>
        <h3>¡Todo listo! 🎉</h3>
        <ul class="bienvenida-resumen">
          <li>Emisora: {nombre.value.trim() || "sin nombre"}</li>
          <li>Trabaja: {TEXTO_TRABAJO[d.trabajo]}</li>
          <li>Inteligencia Artificial: {d.ia === null ? "—" : d.ia ? "sí" : "no"}</li>
          <li>Música: {biblioteca.value.lista.length} canciones</li>
        </ul>
        <p class="tenue">
          Esta es la versión {version.value} {ETIQUETA_VERSION}. Lo que dice "🧪 En prueba" funciona pero lo estamos probando, y lo que dice "Pronto" llega en una versión nueva.
        </p>
        <p>La ayuda está siempre en ❓ Ayuda (o la tecla F1).</p>
        <button class="boton" onClick={() => void terminar(null)}>
          Empezar
        </button>
      </div>
    );
  return (
    <div class="capa-bienvenida">
      <CajaDialogo class="dialogo bienvenida" aria-label="Bienvenido a ORQUIL Automatización" cerrar={null}>
        <h2>Bienvenido a ORQUIL Automatización</h2>
        <div class="tenue" id={idPaso}>
          Paso {n} de {TOTAL_PASOS}: {PASOS[n - 1]}
        </div>
        <div class="progreso" role="progressbar" aria-labelledby={idPaso} aria-valuemin={0} aria-valuemax={TOTAL_PASOS} aria-valuenow={n}>
          <div class="progreso-lleno" style={{ width: `${(n / TOTAL_PASOS) * 100}%` }} />
        </div>
        {cuerpo}
        <div class="fila-botones bienvenida-pie">
          {n >= 2 ? (
            <button class="boton secundario" onClick={() => ir(n - 1)}>
              ← Volver atrás
            </button>
          ) : null}
          {n <= 5 ? (
            <button class="boton secundario" onClick={() => ir(n + 1)}>
              Saltar este paso
            </button>
          ) : null}
          {n < 6 ? (
            <button
              class="boton"
              disabled={!puedeSeguir}
              onClick={() => {
                if (n === 1) void guardarNombre();
                ir(n + 1);
              }}
            >
              Siguiente →
            </button>
          ) : null}
        </div>
      </CajaDialogo>
    </div>
  );
}
