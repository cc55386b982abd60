// The cartridge board: three banks of twelve buttons that fire jingles, effects and promos over
// the music, from the mouse or the keys "1" to "=".
import { signal } from "@preact/signals";
import { avisarError } from "../estado/aviso.ts";
import { cancionPorId } from "../estado/biblioteca.ts";
import { cartuchosActivos, pararCartucho } from "./cartuchos.ts";
import { cargarCategorias, categorias } from "../estado/categorias.ts";
import { guardarDocumentoApp } from "../estado/documentos.ts";
import { dispararEncima } from "./elementos.ts";
import { invocar } from "../puente/puente.ts";

export const COLORES = ["#3d8bff", "#7c5cff", "#b58cff", "#ff5c8a", "#ff4d4d", "#ff8a3d", "#ffb648", "#e5a50a", "#33d17a", "#1c9a8a", "#3dc8ff", "#8b93ab"];
export const TECLAS_BOTONERA = ["1", "2", "3", "4", "5", "6", "7", "8", "9", "0", "-", "="];
export const NOMBRES_BANCOS = ["Jingles", "Efectos", "Promos"];

export interface Boton {
  cancion_id: number | null;
  nombre: string;
  color: string;
  nivel: number;
}
export interface DocBotonera {
  bancos: Boton[][];
  nombresBancos: string[];
}

/** A swatch, or a category's own colour: only "#rrggbb" reaches the button's style. */
export const esColor = (v: unknown): v is string => typeof v === "string" && /^#[0-9a-f]{6}$/i.test(v);

export const botonVacio = (): Boton => ({ cancion_id: null, nombre: "", color: "#3d8bff", nivel: 0.4 });
const vacia = (): DocBotonera => ({ bancos: [0, 1, 2].map(() => TECLAS_BOTONERA.map(botonVacio)), nombresBancos: [...NOMBRES_BANCOS] });

/** Each stored button over the empty one at its place; stored banks or buttons beyond 3 × 12 are ignored. */
export function leerBotonera(texto: string | null): DocBotonera {
  const d = vacia();
  let o: unknown = null;
  try {
    o = texto ? JSON.parse(texto) : null;
  } catch {
    return d;
  }
  if (!o || typeof o !== "object") return d;
  const { bancos, nombresBancos } = o as { bancos?: unknown; nombresBancos?: unknown };
  if (Array.isArray(bancos))
    bancos.slice(0, 3).forEach((b, i) => {
      if (!Array.isArray(b)) return;
      b.slice(0, 12).forEach((x, j) => {
        if (!x || typeof x !== "object") return;
        const v = x as Partial<Boton>;
        d.bancos[i][j] = {
          cancion_id: typeof v.cancion_id === "number" ? v.cancion_id : null,
          nombre: typeof v.nombre === "string" ? v.nombre.slice(0, 30) : "",
          color: esColor(v.color) ? v.color : "#3d8bff",
          nivel: typeof v.nivel === "number" ? v.nivel : 0.4,
        };
      });
    });
  if (Array.isArray(nombresBancos))
    nombresBancos.slice(0, 3).forEach((n, i) => {
      if (typeof n === "string" && n.trim() !== "") d.nombresBancos[i] = n.slice(0, 16);
    });
  return d;
}

/** The colour of category `id`, when it is one a button can take. */
export async function colorDeCategoria(id: number): Promise<string | null> {
  const buscar = () => categorias.peek().find((c) => c.id === id)?.color;
  const color = buscar() ?? (await cargarCategorias().then(buscar, () => undefined));
  return esColor(color) ? color : null;
}

export const botonera = signal<DocBotonera>(vacia());
export const bancoActual = signal(0);
export const editando = signal<{ banco: number; boton: number } | null>(null);

export async function cargarBotonera(): Promise<void> {
  const t = await invocar<string | null>("obtener_config_app", { clave: "botonera" });
  botonera.value = leerBotonera(typeof t === "string" ? t : null);
}

export function editarBoton(banco: number, i: number, cambios: Partial<Boton>): void {
  const d = structuredClone(botonera.peek());
  d.bancos[banco][i] = { ...d.bancos[banco][i], ...cambios };
  fijarBotonera(d);
}

export function fijarBotonera(d: DocBotonera): void {
  botonera.value = d;
  guardarDocumentoApp("botonera", d).catch((e) => avisarError(e));
}

export function pulsarBoton(banco: number, i: number): void {
  const clave = `${banco}-${i}`;
  if (cartuchosActivos.peek().has(clave)) return pararCartucho(clave);
  const b = botonera.peek().bancos[banco]?.[i];
  const c = b ? cancionPorId(b.cancion_id) : undefined;
  if (!b || !c) {
    editando.value = { banco, boton: i };
    return;
  }
  void dispararEncima(c, b.nivel, "botonera", clave);
}

/** The board's key: a press outside text fields, without Ctrl, Alt or Meta. */
export function teclaDeBotonera(e: KeyboardEvent): number | null {
  if (e.ctrlKey || e.altKey || e.metaKey) return null;
  const t = e.target as HTMLElement | null;
  const etiqueta = t?.tagName;
  if (etiqueta === "INPUT" || etiqueta === "TEXTAREA" || etiqueta === "SELECT" || t?.isContentEditable) return null;
  const i = TECLAS_BOTONERA.indexOf(e.key);
  return i < 0 ? null : i;
}
