// The microphone card of the bottom bar, its settings page and the pre-listen bar.
import { useEffect, useState } from "preact/hooks";
import { anotarFallo } from "../estado/aviso.ts";
import { microfonoPrograma } from "../estado/al_aire.ts";
import { soyControlador } from "../estado/control.ts";
import { abrirAjustes } from "../estado/estado.ts";
import { apagarMic, configMicrofono, encenderMic, guardarMic, mic, type ConfigMicrofono } from "../operaciones/microfono.ts";
import { buscarEscucha, pararEscucha, pausarEscucha, posicionEscucha, preescucha } from "../operaciones/preescucha.ts";
import { invocar, textoError } from "../puente/puente.ts";
import { mss } from "../base/tiempo.ts";
import { buscarTarjeta, etiquetaTarjeta, predeterminadaDe, tarjetasDe, type Tarjeta, type TarjetasAudio } from "../base/tarjetas.ts";

const barras = (n: number) => `${Math.min(100, Math.round(n * 140))}%`;

export function ParteMicrofono() {
  const m = mic.value;
  const programa = microfonoPrograma.value;
  const c = configMicrofono.value;
  const mantener = c.modoBoton === "mantener";
  const estado = m.conectando ? "Conectando..." : m.alAire ? "AL AIRE" : "Apagado";
  const eventos = mantener
    ? { onPointerDown: () => void encenderMic(), onPointerUp: apagarMic, onPointerLeave: () => m.alAire && apagarMic() }
    : { onClick: () => (m.alAire ? apagarMic() : void encenderMic()) };
  return (
    <div class="fila">
      <button class="boton mini secundario" title="Ajustes del micrófono en Configuración" onClick={() => abrirAjustes("microfono")}>
        ⚙
      </button>
      <button
        class={`boton ${m.alAire ? "peligro" : "secundario"}`}
        aria-label="Micrófono"
        disabled={m.conectando || !soyControlador.value}
        title={mantener ? "Mantén apretado para hablar al aire" : m.alAire ? "Clic para apagar el micrófono" : "Clic para poner el micrófono al aire"}
        {...eventos}
      >
        🎙
      </button>
      <span class={m.alAire ? "mic-al-aire" : "tenue"}>{estado}</span>
      <span class="nivel-mic">
        <span style={{ width: barras(m.nivel) }} />
      </span>
      {programa.encendido && !programa.vivo && !m.conectando ? (
        <span class="aviso-mic" role="status">
          ⚠ Micrófono sin señal: {programa.motivo ?? "no capta"}. Vuelve solo en cuanto se pueda.
        </span>
      ) : null}
    </div>
  );
}

export function PaginaMicrofono() {
  const c = configMicrofono.value;
  const [tarjetas, setTarjetas] = useState<TarjetasAudio | null>(null);
  const [error, setError] = useState("");
  const [nota, setNota] = useState("");
  const guardar = (x: Partial<ConfigMicrofono>) => guardarMic({ ...configMicrofono.peek(), ...x }).then(() => setError(""), (e) => setError(`Error al guardar: ${textoError(e)}`));
  const buscar = () =>
    invocar<TarjetasAudio>("listar_tarjetas_audio").then(
      (t) => setTarjetas(t),
      (e) => setError(`No se pudieron leer las tarjetas de audio: ${textoError(e)}`),
    );
  const alEnfocar = () => void (tarjetas === null && buscar());
  // Each card is kept by its unique name and shown by its friendly one; a stored card that is not
  // plugged in (or a friendly name two cards share) stays listed as it was stored.
  const lista = (lado: "salida" | "entrada", defecto: string, valor: string | null, alCambiar: (v: string | null) => void, etiqueta: string) => {
    const todas: Tarjeta[] = tarjetasDe(tarjetas, lado);
    const pred = todas.find((t) => t.id === predeterminadaDe(tarjetas, lado));
    const elegida = buscarTarjeta(todas, valor);
    const opciones = todas.concat(valor && !elegida ? [{ id: valor, nombre: valor }] : []);
    return (
      <label>
        {etiqueta}
        <select value={elegida?.id ?? valor ?? ""} onFocus={alEnfocar} onChange={(e) => alCambiar((e.currentTarget as HTMLSelectElement).value || null)}>
          <option value="">
            {defecto}
            {pred ? ` (${etiquetaTarjeta(todas, pred)})` : ""}
          </option>
          {opciones.map((t) => (
            <option key={t.id} value={t.id}>
              {etiquetaTarjeta(opciones, t)}
            </option>
          ))}
        </select>
      </label>
    );
  };
  const deslizador = (etiqueta: string, clave: "ganancia" | "graves" | "medios" | "brillo", min: number, max: number, paso: number, ver: (v: number) => string) => (
    <label>
      {etiqueta}
      <input type="range" min={min} max={max} step={paso} value={c[clave]} onInput={(e) => void guardar({ [clave]: Number((e.currentTarget as HTMLInputElement).value) })} />
      <span>{ver(c[clave])}</span>
    </label>
  );
  const db = (v: number) => `${v > 0 ? "+" : ""}${v} dB`;
  return (
    <div class="pagina-microfono">
      <h3>Tarjetas de audio y ajustes de la voz</h3>
      <button class="boton secundario" onClick={() => void buscar()}>
        ⟳ Buscar tarjetas
      </button>
      {tarjetas === null ? (
        <p class="tenue">
          Dale a <b>⟳ Buscar tarjetas</b> para ver los micrófonos y tarjetas de sonido conectados a la computadora.
        </p>
      ) : null}
      {lista("salida", "Predeterminada de Windows", c.salida, (v) => {
        void guardar({ salida: v });
        invocar("elegir_salida_audio", { nombre: v }).then(
          () => setNota("🔊 Tarjeta de salida cambiada. El aire (música y micrófono) pasa a ella en un momento."),
          (e) => anotarFallo("Salida", e),
        );
      }, "Salida al aire (música y micrófono)")}
      {lista("salida", "Predeterminada de Windows", c.preescucha, (v) => {
        void guardar({ preescucha: v });
        invocar("elegir_tarjeta_preescucha", { nombre: v }).then(
          () => setNota("🎧 Salida de la pre-escucha cambiada. Se usa desde la próxima vez que escuches algo."),
          (e) => anotarFallo("Pre-escucha", e),
        );
      }, "🎧 Pre-escucha (audífonos): para escuchar sin salir al aire")}
      {lista("entrada", "Predeterminado de Windows", c.entrada, (v) => void guardar({ entrada: v }), "Entrada del micrófono")}
      {deslizador("Volumen del micrófono", "ganancia", 0, 3, 0.05, (v) => `${Math.round(v * 100)}%`)}
      {deslizador("Graves (voz más gruesa)", "graves", -12, 12, 1, db)}
      {deslizador("Medios (tono / presencia)", "medios", -12, 12, 1, db)}
      {deslizador("Brillo (voz más clara)", "brillo", -12, 12, 1, db)}
      <button class="boton secundario" onClick={() => void guardar({ ganancia: 1, graves: 0, medios: 0, brillo: 0 })}>
        Volver a lo normal
      </button>
      <label>
        <input type="checkbox" checked={c.bajarMusica} onChange={(e) => void guardar({ bajarMusica: (e.currentTarget as HTMLInputElement).checked })} />
        Bajar la música mientras hablo
      </label>
      {c.bajarMusica ? (
        <label>
          La música queda al
          <input type="range" min={0} max={0.8} step={0.05} value={c.nivelMusica} onInput={(e) => void guardar({ nivelMusica: Number((e.currentTarget as HTMLInputElement).value) })} />
          <span>{Math.round(c.nivelMusica * 100)}%</span>
        </label>
      ) : null}
      <label>
        <input type="radio" name="modo-boton" checked={c.modoBoton === "pisado"} onChange={() => void guardar({ modoBoton: "pisado" })} />
        El botón se queda pisado: un clic prende, otro clic apaga
      </label>
      <label>
        <input type="radio" name="modo-boton" checked={c.modoBoton === "mantener"} onChange={() => void guardar({ modoBoton: "mantener" })} />
        Suena solo mientras mantengo apretado el botón
      </label>
      <div class="fila">
        <button class="boton" disabled={!soyControlador.value} onClick={() => (mic.value.alAire ? apagarMic() : void encenderMic())}>
          {mic.value.alAire ? "⏹ Apagar micrófono" : "🎙 Probar micrófono (sale al aire)"}
        </button>
        <span class="nivel-mic">
          <span style={{ width: barras(mic.value.nivel) }} />
        </span>
      </div>
      <p class="tenue">Todo se guarda solo. Los cambios de volumen y ecualizador se oyen al momento, aunque el micrófono esté al aire.</p>
      {nota ? <p>{nota}</p> : null}
      {error ? <p class="error">{error}</p> : null}
    </div>
  );
}

export function BarraPreescucha() {
  const p = preescucha.value;
  const [, refrescar] = useState(0);
  useEffect(() => {}, [p]);
  if (!p) return null;
  const pos = posicionEscucha(p);
  const vol = configMicrofono.value.preescuchaVolumen;
  return (
    <div class="barra-preescucha" role="region" aria-label="Pre-escucha">
      <strong>🎧 PRE-ESCUCHA</strong>
      <span class="tenue">no sale al aire</span>
      <span class="titulo-tarjeta">
        {p.artista ? `${p.titulo} — ${p.artista}` : p.titulo}
      </span>
      <button class="boton mini secundario" title="Atrás 10 s" onClick={() => void buscarEscucha(pos - 10)}>
        ⏪
      </button>
      <button class="boton mini secundario" title={p.pausa === null ? "Pausar" : "Seguir"} onClick={() => void pausarEscucha()}>
        {p.pausa === null ? "⏸" : "▶"}
      </button>
      <button class="boton mini secundario" title="Adelante 10 s" onClick={() => void buscarEscucha(pos + 10)}>
        ⏩
      </button>
      <button class="boton mini secundario" title="Parar la pre-escucha" onClick={pararEscucha}>
        ⏹
      </button>
      <span class="tiempo">{mss(pos)}</span>
      <div
        class="pista-progreso"
        title="Clic para escuchar desde ese punto"
        onClick={(e) => {
          const r = (e.currentTarget as HTMLElement).getBoundingClientRect();
          void buscarEscucha(((e.clientX - r.left) / r.width) * p.duracion);
          refrescar((n) => n + 1);
        }}
      >
        <div class="relleno" style={{ width: `${p.duracion > 0 ? Math.min(100, (pos / p.duracion) * 100) : 0}%` }} />
      </div>
      <span class="tiempo">{mss(p.duracion)}</span>
      <input
        type="range"
        aria-label="Volumen de la pre-escucha"
        min={0}
        max={1.5}
        step={0.05}
        value={vol}
        title={`Volumen de la pre-escucha: ${Math.round(vol * 100)}%`}
        onInput={(e) => {
          const v = Number((e.currentTarget as HTMLInputElement).value);
          guardarMic({ ...configMicrofono.peek(), preescuchaVolumen: v }).catch((err) => anotarFallo("Pre-escucha", err));
          invocar("volumen_preescucha", { volumen: v }).catch((err) => anotarFallo("Pre-escucha", err));
        }}
      />
    </div>
  );
}
