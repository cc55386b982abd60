// What the Música screen asks of the program: imports, removals, bulk edits and reviews. Each
// replaces the page's library with the list the command answers, and says what happened.
import { signal } from "@preact/signals";
import { avisarError, mostrarAviso } from "../estado/aviso.ts";
import { cargarBiblioteca, fijarBiblioteca } from "../estado/biblioteca.ts";
import { leerImportacion, textoRechazados, type ArchivoRechazado } from "../estado/cancion.ts";
import { instantanea, type Instantanea } from "./en_vivo.ts";
import { AVISO_SONANDO, avisoQuitadas, plural, planQuitarCanciones, usoDe, type Cambios, type CancionMusica, type Categoria } from "../estado/musica.ts";
import { categoriaPara } from "../estado/agregar.ts";
import { cambiarListas, type ListaReproduccion } from "../estado/listas.ts";
import { invocar, textoError } from "../puente/puente.ts";

export interface Problema {
  codigo: string;
  texto: string;
}
export interface Revisada {
  id: number;
  titulo: string;
  artista: string;
  problemas: Problema[];
}

/** The review dialog: its title and the songs with problems. */
export const revision = signal<{ titulo: string; canciones: Revisada[] } | null>(null);
/** Problems per song from the last whole-library review (the rows' ⚠ badges). */
export const problemas = signal<Map<number, Problema[]>>(new Map());

/** The song on air (or paused on air), whichever player holds it. */
export function cancionAlAire(inst: Instantanea = instantanea.value): { id: number | null; sonando: boolean } {
  if (inst.modo === "automatico" && inst.pista) return { id: inst.pista.cancionId, sonando: true };
  const m = inst.manual;
  if (m.estado === "Reproduciendo" || m.estado === "Pausado") return { id: m.cancionId, sonando: m.estado === "Reproduciendo" };
  return { id: null, sonando: false };
}

export function leerRevision(v: unknown): Revisada[] {
  if (!Array.isArray(v)) return [];
  return v
    .filter((r) => r && typeof r === "object" && typeof r.id === "number")
    .map((r) => ({
      id: r.id,
      titulo: String(r.titulo ?? ""),
      artista: String(r.artista ?? ""),
      problemas: Array.isArray(r.problemas) ? r.problemas.map((p: Problema) => ({ codigo: String(p?.codigo ?? ""), texto: String(p?.texto ?? "") })) : [],
    }))
    .filter((r) => r.problemas.length > 0);
}

export async function revisar(ids: number[] | null): Promise<Revisada[]> {
  const r = leerRevision(await invocar("revisar_canciones", { ids }));
  if (ids === null) problemas.value = new Map(r.map((x) => [x.id, x.problemas]));
  else {
    const m = new Map(problemas.peek());
    for (const id of ids) m.delete(id);
    for (const x of r) m.set(x.id, x.problemas);
    problemas.value = m;
  }
  return r;
}

export function abrirRevision(titulo: string, canciones: Revisada[]): void {
  revision.value = { titulo, canciones };
}

/** Removes songs, never the one on air. */
export async function quitarCanciones(ids: number[], alAire: number | null = cancionAlAire().id): Promise<boolean> {
  const plan = planQuitarCanciones(ids, alAire);
  if (plan.ids.length === 0) {
    mostrarAviso(AVISO_SONANDO);
    return false;
  }
  try {
    fijarBiblioteca(await invocar("quitar_canciones_biblioteca", { ids: plan.ids }));
    mostrarAviso(avisoQuitadas(plan.ids.length, plan.seDejo));
    return true;
  } catch (e) {
    avisarError(e);
    return false;
  }
}

export async function editarCanciones(ids: number[], cambios: Cambios): Promise<void> {
  fijarBiblioteca(await invocar("editar_canciones", { ids, cambios }));
}

export async function ponerCategoria(ids: number[], cat: Categoria | null): Promise<void> {
  try {
    await editarCanciones(ids, { categoria_id: cat?.id ?? 0 });
    if (ids.length > 1) mostrarAviso(cat ? `🏷 ${ids.length} canciones ahora son "${cat.nombre}"` : `🏷 ${ids.length} canciones quedaron sin categoría`);
  } catch (e) {
    avisarError(e);
  }
}

export async function ponerUso(ids: number[], uso: string): Promise<void> {
  try {
    await editarCanciones(ids, { uso });
    mostrarAviso(`✅ ${ids.length} canciones ahora son "${usoDe(uso).nombre}"`);
  } catch (e) {
    avisarError(e);
  }
}

/** Appends songs to a playlist, each with the row category of its class. */
export async function agregarALista(canciones: CancionMusica[], lista: ListaReproduccion): Promise<void> {
  try {
    await cambiarListas("guardar_items_lista_reproduccion", {
      id: lista.id,
      items: [...lista.items, ...canciones.map((c) => ({ cancion_id: c.id, categoria: categoriaPara(c, "auto"), auto: false }))],
    });
    const n = canciones.length;
    mostrarAviso(`✅ ${n} ${plural(n, "canción", "canciones")} a "${lista.nombre}"`);
  } catch (e) {
    avisarError(e);
  }
}

export interface Progreso {
  etapa: string;
  actual: number;
  total: number;
  archivo: string;
}
/** The import's progress box; null when closed. */
export const progresoImportacion = signal<Progreso | null>(null);
export const importando = signal(false);

export function leerProgreso(c: unknown): Progreso | null {
  if (!c || typeof c !== "object") return null;
  const o = c as Record<string, unknown>;
  const n = (v: unknown) => (typeof v === "number" && Number.isFinite(v) ? v : 0);
  return { etapa: String(o.etapa ?? ""), actual: n(o.actual), total: n(o.total), archivo: String(o.archivo ?? "") };
}

export function textoProgreso(p: Progreso): { titulo: string; cuenta: string; porcentaje: number } {
  const titulo = p.etapa === "guardando" ? "💾 Guardando en tu Biblioteca..." : p.etapa === "listo" ? "✅ ¡Listo!" : "🎚 Preparando tus canciones";
  const cuenta = p.etapa === "midiendo" ? `Canción ${Math.min(p.actual + 1, p.total)} de ${p.total}` : `${p.total} canción(es)`;
  const porcentaje = p.total > 0 ? Math.round((p.actual / p.total) * 100) : 0;
  return { titulo, cuenta, porcentaje };
}

/**
 * Imports files or folders into the library, puts them in the destination category, and reviews
 * what came in; the files the program left out are named with its reasons. Answers the imported
 * songs (empty on failure).
 */
export async function importarRutas(
  rutas: string[],
  destino: Categoria | null,
  avisoSinDestino = (n: number) => `✅ ${n} ${plural(n, "canción", "canciones")} en la Biblioteca`,
): Promise<CancionMusica[]> {
  if (rutas.length === 0 || importando.peek()) return [];
  importando.value = true;
  try {
    let r: { canciones: CancionMusica[]; rechazados: ArchivoRechazado[] };
    try {
      r = leerImportacion<CancionMusica>(await invocar<unknown>("importar_rutas", { rutas }));
    } catch (e) {
      mostrarAviso(`⚠ Error al importar: ${textoError(e)}`);
      return [];
    }
    const nuevas = r.canciones;
    await cargarBiblioteca().catch((e) => avisarError(e));
    const fuera = textoRechazados(r.rechazados);
    if (nuevas.length === 0) {
      mostrarAviso(fuera || "⚠ No se encontraron archivos de audio (MP3, WAV, FLAC, OGG o M4A).");
      return [];
    }
    const conFuera = (t: string) => (fuera ? `${t} · ${fuera}` : t);
    const ids = nuevas.map((c) => c.id);
    const n = ids.length;
    if (destino) {
      try {
        await editarCanciones(ids, { categoria_id: destino.id });
        mostrarAviso(conFuera(`✅ ${n} ${plural(n, "canción entró", "canciones entraron")} a "${destino.nombre}"`));
      } catch (e) {
        avisarError(e);
      }
    } else mostrarAviso(conFuera(avisoSinDestino(n)));
    try {
      const r = await revisar(ids);
      if (r.length > 0) abrirRevision(`🔎 Revisión de las ${n} canciones que subiste`, r);
    } catch {
      /* the review is a courtesy: the songs are in */
    }
    return nuevas;
  } finally {
    importando.value = false;
  }
}
