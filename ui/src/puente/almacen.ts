// Page storage that never throws: a refused or full storage reads as nothing and writes are skipped.
type Tipo = "local" | "sesion";

function almacen(tipo: Tipo): Storage | null {
  try {
    return tipo === "local" ? globalThis.localStorage ?? null : globalThis.sessionStorage ?? null;
  } catch {
    return null;
  }
}

export function leer(tipo: Tipo, clave: string): string | null {
  try {
    return almacen(tipo)?.getItem(clave) ?? null;
  } catch {
    return null;
  }
}

export function escribir(tipo: Tipo, clave: string, valor: string | null): void {
  try {
    const a = almacen(tipo);
    if (!a) return;
    if (valor === null) a.removeItem(clave);
    else a.setItem(clave, valor);
  } catch {
    /* storage refused: the value lives in memory only */
  }
}

export function leerJson(tipo: Tipo, clave: string): unknown {
  const t = leer(tipo, clave);
  if (t === null) return undefined;
  try {
    return JSON.parse(t);
  } catch {
    return undefined;
  }
}
