// The short description of the moment sent with every turn, and the spending line and warning the
// chat window shows under its title.
import { dos } from "../../base/tiempo.ts";

const DIAS = ["Domingo", "Lunes", "Martes", "Miércoles", "Jueves", "Viernes", "Sábado"];

export interface Momento {
  ahoraMs: number;
  modo: string;
  relevo: string | null;
  sonando: { titulo: string; artista: string } | null;
  canciones: number;
  filas: number;
  operador: string | null;
}

export function frasesDelMomento(m: Momento): string {
  const d = new Date(m.ahoraMs);
  const partes = [
    `${DIAS[d.getDay()]} ${d.getFullYear()}-${dos(d.getMonth() + 1)}-${dos(d.getDate())}, ${dos(d.getHours())}:${dos(d.getMinutes())}.`,
    `Modo ${m.modo === "automatico" ? "Automático" : "Manual"}.`,
    m.relevo ? `Retransmitiendo ${m.relevo}.` : m.sonando ? `Sonando: ${m.sonando.titulo} — ${m.sonando.artista}.` : "No suena nada.",
    `${m.canciones} canciones en Música, ${m.filas} filas en la programación de hoy.`,
  ];
  if (m.operador) partes.push(`Está de turno: ${m.operador}.`);
  return partes.join(" ");
}

export interface Gasto {
  hoy: number;
  mes: number;
  pedidos_hoy: number;
  tope_dia: number;
  tope_mes: number;
  aviso: number;
  nombre_proveedor: string;
  modelo: string;
  con_precio: boolean;
}

const num = (v: unknown) => (typeof v === "number" && Number.isFinite(v) ? v : 0);

export function leerGasto(v: unknown): Gasto | null {
  if (!v || typeof v !== "object") return null;
  const o = v as Record<string, unknown>;
  return {
    hoy: num(o.hoy),
    mes: num(o.mes),
    pedidos_hoy: num(o.pedidos_hoy),
    tope_dia: num(o.tope_dia),
    tope_mes: num(o.tope_mes),
    aviso: num(o.aviso) || 80,
    nombre_proveedor: typeof o.nombre_proveedor === "string" ? o.nombre_proveedor : "",
    modelo: typeof o.modelo === "string" ? o.modelo : "",
    con_precio: o.con_precio === true,
  };
}

export function lineaGasto(g: Gasto): string {
  const base = `${g.nombre_proveedor} · ${g.modelo || "sin modelo"}`;
  return base + (g.con_precio ? ` · hoy US$${g.hoy.toFixed(3)}` : ` · ${g.pedidos_hoy} pedidos hoy`);
}

/** The warning once today's or this month's spending reaches the warning share of its cap; "" before. */
export function avisoGasto(g: Gasto): string {
  const cerca = (gastado: number, tope: number) => tope > 0 && gastado >= (tope * g.aviso) / 100;
  if (!cerca(g.hoy, g.tope_dia) && !cerca(g.mes, g.tope_mes)) return "";
  return (
    `⚠ Ya se gastó US$${g.hoy.toFixed(2)} hoy` +
    (g.tope_dia > 0 ? ` de US$${g.tope_dia.toFixed(2)}` : "") +
    ` (mes: US$${g.mes.toFixed(2)}` +
    (g.tope_mes > 0 ? ` de US$${g.tope_mes.toFixed(2)}` : "") +
    "). Al llegar al tope, la IA se detiene sola."
  );
}
