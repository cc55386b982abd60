// The running order's voice-over placement and the relay check at a station's size, run with
// `node bench/pagina_al_aire.mjs pagina_pisadores_relevos.ts`: placing voice-overs through 500
// rows (goal: under 5 ms) and the once-a-second relay check with 50 schedules when nothing is due
// (goal: under 1 ms).
import { fijarBiblioteca } from "../ui/src/estado/biblioteca.ts";
import type { Cancion } from "../ui/src/estado/cancion.ts";
import { PISADORES_DEFECTO } from "../ui/src/operaciones/elementos.ts";
import type { ItemPauta } from "../ui/src/estado/pauta.ts";
import { colocarPisadores } from "../ui/src/operaciones/pisadores.ts";
import { usarTransporte } from "../ui/src/puente/puente.ts";
import { PuenteSimulado } from "../ui/src/puente/puente_simulado.ts";
import { retransmisiones, ticRetransmisiones, type ProgramaRelevo } from "../ui/src/operaciones/retransmisiones.ts";
import { aHora } from "../ui/src/base/tiempo.ts";
import { meta } from "./metas_pagina.mjs";

usarTransporte(new PuenteSimulado());
const voces: Cancion[] = Array.from({ length: 12 }, (_, i) => ({ id: 90000 + i, ruta: `/p/${i}.mp3`, titulo: `Pisador ${i}`, artista: "Emisora", duracion: 8 + i, categoria_clase: "pisador" }));
fijarBiblioteca(voces);
const filas: ItemPauta[] = Array.from({ length: 500 }, (_, i) => ({
  id: i + 1,
  hora: aHora(i * 172),
  titulo: `Fila ${i}`,
  artista: i % 40 === 5 ? "Pisador (auto)" : `Artista ${i % 30}`,
  categoria: i % 12 === 0 ? "Comercial" : i % 40 === 5 ? "Jingle" : "Música",
  tipo: "cancion",
  ruta: `/m/${i}.mp3`,
  cancion_id: null,
  duracion: 170,
  lista_carpeta: null,
  lista_cancion_ids: [],
  modo_transicion: "esperar_fin",
}));

function mediana(n: number, fn: () => void): [number, number] {
  const t: number[] = [];
  for (let i = 0; i < n; i++) {
    const a = performance.now();
    fn();
    t.push(performance.now() - a);
  }
  t.sort((a, b) => a - b);
  return [t[t.length >> 1], t[Math.floor(t.length * 0.99)]];
}

for (const modo of ["automatico", "inteligente"]) {
  const cfg = { ...PISADORES_DEFECTO, modo, cadaCanciones: 3 };
  const [m, p99] = mediana(300, () => colocarPisadores(filas, "auto", cfg, voces, 0));
  console.log(`colocar pisadores "${modo}" en 500 filas: mediana ${m.toFixed(3)} ms, p99 ${p99.toFixed(3)} ms (meta < 5 ms)`);
  meta("pagina_pisadores", `colocar pisadores "${modo}" en 500 filas, mediana`, m, 5, "ms");
}

const programas: ProgramaRelevo[] = Array.from({ length: 50 }, (_, i) => ({
  id: `p${i}`,
  nombre: `Retransmisión ${i}`,
  conexionId: "c1",
  activo: true,
  frecuencia: (["diario", "semanal", "mensual", "anual", "una"] as const)[i % 5],
  fecha: "2026-01-15",
  dias: [1, 3, 5],
  diaMes: 15,
  // Windows that are never current now: they start and end an hour ago.
  horarios: [0, 1].map(() => {
    const h = (new Date().getHours() + 23) % 24;
    return { inicio: `${String(h).padStart(2, "0")}:00`, fin: `${String(h).padStart(2, "0")}:01` };
  }),
  arranque: "auto",
  entrada: "corte",
  reintentar: true,
  fechaDesde: "",
  fechaHasta: "",
}));
retransmisiones.value = {
  conexiones: [{ id: "c1", nombre: "Radio Norte", tipo: "internet", url: "http://127.0.0.1/x.mp3", dispositivo: "", volumen: 1, intro: "", outro: "" }],
  programas,
  fundido: 2,
};
const [m, p99] = mediana(2000, ticRetransmisiones);
console.log(`revisión de retransmisiones con 50 horarios, nada por entrar: mediana ${m.toFixed(3)} ms, p99 ${p99.toFixed(3)} ms (meta < 1 ms)`);
meta("pagina_pisadores", "revisión de retransmisiones con 50 horarios, mediana", m, 1, "ms");
process.exit(0);
