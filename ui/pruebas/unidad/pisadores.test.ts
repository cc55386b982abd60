import assert from "node:assert/strict";
import { beforeEach, describe, test } from "node:test";
import { aviso } from "../../src/estado/aviso.ts";
import { fijarBiblioteca } from "../../src/estado/biblioteca.ts";
import type { Cancion } from "../../src/estado/cancion.ts";
import type { CambiosPauta } from "../../src/estado/edicion_pauta.ts";
import { configPisadores, PISADORES_DEFECTO, type ConfigPisadores } from "../../src/operaciones/elementos.ts";
import { tieneClave } from "../../src/estado/estado.ts";
import { fijarPauta, pauta, type ItemPauta } from "../../src/estado/pauta.ts";
import { colocarPisadores, ordenarPisadores, pisadorJuntoA } from "../../src/operaciones/pisadores.ts";
import { usarTransporte } from "../../src/puente/puente.ts";
import { PuenteSimulado } from "../../src/puente/puente_simulado.ts";
import { fijarReloj } from "../../src/base/reloj.ts";
import { aSegundos } from "../../src/base/tiempo.ts";
import { RelojFalso } from "../reloj_falso.ts";

// Rows written as "HH:MM:SS kind length": M music, C commercial, J jingle, P the system's voice-over.
let siguienteId = 1;
function filas(...t: string[]): ItemPauta[] {
  return t.map((x) => {
    const [hora, clase, dur] = x.split(" ");
    const categoria = { M: "Música", C: "Comercial", J: "Jingle", P: "Jingle" }[clase]!;
    return {
      id: siguienteId++,
      hora,
      titulo: `${clase}${siguienteId}`,
      artista: clase === "P" ? "Pisador (auto)" : "Ana",
      categoria,
      tipo: "cancion",
      ruta: "/m/x.mp3",
      cancion_id: null,
      duracion: Number(dur),
      lista_carpeta: null,
      lista_cancion_ids: [],
      modo_transicion: "esperar_fin",
    };
  });
}

const voz = (id: number, duracion = 10): Cancion => ({ id, ruta: `/p/${id}.mp3`, titulo: `Voz ${id}`, artista: "Emisora", duracion, categoria_clase: "pisador" });
const cfg = (c: Partial<ConfigPisadores> = {}): ConfigPisadores => ({ ...PISADORES_DEFECTO, orden: "fila", ...c });

/** The running order after an edit, as "HH:MM:SS title" in time order. */
function aplicar(antes: ItemPauta[], c: CambiosPauta): string[] {
  const horas = new Map(c.horas.map((h) => [h.id, h.hora]));
  return [
    ...antes.filter((f) => !c.eliminar.includes(f.id)).map((f) => ({ hora: horas.get(f.id) ?? f.hora, titulo: f.titulo })),
    ...c.nuevos.map((n) => ({ hora: n.hora, titulo: n.titulo })),
  ]
    .sort((a, b) => a.hora.localeCompare(b.hora))
    .map((f) => `${f.hora} ${f.titulo}`);
}

const lista = [voz(901), voz(902)];
const diezAm = aSegundos("10:00:00");

describe("colocar pisadores", () => {
  test("cada 3 canciones tras un pisador: va antes de la quinta fila y las pegadas se corren su largo", () => {
    const f = filas("09:59:50 P 10", "10:00:00 M 200", "10:03:20 M 200", "10:06:40 M 200", "10:10:00 C 30", "10:10:30 M 200", "10:13:50 M 200");
    const plan = colocarPisadores(f, "auto", cfg({ cadaCanciones: 3 }), lista, diezAm - 1);
    assert.deepEqual(plan.cambios.eliminar, [], "the aired voice-over stays");
    assert.deepEqual(plan.cambios.nuevos.map((n) => [n.hora, n.artista, n.cancion_id]), [["10:10:30", "Pisador (auto)", 901]]);
    assert.deepEqual(plan.cambios.horas, [
      { id: f[5].id, hora: "10:10:40" },
      { id: f[6].id, hora: "10:14:00" },
    ]);
    assert.equal(plan.ultimo, 0);
  });

  test("una fila con más de 60 s de hueco conserva su hora si lo anterior termina antes", () => {
    const f = filas("10:00:00 M 100", "10:01:40 M 100", "10:03:20 M 100", "10:10:00 M 100", "10:11:40 M 100");
    const plan = colocarPisadores(f, { antesDe: 1 }, cfg(), lista, diezAm - 1);
    assert.deepEqual(aplicar(f, plan.cambios), [
      `10:00:00 ${f[0].titulo}`,
      "10:01:40 Voz 901",
      `10:01:50 ${f[1].titulo}`,
      `10:03:30 ${f[2].titulo}`,
      `10:10:00 ${f[3].titulo}`,
      `10:11:40 ${f[4].titulo}`,
    ]);
    assert.equal(plan.cambios.nuevos[0].artista, "Pisador");
  });

  test("después de la última fila va al final; un lugar fuera de la lista no hace nada", () => {
    const f = filas("10:00:00 M 100", "10:01:40 M 100");
    const plan = colocarPisadores(f, { antesDe: 2 }, cfg(), lista, diezAm - 1);
    assert.deepEqual(plan.cambios.nuevos.map((n) => n.hora), ["10:03:20"]);
    assert.deepEqual(plan.cambios.horas, []);
    assert.equal(colocarPisadores(f, { antesDe: 3 }, cfg(), lista, diezAm - 1).puestos, 0);
  });

  test("a medianoche se para: ni se mueven filas ni se pone pisador después de las 24:00", () => {
    const f = filas("23:59:00 M 30", "23:59:30 M 25", "23:59:55 M 100");
    const plan = colocarPisadores(f, { antesDe: 1 }, cfg(), [voz(901, 20)], aSegundos("23:58:00"));
    assert.deepEqual(plan.cambios.nuevos.map((n) => n.hora), ["23:59:30"]);
    assert.deepEqual(plan.cambios.horas, [{ id: f[1].id, hora: "23:59:50" }]);
  });

  test("ordenar dos veces seguidas quita los automáticos y los vuelve a poner en el mismo sitio", () => {
    const f = filas("10:00:00 M 100", "10:01:40 M 100", "10:03:20 M 100", "10:05:00 M 100");
    const c = cfg({ cadaCanciones: 2 });
    const primero = colocarPisadores(f, "auto", c, lista, diezAm - 1);
    const despues = aplicar(f, primero.cambios);
    assert.deepEqual(despues, [`10:00:00 ${f[0].titulo}`, `10:01:40 ${f[1].titulo}`, "10:03:20 Voz 901", `10:03:30 ${f[2].titulo}`, `10:05:10 ${f[3].titulo}`]);
    // The running order as the program would answer it, with the voice-over as a row of its own.
    const g = despues.map((x, i) => {
      const [hora, titulo] = x.split(" ");
      const base = f.find((r) => r.titulo === titulo);
      return base ? { ...base, hora } : { ...filas(`${hora} P 10`)[0], id: 500 + i, titulo };
    });
    const segundo = colocarPisadores(g, "auto", { ...c, ultimo: -1 }, lista, diezAm - 1);
    assert.deepEqual(segundo.cambios.eliminar, [502]);
    assert.deepEqual(aplicar(g, segundo.cambios), despues);
  });

  test("quitar saca los automáticos por sonar y junta lo que venía pegado; los ya sonados quedan", () => {
    const f = filas("09:58:00 P 10", "09:58:10 M 100", "10:00:00 M 100", "10:01:40 P 10", "10:01:50 M 100");
    const plan = colocarPisadores(f, "quitar", cfg(), lista, diezAm - 1);
    assert.deepEqual(plan.cambios.eliminar, [f[3].id]);
    assert.deepEqual(plan.cambios.horas, [{ id: f[4].id, hora: "10:01:40" }]);
    assert.deepEqual(plan.cambios.nuevos, []);
  });

  test("inteligente: al empezar la hora y después de los comerciales, nunca dos seguidos", () => {
    const f = filas("10:56:00 M 200", "10:59:20 M 200", "11:02:40 C 60", "11:03:40 M 200", "11:07:00 M 200");
    const c = cfg({ modo: "inteligente", alInicioDeHora: true, despuesDeComerciales: true, maxCancionesSeguidas: 9 });
    const plan = colocarPisadores(f, "auto", c, lista, aSegundos("10:55:00"));
    // The hour turns on the commercial, which is not music; the music row after it takes one.
    assert.deepEqual(plan.cambios.nuevos.map((n) => n.hora), ["11:03:40"]);
  });
});

describe("ordenar pisadores en la pauta de hoy", () => {
  let p: PuenteSimulado;
  beforeEach(() => {
    siguienteId = 1;
    p = new PuenteSimulado().responder("guardar_config_pisadores", null);
    usarTransporte(p);
    fijarReloj(new RelojFalso(new Date(2026, 0, 15, 9, 59, 59).getTime()));
    fijarBiblioteca([voz(901), voz(902)]);
    configPisadores.value = cfg({ cancionIds: [901, 902] });
    tieneClave.value = true;
    aviso.value = "";
  });

  const casos: [string, Partial<ConfigPisadores>, "auto" | "quitar", string][] = [
    ["quitar sin automáticos", {}, "quitar", "No hay pisadores automáticos por quitar."],
    ["sin pisadores en la lista", { cancionIds: [] }, "auto", "⚠ Primero agrega tus pisadores en 🎙 Pisadores."],
    ["encima de las canciones, sin filas que quitar", { comoSuena: "encima" }, "auto", "🎙 Listo: los pisadores van a sonar encima del inicio de las canciones, sin pararlas."],
    ["nada que poner", { cadaCanciones: 50 }, "auto", "🎙 La lista ya está ordenada; no hacía falta ningún pisador nuevo."],
  ];
  for (const [nombre, c, como, texto] of casos)
    test(`${nombre}: solo el aviso, sin tocar la pauta`, async () => {
      configPisadores.value = cfg({ cancionIds: [901, 902], ...c });
      assert.equal(await ordenarPisadores(filas("10:00:00 M 100", "10:01:40 M 100"), como), texto);
      assert.equal(aviso.value, texto);
      assert.deepEqual(p.llamadasA("aplicar_cambios_pauta"), []);
    });

  test("la IA escoge entre lo que falta: sus índices nombran filas por sonar, sin contar los automáticos", async () => {
    configPisadores.value = cfg({ cancionIds: [901, 902], modo: "ia", instruccionIA: "pocos" });
    const f = filas("09:00:00 M 100", "10:00:00 M 100", "10:01:40 P 10", "10:01:50 M 100", "10:03:30 M 100");
    p.responder("ia_ubicar_elementos", [{ antes_de: 2, elemento_id: 902 }]).responder("aplicar_cambios_pauta", (a: Record<string, unknown>) => {
      assert.deepEqual(a.eliminar, [f[2].id]);
      assert.deepEqual(
        (a.nuevos as { hora: string }[]).map((n) => n.hora),
        ["10:03:20"],
      );
      return [];
    });
    assert.equal(await ordenarPisadores(f, "auto"), "🎙 1 pisador(es) colocado(s) en la Lista de Programación");
    const pedido = p.llamadasA("ia_ubicar_elementos")[0];
    assert.deepEqual((pedido.filas as { titulo: string }[]).map((x) => x.titulo), [f[1].titulo, f[3].titulo, f[4].titulo]);
    assert.deepEqual(pedido.elementos, [
      { id: 901, titulo: "Voz 901", categoria: "Jingle", duracion: 10 },
      { id: 902, titulo: "Voz 902", categoria: "Jingle", duracion: 10 },
    ]);
    assert.equal(pedido.instruccion, "pocos");
    assert.deepEqual(p.llamadasA("guardar_config_pisadores").map((a) => JSON.parse(a.valor as string).ultimo), [0]);
  });

  test("un fallo de la IA para antes de tocar nada; un rechazo de la pauta la deja como estaba", async () => {
    configPisadores.value = cfg({ cancionIds: [901, 902], modo: "ia" });
    p.fallar("ia_ubicar_elementos", "Sin saldo").fallar("aplicar_cambios_pauta", "base ocupada");
    const f = filas("10:00:00 M 100", "10:01:40 M 100", "10:03:20 M 100", "10:05:00 M 100");
    assert.equal(await ordenarPisadores(f, "auto"), "⚠ Sin saldo");
    assert.deepEqual(p.llamadasA("aplicar_cambios_pauta"), []);
    configPisadores.value = cfg({ cancionIds: [901, 902], cadaCanciones: 1 });
    fijarPauta(f);
    assert.equal(await ordenarPisadores(f, "auto"), "⚠ Error al ordenar los pisadores: base ocupada");
    assert.deepEqual(pauta.value.map((x) => x.hora), f.map((x) => x.hora));
    assert.deepEqual(p.llamadasA("guardar_config_pisadores"), []);
  });

  test("pisador después de la última fila: al final de la pauta, con artista Pisador", async () => {
    const f = fijarPauta(filas("10:00:00 M 100", "10:01:40 M 100"));
    p.responder("aplicar_cambios_pauta", (a: Record<string, unknown>) => {
      const n = (a.nuevos as { hora: string; artista: string }[])[0];
      return [...f, { ...f[1], id: 99, hora: n.hora, artista: n.artista }];
    });
    assert.equal(await pisadorJuntoA(f[1], "despues"), "🎙 1 pisador(es) colocado(s) en la Lista de Programación");
    assert.deepEqual(pauta.value.map((x) => `${x.hora} ${x.artista}`), ["10:00:00 Ana", "10:01:40 Ana", "10:03:20 Pisador"]);
  });
});
