// Station elements laid over a song as it starts, in both modes: the spoken time, the song's own
// fixed voice-over, a station voice-over or a sweeper; fired as cartridges of the engine, which
// lowers the music while they sound.
import { signal } from "@preact/signals";
import { fundidoCanciones } from "../estado/al_aire.ts";
import { aceptarArranque, abandonarArranque, conEmision, nuevoArranque, type DatosEmision } from "./arranques.ts";
import { avisarError, mostrarAviso } from "../estado/aviso.ts";
import { leerDocumentoApp, sobreDefectos } from "../estado/documentos.ts";
import { biblioteca, cancionPorId } from "../estado/biblioteca.ts";
import { anotarCartucho, quitarCartuchoPorId } from "./cartuchos.ts";
import { categoriaDeClase, puntoDeMezcla, puntosDeCancion, resolverRuta, RUTA_HORA, type Cancion } from "../estado/cancion.ts";
import { avisoBloqueo } from "../estado/funciones.ts";
import { invocar, textoError } from "../puente/puente.ts";
import { reloj } from "../base/reloj.ts";
import { prendida, razon } from "../estado/sesion.ts";
import { fechaLocal } from "../base/tiempo.ts";

export const NIVELES_MUSICA: [number, string][] = [
  [1, "No bajar la música"],
  [0.7, "Bajarla un poco (70%)"],
  [0.4, "Bajarla (40%)"],
  [0.2, "Bajarla bastante (20%)"],
  [0, "Callarla mientras suena"],
];

export interface VozHora {
  id: string;
  nombre: string;
  carpeta: string;
  activa: boolean;
  desde: number;
  hasta: number;
}

export const HORA_DEFECTO = {
  voces: [] as VozHora[],
  decir: "minutos",
  eleccion: "fija",
  vozFija: "",
  modo: "manual",
  criterio: "hora",
  cadaCanciones: 4,
  cadaMinutos: 30,
  alInicioDeHora: true,
  despuesDeComerciales: false,
  maxCanciones: 6,
  horaDesde: 0,
  horaHasta: 24,
  dias: [] as number[],
  fechaDesde: "",
  fechaHasta: "",
  segundosEntrada: 1,
  nivelMusica: 0.3,
};
export type ConfigHora = typeof HORA_DEFECTO;

export const PISADORES_DEFECTO = {
  cancionIds: [] as number[],
  modo: "automatico",
  criterio: "canciones",
  cadaCanciones: 3,
  cadaMinutos: 15,
  alInicioDeHora: true,
  despuesDeComerciales: true,
  maxCancionesSeguidas: 4,
  orden: "azar",
  agregarSolo: true,
  ultimo: -1,
  comoSuena: "entre",
  segundosEntrada: 3,
  nivelMusica: 0.35,
  soloCategorias: [] as number[],
  horaDesde: 0,
  horaHasta: 24,
  soloArtistas: "",
};
export type ConfigPisadores = typeof PISADORES_DEFECTO & { instruccionIA?: string };

export const SWEEPERS_DEFECTO = {
  activo: false,
  cadaCanciones: 2,
  segundosEntrada: 0,
  nivelMusica: 0.4,
  soloCategorias: [] as number[],
  horaDesde: 0,
  horaHasta: 24,
};
export type ConfigSweepers = typeof SWEEPERS_DEFECTO;

export const configHora = signal<ConfigHora>({ ...HORA_DEFECTO });
export const configPisadores = signal<ConfigPisadores>({ ...PISADORES_DEFECTO });
export const configSweepers = signal<ConfigSweepers>({ ...SWEEPERS_DEFECTO });

const CONTADORES = {
  cancionesPis: 0,
  ultimoPisTs: 0,
  cancionesSw: 0,
  horaUltima: -1,
  anteriorComercial: false,
  ultimoPisId: -1,
  ultimoSwId: -1,
  posFila: -1,
  cancionesHora: 0,
  ultimoHoraTs: 0,
  horaDicha: -1,
};
export const contadores = { ...CONTADORES };
export function reiniciarContadores(): void {
  Object.assign(contadores, CONTADORES);
}

/** Hours, categories and artists an element set allows for a song at hour `h`. */
export function permiteElemento(
  cfg: { horaDesde: number; horaHasta: number; soloCategorias: number[]; soloArtistas?: string },
  cancion: { categoria_id?: number | null; artista?: string } | null,
  h: number,
): boolean {
  const { horaDesde: d, horaHasta: a } = cfg;
  if (d !== a && !(d < a ? h >= d && h < a : h >= d || h < a)) return false;
  if (cfg.soloCategorias.length > 0 && (typeof cancion?.categoria_id !== "number" || !cfg.soloCategorias.includes(cancion.categoria_id))) return false;
  const piezas = (cfg.soloArtistas ?? "")
    .split(",")
    .map((p) => p.trim().toLowerCase())
    .filter((p) => p !== "");
  if (piezas.length > 0) {
    const artista = (cancion?.artista ?? "").toLowerCase();
    if (!piezas.some((p) => artista.includes(p))) return false;
  }
  return true;
}

export const listaPisadores = (): Cancion[] =>
  configPisadores.peek().cancionIds.map((id) => cancionPorId(id)).filter((c): c is Cancion => !!c);

let sweepers: { version: number; lista: Cancion[] } = { version: -1, lista: [] };
export function listaSweepers(): Cancion[] {
  const b = biblioteca.peek();
  if (sweepers.version !== b.version) sweepers = { version: b.version, lista: b.lista.filter((c) => c.categoria_clase === "sweeper" && c.uso !== "bloqueada") };
  return sweepers.lista;
}

export type Origen = "botonera" | "pisador" | "sweeper" | "hora";

/** Fires an item over the air as a cartridge; with a key, the board shows and stops it. */
export async function dispararEncima(item: Cancion, nivel: number, origen: Origen, clave?: string): Promise<void> {
  try {
    const r = await resolverRuta(item.ruta);
    const clase = categoriaDeClase(item.categoria_clase);
    const registro: DatosEmision = {
      titulo: item.titulo,
      artista: item.artista,
      categoria: clase === "Música" ? "Jingle" : clase,
      tipo: "cancion" as const,
      origen,
      cancion_id: item.id,
      duracion: item.duracion,
    };
    const a = nuevoArranque(r.ruta, "cartucho");
    let id: number;
    try {
      id = await invocar<number>("disparar_cartucho", { ruta: r.ruta, ganancia: item.ganancia ?? 1, nivelMusica: nivel, ...conEmision(registro) });
    } catch (e) {
      abandonarArranque(a);
      throw e;
    }
    if (!aceptarArranque(a, () => quitarCartuchoPorId(id))) return;
    if (clave) anotarCartucho(clave, { id, inicio: reloj().ahora(), duracion: r.duracion ?? item.duracion ?? 0 });
  } catch (e) {
    mostrarAviso(`⚠ No se pudo tocar el audio: ${textoError(e)}`);
  }
}

/** The time, now or after a delay; said as it is when the delay ends. */
export function anunciarHora(nivel = configHora.peek().nivelMusica, demora = 0): void {
  if (!prendida("hora")) {
    mostrarAviso(avisoBloqueo("hora", razon("hora")));
    return;
  }
  const decir = async () => {
    try {
      const d = new Date(reloj().ahora());
      const r = await invocar<{ ruta: string; duracion: number; voz: string }>("componer_hora", {
        hora: d.getHours(),
        minuto: d.getMinutes(),
        segundo: d.getSeconds(),
        vozId: null,
      });
      const base = biblioteca.peek().lista.find((c) => c.ruta === RUTA_HORA) ?? { id: -1, titulo: "La hora", artista: "ORQUIL", ganancia: 1, ruta: RUTA_HORA, duracion: null };
      await dispararEncima({ ...base, ruta: r.ruta, duracion: r.duracion, titulo: `🕐 La hora (${r.voz})` }, nivel, "hora", "hora");
    } catch (e) {
      avisarError(e, "La hora");
    }
  };
  if (demora > 0) reloj().despues(demora * 1000, () => void decir());
  else void decir();
}

export function tocaHora(comercialAntes: boolean): boolean {
  const cfg = configHora.peek();
  if (cfg.modo === "manual" || cfg.voces.length === 0 || !prendida("hora")) return false;
  const ahora = reloj().ahora();
  const d = new Date(ahora);
  const h = d.getHours();
  if (!permiteElemento({ horaDesde: cfg.horaDesde, horaHasta: cfg.horaHasta, soloCategorias: [] }, null, h)) return false;
  if (cfg.dias.length > 0 && !cfg.dias.includes(d.getDay())) return false;
  const hoy = fechaLocal(ahora);
  if (cfg.fechaDesde && hoy < cfg.fechaDesde) return false;
  if (cfg.fechaHasta && hoy > cfg.fechaHasta) return false;
  const c = contadores;
  const nuevaHora = c.horaDicha !== h;
  if (cfg.modo === "automatico") {
    if (cfg.criterio === "canciones") return c.cancionesHora >= cfg.cadaCanciones;
    if (cfg.criterio === "minutos") return ahora - c.ultimoHoraTs >= cfg.cadaMinutos * 60000;
    return nuevaHora && c.horaUltima !== -1;
  }
  return (cfg.alInicioDeHora && nuevaHora && c.horaUltima !== -1) || (cfg.despuesDeComerciales && comercialAntes) || c.cancionesHora >= cfg.maxCanciones;
}

const azarSin = <T extends { id: number }>(lista: T[], ultimo: number): T => {
  const opciones = lista.length > 1 ? lista.filter((c) => c.id !== ultimo) : lista;
  return opciones[Math.floor(Math.random() * opciones.length)];
};

const despues = (seg: number, fn: () => void) => (seg > 0 ? void reloj().despues(seg * 1000, fn) : fn());

/** The hook every song start runs, right after its start command. */
export function alEmpezarCancion(d: { cancionId: number | null; categoria: string; artista: string }): void {
  const c = contadores;
  if (d.categoria !== "Música" && d.categoria !== "IA") {
    if (d.categoria === "Comercial" || d.categoria === "Promoción") c.anteriorComercial = true;
    return;
  }
  const ahora = reloj().ahora();
  const h = new Date(ahora).getHours();
  const cancion = cancionPorId(d.cancionId) ?? null;
  const ini = cancion ? puntosDeCancion(cancion).ini : 0;
  let puesto = false;
  let horaDicha = false;
  if (tocaHora(c.anteriorComercial)) {
    horaDicha = puesto = true;
    c.cancionesHora = 0;
    c.ultimoHoraTs = ahora;
    c.horaDicha = h;
    anunciarHora(configHora.peek().nivelMusica, Math.max(0, configHora.peek().segundosEntrada));
  }
  const fijo = cancion && typeof cancion.pisador_id === "number" ? cancionPorId(cancion.pisador_id) : undefined;
  if (cancion && fijo) {
    const nivel = cancion.pisador_nivel ?? 0.4;
    const en = cancion.pisador_seg ?? ini + 2;
    despues(Math.max(0, en - ini), () => void dispararEncima(fijo, nivel, "pisador"));
    c.cancionesPis = 0;
    puesto = true;
  }
  const pis = configPisadores.peek();
  if (!puesto && prendida("pisadores") && pis.comoSuena !== "entre" && pis.modo !== "manual") {
    const toca =
      pis.modo === "automatico"
        ? pis.criterio === "minutos"
          ? ahora - c.ultimoPisTs >= pis.cadaMinutos * 60000
          : c.cancionesPis >= pis.cadaCanciones
        : (pis.alInicioDeHora && c.horaUltima !== -1 && h !== c.horaUltima) || (pis.despuesDeComerciales && c.anteriorComercial) || c.cancionesPis >= pis.maxCancionesSeguidas;
    const lista = listaPisadores();
    if (toca && lista.length > 0 && permiteElemento(pis, cancion ?? { artista: d.artista }, h)) {
      let elegido: Cancion;
      if (pis.orden === "fila") {
        c.posFila = (c.posFila + 1) % lista.length;
        elegido = lista[c.posFila];
      } else elegido = azarSin(lista, c.ultimoPisId);
      c.ultimoPisId = elegido.id;
      c.ultimoPisTs = ahora;
      c.cancionesPis = 0;
      puesto = true;
      let demora = Math.max(0, pis.segundosEntrada);
      let nivel = pis.nivelMusica;
      if (pis.comoSuena === "vacio" && cancion?.vacios?.length) {
        const largo = elegido.duracion ?? 0;
        const mezcla = puntoDeMezcla(cancion, cancion.duracion ?? 0, fundidoCanciones.peek());
        const hueco = cancion.vacios.find(([a, b]) => b - a >= Math.min(0.6 * largo, 4) && a >= ini && a + largo <= mezcla);
        if (hueco) {
          demora = hueco[0] - ini;
          nivel = Math.max(nivel, 0.7);
        }
      }
      despues(demora, () => void dispararEncima(elegido, nivel, "pisador"));
    }
  }
  const sw = configSweepers.peek();
  if (!puesto && sw.activo && prendida("sweepers")) {
    const lista = listaSweepers();
    if (c.cancionesSw >= sw.cadaCanciones && lista.length > 0 && permiteElemento(sw, cancion, h)) {
      const elegido = azarSin(lista, c.ultimoSwId);
      c.ultimoSwId = elegido.id;
      c.cancionesSw = 0;
      despues(Math.max(0, sw.segundosEntrada), () => void dispararEncima(elegido, sw.nivelMusica, "sweeper"));
    }
  }
  c.cancionesPis += 1;
  c.cancionesSw += 1;
  if (!horaDicha) c.cancionesHora += 1;
  c.horaUltima = h;
  c.anteriorComercial = false;
}

/** Reads the three documents at page load; an unreadable one keeps the defaults. */
export async function cargarElementos(): Promise<void> {
  const [hora, sw, pis] = await Promise.all([
    leerDocumentoApp("hora_config", HORA_DEFECTO).catch(() => ({ ...HORA_DEFECTO })),
    leerDocumentoApp("sweepers_config", SWEEPERS_DEFECTO).catch(() => ({ ...SWEEPERS_DEFECTO })),
    invocar<string | null>("obtener_config_pisadores").then(
      (t) => sobreDefectos(PISADORES_DEFECTO, typeof t === "string" ? t : null),
      () => ({ ...PISADORES_DEFECTO }),
    ),
  ]);
  configHora.value = hora;
  configSweepers.value = sw;
  configPisadores.value = pis;
}
