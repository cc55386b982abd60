// "🗣 Crear audio con voz": a text spoken by a voice, over a music bed if wanted, heard at once
// and then kept in Música, queued or put on the cartridge board.
import { CajaDialogo } from "./teclado.tsx";
import { useEffect, useState } from "preact/hooks";
import { mostrarAviso } from "../estado/aviso.ts";
import { cargarBiblioteca, cancionPorId } from "../estado/biblioteca.ts";
import { bancoActual, botonera, editarBoton, NOMBRES_BANCOS } from "../operaciones/botonera.ts";
import type { Cancion } from "../estado/cancion.ts";
import { cargarCategorias } from "../estado/categorias.ts";
import { encolarConPlan, miCola, planEncolar } from "../estado/edicion_pauta.ts";
import { leerConfigVoz } from "../operaciones/asistente/datos.ts";
import { posicionReferencia } from "../operaciones/mi_cola.ts";
import { pauta } from "../estado/pauta.ts";
import { escuchar, pararEscucha } from "../operaciones/preescucha.ts";
import { invocar, textoError } from "../puente/puente.ts";
import { reloj } from "../base/reloj.ts";
import { filasPasadasDeMedianoche } from "../base/textos.ts";
import { prendida } from "../estado/sesion.ts";
import { elegirArchivos } from "../puente/shell.ts";
import { segundoDelDia } from "../base/tiempo.ts";
import {
  contadorVoz,
  leerAudioVoz,
  lineaResultado,
  puedeCrearVoz,
  textoVelocidad,
  TIPOS_VOZ,
  tituloVoz,
  vocesPorPais,
  type AudioVoz,
  type VozDisponible,
} from "../estado/voz_audio.ts";

let vocesGuardadas: VozDisponible[] = [];

const nombreDe = (ruta: string) => ruta.split(/[\\/]/).pop() ?? ruta;

export function CrearVoz(props: { alCerrar: () => void }) {
  const [voces, setVoces] = useState<VozDisponible[]>(vocesGuardadas);
  const [estado, setEstado] = useState<{ proveedor: string } | null>(null);
  const [voz, setVoz] = useState("");
  const [velocidad, setVelocidad] = useState(0);
  const [fondo, setFondo] = useState("");
  const [nivelFondo, setNivelFondo] = useState(0.18);
  const [nombre, setNombre] = useState("");
  const [texto, setTexto] = useState("");
  const [tipo, setTipo] = useState<string>("Saludo");
  const [pedido, setPedido] = useState("");
  const [escribiendo, setEscribiendo] = useState(false);
  const [creando, setCreando] = useState(false);
  const [audio, setAudio] = useState<AudioVoz | null>(null);
  const [guardadaId, setGuardadaId] = useState<number | null>(null);
  const [linea, setLinea] = useState("");

  useEffect(() => {
    leerConfigVoz().then(
      (c) => {
        setVoz(c.voz);
        setVelocidad(c.velocidad);
        setFondo(c.fondo);
        setNivelFondo(c.nivelFondo);
      },
      () => {},
    );
    if (vocesGuardadas.length === 0)
      invocar<VozDisponible[]>("voces_disponibles").then(
        (v) => setVoces((vocesGuardadas = Array.isArray(v) ? v : [])),
        () => {},
      );
    invocar<{ proveedor?: string }>("estado_voz").then(
      (e) => setEstado({ proveedor: String(e?.proveedor ?? "") }),
      () => setEstado(null),
    );
  }, []);

  // Any change to what is said or how drops what was made.
  const cambiar = <T,>(fijar: (v: T) => void) => (v: T) => {
    fijar(v);
    setAudio(null);
    setGuardadaId(null);
  };
  const conCredito = estado?.proveedor === "talleresondia";
  const cuenta = contadorVoz(texto, conCredito);

  const escribirConIa = async () => {
    if (!pedido.trim()) return setLinea("Escribe qué quieres (por ejemplo: saludo para María que cumple 15 años).");
    setEscribiendo(true);
    try {
      const r = await invocar<string>("ia_escribir_locucion", { pedido, tipo });
      cambiar(setTexto)(String(r ?? ""));
      setLinea("");
    } catch (e) {
      setLinea(`⚠ ${textoError(e)}`);
    } finally {
      setEscribiendo(false);
    }
  };

  const oir = (a: AudioVoz) => {
    const c: Cancion = { id: -1, ruta: a.ruta, titulo: tituloVoz(nombre, texto), artista: "", duracion: a.duracion };
    void escuchar(c, 0);
  };

  const crear = async () => {
    if (!puedeCrearVoz(texto)) return;
    setCreando(true);
    setLinea("");
    try {
      const r = leerAudioVoz(
        await invocar("generar_voz", { texto, voz, velocidad, titulo: tituloVoz(nombre, texto), fondo: fondo || null, nivelFondo }),
      );
      if (!r) throw new Error("Respuesta no válida del programa");
      setAudio(r);
      setGuardadaId(null);
      oir(r);
    } catch (e) {
      setLinea(`⚠ ${textoError(e)}`);
    } finally {
      setCreando(false);
    }
  };

  /** Keeps the audio in Música once; answers its song. */
  const guardar = async (): Promise<Cancion | null> => {
    if (!audio) return null;
    try {
      let id = guardadaId;
      if (id === null) {
        const r = await invocar<number>("guardar_voz_en_musica", { ruta: audio.ruta, titulo: tituloVoz(nombre, texto) });
        id = typeof r === "number" ? r : null;
        setGuardadaId(id);
        await cargarBiblioteca();
        cargarCategorias().catch(() => {});
      }
      return cancionPorId(id) ?? null;
    } catch (e) {
      setLinea(`⚠ ${textoError(e)}`);
      return null;
    }
  };

  const ponerEnCola = async () => {
    const c = await guardar();
    if (!c) return mostrarAviso("⚠ No se pudo poner en cola.");
    const filas = pauta.peek();
    const plan = planEncolar(filas, posicionReferencia(filas), c, "siguiente", miCola.peek(), segundoDelDia(reloj().ahora()));
    if (!plan.ok) return mostrarAviso("⚠ No se pudo poner en cola.");
    try {
      await encolarConPlan(plan, c);
      mostrarAviso(`⏭ Puesto en cola: suena después de lo que está sonando.${filasPasadasDeMedianoche(plan.cambios.eliminar.length)}`);
    } catch {
      mostrarAviso("⚠ No se pudo poner en cola.");
    }
  };

  const aLaBotonera = async () => {
    const c = await guardar();
    if (!c) return;
    const banco = bancoActual.peek();
    const botones = botonera.peek().bancos[banco] ?? [];
    const libre = botones.findIndex((b) => b.cancion_id === null || !cancionPorId(b.cancion_id));
    if (libre < 0) {
      const nombreBanco = botonera.peek().nombresBancos[banco] ?? NOMBRES_BANCOS[banco] ?? "";
      return mostrarAviso(`El banco "${nombreBanco}" de la botonera está lleno. Quedó guardado en Música → Voces IA.`);
    }
    editarBoton(banco, libre, { cancion_id: c.id, nombre: [...c.titulo].slice(0, 24).join("") });
    mostrarAviso(`🎛 Puesto en el botón ${libre + 1} de la botonera.`);
  };

  const escogerFondo = async () => {
    const [r] = await elegirArchivos("Escoge la música de fondo", { filtros: [{ nombre: "Audio", extensiones: ["mp3", "wav", "flac", "ogg", "m4a"] }] });
    if (r) cambiar(setFondo)(r);
  };

  const cerrar = () => {
    if (creando || escribiendo) return;
    pararEscucha();
    props.alCerrar();
  };

  return (
    <div class="capa-dialogo">
      <CajaDialogo class="dialogo crear-voz" aria-label="🗣 Crear audio con voz" cerrar={cerrar}>
        <div class="fila editor-cabeza">
          <h3>
            🗣 Crear audio con voz <span class="etiqueta">🧪 En prueba</span>
          </h3>
          <button class="boton mini secundario" aria-label="Cerrar" onClick={cerrar}>
            ✕
          </button>
        </div>
        {prendida("ia") ? (
          <div class="voz-ia">
            <div class="fila" role="group" aria-label="Tipo">
              {TIPOS_VOZ.map((t) => (
                <button class={`boton mini ${tipo === t ? "" : "secundario"}`} aria-pressed={tipo === t} onClick={() => setTipo(t)}>
                  {t}
                </button>
              ))}
            </div>
            <div class="fila">
              <input
                aria-label="Qué quieres que diga"
                class="voz-pedido"
                placeholder="Qué quieres que diga. Ej: saludo para María que cumple 15 años, de parte de su familia"
                value={pedido}
                onInput={(e) => setPedido((e.currentTarget as HTMLInputElement).value)}
                onKeyDown={(e) => e.key === "Enter" && void escribirConIa()}
              />
              <button class="boton secundario" disabled={escribiendo} onClick={() => void escribirConIa()}>
                {escribiendo ? "⏳" : "✦ Que la IA lo escriba"}
              </button>
            </div>
          </div>
        ) : null}
        <label class="m-campo">
          Texto que va a decir la voz
          <textarea rows={6} value={texto} onInput={(e) => cambiar(setTexto)((e.currentTarget as HTMLTextAreaElement).value)} />
        </label>
        <div class={cuenta.pasado ? "error" : "tenue"}>{cuenta.texto}</div>
        <div class="fila">
          <label class="m-campo">
            Voz
            <select value={voz} onChange={(e) => cambiar(setVoz)((e.currentTarget as HTMLSelectElement).value)}>
              {voces.some((v) => v.id === voz) || !voz ? null : <option value={voz}>{voz}</option>}
              {vocesPorPais(voces).map((g) => (
                <optgroup label={g.pais}>
                  {g.voces.map((v) => (
                    <option value={v.id}>{v.texto}</option>
                  ))}
                </optgroup>
              ))}
            </select>
          </label>
          <label class="m-campo">
            Velocidad: {textoVelocidad(velocidad)}
            <input type="range" min={-30} max={30} step={5} value={velocidad} onInput={(e) => cambiar(setVelocidad)(Number((e.currentTarget as HTMLInputElement).value))} />
          </label>
          <label class="m-campo">
            Nombre del audio
            <input placeholder="Ej. Saludo para María" value={nombre} onInput={(e) => setNombre((e.currentTarget as HTMLInputElement).value)} />
          </label>
        </div>
        <div class="fila">
          <span>🎵 Música de fondo:</span>
          <span class="tenue">{fondo ? nombreDe(fondo) : "Sin fondo (solo la voz)"}</span>
          <button class="boton mini secundario" onClick={() => void escogerFondo()}>
            📂 Escoger
          </button>
          {fondo ? (
            <button class="boton mini secundario" onClick={() => cambiar(setFondo)("")}>
              ✕ Quitar
            </button>
          ) : null}
          {fondo ? (
            <label class="m-campo">
              Volumen del fondo: {Math.round(nivelFondo * 100)}%
              <input type="range" min={0.05} max={0.5} step={0.01} value={nivelFondo} onInput={(e) => cambiar(setNivelFondo)(Number((e.currentTarget as HTMLInputElement).value))} />
            </label>
          ) : null}
        </div>
        <div class="fila">
          <button class="boton" disabled={creando || !puedeCrearVoz(texto)} onClick={() => void crear()}>
            {creando ? "⏳ Creando el audio..." : audio ? "🔁 Crear otra vez" : "🎧 Crear y escuchar"}
          </button>
        </div>
        {estado?.proveedor === "azure" ? <div class="tenue">Con tu clave de Azure</div> : null}
        {conCredito ? <div class="tenue">{`Con el crédito de Talleres Ondia${audio?.saldo != null ? ` · quedan US$${audio.saldo.toFixed(2)}` : ""}`}</div> : null}
        {audio ? (
          <div class="voz-resultado">
            <div>{lineaResultado(audio)}</div>
            <div class="tenue">
              {nombreDe(audio.ruta)} (en Documentos\ORQUIL\Voces IA)
            </div>
            <div class="fila-botones">
              <button class="boton secundario" onClick={() => oir(audio)}>
                ▶ Escuchar
              </button>
              <button class="boton secundario" aria-label="Parar" onClick={() => pararEscucha()}>
                ⏹
              </button>
              <button class="boton secundario" disabled={guardadaId !== null} onClick={() => void guardar()}>
                {guardadaId !== null ? "✅ En Música → Voces IA" : "💾 Guardar en Música"}
              </button>
              <button class="boton secundario" onClick={() => void ponerEnCola()}>
                ⏭ Poner en cola
              </button>
              <button class="boton secundario" onClick={() => void aLaBotonera()}>
                🎛 A la botonera
              </button>
            </div>
          </div>
        ) : null}
        {linea ? <p role="status">{linea}</p> : null}
      </CajaDialogo>
    </div>
  );
}

