// The page's on-air work per second at a station's size: the automatic tick plus the live values
// over 500 running-order rows and 50,000 songs (goal: median under 1 ms), and the fill candidates
// built once per library version (goal: under 150 ms).
import { fijarModo } from "../ui/src/estado/al_aire.ts";
import { fijarBiblioteca } from "../ui/src/estado/biblioteca.ts";
import type { Cancion } from "../ui/src/estado/cancion.ts";
import { valoresEnVivo, type Instantanea } from "../ui/src/operaciones/en_vivo.ts";
import { candidatosRelleno, motor, ticAutomatico } from "../ui/src/operaciones/motor_auto.ts";
import { fijarPauta, type ItemPauta } from "../ui/src/estado/pauta.ts";
import { usarTransporte } from "../ui/src/puente/puente.ts";
import { PuenteSimulado } from "../ui/src/puente/puente_simulado.ts";
import { aHora } from "../ui/src/base/tiempo.ts";
import { meta } from "./metas_pagina.mjs";

const canciones: Cancion[] = Array.from({ length: 50000 }, (_, i) => ({
  id: i + 1,
  ruta: `/musica/${i + 1}.mp3`,
  titulo: `Canción ${i + 1}`,
  artista: `Artista ${i % 900}`,
  duracion: 150 + (i % 120),
  cue_in: 0.5,
  cue_out: 148,
  mix_out: i % 3 ? 140 : null,
  categoria_clase: i % 10 ? "musica" : "jingle",
  uso: i % 97 ? "normal" : "bloqueada",
}));
const filas: ItemPauta[] = Array.from({ length: 500 }, (_, i) => ({
  id: i + 1,
  hora: aHora(i * 172),
  titulo: `Fila ${i}`,
  artista: "X",
  categoria: i % 12 ? "Música" : "Comercial",
  tipo: i % 25 ? "cancion" : "lista",
  ruta: `/musica/${i + 1}.mp3`,
  cancion_id: i + 1,
  duracion: 170,
  lista_carpeta: null,
  lista_cancion_ids: i % 25 ? [] : [1, 2, 3, 4, 5],
  modo_transicion: "esperar_fin",
}));

usarTransporte(new PuenteSimulado());
let t0 = performance.now();
fijarBiblioteca(canciones);
const mapa = performance.now() - t0;
t0 = performance.now();
candidatosRelleno();
const candidatos = performance.now() - t0;
fijarPauta(filas);
fijarModo("automatico");
const ahora = Date.now();
const d = new Date(ahora);
const fila = filas[Math.min(499, Math.floor((d.getHours() * 3600 + d.getMinutes() * 60) / 172))];
motor.value = {
  ...motor.peek(),
  filaActual: fila.id,
  pista: { ruta: fila.ruta!, rutaResuelta: fila.ruta!, titulo: "T", artista: "A", duracion: 170, ganancia: 1, cancionId: fila.cancion_id, salida: 1e9 },
  inicioPista: ahora - 30000,
};
const inst: Instantanea = {
  modo: "automatico",
  filaActual: fila.id,
  pista: { titulo: "T", artista: "A", duracion: 170, salida: 165, cancionId: fila.cancion_id, inicio: ahora - 30000 },
  lista: { ids: [], indice: 0 },
  manual: { estado: "Detenido", cancionId: null, inicio: null, pausadoDesde: null, siguienteId: null, colaFilaId: null, colaSiguienteFilaId: null, orden: "secuencial" },
  relevo: { fase: "", nombre: "" },
  fundido: 3,
};
const tiempos: number[] = [];
for (let i = 0; i < 2000; i++) {
  const t = performance.now();
  ticAutomatico();
  valoresEnVivo(inst, filas, ahora + i);
  tiempos.push(performance.now() - t);
}
tiempos.sort((a, b) => a - b);
const mediana = tiempos[tiempos.length >> 1];
console.log(`tic + valores en vivo (500 filas, 50.000 canciones): mediana ${mediana.toFixed(3)} ms, p99 ${tiempos[Math.floor(tiempos.length * 0.99)].toFixed(3)} ms (meta < 1 ms)`);
meta("pagina_al_aire", "tic + valores en vivo (500 filas, 50.000 canciones), mediana", mediana, 1, "ms");
console.log(`mapa de la biblioteca: ${mapa.toFixed(1)} ms; candidatos de relleno: ${candidatos.toFixed(1)} ms (meta < 150 ms)`);
meta("pagina_al_aire", "candidatos de relleno", candidatos, 150, "ms");
fijarModo("manual");
process.exit(0);
