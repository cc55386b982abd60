// The page's own time per assistant turn with a 60-message conversation at a station's size
// (50,000 songs, 500 running-order rows): from the moment `ia_chat` answers to the next request
// (read tools answered) or to the proposals being ready for their cards. Goal: under 50 ms.
import { fijarBiblioteca } from "../ui/src/estado/biblioteca.ts";
import type { Cancion } from "../ui/src/estado/cancion.ts";
import { enviar, esperando, mensajes, olvidarConversacion, usarEjecutores, type Mensaje } from "../ui/src/operaciones/asistente/bucle.ts";
import { EJECUTORES_PAGINA } from "../ui/src/operaciones/asistente/ejecutores.ts";
import { fijarPauta, type ItemPauta } from "../ui/src/estado/pauta.ts";
import { usarTransporte } from "../ui/src/puente/puente.ts";
import { PuenteSimulado } from "../ui/src/puente/puente_simulado.ts";
import { aHora } from "../ui/src/base/tiempo.ts";
import { meta } from "./metas_pagina.mjs";

const canciones: Cancion[] = Array.from({ length: 50000 }, (_, i) => ({
  id: i + 1,
  ruta: `/musica/${i + 1}.mp3`,
  titulo: `Canción número ${i + 1}`,
  artista: `Artista ${i % 900}`,
  duracion: 150 + (i % 120),
  categoria: i % 10 ? "Bachata" : "Jingles",
  categoria_clase: i % 10 ? "musica" : "jingle",
  uso: "normal",
}));
const filas: ItemPauta[] = Array.from({ length: 500 }, (_, i) => ({
  id: i + 1,
  hora: aHora(i * 172),
  titulo: `Fila ${i}`,
  artista: "X",
  categoria: "Música",
  tipo: "cancion",
  ruta: `/musica/${i + 1}.mp3`,
  cancion_id: i + 1,
  duracion: 170,
  lista_carpeta: null,
  lista_cancion_ids: [],
  modo_transicion: "esperar_fin",
}));

const historia = (): Mensaje[] =>
  Array.from({ length: 60 }, (_, i) => ({ rol: i % 2 ? "assistant" : "user", texto: `Mensaje ${i} `.repeat(20), llamadas: [], resultadoDe: "", ts: i }));

type Turno = { texto: string; llamadas: { id: string; nombre: string; argumentos: unknown }[] };
const mirar: Turno = {
  texto: "Miro.",
  llamadas: [
    { id: "a", nombre: "buscar_canciones", argumentos: { texto: "cancion", limite: 60 } },
    { id: "b", nombre: "ver_programacion", argumentos: { cantidad: 80 } },
    { id: "c", nombre: "ver_estado", argumentos: {} },
  ],
};
const proponer: Turno = {
  texto: "Propongo.",
  llamadas: [
    { id: "d", nombre: "quitar_de_programacion", argumentos: { fila_ids: [3, 4, 5] } },
    { id: "e", nombre: "poner_en_cola", argumentos: { cancion_ids: [1, 2, 3] } },
  ],
};

let respondido = 0;
const medidas: { mirar: number[]; proponer: number[] } = { mirar: [], proponer: [] };
let guion: Turno[] = [];
const p = new PuenteSimulado()
  .responder("ia_chat", () => {
    if (respondido) medidas.mirar.push(performance.now() - respondido);
    const t = guion.shift() ?? { texto: "Listo.", llamadas: [] };
    respondido = performance.now();
    return t;
  })
  .responder("obtener_pauta", filas)
  .responder("obtener_config_app", null)
  .responder("obtener_gasto_ia", {})
  .responder("guardar_config_app", null);
usarTransporte(p);
usarEjecutores(EJECUTORES_PAGINA);
fijarBiblioteca(canciones);
fijarPauta(filas);

const hasta = async (cond: () => boolean) => {
  while (!cond()) await new Promise((r) => setImmediate(r));
};

for (let i = 0; i < 25; i++) {
  olvidarConversacion();
  mensajes.value = historia();
  respondido = 0;
  guion = [mirar, proponer];
  enviar("¿Qué hay?");
  await hasta(() => esperando.peek().length === 2);
  medidas.proponer.push(performance.now() - respondido);
}

const mediana = (v: number[]) => [...v].sort((a, b) => a - b)[Math.floor(v.length / 2)];
const m1 = mediana(medidas.mirar.slice(1));
const m2 = mediana(medidas.proponer.slice(1));
console.log(`turno con tres herramientas que miran (50.000 canciones, 500 filas, 60 mensajes): mediana ${m1.toFixed(2)} ms (meta 50 ms)`);
meta("pagina_asistente", "turno con tres herramientas que miran, mediana", m1, 50, "ms");
console.log(`turno con dos propuestas hasta sus tarjetas listas: mediana ${m2.toFixed(2)} ms (meta 50 ms)`);
meta("pagina_asistente", "turno con dos propuestas hasta sus tarjetas listas, mediana", m2, 50, "ms");
