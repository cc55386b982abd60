// The tools that only look: each answer is built from the page's data by a pure function, so the
// same data always gives the model the same answer.
import type { Cancion } from "../../estado/cancion.ts";
import type { ItemPauta } from "../../estado/pauta.ts";
import { ventanasDelDia, type DocRetransmisiones } from "../retransmisiones.ts";
import { aSegundos, dos } from "../../base/tiempo.ts";
import { leerEntero, leerHora, leerTexto, normalizar, type Args } from "./argumentos.ts";

const hm = (hora: string) => hora.slice(0, 5);
const redondo = (v: number | null | undefined) => Math.round(typeof v === "number" && Number.isFinite(v) ? v : 0);
const acotar = (v: unknown, min: number, max: number, defecto: number) => {
  const n = leerEntero(v);
  return n === null || n === 0 ? defecto : Math.min(max, Math.max(min, n));
};

/** Today's rows from a start: `desde` when it is a time, else the row on air, else what comes now. */
export function verProgramacion(args: Args, filas: ItemPauta[], filaAlAire: number | null, ahoraSeg: number, miCola: number[]) {
  const cantidad = acotar(args.cantidad, 1, 80, 25);
  let inicio = 0;
  const desde = leerHora(args.desde);
  if (desde !== null) {
    const s = aSegundos(desde);
    inicio = Math.max(0, filas.findIndex((f) => aSegundos(f.hora) >= s));
  } else {
    const i = filaAlAire === null ? -1 : filas.findIndex((f) => f.id === filaAlAire);
    const j = filas.findIndex((f) => aSegundos(f.hora) >= Math.floor(ahoraSeg));
    inicio = i >= 0 ? i : j >= 0 ? j : 0;
  }
  const cola = new Set(miCola);
  return {
    total_hoy: filas.length,
    filas: filas.slice(inicio, inicio + cantidad).map((f) => ({
      fila_id: f.id,
      hora: hm(f.hora),
      titulo: f.titulo,
      artista: f.artista,
      categoria: f.categoria,
      tipo: f.tipo,
      duracion_seg: redondo(f.duracion),
      ...(cola.has(f.id) ? { en_mi_cola: true } : {}),
    })),
  };
}

type CancionCompleta = Cancion & { album?: string | null; genero?: string | null };

interface Claves {
  categoria: string;
  artista: string;
  todo: string;
}
// Normalising 50,000 songs costs more than the whole rest of a turn: done once per library list.
const clavesPorLista = new WeakMap<Cancion[], Claves[]>();
function clavesDe(lista: Cancion[]): Claves[] {
  let k = clavesPorLista.get(lista);
  if (!k) {
    k = (lista as CancionCompleta[]).map((c) => ({
      categoria: normalizar(c.categoria ?? ""),
      artista: normalizar(c.artista ?? ""),
      todo: normalizar([c.titulo, c.artista, c.album, c.genero, c.categoria].map((x) => x ?? "").join(" ")),
    }));
    clavesPorLista.set(lista, k);
  }
  return k;
}

export function buscarCanciones(args: Args, lista: Cancion[]) {
  const texto = normalizar(leerTexto(args.texto));
  const categoria = normalizar(leerTexto(args.categoria));
  const artista = normalizar(leerTexto(args.artista));
  const limite = acotar(args.limite, 1, 60, 25);
  const claves = clavesDe(lista);
  const halladas = (lista as CancionCompleta[]).filter((_, i) => {
    const k = claves[i];
    return (!categoria || k.categoria.includes(categoria)) && (!artista || k.artista.includes(artista)) && (!texto || k.todo.includes(texto));
  });
  return {
    encontradas: halladas.length,
    canciones: halladas.slice(0, limite).map((c) => ({
      cancion_id: c.id,
      titulo: c.titulo,
      artista: c.artista,
      categoria: c.categoria ?? null,
      clase: c.categoria_clase || "musica",
      duracion_seg: redondo(c.duracion),
      ...(c.genero ? { genero: c.genero } : {}),
      ...(c.uso && c.uso !== "normal" ? { uso: c.uso } : {}),
    })),
  };
}

export interface Categoria {
  id: number;
  nombre: string;
  clase: string;
}

export function verCategorias(categorias: Categoria[], lista: Cancion[]) {
  const cuenta = new Map<number, number>();
  for (const c of lista) if (typeof c.categoria_id === "number") cuenta.set(c.categoria_id, (cuenta.get(c.categoria_id) ?? 0) + 1);
  return categorias.map((c) => ({ categoria_id: c.id, nombre: c.nombre, clase: c.clase, canciones: cuenta.get(c.id) ?? 0 }));
}

export interface ListaGuardada {
  id: number;
  nombre: string;
  items: { cancion_id: number; categoria: string; auto?: boolean }[];
  formato: unknown;
}

export interface Programada {
  id: number;
  lista_id: number;
  lista_nombre: string;
  fecha: string;
  hora: string;
  salida: string | null;
  estado: string;
}

export function verListas(listas: ListaGuardada[], programadas: Programada[]) {
  return {
    listas: listas.map((l) => ({ lista_id: l.id, nombre: l.nombre, canciones: l.items.length, por_categorias: l.formato !== null && l.formato !== undefined })),
    programadas: programadas
      .filter((p) => p.estado === "pendiente")
      .map((p) => ({ lista: p.lista_nombre, fecha: p.fecha, hora: hm(p.hora), salida: p.salida ? hm(p.salida) : null })),
  };
}

const DIAS_CORTOS = ["Dom", "Lun", "Mar", "Mié", "Jue", "Vie", "Sáb"];
export const nombreDiaCorto = (d: number) => DIAS_CORTOS[d] ?? String(d);

export function verRetransmisiones(doc: DocRetransmisiones) {
  const nombre = (id: string) => doc.conexiones.find((c) => c.id === id)?.nombre ?? "";
  return {
    emisoras: doc.conexiones.map((c) => ({ conexion_id: c.id, nombre: c.nombre, tipo: c.tipo })),
    horarios: doc.programas.map((p) => ({
      nombre: p.nombre,
      emisora: nombre(p.conexionId),
      frecuencia: p.frecuencia,
      dias: p.dias,
      horarios: p.horarios,
      activo: p.activo !== false,
    })),
  };
}

export interface DatosEstado {
  ahoraMs: number;
  fecha: string;
  modo: string;
  relevo: { nombre: string; desdeMs: number | null } | null;
  sonando: { titulo: string; artista: string; restante: number | null } | null;
  siguiente: { titulo: string; artista: string } | null;
  enMiCola: number;
  relevos: DocRetransmisiones;
}

export function verEstado(d: DatosEstado) {
  const f = new Date(d.ahoraMs);
  const horaDe = (ms: number) => {
    const x = new Date(ms);
    return `${dos(x.getHours())}:${dos(x.getMinutes())}`;
  };
  const hoy = ventanasDelDia(d.relevos, f).map((v) => ({ emisora: v.conexion.nombre, entra: horaDe(v.inicio), sale: horaDe(v.fin) }));
  let sonando: Record<string, unknown> | null = null;
  if (d.relevo) sonando = { retransmision: d.relevo.nombre, desde: d.relevo.desdeMs === null ? null : horaDe(d.relevo.desdeMs) };
  else if (d.sonando)
    sonando = { titulo: d.sonando.titulo, artista: d.sonando.artista, cambia_en_seg: d.sonando.restante === null ? null : Math.round(d.sonando.restante) };
  return {
    fecha: d.fecha,
    hora: horaDe(d.ahoraMs),
    modo: d.modo,
    sonando,
    siguiente: d.siguiente ? { titulo: d.siguiente.titulo, artista: d.siguiente.artista } : null,
    en_mi_cola: d.enMiCola,
    retransmisiones_hoy: hoy,
  };
}
