// Times of the day as the running order writes them: "HH:MM:SS", always zero-padded, because rows
// are sorted and compared by that text.
export const dos = (n: number) => String(n).padStart(2, "0");

export const DIA = 86400;

/** "HH:MM:SS" (or "HH:MM") to seconds of the day; NaN for anything else. */
export function aSegundos(hora: string): number {
  const m = /^(\d{1,2}):(\d{2})(?::(\d{2}))?$/.exec(hora.trim());
  if (!m) return NaN;
  return Number(m[1]) * 3600 + Number(m[2]) * 60 + Number(m[3] ?? 0);
}

/** Seconds (whole seconds taken, never below 0) as "HH:MM:SS"; not wrapped, so 86400 reads "24:00:00". */
export function aHora(seg: number): string {
  const s = Math.max(0, Math.floor(Number.isFinite(seg) ? seg : 0));
  return `${dos(Math.floor(s / 3600))}:${dos(Math.floor(s / 60) % 60)}:${dos(s % 60)}`;
}

/** "HH:MM" of a second of the day, wrapped at 24 h. */
export function aHoraMinuto(seg: number): string {
  const s = ((Math.floor(seg) % DIA) + DIA) % DIA;
  return `${dos(Math.floor(s / 3600))}:${dos(Math.floor(s / 60) % 60)}`;
}

/** "m:ss" of a length; "--:--" when there is none. */
export function mss(seg: number | null | undefined): string {
  if (seg === null || seg === undefined || !Number.isFinite(seg)) return "--:--";
  const s = Math.max(0, Math.floor(seg));
  return `${Math.floor(s / 60)}:${dos(s % 60)}`;
}

// "H:MM:SS" of whole seconds, hours not padded.
const hms = (s: number) => `${Math.floor(s / 3600)}:${dos(Math.floor(s / 60) % 60)}:${dos(s % 60)}`;

/** A length that may run for hours: "H:MM:SS" from one hour on, else "m:ss" as `mss`. */
export function hmss(seg: number | null | undefined): string {
  if (seg === null || seg === undefined || !Number.isFinite(seg) || seg < 3600) return mss(seg);
  return hms(Math.floor(seg));
}

/** "H:MM:SS" from one hour on, else "MM:SS". */
export function cuentaAtras(seg: number): string {
  const s = Math.max(0, Math.floor(seg));
  return s >= 3600 ? hms(s) : `${dos(Math.floor(s / 60))}:${dos(s % 60)}`;
}

/** Local second of the day of a moment (ms), with its fraction. */
export function segundoDelDia(ms: number): number {
  const d = new Date(ms);
  return d.getHours() * 3600 + d.getMinutes() * 60 + d.getSeconds() + d.getMilliseconds() / 1000;
}

/** Local time of a moment as "HH:MM:SS". */
export function horaLocal(ms: number): string {
  const d = new Date(ms);
  return `${dos(d.getHours())}:${dos(d.getMinutes())}:${dos(d.getSeconds())}`;
}

/** Local date of a moment as "YYYY-MM-DD". */
export function fechaLocal(ms: number): string {
  const d = new Date(ms);
  return `${d.getFullYear()}-${dos(d.getMonth() + 1)}-${dos(d.getDate())}`;
}

/** The moment (ms) of today's local midnight. */
export function medianocheLocal(ms: number): number {
  const d = new Date(ms);
  d.setHours(0, 0, 0, 0);
  return d.getTime();
}

/** Minutes east of UTC, as the program wants them. */
export const desfaseZona = (fecha: Date) => -fecha.getTimezoneOffset();

/** A date's text, written once a day: the clocks ask for it every second. */
export function porDia(texto: (d: Date) => string): (d: Date) => string {
  let dia = "";
  let ultimo = "";
  return (d) => {
    const k = `${d.getFullYear()}-${d.getMonth()}-${d.getDate()}`;
    if (k !== dia) {
      dia = k;
      ultimo = texto(d);
    }
    return ultimo;
  };
}

/** The local moment (ms) of a time of the day on a date ("YYYY-MM-DD", "HH:MM:SS"); NaN for bad text. */
export function instanteLocal(fecha: string, hora: string): number {
  const f = /^(\d{4})-(\d{2})-(\d{2})$/.exec(fecha);
  const s = aSegundos(hora);
  if (!f || !Number.isFinite(s)) return NaN;
  return new Date(Number(f[1]), Number(f[2]) - 1, Number(f[3]), Math.floor(s / 3600), Math.floor(s / 60) % 60, s % 60).getTime();
}

/** The date `dias` days after (before, when negative) a date, as "YYYY-MM-DD". */
export function sumarDias(fecha: string, dias: number): string {
  const f = /^(\d{4})-(\d{2})-(\d{2})$/.exec(fecha);
  if (!f) return fecha;
  return fechaLocal(new Date(Number(f[1]), Number(f[2]) - 1, Number(f[3]) + dias, 12).getTime());
}

