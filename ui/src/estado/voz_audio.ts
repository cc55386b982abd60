// The voice dialog's arithmetic: the text counter, what a voice costs, and the lines that say
// what was made. Plain module: the dialog renders these.

export const MAX_LETRAS_VOZ = 3000;
export const TIPOS_VOZ = ["Saludo", "Oración", "Cumpleaños", "Promo de la emisora", "Anuncio", "Identificación de la emisora"] as const;

export interface VozDisponible {
  id: string;
  nombre: string;
  pais: string;
  genero: string;
}

export interface AudioVoz {
  ruta: string;
  duracion: number;
  costo: number;
  saldo: number | null;
}

const numeroLocal = (n: number) => n.toLocaleString();

/** "{n} / 3000 letras · ≈{s} s", and the cost on the maker's credit. */
export function contadorVoz(texto: string, conCredito: boolean): { texto: string; pasado: boolean } {
  const n = [...texto].length;
  const s = Math.max(1, Math.round(n / 15));
  let t = `${numeroLocal(n)} / ${numeroLocal(MAX_LETRAS_VOZ)} letras · ≈${numeroLocal(s)} s`;
  if (conCredito) t += ` · ≈US$${((n * 16) / 1_000_000).toFixed(3)}`;
  return { texto: t, pasado: n > MAX_LETRAS_VOZ };
}

/** A voice can be made from 1 to 3000 characters. */
export const puedeCrearVoz = (texto: string) => {
  const n = [...texto].length;
  return n > 0 && n <= MAX_LETRAS_VOZ;
};

/** The audio's title: the name typed, else the start of the text. */
export const tituloVoz = (nombre: string, texto: string) => nombre.trim() || [...texto.trim()].slice(0, 40).join("");

export function lineaResultado(a: AudioVoz): string {
  let t = `✅ Listo: ${a.duracion.toFixed(1)} s`;
  if (a.costo > 0) t += ` · costó US$${a.costo.toFixed(4)}`;
  if (a.saldo !== null) t += ` · quedan US$${a.saldo.toFixed(2)}`;
  return t;
}

export function leerAudioVoz(v: unknown): AudioVoz | null {
  if (!v || typeof v !== "object") return null;
  const o = v as Record<string, unknown>;
  if (typeof o.ruta !== "string" || !o.ruta) return null;
  const n = (x: unknown) => (typeof x === "number" && Number.isFinite(x) ? x : null);
  return { ruta: o.ruta, duracion: n(o.duracion) ?? 0, costo: n(o.costo) ?? 0, saldo: n(o.saldo) };
}

/** Voices grouped by country, each "👩"/"👨" by gender, then the name. */
export function vocesPorPais(voces: VozDisponible[]): { pais: string; voces: { id: string; texto: string }[] }[] {
  const grupos = new Map<string, { id: string; texto: string }[]>();
  for (const v of voces) {
    const g = grupos.get(v.pais) ?? [];
    g.push({ id: v.id, texto: `${/^(f|mujer|femenin)/i.test(v.genero) ? "👩" : "👨"} ${v.nombre}` });
    grupos.set(v.pais, g);
  }
  return [...grupos].map(([pais, voces]) => ({ pais, voces }));
}

/** "+10%", "-5%", "0%". */
export const textoVelocidad = (v: number) => `${v > 0 ? "+" : ""}${v}%`;
