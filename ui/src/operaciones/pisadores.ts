// Voice-overs woven into today's running order as rows of their own: placed by rule, by the AI's
// choice or one at a time where the operator asks, and taken out again. Every placement re-times
// the rows that follow it and goes to the program as one `aplicar_cambios_pauta` batch, so the
// running order changes whole or not at all.
import { signal } from "@preact/signals";
import { mostrarAviso } from "../estado/aviso.ts";
import { cancionPorId, cargarBiblioteca } from "../estado/biblioteca.ts";
import { leerImportacion, textoRechazados, type Cancion } from "../estado/cancion.ts";
import { aplicarCambiosPauta, type CambiosPauta } from "../estado/edicion_pauta.ts";
import { configPisadores, listaPisadores, permiteElemento, type ConfigPisadores } from "./elementos.ts";
import { avisoBloqueo } from "../estado/funciones.ts";
import { pauta, type ItemPauta } from "../estado/pauta.ts";
import { invocar, textoError } from "../puente/puente.ts";
import { reloj } from "../base/reloj.ts";
import { prendida, razon } from "../estado/sesion.ts";
import { aHora, aSegundos, DIA, segundoDelDia } from "../base/tiempo.ts";

export const ARTISTA_AUTO = "Pisador (auto)";
export const ARTISTA_MANUAL = "Pisador";

export const esPisador = (f: ItemPauta) => f.artista === ARTISTA_AUTO || f.artista === ARTISTA_MANUAL;
const esAuto = (f: ItemPauta) => f.artista === ARTISTA_AUTO;
export const esMusica = (f: ItemPauta) => (f.categoria === "Música" || f.categoria === "IA") && !esPisador(f);
const trasElemento = (f: ItemPauta) => esPisador(f) || f.categoria === "Jingle";
const esComercial = (f: ItemPauta) => f.categoria === "Comercial" || f.categoria === "Promoción";
const largo = (d: number | null | undefined) => Math.round(typeof d === "number" && Number.isFinite(d) ? d : 0);

export type ComoPisadores = "auto" | "quitar" | { antesDe: number };

export interface PlanPisadores {
  cambios: CambiosPauta;
  puestos: number;
  ultimo: number;
}

/**
 * The edit that places or removes voice-overs from the start index on. `elegidasIA` holds the ids
 * of the rows the AI chose to precede (null when the AI did not answer); `ahora` is the second of
 * the day.
 */
export function colocarPisadores(
  filas: ItemPauta[],
  como: ComoPisadores,
  cfg: ConfigPisadores,
  lista: Cancion[],
  ahora: number,
  elegidasIA: Set<number> | null = null,
  azar: () => number = Math.random,
): PlanPisadores {
  const cambios: CambiosPauta = { eliminar: [], horas: [], nuevos: [], transiciones: [] };
  const lugar = typeof como === "object" ? como : null;
  let ultimo = cfg.ultimo;
  const plan = () => ({ cambios, puestos: cambios.nuevos.length, ultimo });

  const c = lugar ? lugar.antesDe : filas.findIndex((f) => aSegundos(f.hora) > ahora);
  if (c < 0 || c > filas.length || !Number.isInteger(c)) return plan();
  const borrar = new Set<number>();
  if (!lugar) for (const f of filas.slice(c)) if (esAuto(f)) borrar.add(f.id);
  cambios.eliminar = [...borrar];

  let p = 0;
  let m = 0;
  for (let i = c - 1; i >= 0 && !trasElemento(filas[i]); i--)
    if (esMusica(filas[i])) {
      p++;
      m += filas[i].duracion ?? 0;
    }
  const prev = c > 0 ? filas[c - 1] : undefined;
  let trasPisador = !!prev && trasElemento(prev);
  let trasComercial = !!prev && esComercial(prev);
  let horaPrev = prev ? Math.floor(aSegundos(prev.hora) / 3600) : -1;
  let y = c < filas.length ? aSegundos(filas[c].hora) : prev ? aSegundos(prev.hora) + largo(prev.duracion) : Math.floor(ahora);
  let finPrev = prev ? aSegundos(prev.hora) + largo(prev.duracion) : null;
  let antes = -1; // the song placed just before in this run

  const poner = () => {
    if (lista.length === 0 || y >= DIA) return;
    let pos: number;
    if (cfg.orden === "fila") pos = (((ultimo + 1) % lista.length) + lista.length) % lista.length;
    else {
      const opciones = lista.map((_, i) => i).filter((i) => lista.length < 2 || lista[i].id !== antes);
      pos = opciones[Math.min(opciones.length - 1, Math.floor(azar() * opciones.length))];
    }
    const s = lista[pos];
    cambios.nuevos.push({
      hora: aHora(y),
      titulo: s.titulo,
      artista: lugar ? ARTISTA_MANUAL : ARTISTA_AUTO,
      categoria: "Jingle",
      ruta: s.ruta,
      cancion_id: s.id,
      duracion: s.duracion ?? 0,
    });
    y += Math.max(1, largo(s.duracion));
    ultimo = pos;
    antes = s.id;
    p = m = 0;
    trasPisador = true;
    trasComercial = false;
  };

  const entre = !lugar && como === "auto" && cfg.comoSuena === "entre";
  for (let i = c; i < filas.length; i++) {
    const f = filas[i];
    const propia = aSegundos(f.hora);
    if (borrar.has(f.id)) {
      finPrev = propia + largo(f.duracion);
      continue;
    }
    if (lugar && i === c) poner();
    else if (entre && esMusica(f) && !trasPisador && lista.length > 0) {
      const h = Math.floor(y / 3600);
      const cancion = cancionPorId(f.cancion_id) ?? { artista: f.artista };
      if (permiteElemento(cfg, cancion, h)) {
        let toca = false;
        if (cfg.modo === "automatico") toca = cfg.criterio === "minutos" ? m >= cfg.cadaMinutos * 60 : p >= cfg.cadaCanciones;
        else if (cfg.modo === "ia" && elegidasIA) toca = elegidasIA.has(f.id);
        else if (cfg.modo === "inteligente" || cfg.modo === "ia")
          toca = (cfg.alInicioDeHora && horaPrev !== -1 && h !== horaPrev) || (cfg.despuesDeComerciales && trasComercial) || p >= cfg.maxCancionesSeguidas;
        if (toca) poner();
      }
    }
    // A row that followed the one before it closely keeps following; a fixed gap stays.
    const pegada = finPrev !== null && propia - finPrev <= 60;
    const nueva = pegada && i !== c ? y : Math.max(y, propia);
    if (nueva >= DIA) break;
    if (aHora(nueva) !== f.hora) cambios.horas.push({ id: f.id, hora: aHora(nueva) });
    finPrev = propia + largo(f.duracion);
    horaPrev = Math.floor(nueva / 3600);
    y = nueva + largo(f.duracion);
    trasPisador = trasElemento(f);
    trasComercial = esComercial(f);
    if (trasElemento(f)) p = m = 0;
    else if (esMusica(f)) {
      p++;
      m += f.duracion ?? 0;
    }
  }
  if (lugar && c === filas.length) poner();
  return plan();
}

/** Shown on the voice-over screen when placement was asked without voice-overs. */
export const notaPantallaPisadores = signal("");

export async function guardarConfigPisadores(d: ConfigPisadores): Promise<void> {
  configPisadores.value = d;
  await invocar("guardar_config_pisadores", { valor: JSON.stringify(d) });
}

interface UbicacionIA {
  antes_de: number;
  elemento_id: number;
}

/** Places or removes voice-over rows in today's running order; answers the notice shown. */
export async function ordenarPisadores(filas: ItemPauta[], como: ComoPisadores): Promise<string> {
  const avisar = (t: string) => (mostrarAviso(t), t);
  if (como !== "quitar" && !prendida("pisadores")) return avisar(avisoBloqueo("pisadores", razon("pisadores")));
  const cfg = configPisadores.peek();
  const lista = listaPisadores();
  if (como !== "quitar" && lista.length === 0) {
    notaPantallaPisadores.value = "Primero agrega tus pisadores (archivos o carpetas).";
    return avisar("⚠ Primero agrega tus pisadores en 🎙 Pisadores.");
  }
  const ahora = Math.floor(segundoDelDia(reloj().ahora()));
  let elegidas: Set<number> | null = null;
  if (como === "auto" && cfg.modo === "ia" && cfg.comoSuena === "entre") {
    if (!prendida("ia_pisadores")) return avisar(avisoBloqueo("ia_pisadores", razon("ia_pisadores")));
    const quedan = filas.filter((f) => aSegundos(f.hora) > ahora && !esAuto(f)).slice(0, 80);
    if (quedan.length === 0) return avisar("No queda nada por sonar hoy donde poner pisadores.");
    mostrarAviso("🤖 La IA está escogiendo dónde van los pisadores...");
    let r: UbicacionIA[];
    try {
      r = await invocar<UbicacionIA[]>("ia_ubicar_elementos", {
        filas: quedan.map((f) => ({ titulo: f.titulo, artista: f.artista, categoria: f.categoria, duracion: f.duracion ?? 0 })),
        elementos: lista.slice(0, 40).map((s) => ({ id: s.id, titulo: s.titulo, categoria: "Jingle", duracion: s.duracion ?? 0 })),
        instruccion: cfg.instruccionIA ?? "",
      });
    } catch (e) {
      return avisar(`⚠ ${textoError(e)}`);
    }
    elegidas = new Set((Array.isArray(r) ? r : []).map((u) => quedan[u.antes_de]?.id).filter((id): id is number => typeof id === "number"));
  }
  const plan = colocarPisadores(filas, como, cfg, lista, ahora, elegidas);
  const { eliminar, horas, nuevos } = plan.cambios;
  const encima = como === "auto" && cfg.comoSuena !== "entre";
  if (encima && eliminar.length === 0) return avisar("🎙 Listo: los pisadores van a sonar encima del inicio de las canciones, sin pararlas.");
  if (eliminar.length + horas.length + nuevos.length === 0)
    return avisar(como === "quitar" ? "No hay pisadores automáticos por quitar." : "🎙 La lista ya está ordenada; no hacía falta ningún pisador nuevo.");
  try {
    await aplicarCambiosPauta({ eliminar, horas, nuevos, transiciones: [] });
  } catch (e) {
    return avisar(`⚠ Error al ordenar los pisadores: ${textoError(e)}`);
  }
  if (cfg.orden === "fila" && plan.ultimo !== cfg.ultimo)
    await guardarConfigPisadores({ ...configPisadores.peek(), ultimo: plan.ultimo }).catch((e) => mostrarAviso(`⚠ No se pudo guardar: ${textoError(e)}`));
  if (como === "quitar" || encima)
    return avisar(`🎙 Se quitaron ${eliminar.length} pisador(es) automático(s) de la lista${encima ? "; ahora suenan encima de las canciones" : ""}`);
  return avisar(`🎙 ${plan.puestos} pisador(es) colocado(s) en la Lista de Programación`);
}

/** One voice-over before or after a row of today's running order (the row menu's entries). */
export function pisadorJuntoA(fila: ItemPauta, donde: "antes" | "despues"): Promise<string> {
  const filas = pauta.peek();
  const i = filas.findIndex((f) => f.id === fila.id);
  if (i < 0) return Promise.resolve("");
  return ordenarPisadores(filas, { antesDe: donde === "antes" ? i : i + 1 });
}

/** Imports files or folders and adds the new songs to the voice-over list. */
export async function agregarPisadores(rutas: string[]): Promise<number> {
  if (rutas.length === 0) return 0;
  let importadas: Cancion[];
  let fuera: string;
  try {
    const r = leerImportacion(await invocar("importar_rutas", { rutas }));
    importadas = r.canciones;
    fuera = textoRechazados(r.rechazados);
  } catch (e) {
    mostrarAviso(`⚠ ${textoError(e)}`);
    return 0;
  }
  await cargarBiblioteca().catch(() => undefined);
  const cfg = configPisadores.peek();
  const nuevas = [...new Set(importadas.map((c) => c.id))].filter((id) => !cfg.cancionIds.includes(id));
  try {
    await guardarConfigPisadores({ ...cfg, cancionIds: [...cfg.cancionIds, ...nuevas] });
  } catch (e) {
    mostrarAviso(`⚠ No se pudo guardar: ${textoError(e)}`);
    return 0;
  }
  notaPantallaPisadores.value = "";
  mostrarAviso(`🎙 ${nuevas.length} pisador(es) agregado(s)${fuera ? ` · ${fuera}` : ""}`);
  return nuevas.length;
}

export async function quitarDePisadores(id: number): Promise<void> {
  const cfg = configPisadores.peek();
  await guardarConfigPisadores({ ...cfg, cancionIds: cfg.cancionIds.filter((x) => x !== id) });
}
