// The voice-over screen: the station's voice-overs, how and where they go, which one sounds each
// time, and the placement in today's running order. Every option is saved at once.
import { signal } from "@preact/signals";
import { useEffect } from "preact/hooks";
import { mostrarAviso } from "../estado/aviso.ts";
import { biblioteca } from "../estado/biblioteca.ts";
import { atributosBloqueo } from "../estado/bloqueo.ts";
import { destinoSoltar } from "../estado/dialogos.ts";
import { configPisadores, listaPisadores, type ConfigPisadores } from "../operaciones/elementos.ts";
import { pauta } from "../estado/pauta.ts";
import { agregarPisadores, guardarConfigPisadores, notaPantallaPisadores, ordenarPisadores, quitarDePisadores } from "../operaciones/pisadores.ts";
import { textoError } from "../puente/puente.ts";
import { reloj } from "../base/reloj.ts";
import { prendida } from "../estado/sesion.ts";
import { elegirArchivos, elegirCarpeta } from "../puente/shell.ts";
import { aSegundos, mss, segundoDelDia } from "../base/tiempo.ts";
import { ChipsCategorias, NivelMusica, RangoHoras } from "./elementos.tsx";
import { CajaDialogo } from "./teclado.tsx";

const pantallaPisadores = signal(false);

const EXTENSIONES = ["mp3", "wav", "ogg", "flac", "m4a", "aac", "wma"];

function guardar(x: Partial<ConfigPisadores>): void {
  guardarConfigPisadores({ ...configPisadores.peek(), ...x }).catch((e) => mostrarAviso(`⚠ No se pudo guardar: ${textoError(e)}`));
}

const entero = (e: Event, min: number, max: number) => Math.min(max, Math.max(min, Math.round(Number((e.currentTarget as HTMLInputElement).value) || 0)));

function Opcion(props: { activo: boolean; texto: string; ayuda?: string; alElegir: () => void; bloqueo?: Record<string, unknown> }) {
  return (
    <button class={`chip ${props.activo ? "activo" : ""}`} aria-pressed={props.activo} title={props.ayuda} onClick={props.alElegir} {...(props.bloqueo ?? {})}>
      {props.texto}
    </button>
  );
}

export function PantallaPisadores() {
  useEffect(() => {
    destinoSoltar.value = { alSoltar: (rutas) => void agregarPisadores(rutas), texto: "Suelta para agregar a tus pisadores" };
    return () => {
      destinoSoltar.value = null;
    };
  }, []);
  const c = configPisadores.value;
  void biblioteca.value;
  const lista = listaPisadores();
  const filas = pauta.value;
  const ahora = Math.floor(segundoDelDia(reloj().ahora()));
  const hayAuto = filas.some((f) => f.artista === "Pisador (auto)" && aSegundos(f.hora) > ahora);
  const cerrar = () => {
    pantallaPisadores.value = false;
    notaPantallaPisadores.value = "";
  };
  const ordenar = () => {
    cerrar();
    void ordenarPisadores(pauta.peek(), "auto");
  };
  return (
    <div class="capa-dialogo">
      <CajaDialogo class="dialogo pantalla-pisadores" aria-label="🎙 Pisadores de la emisora" cerrar={cerrar}>
        <div class="fila">
          <h3>🎙 Pisadores de la emisora</h3>
          <button class="boton mini secundario" aria-label="Cerrar" onClick={cerrar}>
            ✕
          </button>
        </div>
        <p class="tenue">
          Los pisadores son los jingles cantados y la presentación de la emisora. Se mezclan con la música como filas de la Lista de Programación, y las horas de las
          demás filas se mueven solas.
        </p>
        {notaPantallaPisadores.value ? <p class="error">{notaPantallaPisadores.value}</p> : null}
        <h4>{`1. Tus pisadores (${lista.length})`}</h4>
        <div class="fila">
          <button
            class="boton secundario"
            onClick={async () => void agregarPisadores(await elegirArchivos("Elige tus pisadores", { multiple: true, filtros: [{ nombre: "Audio", extensiones: EXTENSIONES }] }))}
          >
            🎵 Elegir archivos
          </button>
          <button
            class="boton secundario"
            onClick={async () => {
              const r = await elegirCarpeta("Carpeta de tus pisadores");
              if (r) void agregarPisadores([r]);
            }}
          >
            📁 Elegir carpetas
          </button>
        </div>
        <div class="zona-soltar">⬇ O arrastra aquí los archivos o carpetas de tus pisadores</div>
        <ul class="lista-pisadores">
          {lista.map((s) => (
            <li key={s.id}>
              {s.titulo} <span class="tenue">{mss(s.duracion)}</span>
              <button class="boton mini secundario" title="Quitar de los pisadores" onClick={() => quitarDePisadores(s.id).catch((e) => mostrarAviso(`⚠ No se pudo guardar: ${textoError(e)}`))}>
                ✕
              </button>
            </li>
          ))}
        </ul>
        <h4>2. ¿Cómo los quieres poner?</h4>
        <div class="fila">
          <Opcion activo={c.modo === "automatico"} texto="⚙ Automático" ayuda="Tú dices cada cuánto y el sistema los pone." alElegir={() => guardar({ modo: "automatico" })} />
          <Opcion activo={c.modo === "inteligente"} texto="✦ Inteligente" ayuda="El sistema decide los mejores lugares." alElegir={() => guardar({ modo: "inteligente" })} />
          <Opcion activo={c.modo === "manual"} texto="✋ Manual" ayuda="Tú los pones donde quieras, uno por uno." alElegir={() => guardar({ modo: "manual" })} />
          <Opcion
            activo={c.modo === "ia"}
            texto="🤖 IA"
            ayuda="La inteligencia artificial escoge los lugares."
            alElegir={() => prendida("ia_pisadores") && guardar({ modo: "ia" })}
            bloqueo={atributosBloqueo("ia_pisadores") as unknown as Record<string, unknown>}
          />
        </div>
        {c.modo === "automatico" ? (
          <div class="fila">
            <label>
              <input type="radio" name="criterio-pisadores" checked={c.criterio !== "minutos"} onChange={() => guardar({ criterio: "canciones" })} />
              Un pisador cada
            </label>
            <input type="number" aria-label="Un pisador cada N canciones" min={1} max={50} value={c.cadaCanciones} onChange={(e) => guardar({ cadaCanciones: entero(e, 1, 50) })} />
            <span>canciones</span>
            <label>
              <input type="radio" name="criterio-pisadores" checked={c.criterio === "minutos"} onChange={() => guardar({ criterio: "minutos" })} />
              Un pisador cada
            </label>
            <input type="number" aria-label="Un pisador cada N minutos de música" min={1} max={180} value={c.cadaMinutos} onChange={(e) => guardar({ cadaMinutos: entero(e, 1, 180) })} />
            <span>minutos de música</span>
          </div>
        ) : null}
        {c.modo === "inteligente" ? (
          <div>
            <label>
              <input type="checkbox" checked={c.alInicioDeHora} onChange={(e) => guardar({ alInicioDeHora: (e.currentTarget as HTMLInputElement).checked })} />
              Al empezar cada hora
            </label>
            <label>
              <input type="checkbox" checked={c.despuesDeComerciales} onChange={(e) => guardar({ despuesDeComerciales: (e.currentTarget as HTMLInputElement).checked })} />
              Después de los comerciales, antes de volver a la música
            </label>
            <label>
              Y nunca más de
              <input type="number" min={1} max={50} value={c.maxCancionesSeguidas} onChange={(e) => guardar({ maxCancionesSeguidas: entero(e, 1, 50) })} />
              canciones seguidas sin pisador
            </label>
            <p class="tenue">Nunca pone dos pisadores seguidos.</p>
          </div>
        ) : null}
        {c.modo === "ia" ? (
          <div>
            <p class="tenue">La IA escoge los lugares entre lo que falta por sonar hoy, cuando tocas "Ordenar la lista ahora". Si suenan encima de las canciones, no hace falta la IA.</p>
            <label>
              Instrucción para la IA
              <input type="text" value={c.instruccionIA ?? ""} placeholder="Por ejemplo: más pisadores en la mañana" onChange={(e) => guardar({ instruccionIA: (e.currentTarget as HTMLInputElement).value })} />
            </label>
          </div>
        ) : null}
        {c.modo === "manual" ? <p class="tenue">Usa "🎙 Pisador antes" o "🎙 Pisador después" en el menú ⋯ de cada fila de la Lista de Programación.</p> : null}
        {c.modo !== "manual" ? (
          <>
            <h4>¿Cómo suenan?</h4>
            {(
              [
                ["entre", "Entre canciones: van como una fila más en la Lista de Programación"],
                ["encima", "Encima del inicio de la canción, sin pararla (la música baja un momento)"],
                ["vacio", "✦ Inteligente: en los vacíos de la canción (donde baja o queda en silencio); si no tiene, al inicio"],
              ] as const
            ).map(([v, t]) => (
              <label key={v}>
                <input type="radio" name="como-suenan" checked={c.comoSuena === v} onChange={() => guardar({ comoSuena: v })} />
                {t}
              </label>
            ))}
            {c.comoSuena !== "entre" ? (
              <div class="fila">
                <label>
                  Suena a los
                  <input type="number" min={0} max={60} value={c.segundosEntrada} onChange={(e) => guardar({ segundosEntrada: entero(e, 0, 60) })} />
                  segundos de empezar la canción
                </label>
                <NivelMusica valor={c.nivelMusica} alCambiar={(v) => guardar({ nivelMusica: v })} />
              </div>
            ) : null}
            <h4>¿Con cuáles canciones y a qué horas?</h4>
            <ChipsCategorias elegidas={c.soloCategorias} alCambiar={(soloCategorias) => guardar({ soloCategorias })} />
            <RangoHoras etiqueta="Desde" desde={c.horaDesde} hasta={c.horaHasta} alCambiar={guardar} />
            <label>
              Solo con estos artistas:
              <input type="text" value={c.soloArtistas} placeholder="Separados por comas" onChange={(e) => guardar({ soloArtistas: (e.currentTarget as HTMLInputElement).value })} />
            </label>
          </>
        ) : null}
        <h4>3. ¿Cuál suena cada vez?</h4>
        <label>
          <input type="radio" name="orden-pisadores" checked={c.orden !== "fila"} onChange={() => guardar({ orden: "azar" })} />
          Uno distinto cada vez, escogido al azar (nunca el mismo dos veces seguidas)
        </label>
        <label>
          <input type="radio" name="orden-pisadores" checked={c.orden === "fila"} onChange={() => guardar({ orden: "fila" })} />
          En fila: primero el 1, después el 2, después el 3... y vuelve a empezar
        </label>
        {c.modo !== "manual" ? (
          <>
            <label>
              <input type="checkbox" checked={c.agregarSolo} onChange={(e) => guardar({ agregarSolo: (e.currentTarget as HTMLInputElement).checked })} />
              Ponerlos solos cada vez que agregue canciones a la Programación
            </label>
            <button class="boton" disabled={lista.length === 0 || filas.length === 0} onClick={ordenar}>
              {c.comoSuena === "entre" ? "🎙 Ordenar la lista ahora" : "🎙 Guardar (quitar los de la lista)"}
            </button>
          </>
        ) : null}
        <div class="fila">
          <button class="boton secundario" disabled={!hayAuto} title="Quita de lo que falta por sonar los pisadores que puso el sistema" onClick={() => void ordenarPisadores(pauta.peek(), "quitar")}>
            Quitar pisadores automáticos
          </button>
        </div>
        <p class="tenue">"Ordenar la lista ahora" solo toca lo que falta por sonar; lo que ya sonó y lo que está sonando no se mueve.</p>
        <div class="fila-botones">
          <button class="boton" onClick={cerrar}>
            Listo
          </button>
        </div>
      </CajaDialogo>
    </div>
  );
}

/** "🎙 Pisadores" on the running order. */
export function BotonPisadores() {
  return (
    <>
      <button class="boton secundario" onClick={() => (pantallaPisadores.value = true)} {...atributosBloqueo("pisadores")}>
        🎙 Pisadores
      </button>
      {pantallaPisadores.value ? <PantallaPisadores /> : null}
    </>
  );
}


