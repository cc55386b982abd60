// The page is built in layers, one folder each, lowest first (CAPAS below): pure helpers, the
// bridge to the program and the container, the state (signals and stores), the operations that
// drive the station, and the views on top; the entry that mounts the page sits above them all. A
// module imports only from its own layer or the ones below, so a value two modules share lives in
// the lower one, and a screen can be added or changed without touching the engine. These tests
// read the sources and name each import that breaks that shape.
import assert from "node:assert/strict";
import { readdirSync, readFileSync } from "node:fs";
import { dirname, join, relative, resolve } from "node:path";
import { test } from "node:test";
import { fileURLToPath } from "node:url";

const UI = fileURLToPath(new URL("../../", import.meta.url));
const SRC = join(UI, "src");
const VISTAS = join(SRC, "vistas");
/** The entry that mounts the page: above every view. */
const ENTRADA = join(SRC, "main.tsx");
/** Lowest first. Only the views draw (.tsx); everything below them is plain TypeScript. */
const CAPAS = ["base", "puente", "estado", "operaciones", "vistas"];

interface Importacion {
  desde: string;
  hacia: string;
  /** Imported names; "*" for a whole module or a dynamic import; empty for a side-effect import. */
  nombres: string[];
}

function archivos(carpeta: string): string[] {
  return readdirSync(carpeta, { withFileTypes: true }).flatMap((e) => {
    const p = join(carpeta, e.name);
    if (e.isDirectory()) return archivos(p);
    return /\.tsx?$/.test(e.name) && !e.name.endsWith(".d.ts") ? [p] : [];
  });
}

const ESTATICA = /^[ \t]*(?:import|export)\s+(?:type\s+)?(?:([^;"'`]*?)\s+from\s+)?["']([^"']+)["']/gm;
const DINAMICA = /\bimport\(\s*["']([^"']+)["']\s*\)/g;

function nombresDe(clausula: string): string[] {
  const c = clausula.trim();
  if (!c) return [];
  if (c.startsWith("*")) return ["*"];
  const llaves = c.match(/\{([\s\S]*)\}/);
  const sueltos = c.replace(/\{[\s\S]*\}/, "").split(",").map((s) => s.trim()).filter(Boolean);
  const nombrados = (llaves?.[1] ?? "").split(",").map((s) => s.trim().replace(/^type\s+/, "").split(/\s+as\s+/)[0]).filter(Boolean);
  return [...sueltos.map(() => "default"), ...nombrados];
}

function importaciones(archivo: string): Importacion[] {
  const texto = readFileSync(archivo, "utf8");
  const r: Importacion[] = [];
  const agregar = (spec: string, nombres: string[]) => {
    if (spec.startsWith(".")) r.push({ desde: archivo, hacia: resolve(dirname(archivo), spec), nombres });
  };
  for (const m of texto.matchAll(ESTATICA)) agregar(m[2], nombresDe(m[1] ?? ""));
  for (const m of texto.matchAll(DINAMICA)) agregar(m[1], ["*"]);
  return r;
}

const enVistas = (p: string) => p.startsWith(VISTAS + "/");
/** The layer's place in CAPAS: the first folder under src/; the entry is above all; −1 outside every layer. */
function rango(p: string): number {
  if (p === ENTRADA) return CAPAS.length;
  const r = relative(SRC, p);
  return r.includes("/") ? CAPAS.indexOf(r.slice(0, r.indexOf("/"))) : -1;
}
/** What a view may give others: a component (PascalCase) or a hook (`use…`). */
const componenteOGancho = (n: string) => (/^[A-Z][A-Za-z0-9]*$/.test(n) && /[a-z]/.test(n)) || /^use[A-Z]/.test(n);
const ver = (p: string) => relative(UI, p);
const linea = (i: Importacion, n?: string) => `${ver(i.desde)} → ${n ? `${n} de ` : ""}${ver(i.hacia)}`;

const modulos = archivos(SRC);
const pagina = modulos.flatMap(importaciones);
const pruebas = archivos(join(UI, "pruebas")).flatMap(importaciones);

test("cada módulo de la página vive en la carpeta de su capa", () => {
  assert.deepEqual(modulos.filter((m) => rango(m) < 0).map(ver), []);
});

test("cada módulo importa solo de su capa o de las de abajo", () => {
  const malas = pagina.filter((i) => rango(i.hacia) > rango(i.desde)).map((i) => linea(i));
  assert.deepEqual(malas, []);
});

test("solo las vistas dibujan: por debajo de ellas no hay JSX", () => {
  assert.deepEqual(modulos.filter((m) => m.endsWith(".tsx") && rango(m) < CAPAS.indexOf("vistas")).map(ver), []);
});

test("nada por debajo de las vistas importa una vista", () => {
  const malas = pagina.filter((i) => !enVistas(i.desde) && i.desde !== ENTRADA && enVistas(i.hacia)).map((i) => linea(i));
  assert.deepEqual(malas, []);
});

test("de otra vista (y en las pruebas, de una vista) solo se toman componentes y ganchos", () => {
  const malas = [...pagina.filter((i) => enVistas(i.desde)), ...pruebas]
    .filter((i) => enVistas(i.hacia) && i.hacia !== i.desde)
    .flatMap((i) => (i.nombres.length ? i.nombres : ["(el módulo entero)"]).filter((n) => !componenteOGancho(n)).map((n) => linea(i, n)));
  assert.deepEqual(malas, []);
});

test("una vista exporta solo componentes, ganchos y tipos", () => {
  const EXPORTADO = /^export\s+(?:default\s+)?(?:async\s+)?(?:function\*?|const|let|var|class)\s+([A-Za-z_$][\w$]*)/gm;
  const malas = modulos
    .filter(enVistas)
    .flatMap((f) => [...readFileSync(f, "utf8").matchAll(EXPORTADO)].map((m) => m[1]).filter((n) => !componenteOGancho(n)).map((n) => `${ver(f)} exporta ${n}`));
  assert.deepEqual(malas, []);
});

test("los módulos de la página no se importan en círculo", () => {
  const hacia = new Map<string, string[]>(modulos.map((m) => [m, []]));
  for (const i of pagina) if (hacia.has(i.hacia)) hacia.get(i.desde)!.push(i.hacia);
  // Tarjan: each strongly connected group of more than one module (or a module importing itself) is a cycle.
  const indice = new Map<string, number>();
  const bajo = new Map<string, number>();
  const pila: string[] = [];
  const enPila = new Set<string>();
  const ciclos: string[] = [];
  let siguiente = 0;
  const visitar = (v: string) => {
    indice.set(v, siguiente);
    bajo.set(v, siguiente++);
    pila.push(v);
    enPila.add(v);
    for (const w of hacia.get(v)!) {
      if (!indice.has(w)) {
        visitar(w);
        bajo.set(v, Math.min(bajo.get(v)!, bajo.get(w)!));
      } else if (enPila.has(w)) bajo.set(v, Math.min(bajo.get(v)!, indice.get(w)!));
    }
    if (bajo.get(v) !== indice.get(v)) return;
    const grupo: string[] = [];
    let w: string;
    do {
      w = pila.pop()!;
      enPila.delete(w);
      grupo.push(w);
    } while (w !== v);
    if (grupo.length > 1 || hacia.get(v)!.includes(v)) ciclos.push(recorrido(grupo));
  };
  // One shortest loop through the group's first module, written import by import.
  const recorrido = (grupo: string[]) => {
    const dentro = new Set(grupo);
    const inicio = [...grupo].sort()[0];
    const previo = new Map<string, string>();
    const cola = [inicio];
    while (cola.length) {
      const a = cola.shift()!;
      for (const b of hacia.get(a)!) {
        if (!dentro.has(b) || previo.has(b)) continue;
        previo.set(b, a);
        if (b === inicio) {
          const camino = [inicio];
          for (let x = previo.get(inicio)!; x !== inicio; x = previo.get(x)!) camino.unshift(x);
          return [inicio, ...camino].map(ver).join(" → ");
        }
        cola.push(b);
      }
    }
    return grupo.map(ver).join(" ↔ ");
  };
  for (const m of modulos) if (!indice.has(m)) visitar(m);
  assert.deepEqual(ciclos, []);
});
