// The rotation rules as the settings page edits them.
export interface Reglas {
  separacion_cancion_min: number;
  separacion_artista_min: number;
  separacion_album_min: number;
  max_cancion_por_dia: number;
  max_artista_por_hora: number;
  obligatorias_por_dia: number;
  relajar_si_falta: boolean;
}

export type CampoNumerico = Exclude<keyof Reglas, "relajar_si_falta">;

/** Each number field with its label, range and closing words, in the page's order. */
export const CAMPOS_REGLAS: { campo: CampoNumerico; etiqueta: string; max: number; despues: string; minutos?: boolean }[] = [
  { campo: "separacion_cancion_min", etiqueta: "La misma canción no vuelve a sonar antes de", max: 10080, despues: "minutos", minutos: true },
  { campo: "separacion_artista_min", etiqueta: "El mismo artista no vuelve a sonar antes de", max: 1440, despues: "minutos", minutos: true },
  { campo: "separacion_album_min", etiqueta: "El mismo álbum no vuelve a sonar antes de", max: 1440, despues: "minutos", minutos: true },
  { campo: "max_cancion_por_dia", etiqueta: "Una canción puede sonar como máximo", max: 100, despues: "veces al día (0 = sin límite)" },
  { campo: "max_artista_por_hora", etiqueta: "Canciones del mismo artista en una hora, como máximo", max: 60, despues: "(0 = sin límite)" },
  { campo: "obligatorias_por_dia", etiqueta: "Las canciones ⭐ obligatorias deben sonar al menos", max: 50, despues: "veces al día" },
];

/** A typed rule number: below 0 or not a number gives 0; above the field's top, the top. */
export function numeroRegla(t: string, max: number): number {
  const n = t.trim() === "" ? NaN : Math.round(Number(t));
  if (!Number.isFinite(n) || n < 0) return 0;
  return Math.min(max, n);
}

/** " ({h}h {m}m)" from 60 minutes on. */
export const horasYMinutos = (min: number) => (min >= 60 ? ` (${Math.floor(min / 60)}h ${min % 60}m)` : "");

/** A category's own separation: empty is the general rule (null); not a number is 0. */
export function separacionCategoria(t: string): number | null {
  if (t.trim() === "") return null;
  const n = Math.round(Number(t));
  return Number.isFinite(n) ? Math.max(0, n) : 0;
}
