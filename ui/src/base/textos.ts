// How the planning, library and sales screens write hours, dates, weekdays and colours, and how
// they compare texts: one place, so every screen reads the same and sorts the same.
import { dos } from "./tiempo.ts";

/** An hour of the day as a 12-hour text: "6 a. m.", "12 p. m."; 0 and 24 read "12 a. m.". */
export function hora12(h: number): string {
  const x = ((Math.trunc(h) % 24) + 24) % 24;
  return `${x % 12 === 0 ? 12 : x % 12} ${x < 12 ? "a. m." : "p. m."}`;
}

/** An hour in a "hasta" list: 24 is the end of the day. */
export const horaHasta = (h: number) => (h === 24 ? "12 a. m. (medianoche)" : hora12(h));

/** Hours for "desde" (0..23) and "hasta" (1..24) choices. */
export const OPCIONES_DESDE = Array.from({ length: 24 }, (_, h) => ({ valor: h, texto: hora12(h) }));
export const OPCIONES_HASTA = Array.from({ length: 24 }, (_, h) => ({ valor: h + 1, texto: horaHasta(h + 1) }));

/** The word that agrees with a count: `uno` for exactly one, else `varios`. */
export const segun = (n: number, uno: string, varios: string) => (n === 1 ? uno : varios);

/** What a report adds when later rows of today's order fell past midnight and were taken out. */
export function filasPasadasDeMedianoche(n: number): string {
  return n > 0 ? ` ${n} ${segun(n, "fila pasaba", "filas pasaban")} de la medianoche y ${segun(n, "se quitó", "se quitaron")}.` : "";
}

const mayuscula = (t: string) => (t ? t[0].toLocaleUpperCase("es") + t.slice(1) : t);

/** "YYYY-MM-DD" as a local date (noon, so no offset moves it to another day); null when not a date. */
export function fechaDeTexto(fecha: string): Date | null {
  const m = /^(\d{4})-(\d{2})-(\d{2})$/.exec(fecha);
  if (!m) return null;
  const d = new Date(Number(m[1]), Number(m[2]) - 1, Number(m[3]), 12);
  return Number.isNaN(d.getTime()) ? null : d;
}

/** "Lunes, 14 de diciembre de 2026": the weekday, day, month name and year, first letter upper case. */
export function fechaLarga(fecha: string | Date): string {
  const d = typeof fecha === "string" ? fechaDeTexto(fecha) : fecha;
  if (!d) return String(fecha);
  return mayuscula(d.toLocaleDateString("es", { weekday: "long", day: "numeric", month: "long", year: "numeric" }));
}

/** A long date with its short time: "Lunes, 14 de diciembre de 2026, 15:05". */
export function fechaHoraLarga(ms: number): string {
  const d = new Date(ms);
  return `${fechaLarga(d)}, ${dos(d.getHours())}:${dos(d.getMinutes())}`;
}

/** "YYYY-MM-DD" moved by whole days (local calendar days). */
export function sumarDias(fecha: string, n: number): string {
  const d = fechaDeTexto(fecha);
  if (!d) return fecha;
  d.setDate(d.getDate() + n);
  return `${d.getFullYear()}-${dos(d.getMonth() + 1)}-${dos(d.getDate())}`;
}

/** The key a text is searched and matched by: no accents, lower case. */
export function claveTexto(t: string): string {
  return t.normalize("NFD").replace(/[\u0300-\u036f]/g, "").toLowerCase();
}

/** Spanish order ("ñ" after "n", accents and case second). */
export const colador = new Intl.Collator("es", { sensitivity: "base", numeric: true });
export const compararTexto = (a: string, b: string) => colador.compare(a, b);

/** The colours of clocks and programmes, in order. */
export const PALETA = [
  "#3d8bff",
  "#7c5cff",
  "#b58cff",
  "#ff5c8a",
  "#ff4d4d",
  "#ff8a3d",
  "#ffb648",
  "#e5a50a",
  "#33d17a",
  "#1c9a8a",
  "#3dc8ff",
  "#8b93ab",
] as const;

/** What a swatch of the palette is called to the operator (a screen reader would spell the code). */
export const NOMBRES_COLOR: Record<string, string> = {
  "#3d8bff": "Azul",
  "#7c5cff": "Violeta",
  "#b58cff": "Lila",
  "#ff5c8a": "Rosado",
  "#ff4d4d": "Rojo",
  "#ff8a3d": "Naranja",
  "#ffb648": "Ámbar",
  "#e5a50a": "Mostaza",
  "#33d17a": "Verde",
  "#1c9a8a": "Verde azulado",
  "#3dc8ff": "Celeste",
  "#8b93ab": "Gris",
};
export const nombreColor = (c: string) => NOMBRES_COLOR[c.toLowerCase()] ?? c;

/** The colour a new item takes after `existentes` others. */
export const colorSiguiente = (existentes: number) => PALETA[((existentes % PALETA.length) + PALETA.length) % PALETA.length];

/** Weekdays Monday first, with the program's numbers (0 = Sunday). */
export const DIAS_SEMANA = [
  { dia: 1, corto: "Lun", largo: "Lunes" },
  { dia: 2, corto: "Mar", largo: "Martes" },
  { dia: 3, corto: "Mié", largo: "Miércoles" },
  { dia: 4, corto: "Jue", largo: "Jueves" },
  { dia: 5, corto: "Vie", largo: "Viernes" },
  { dia: 6, corto: "Sáb", largo: "Sábado" },
  { dia: 0, corto: "Dom", largo: "Domingo" },
] as const;

export const nombreLargoDia = (dia: number) => DIAS_SEMANA.find((d) => d.dia === dia)?.largo ?? String(dia);

/** Marked days as the short names Monday first, joined by ", ". */
export const diasCortos = (dias: number[]) => DIAS_SEMANA.filter((d) => dias.includes(d.dia)).map((d) => d.corto).join(", ");

/** "{n} {singular/plural}". */
export const contar = (n: number, singular: string, plural: string) => `${n} ${n === 1 ? singular : plural}`;
