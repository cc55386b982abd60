// The sound cards as the program lists them: each has a unique name (the sound server's own, what
// is stored and sent) and a friendly one (what the operator reads). Two identical USB interfaces
// share a friendly name and are told apart only by their unique names.

export interface Tarjeta {
  id: string;
  nombre: string;
}

export interface TarjetasAudio {
  salidas?: unknown;
  entradas?: unknown;
  salida_predeterminada?: unknown;
  entrada_predeterminada?: unknown;
  dispositivos_salida?: unknown;
  dispositivos_entrada?: unknown;
  id_salida_predeterminada?: unknown;
  id_entrada_predeterminada?: unknown;
  sin_servidor?: unknown;
}

const texto = (v: unknown): string | null => (typeof v === "string" ? v : null);

/** The cards of one side; a list of names alone (an older program) gives each its name as its id. */
export function tarjetasDe(t: TarjetasAudio | null | undefined, lado: "salida" | "entrada"): Tarjeta[] {
  if (!t) return [];
  const con = lado === "salida" ? t.dispositivos_salida : t.dispositivos_entrada;
  if (Array.isArray(con))
    return con.flatMap((d) => {
      const id = texto((d as { id?: unknown } | null)?.id);
      const nombre = texto((d as { nombre?: unknown } | null)?.nombre);
      return id === null ? [] : [{ id, nombre: nombre ?? id }];
    });
  const nombres = lado === "salida" ? t.salidas : t.entradas;
  return Array.isArray(nombres) ? nombres.filter((n): n is string => typeof n === "string").map((n) => ({ id: n, nombre: n })) : [];
}

/** The unique name of the system's default card of one side, or null. */
export function predeterminadaDe(t: TarjetasAudio | null | undefined, lado: "salida" | "entrada"): string | null {
  if (!t) return null;
  return texto(lado === "salida" ? t.id_salida_predeterminada : t.id_entrada_predeterminada) ?? texto(lado === "salida" ? t.salida_predeterminada : t.entrada_predeterminada);
}

/**
 * The card a stored value designates: the one whose unique name it is, else the one whose friendly
 * name it is when no other card bears that name (settings kept by friendly name); else none.
 */
export function buscarTarjeta(lista: Tarjeta[], valor: string | null): Tarjeta | null {
  if (!valor) return null;
  const exacta = lista.find((t) => t.id === valor);
  if (exacta) return exacta;
  const mismas = lista.filter((t) => t.nombre === valor);
  return mismas.length === 1 ? mismas[0] : null;
}

/** What the operator reads for a card: its friendly name, with its unique name when another shares it. */
export function etiquetaTarjeta(lista: Tarjeta[], t: Tarjeta): string {
  return lista.filter((o) => o.nombre === t.nombre).length > 1 ? `${t.nombre} (${t.id})` : t.nombre;
}

/**
 * A stored friendly name rewritten as the unique name of the one card that bears it; a unique name,
 * a name two cards share, or one no card bears (unplugged) is kept as it is.
 */
export function nombreUnico(lista: Tarjeta[], valor: string | null): string | null {
  if (!valor || lista.some((t) => t.id === valor)) return valor;
  return buscarTarjeta(lista, valor)?.id ?? valor;
}

/**
 * Whether a pre-listen output is there that is not the air: the pre-listen card (or, with none
 * chosen, the default) is plugged in and can be told apart from the card on air (the chosen one when
 * plugged in, else the default, where the program falls back).
 */
export function preescuchaFueraDelAire(t: TarjetasAudio, salida: string | null, preescucha: string | null): boolean {
  const lista = tarjetasDe(t, "salida");
  const predeterminada = predeterminadaDe(t, "salida");
  const pre = preescucha ? buscarTarjeta(lista, preescucha) : lista.find((x) => x.id === predeterminada) ?? null;
  if (!pre) return false;
  const aire = buscarTarjeta(lista, salida)?.id ?? predeterminada;
  return aire === null || pre.id !== aire;
}
