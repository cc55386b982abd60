import assert from "node:assert/strict";
import { beforeEach, describe, test } from "node:test";
import {
  campanas,
  cargarEstadoComercial,
  clientes,
  cortesDeHoy,
  empezarEstadoComercial,
  estadoCorte,
  filasDeCampana,
  meterCortes,
  minutosDeTexto,
  planMeterCortes,
  RECARGA_COMERCIAL_MS,
  textoCortesMetidos,
  textoCsv,
  type ItemCorte,
  type Reporte,
} from "../../src/estado/comercial.ts";
import type { CambiosPauta } from "../../src/estado/edicion_pauta.ts";
import { usarTransporte } from "../../src/puente/puente.ts";
import { PuenteSimulado } from "../../src/puente/puente_simulado.ts";
import { fijarReloj } from "../../src/base/reloj.ts";
import { aSegundos } from "../../src/base/tiempo.ts";
import { fila } from "../fila_pauta.ts";
import { RelojFalso, vaciar } from "../reloj_falso.ts";

const spot = (n: number, f: Partial<ItemCorte> = {}): ItemCorte => ({
  titulo: `Spot ${n}`,
  artista: "A",
  ruta: `/c/${n}.mp3`,
  cancion_id: 100 + n,
  duracion: 30,
  campana: "Ofertas",
  cliente: "Farmacia",
  ...f,
});

test("el certificado de una campaña lleva solo sus emisiones, aunque otra tenga su nombre y su cliente", () => {
  const fila = (n: number, campana_id: number) => ({
    fecha: "2026-12-01",
    hora: `10:0${n}:00`,
    comercial: `Spot ${n}`,
    campana: "Navidad",
    cliente: "Farmacia",
    duracion: 30,
    campana_id,
  });
  const r: Reporte = {
    filas: [fila(1, 4), fila(2, 9), fila(3, 4), fila(4, 9), fila(5, 9)],
    resumen: [
      { campana_id: 4, campana: "Navidad", cliente: "Farmacia", emisiones: 2, contratadas: 0, total_emitidas: 2 },
      { campana_id: 9, campana: "Navidad", cliente: "Farmacia", emisiones: 3, contratadas: 0, total_emitidas: 3 },
    ],
  };
  assert.deepEqual(filasDeCampana(r, 4).map((f) => f.comercial), ["Spot 1", "Spot 3"]);
  assert.deepEqual(filasDeCampana(r, 9).map((f) => f.comercial), ["Spot 2", "Spot 4", "Spot 5"]);
  for (const s of r.resumen) assert.equal(filasDeCampana(r, s.campana_id).length, s.emisiones);
});

describe("CSV del reporte", () => {
  const reporte: Reporte = {
    filas: [
      { fecha: "2026-12-01", hora: "10:15:00", comercial: 'Spot "Navidad"', campana: "Ofertas", cliente: "Farmacia", duracion: 29.6, campana_id: 1 },
      { fecha: "2026-12-01", hora: "11:15:00", comercial: "=HYPERLINK(\"x\")", campana: "+34 promo", cliente: "@marca", duracion: 0, campana_id: 3 },
      { fecha: "2026-12-02", hora: "09:00:00", comercial: "-menos", campana: "Sin tope", cliente: "Tienda", duracion: null, campana_id: 2 },
    ],
    resumen: [
      { campana_id: 1, campana: "Ofertas", cliente: "Farmacia", emisiones: 1, contratadas: 100, total_emitidas: 40 },
      { campana_id: 2, campana: "Sin tope", cliente: "Tienda", emisiones: 1, contratadas: 0, total_emitidas: 7 },
    ],
  };
  test("comillas dobladas, punto y coma, CRLF sin salto final, «sin tope» y el apóstrofo ante fórmulas", () => {
    assert.equal(
      textoCsv(reporte),
      [
        '"Fecha";"Hora";"Comercial";"Campaña";"Cliente";"Duración (s)"',
        '"2026-12-01";"10:15:00";"Spot ""Navidad""";"Ofertas";"Farmacia";"30"',
        '"2026-12-01";"11:15:00";"\'=HYPERLINK(""x"")";"\'+34 promo";"\'@marca";""',
        '"2026-12-02";"09:00:00";"\'-menos";"Sin tope";"Tienda";""',
        "",
        '"Campaña";"Cliente";"Emisiones en el periodo";"Emitidas en total";"Contratadas"',
        '"Ofertas";"Farmacia";"1";"40";"100"',
        '"Sin tope";"Tienda";"1";"7";"sin tope"',
      ].join("\r\n"),
    );
    assert.ok(!textoCsv(reporte).endsWith("\n"));
    assert.ok(!textoCsv(reporte).startsWith("\ufeff"));
  });
});

describe("⚡ Meter cortes", () => {
  test("los minutos: números 0..59, una vez cada uno, en orden", () => {
    const casos: [string, number[]][] = [
      ["45, 15, 15, 75", [15, 45]],
      ["0;30 y 59", [0, 30, 59]],
      ["cada rato", []],
    ];
    for (const [t, m] of casos) assert.deepEqual(minutosDeTexto(t), m, t);
  });

  let p: PuenteSimulado;
  let aplicado: CambiosPauta[];
  const aplicar = async (c: CambiosPauta) => void aplicado.push(c);
  beforeEach(() => {
    p = new PuenteSimulado();
    usarTransporte(p);
    aplicado = [];
    p.responder("obtener_clientes", []).responder("obtener_campanas", []).responder("obtener_plantillas_corte", []).responder("obtener_config_app", null);
  });

  test("a las 14:20 con «45, 15, 15, 75» de 6 a 22: cortes de 14:45 a 21:45, cada uno corre lo que sigue", async () => {
    fijarReloj(new RelojFalso(new Date(2026, 11, 14, 14, 20, 0).getTime()));
    p.responder("armar_cortes_hoy", (a: Record<string, unknown>) => (a.horas as number[]).map((_, k) => (k === 1 ? [] : [spot(k)])));
    const filas = [fila("14:00:00"), fila("15:00:00"), fila("21:50:00")];
    const texto = await meterCortes({ corteId: 3, minutos: "45, 15, 15, 75", desde: 6, hasta: 22, alAire: filas[0].id }, aplicar, () => filas);
    const horas = p.llamadasA("armar_cortes_hoy")[0].horas as number[];
    const hhmm = (s: number) => `${Math.floor(s / 3600)}:${String((s / 60) % 60).padStart(2, "0")}`;
    assert.deepEqual(horas.map(hhmm), ["14:45", "15:15", "15:45", "16:15", "16:45", "17:15", "17:45", "18:15", "18:45", "19:15", "19:45", "20:15", "20:45", "21:15", "21:45"]);
    const c = aplicado[0];
    // 14:45 first; 15:15 was empty; 15:45 comes after 30 s of earlier breaks.
    assert.deepEqual(c.nuevos.slice(0, 2).map((n) => [n.hora, n.artista, n.categoria]), [
      ["14:45:00", "Farmacia · Ofertas", "Comercial"],
      ["15:45:30", "Farmacia · Ofertas", "Comercial"],
    ]);
    // The row on air stays; 15:00 moves by the 14:45 break; 21:50 by every break but the empty one.
    assert.deepEqual(c.horas, [
      { id: filas[1].id, hora: "15:00:30" },
      { id: filas[2].id, hora: "21:57:00" },
    ]);
    assert.equal(texto, "✅ Se metieron 14 cortes en la programación de hoy (14 audios); lo demás se corrió para después. 1 quedó vacío (ninguna campaña a esa hora) y no se puso.");
  });

  test("una fila que pasaría de medianoche se quita y se cuenta", () => {
    const filas = [fila("21:00:00"), fila("23:59:10")];
    const plan = planMeterCortes(filas, [aSegundos("21:45:00")], [[spot(1), spot(2), spot(3)]], aSegundos("21:10:00"), null);
    assert.deepEqual(plan.cambios.eliminar, [filas[1].id]);
    assert.deepEqual(plan.cambios.horas, []);
    assert.deepEqual(plan.cambios.nuevos.map((n) => n.hora), ["21:45:00", "21:45:30", "21:46:00"]);
    assert.equal(plan.quitadas, 1);
  });

  test("el informe de los cortes metidos concuerda en singular y plural", () => {
    const plan = (cortes: number, vacios: number, audios: number, quitadas: number) =>
      ({ cambios: { eliminar: [], horas: [], nuevos: Array.from({ length: audios }, () => ({})), transiciones: [] }, cortes, vacios, quitadas }) as unknown as Parameters<typeof textoCortesMetidos>[0];
    const casos: [ReturnType<typeof plan>, string][] = [
      [plan(1, 0, 1, 0), "✅ Se metió 1 corte en la programación de hoy (1 audio); lo demás se corrió para después."],
      [plan(2, 0, 3, 1), "✅ Se metieron 2 cortes en la programación de hoy (3 audios); lo demás se corrió para después. 1 fila pasaba de la medianoche y se quitó."],
      [plan(3, 2, 1, 4), "✅ Se metió 1 corte en la programación de hoy (1 audio); lo demás se corrió para después. 2 quedaron vacíos (ninguna campaña a esa hora) y no se pusieron. 4 filas pasaban de la medianoche y se quitaron."],
    ];
    for (const [p, texto] of casos) assert.equal(textoCortesMetidos(p), texto);
  });

  test("los rechazos no llaman al programa", async () => {
    fijarReloj(new RelojFalso(new Date(2026, 11, 14, 23, 10, 0).getTime()));
    const casos: [Parameters<typeof meterCortes>[0], string][] = [
      [{ corteId: null, minutos: "15", desde: 6, hasta: 22, alAire: null }, "⚠ Escoge el corte (la plantilla) que vas a meter."],
      [{ corteId: 1, minutos: "ninguno", desde: 6, hasta: 22, alAire: null }, "⚠ Escribe en qué minutos van los cortes (ej. 15, 45)."],
      [{ corteId: 1, minutos: "15, 45", desde: 6, hasta: 22, alAire: null }, "⚠ Esas horas ya pasaron hoy."],
    ];
    for (const [pedido, texto] of casos) assert.equal(await meterCortes(pedido, aplicar, () => []), texto);
    assert.equal(p.llamadasA("armar_cortes_hoy").length, 0);
    p.responder("armar_cortes_hoy", [[spot(1, { ruta: null })]]);
    assert.equal(
      await meterCortes({ corteId: 1, minutos: "45", desde: 23, hasta: 24, alAire: null }, aplicar, () => []),
      "⚠ No se metió ningún corte: no hay campañas activas con comerciales en esas horas.",
    );
    assert.equal(aplicado.length, 0);
  });

  test("sin cortes porque la campaña ya tiene sus comerciales del día: lo dice en vez de «no hay campañas activas»", async () => {
    fijarReloj(new RelojFalso(new Date(2026, 11, 14, 14, 20, 0).getTime()));
    p.responder("armar_cortes_hoy", (a: Record<string, unknown>) => (a.horas as number[]).map(() => []));
    const campana = (nombre: string, por_dia: number, hoy: number, programadas: number, estado = "al_dia", activa = true) => ({
      campana: { id: 1, cliente_id: 1, nombre, fecha_inicio: "2026-12-01", fecha_fin: "2026-12-31", dias: [], hora_desde: 0, hora_hasta: 24, por_dia, total: 0, posicion: "cualquiera", prioridad: 1, audios: [5], activa, notas: "" },
      cliente: "Farmacia",
      emitidas: hoy,
      emitidas_hoy: hoy,
      programadas_hoy: programadas,
      estado,
      aviso: "",
    });
    const pedido = { corteId: 1, minutos: "45", desde: 15, hasta: 16, alAire: null };
    const casos: [string, unknown[], string][] = [
      [
        "el log ya tomó las del día",
        [campana("Ofertas", 4, 1, 3), campana("Pausada", 2, 2, 0, "pausada", false), campana("Con cupo", 6, 1, 1)],
        '⚠ No se metió ningún corte: la campaña "Ofertas" (4 al día) ya tiene hoy todos sus comerciales, entre los que sonaron y los que ya están en la programación.',
      ],
      [
        "dos llenas",
        [campana("Ofertas", 4, 4, 0), campana("Navidad", 2, 0, 2, "atrasada")],
        '⚠ No se metió ningún corte: las campañas "Ofertas" (4 al día), "Navidad" (2 al día) ya tienen hoy todos sus comerciales, entre los que sonaron y los que ya están en la programación.',
      ],
      ["ninguna llena", [campana("Con cupo", 6, 1, 1)], "⚠ No se metió ningún corte: no hay campañas activas con comerciales en esas horas."],
      ["sin límite por día", [campana("Libre", 0, 9, 9)], "⚠ No se metió ningún corte: no hay campañas activas con comerciales en esas horas."],
    ];
    for (const [nombre, campanas, texto] of casos) {
      p.responder("obtener_campanas", campanas);
      assert.equal(await meterCortes(pedido, aplicar, () => []), texto, nombre);
    }
    assert.equal(aplicado.length, 0);
  });
});

test("cortes de hoy: filas comerciales seguidas y su estado frente a la hora", () => {
  const filas = [
    fila("10:00:00"),
    fila("10:03:00", { categoria: "Comercial", duracion: 30 }),
    fila("10:03:30", { categoria: "Comercial", duracion: 45 }),
    fila("10:04:15"),
    fila("12:30:00", { categoria: "Comercial", duracion: 20 }),
  ];
  const cortes = cortesDeHoy(filas);
  assert.deepEqual(cortes.map((c) => [c.inicio, c.filas.length, c.total]), [
    [aSegundos("10:03:00"), 2, 75],
    [aSegundos("12:30:00"), 1, 20],
  ]);
  const casos: [string, string][] = [
    ["10:05:00", "ya sonó"],
    ["10:03:10", "🔴 al aire"],
    ["09:58:05", "en 4:55"],
    ["08:00:00", "en 2 h 3 min"],
  ];
  for (const [ahora, estado] of casos) assert.equal(estadoCorte(cortes[0], aSegundos(ahora)), estado, ahora);
});

test("el estado comercial se carga junto; si algo falla se queda el anterior", async () => {
  const p = new PuenteSimulado();
  usarTransporte(p);
  const cliente = { id: 1, nombre: "Farmacia", empresa: "", contacto: "", telefono: "", correo: "", notas: "", activo: true };
  p.responder("obtener_clientes", [cliente]).responder("obtener_campanas", []).responder("obtener_plantillas_corte", []).responder("obtener_config_app", "Radio Sol");
  await cargarEstadoComercial();
  assert.deepEqual(clientes.value, [cliente]);
  p.responder("obtener_clientes", []).fallar("obtener_campanas", "base ocupada");
  await cargarEstadoComercial();
  assert.deepEqual(clientes.value, [cliente]);
  assert.deepEqual(campanas.value, []);
  assert.equal(typeof p.llamadasA("obtener_campanas")[0].offsetMin, "number");
});

test("el estado comercial se recarga cada diez minutos hasta que se suelta", async () => {
  const p = new PuenteSimulado();
  usarTransporte(p);
  p.responder("obtener_clientes", []).responder("obtener_campanas", []).responder("obtener_plantillas_corte", []).responder("obtener_config_app", null);
  const r = new RelojFalso();
  fijarReloj(r);
  const soltar = empezarEstadoComercial();
  await vaciar();
  r.avanzar(RECARGA_COMERCIAL_MS - 1000);
  await vaciar();
  assert.equal(p.llamadasA("obtener_campanas").length, 1);
  r.avanzar(1000);
  await vaciar();
  assert.equal(p.llamadasA("obtener_campanas").length, 2);
  soltar();
  r.avanzar(3 * RECARGA_COMERCIAL_MS);
  await vaciar();
  assert.equal(p.llamadasA("obtener_campanas").length, 2);
});
