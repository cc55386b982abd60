import assert from "node:assert/strict";
import { beforeEach, describe, test } from "node:test";
import { olvidarArranques } from "../../src/operaciones/arranques.ts";
import { fijarBiblioteca } from "../../src/estado/biblioteca.ts";
import type { Cancion } from "../../src/estado/cancion.ts";
import {
  alEmpezarCancion,
  configHora,
  configPisadores,
  configSweepers,
  HORA_DEFECTO,
  permiteElemento,
  PISADORES_DEFECTO,
  reiniciarContadores,
  SWEEPERS_DEFECTO,
} from "../../src/operaciones/elementos.ts";
import { usarTransporte } from "../../src/puente/puente.ts";
import { PuenteSimulado } from "../../src/puente/puente_simulado.ts";
import { fijarReloj } from "../../src/base/reloj.ts";
import { RelojFalso, vaciar } from "../reloj_falso.ts";

const cancion = (id: number, c: Partial<Cancion> = {}): Cancion => ({ id, ruta: `/m/${id}.mp3`, titulo: `C${id}`, artista: "Ana", duracion: 180, categoria_clase: "musica", ...c });

let p: PuenteSimulado;
let r: RelojFalso;
let cartucho = 0;
beforeEach(() => {
  p = new PuenteSimulado()
    .responder("disparar_cartucho", () => ++cartucho)
    .responder("registrar_historial", null)
    .responder("componer_hora", { ruta: "/tmp/hora.mp3", duracion: 3, voz: "Voz 1", partes: [] });
  usarTransporte(p);
  r = new RelojFalso(new Date(2026, 0, 15, 13, 58, 0).getTime());
  fijarReloj(r);
  olvidarArranques();
  reiniciarContadores();
  configHora.value = { ...HORA_DEFECTO };
  configPisadores.value = { ...PISADORES_DEFECTO };
  configSweepers.value = { ...SWEEPERS_DEFECTO };
});

/** Cartridges fired so far, as "ruta@seconds after the start, level". */
const disparos = () => p.llamadasA("disparar_cartucho").map((a) => `${a.ruta}@${a.nivelMusica}`);
const empieza = (id: number, categoria = "Música", artista = "Ana") => alEmpezarCancion({ cancionId: id, categoria, artista });

describe("el permiso de un elemento", () => {
  const casos: [string, Parameters<typeof permiteElemento>[0], Parameters<typeof permiteElemento>[1], number, boolean][] = [
    ["de 22 a 6 deja las 23", { horaDesde: 22, horaHasta: 6, soloCategorias: [] }, null, 23, true],
    ["de 22 a 6 deja las 5", { horaDesde: 22, horaHasta: 6, soloCategorias: [] }, null, 5, true],
    ["de 22 a 6 no deja las 6", { horaDesde: 22, horaHasta: 6, soloCategorias: [] }, null, 6, false],
    ["horas iguales: todo el día", { horaDesde: 8, horaHasta: 8, soloCategorias: [] }, null, 3, true],
    ["solo comas y espacios no filtran artistas", { horaDesde: 0, horaHasta: 24, soloCategorias: [], soloArtistas: " , ,, " }, { artista: "Nadie" }, 10, true],
    ["artista que contiene un pedazo, sin mayúsculas", { horaDesde: 0, horaHasta: 24, soloCategorias: [], soloArtistas: "juan, ANA " }, { artista: "Mariana Pérez" }, 10, true],
    ["artista que no está", { horaDesde: 0, horaHasta: 24, soloCategorias: [], soloArtistas: "juan" }, { artista: "Ana" }, 10, false],
    ["categoría pedida sin canción", { horaDesde: 0, horaHasta: 24, soloCategorias: [3] }, null, 10, false],
  ];
  for (const [nombre, cfg, c, h, esperado] of casos) test(nombre, () => assert.equal(permiteElemento(cfg, c, h), esperado));
});

describe("al empezar una canción", () => {
  test("una categoría que no es música no cuenta ni dispara", async () => {
    fijarBiblioteca([cancion(1), cancion(2, { categoria_clase: "sweeper" })]);
    configSweepers.value = { ...SWEEPERS_DEFECTO, activo: true, cadaCanciones: 1 };
    empieza(1, "Devocional");
    empieza(1, "Devocional");
    await vaciar();
    assert.deepEqual(disparos(), []);
  });

  test("el pisador fijo de la canción: a los 12 s con entrada en 2 suena a los 10; sin segundo, a los 2", async () => {
    fijarBiblioteca([cancion(1, { cue_in: 2, pisador_id: 9, pisador_seg: 12 }), cancion(2, { cue_in: 2, pisador_id: 9 }), cancion(9, { categoria_clase: "pisador", duracion: 4 })]);
    empieza(1);
    r.avanzar(9900);
    await vaciar();
    assert.deepEqual(disparos(), []);
    r.avanzar(100);
    await vaciar();
    assert.deepEqual(disparos(), ["/m/9.mp3@0.4"]);
    empieza(2);
    r.avanzar(2000);
    await vaciar();
    assert.equal(disparos().length, 2);
  });

  test("un solo pisador al azar suena cada vez que toca", async () => {
    fijarBiblioteca([cancion(1), cancion(9, { categoria_clase: "pisador", duracion: 4 })]);
    configPisadores.value = { ...PISADORES_DEFECTO, cancionIds: [9], comoSuena: "encima", segundosEntrada: 0, cadaCanciones: 1 };
    for (let i = 0; i < 4; i++) empieza(1);
    await vaciar();
    assert.deepEqual(disparos(), ["/m/9.mp3@0.35", "/m/9.mp3@0.35", "/m/9.mp3@0.35"]);
  });

  test("en un vacío: el primer hueco donde cabe, con la música al menos al 70%", async () => {
    fijarBiblioteca([
      cancion(1, { vacios: [[30, 33], [80, 90]], mix_out: 170 }),
      cancion(9, { categoria_clase: "pisador", duracion: 6 }),
    ]);
    configPisadores.value = { ...PISADORES_DEFECTO, cancionIds: [9], comoSuena: "vacio", cadaCanciones: 0 };
    empieza(1);
    r.avanzar(79900);
    await vaciar();
    assert.deepEqual(disparos(), []);
    r.avanzar(100);
    await vaciar();
    assert.deepEqual(disparos(), ["/m/9.mp3@0.7"]);
  });

  test("la hora inteligente al empezar cada hora, pero no con la primera canción desde que se abrió la página", async () => {
    fijarBiblioteca([cancion(1)]);
    configHora.value = { ...HORA_DEFECTO, voces: [{ id: "v1", nombre: "Voz 1", carpeta: "/v", activa: true, desde: 0, hasta: 24 }], modo: "inteligente", segundosEntrada: 0 };
    r.avanzar(3 * 60 * 1000); // 14:01
    empieza(1);
    await vaciar();
    assert.deepEqual(disparos(), []);
    r.avanzar(60 * 60 * 1000); // 15:01
    empieza(1);
    await vaciar();
    assert.deepEqual(disparos(), ["/tmp/hora.mp3@0.3"]);
    empieza(1);
    await vaciar();
    assert.equal(disparos().length, 1);
  });

  test("un sweeper cada dos canciones, nunca si ya sonó otro elemento", async () => {
    fijarBiblioteca([cancion(1), cancion(2, { pisador_id: 9 }), cancion(5, { categoria_clase: "sweeper", duracion: 3 }), cancion(9, { categoria_clase: "pisador", duracion: 4 })]);
    configSweepers.value = { ...SWEEPERS_DEFECTO, activo: true, cadaCanciones: 2 };
    empieza(1); // no song since the page loaded
    empieza(1); // one song
    empieza(2); // two songs, but the song's own voice-over sounds (2 s in): no sweeper
    empieza(1); // the count went on: now it fires, at once
    r.avanzar(5000);
    await vaciar();
    assert.deepEqual(disparos(), ["/m/5.mp3@0.4", "/m/9.mp3@0.4"]);
  });
});
