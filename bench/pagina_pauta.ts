// The running-order page's work at a station's size: the state cells of a 500-row list each
// second, the "Agregar" search over 50,000 songs per keystroke (goal: under 50 ms), the page side
// of placing 2,000 rows (goal: under 20 ms), the jingles placed in a 500-song list, and the
// per-second scheduled-playlist check with 200 entries when nothing is due (goal: under 1 ms).
import { buscar, indiceBiblioteca } from "../ui/src/estado/agregar.ts";
import { fijarBiblioteca } from "../ui/src/estado/biblioteca.ts";
import type { Cancion } from "../ui/src/estado/cancion.ts";
import { AJUSTES_ELEMENTOS, colocarElementos } from "../ui/src/estado/elementos_lista.ts";
import { fijarListas, fijarProgramadas } from "../ui/src/estado/listas.ts";
import type { ItemPauta } from "../ui/src/estado/pauta.ts";
import { estadosEnOrden } from "../ui/src/estado/orden_aire.ts";
import { estadoFila } from "../ui/src/estado/pauta_filas.ts";
import { planProgramar, reiniciarVigilancia, vigilarProgramadas } from "../ui/src/operaciones/programar.ts";
import { usarTransporte } from "../ui/src/puente/puente.ts";
import { PuenteSimulado } from "../ui/src/puente/puente_simulado.ts";
import { aHora, fechaLocal } from "../ui/src/base/tiempo.ts";
import { meta } from "./metas_pagina.mjs";

const canciones: Cancion[] = Array.from({ length: 50000 }, (_, i) => ({
  id: i + 1,
  ruta: `/musica/carpeta ${i % 400}/${i + 1}.mp3`,
  titulo: `Canción ${i + 1} de la mañana`,
  artista: `Artista ${i % 900}`,
  duracion: 150 + (i % 120),
  categoria_clase: i % 10 ? "musica" : "jingle",
  origen: i % 50 ? "carpeta" : "suelta",
}));
const filas: ItemPauta[] = Array.from({ length: 500 }, (_, i) => ({
  id: i + 1,
  hora: aHora(i * 172),
  titulo: `Fila ${i}`,
  artista: "X",
  categoria: i % 12 ? "Música" : "Comercial",
  tipo: "cancion",
  ruta: `/musica/${i + 1}.mp3`,
  cancion_id: i + 1,
  duracion: 170,
  lista_carpeta: null,
  lista_cancion_ids: [],
  modo_transicion: "esperar_fin",
}));

function medir(veces: number, fn: (i: number) => void): { mediana: number; p99: number } {
  const t: number[] = [];
  for (let i = 0; i < veces; i++) {
    const a = performance.now();
    fn(i);
    t.push(performance.now() - a);
  }
  t.sort((x, y) => x - y);
  return { mediana: t[t.length >> 1], p99: t[Math.floor(t.length * 0.99)] };
}
const ms = (r: { mediana: number; p99: number }) => `mediana ${r.mediana.toFixed(3)} ms, p99 ${r.p99.toFixed(3)} ms`;

usarTransporte(new PuenteSimulado());
const b = fijarBiblioteca(canciones);
let t0 = performance.now();
indiceBiblioteca(b);
console.log(`índice de Agregar (carpetas, sueltas, claves) de 50.000 canciones: ${(performance.now() - t0).toFixed(1)} ms, una vez por versión`);
const teclas = ["m", "ma", "mañ", "maña", "mañan", "mañana", "artista 1", "canción 49"];
const porTecla = medir(200, (i) => buscar(b, b.lista, teclas[i % teclas.length]));
console.log(`búsqueda de Agregar en 50.000 canciones por tecla: ${ms(porTecla)} (meta < 50 ms)`);
meta("pagina_pauta", "búsqueda de Agregar en 50.000 canciones por tecla, mediana", porTecla.mediana, 50, "ms");

// What the list works out each second: where the air stands in the order, then each row's cell.
const marcas = { alAire: 200, siguiente: 201, pausado: false, sonando: true, hastaSiguiente: 40 };
const aire = { filaActual: 200, filaEnAire: null, fechaFila: null, pendientes: [] };
const estados = (ahora: number) => {
  const orden = estadosEnOrden(filas, fechaLocal(Date.now()), new Map(), aire, ahora);
  return filas.map((f, i) => estadoFila(f, orden[i], 0, marcas, ahora));
};
console.log(`estados de 500 filas por segundo: ${ms(medir(500, (i) => estados(40000 + i)))}`);

const items = canciones.slice(0, 40).map((c) => ({ cancion: c, categoria: "Música" }));
const op = { modo: "meter" as const, enPunto: true, salida: "23:59:00", salidaEnPunto: true };
const programar = medir(200, () => planProgramar(filas, items.map((x) => ({ ...x, cancion: { ...x.cancion, duracion: 20 } })), "06:00:00", op, 3600, 200));
console.log(`programar 2.000 filas sobre 500: ${ms(programar)} (meta < 20 ms)`);
meta("pagina_pauta", "programar 2.000 filas sobre 500, mediana", programar.mediana, 20, "ms");

const lista = Array.from({ length: 500 }, (_, i) => ({ cancion_id: i + 1, categoria: i % 40 ? "Música" : "Comercial", auto: false }));
const pool = canciones.slice(0, 30).map((c) => ({ cancion: c, categoria: "Jingle" }));
console.log(`jingles en una lista de 500: ${ms(medir(500, () => colocarElementos(lista, pool, { ...AJUSTES_ELEMENTOS, modo: "inteligente" })))}`);

const hoy = fechaLocal(Date.now());
fijarListas(Array.from({ length: 50 }, (_, i) => ({ id: i + 1, nombre: `Lista ${i}`, items: lista.slice(0, 30), formato: null })));
fijarProgramadas(
  Array.from({ length: 200 }, (_, i) => ({
    id: i + 1,
    lista_id: (i % 50) + 1,
    lista_nombre: "L",
    fecha: i % 2 ? hoy : "2999-01-01",
    hora: "23:59:00",
    salida: null,
    modo: "reemplazar",
    en_punto: false,
    salida_en_punto: true,
    estado: "pendiente",
    nota: "",
  })),
);
reiniciarVigilancia(0);
const manana = new Date();
manana.setHours(0, 10, 0, 0);
const tiempos: number[] = [];
for (let i = 0; i < 2000; i++) {
  const a = performance.now();
  await vigilarProgramadas(manana.getTime() + i, true);
  tiempos.push(performance.now() - a);
}
tiempos.sort((x, y) => x - y);
console.log(`vigilancia con 200 listas programadas, ninguna por entrar: mediana ${tiempos[1000].toFixed(3)} ms, p99 ${tiempos[1980].toFixed(3)} ms (meta < 1 ms)`);
meta("pagina_pauta", "vigilancia con 200 listas programadas, mediana", tiempos[1000], 1, "ms");
process.exit(0);
