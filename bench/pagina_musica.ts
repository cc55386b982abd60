// The Música screen with 50,000 songs in Chromium against `orquil --servidor`: the songs are put in
// the program's database beforehand, and the page reads its list from the server as it would on air. Goals: entering the screen to rows shown < 1.5 s; a search
// keystroke, a sort and the duplicates view each < 50 ms (median) from the input to the frame
// that shows the updated table. Baselines printed in the same run: the filters and sorts alone in
// node, without drawing, and, when a second program is named, the same steps against it (the
// build before a change, say).
//   node bench/pagina_musica.mjs [program-to-compare]
import { spawnSync } from "node:child_process";
import { join } from "node:path";
import { FILTRO_INICIAL, filtrarCanciones, type CancionMusica } from "../ui/src/estado/musica.ts";
import { Entorno } from "../ui/pruebas/navegador/entorno.ts";
import { meta } from "./metas_pagina.mjs";

const N = 50000;
const VECES = 9;
const generos = ["Salsa", "Merengue", "Bachata", "Balada", "Pop", "Rock", "Cumbia", ""];
// One song in 25 repeats the one before it, written another way.
const canciones: CancionMusica[] = Array.from({ length: N }, (_, i) => ({
  id: i + 1,
  ruta: `/musica/${i + 1}.mp3`,
  titulo: i % 25 === 0 && i > 0 ? `CANCION ${(i - 1) * 7919 % N}!` : `Canción ${(i * 7919) % N}`,
  artista: `Artista ${(i % 25 === 0 && i > 0 ? i - 1 : i) % 900}`,
  album: i % 4 ? `Álbum ${i % 3000}` : null,
  genero: generos[i % generos.length],
  anio: i % 5 ? 1960 + (i % 60) : null,
  duracion: 150 + (i % 120),
  categoria_id: null,
  categoria: null,
  uso: "normal",
}));

// The same songs as rows of the program's database, written by the sqlite3 program.
const generoSql = `CASE i % ${generos.length} ${generos.map((g, k) => `WHEN ${k} THEN '${g}'`).join(" ")} END`;
const SQL_CANCIONES = `BEGIN;
WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < ${N - 1}),
  m(i, repite) AS (SELECT i, i % 25 = 0 AND i > 0 FROM n)
INSERT INTO canciones (id, ruta, titulo, artista, album, genero, anio, duracion, uso)
SELECT i + 1, '/musica/' || (i + 1) || '.mp3',
  CASE WHEN repite THEN 'CANCION ' || ((i - 1) * 7919 % ${N}) || '!' ELSE 'Canción ' || (i * 7919 % ${N}) END,
  'Artista ' || ((CASE WHEN repite THEN i - 1 ELSE i END) % 900),
  CASE WHEN i % 4 THEN 'Álbum ' || (i % 3000) END, ${generoSql},
  CASE WHEN i % 5 THEN 1960 + i % 60 END, 150 + i % 120, 'normal'
FROM m;
COMMIT;`;

const mediana = (xs: number[]) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const ms = (x: number) => `${x.toFixed(1)} ms`;

type Paso = "tecla" | "ordenar" | "repetidas";
const PASOS: { paso: Paso; nombre: string }[] = [
  { paso: "tecla", nombre: "una tecla en la búsqueda" },
  { paso: "ordenar", nombre: "ordenar por artista" },
  { paso: "repetidas", nombre: "posibles repetidas" },
];
const META_PASO = 50;
const META_ENTRAR = 1500;

// Node: the computations alone, each after the view it leaves (one answer is kept per filter).
const calculo: Record<Paso, number[]> = { tecla: [], ordenar: [], repetidas: [] };
{
  filtrarCanciones(canciones, 1, FILTRO_INICIAL);
  const filtros: Record<Paso, (k: number) => typeof FILTRO_INICIAL> = {
    tecla: (k) => ({ ...FILTRO_INICIAL, busqueda: String((k % 9) + 1) }),
    ordenar: () => ({ ...FILTRO_INICIAL, campo: "artista" }),
    repetidas: () => ({ ...FILTRO_INICIAL, vista: "duplicadas" }),
  };
  for (const { paso } of PASOS)
    for (let k = 0; k < VECES; k++) {
      const t0 = performance.now();
      filtrarCanciones(canciones, 1, filtros[paso](k));
      calculo[paso].push(performance.now() - t0);
      filtrarCanciones(canciones, 1, FILTRO_INICIAL);
    }
}

interface Medidas {
  /** The list fetched from the server by node, read and parsed. */
  lectura: number;
  entrar: number;
  pasos: Record<Paso, number[]>;
}

/** Chromium against one program: what the operator waits for, drawing included. */
async function medirPrograma(binario: string): Promise<Medidas> {
  process.env.ORQUIL_BINARIO = binario;
  const e = new Entorno();
  await e.iniciar();
  try {
    const r = spawnSync("sqlite3", [join(e.datos, "orquil.db")], { input: SQL_CANCIONES });
    if (r.status !== 0) throw new Error(`sqlite3: ${String(r.stderr).split("\n").slice(0, 3).join("\n")}`);
    const t0 = performance.now();
    const lista = await e.comando<unknown[]>("obtener_biblioteca");
    const lectura = performance.now() - t0;
    if (lista.length !== N) throw new Error(`la lista del servidor trae ${lista.length} canciones, no ${N}`);
    // The big list reaches the page from the server before the screen itself is timed.
    const llegada = e.pagina.waitForResponse("**/api/cmd/obtener_biblioteca");
    const p = await e.abrir();
    await (await llegada).finished();
    await p.evaluate(() => new Promise((ok) => requestAnimationFrame(() => requestAnimationFrame(ok))));
    // Each step is timed inside the page, from the input event to the frame that shows its
    // result; then the screen goes back untimed to all songs by title.
    const medir = (paso: string, k: number) =>
      p.evaluate(
        async ({ paso, k }) => {
          const filas = () => document.querySelectorAll("table tbody tr");
          const primera = () => document.querySelector("table tbody .musica-titulo")?.textContent ?? null;
          const boton = (texto: string) => [...document.querySelectorAll("button")].find((b) => (b.textContent ?? "").trim().startsWith(texto))!;
          const ordenadaPor = (t: string) => (document.querySelector('th[aria-sort="ascending"]')?.textContent ?? "").startsWith(t);
          const esperar = async (listo: () => boolean, t0: number) => {
            while (!listo()) {
              if (performance.now() - t0 > 20000) throw new Error(`${paso}: sin resultado en 20 s`);
              await new Promise((ok) => requestAnimationFrame(ok));
            }
            await new Promise((ok) => requestAnimationFrame(ok));
            return performance.now() - t0;
          };
          // What the step touches is found before the clock starts.
          const antes = primera();
          const busqueda = document.querySelector('input[type="search"]') as HTMLInputElement;
          const [artista, titulo, repetidas, todas] = ["Artista", "Título", "Posibles repetidas", "Todas"].map(boton);
          const buscar = (v: string) => {
            busqueda.value = v;
            busqueda.dispatchEvent(new Event("input", { bubbles: true }));
          };
          const t0 = performance.now();
          let r = 0;
          if (paso === "entrar") {
            (document.querySelector('[data-pantalla="biblioteca"]') as HTMLElement).click();
            return esperar(() => primera() !== null, t0);
          }
          if (paso === "tecla") {
            buscar(String((k % 9) + 1));
            r = await esperar(() => primera() !== antes, t0);
            buscar("");
          }
          if (paso === "ordenar") {
            artista.click();
            r = await esperar(() => ordenadaPor("Artista"), t0);
            titulo.click();
          }
          if (paso === "repetidas") {
            repetidas.click();
            r = await esperar(() => repetidas.getAttribute("aria-pressed") === "true" && filas().length > 0, t0);
            todas.click();
          }
          await esperar(() => primera() === antes && ordenadaPor("Título") && todas.getAttribute("aria-pressed") === "true", performance.now());
          return r;
        },
        { paso, k },
      );
    const entrar = await medir("entrar", 0);
    const pasos: Record<Paso, number[]> = { tecla: [], ordenar: [], repetidas: [] };
    for (let k = 0; k < VECES; k++) for (const { paso } of PASOS) pasos[paso].push(await medir(paso, k));
    return { lectura, entrar, pasos };
  } finally {
    await e.cerrar();
  }
}

const este = process.env.ORQUIL_BINARIO!;
const otro = process.argv[2];
const comparado = otro ? await medirPrograma(otro) : null;
const ahora = await medirPrograma(este);

console.log(`${N} canciones; mediana de ${VECES} veces (la primera entre paréntesis)`);
const fila = (m: number[]) => `${ms(mediana(m))} (${ms(m[0])})`;
for (const { paso, nombre } of PASOS) {
  console.log(`node, solo el cálculo: ${nombre}: ${fila(calculo[paso])}`);
  if (comparado) console.log(`chromium, programa comparado (${otro}): ${nombre}: ${fila(comparado.pasos[paso])}`);
  console.log(`chromium, este programa: ${nombre}: ${fila(ahora.pasos[paso])}`);
}
if (comparado) console.log(`chromium, programa comparado: entrar a Música hasta ver filas: ${ms(comparado.entrar)}`);
console.log(`chromium, este programa: entrar a Música hasta ver filas: ${ms(ahora.entrar)}`);
console.log(`node, la lista de ${N} canciones pedida al servidor y leída: ${ms(ahora.lectura)}`);

const cumple = (x: number, meta: number) => (x < meta ? "cumplida" : "NO cumplida");
for (const { paso, nombre } of PASOS) {
  const m = mediana(ahora.pasos[paso]);
  const base = comparado ? `; programa comparado ${ms(mediana(comparado.pasos[paso]))}, ${(mediana(comparado.pasos[paso]) / m).toFixed(1)} veces más` : "";
  console.log(`meta: ${nombre} < ${META_PASO} ms (mediana): ${ms(m)}, ${cumple(m, META_PASO)} (solo el cálculo ${ms(mediana(calculo[paso]))}${base})`);
  meta("pagina_musica", `${nombre} (mediana)`, m, META_PASO, "ms");
}
console.log(`meta: entrar a Música hasta ver filas < ${META_ENTRAR} ms: ${ms(ahora.entrar)}, ${cumple(ahora.entrar, META_ENTRAR)}`);
meta("pagina_musica", "entrar a Música hasta ver filas", ahora.entrar, META_ENTRAR, "ms");
