import assert from "node:assert/strict";
import { beforeEach, describe, test } from "node:test";
import { faseRelevo, fijarModo, modoAlAire } from "../../src/estado/al_aire.ts";
import { olvidarArranques } from "../../src/operaciones/arranques.ts";
import { aviso } from "../../src/estado/aviso.ts";
import { fijarBiblioteca } from "../../src/estado/biblioteca.ts";
import { ejecutarCambio } from "../../src/operaciones/asistente/ejecutores.ts";
import { escucharCambios } from "../../src/estado/cambios.ts";
import { leerPermisos } from "../../src/operaciones/asistente/herramientas.ts";
import { controlador, miPagina } from "../../src/estado/control.ts";
import { motor, olvidarMotor } from "../../src/operaciones/motor_auto.ts";
import { usarTransporte } from "../../src/puente/puente.ts";
import { PuenteSimulado } from "../../src/puente/puente_simulado.ts";
import { fijarReloj } from "../../src/base/reloj.ts";
import { manual, olvidarReproductor } from "../../src/operaciones/reproductor.ts";
import {
  cortarPorParar,
  cortarYa,
  declinarAviso,
  empezarRetransmisiones,
  entrarRelevo,
  guardarRetransmisiones,
  leerRetransmisiones,
  olvidarRelevos,
  relevo,
  reintentos,
  retransmisiones,
  salirRelevo,
  senalCaida,
  ticRetransmisiones,
  ventanasAhora,
  ventanasDelDia,
  volverALaMusica,
  type Conexion,
  type DocRetransmisiones,
  type ProgramaRelevo,
} from "../../src/operaciones/retransmisiones.ts";
import { RelojFalso, vaciar } from "../reloj_falso.ts";

const conexion = (c: Partial<Conexion> = {}): Conexion => ({
  id: "c1",
  nombre: "Radio Norte",
  tipo: "internet",
  url: " http://127.0.0.1:9/radio.mp3 ",
  dispositivo: "",
  volumen: 0.8,
  intro: "",
  outro: "",
  ...c,
});
const programa = (p: Partial<ProgramaRelevo> = {}): ProgramaRelevo => ({
  id: "p1",
  nombre: "Noticias",
  conexionId: "c1",
  activo: true,
  frecuencia: "diario",
  fecha: "2026-01-15",
  dias: [],
  diaMes: 15,
  horarios: [{ inicio: "12:00", fin: "13:00" }],
  arranque: "auto",
  entrada: "corte",
  reintentar: true,
  fechaDesde: "",
  fechaHasta: "",
  ...p,
});
const doc = (p: Partial<ProgramaRelevo> = {}, c: Partial<Conexion> = {}, extra: Partial<DocRetransmisiones> = {}): DocRetransmisiones => ({
  conexiones: [conexion(c)],
  programas: [programa(p)],
  fundido: 2,
  ...extra,
});
const en = (a: number, m: number, d: number, h = 12, min = 0, s = 0) => new Date(a, m - 1, d, h, min, s).getTime();

describe("ventanas de retransmisión", () => {
  const casos: [string, Partial<ProgramaRelevo>, number, string[]][] = [
    ["23:00–01:00 a las 00:30 es la de ayer, con la fecha de ayer", { horarios: [{ inicio: "23:00", fin: "01:00" }] }, en(2026, 1, 15, 0, 30), ["p1|2026-01-14|23:00"]],
    ["fin igual al inicio: dura hasta el otro día", { horarios: [{ inicio: "10:00", fin: "10:00" }] }, en(2026, 1, 15, 9, 0), ["p1|2026-01-14|10:00"]],
    ["mensual el 31 en febrero corre el 28", { frecuencia: "mensual", diaMes: 31 }, en(2026, 2, 28, 12, 30), ["p1|2026-02-28|12:00"]],
    ["mensual el 31 en febrero bisiesto corre el 29", { frecuencia: "mensual", diaMes: 31 }, en(2028, 2, 29, 12, 30), ["p1|2028-02-29|12:00"]],
    ["mensual el 31 no corre el 28 de un mes largo", { frecuencia: "mensual", diaMes: 31 }, en(2026, 3, 28, 12, 30), []],
    ["semanal solo los días marcados (jueves)", { frecuencia: "semanal", dias: [4] }, en(2026, 1, 15, 12, 30), ["p1|2026-01-15|12:00"]],
    ["semanal otro día", { frecuencia: "semanal", dias: [1] }, en(2026, 1, 15, 12, 30), []],
    ["una vez en otra fecha", { frecuencia: "una", fecha: "2026-01-16" }, en(2026, 1, 15, 12, 30), []],
    ["cada año por mes y día", { frecuencia: "anual", fecha: "2020-01-15" }, en(2026, 1, 15, 12, 30), ["p1|2026-01-15|12:00"]],
    ["antes del primer día", { fechaDesde: "2026-01-16" }, en(2026, 1, 15, 12, 30), []],
    ["apagada", { activo: false }, en(2026, 1, 15, 12, 30), []],
    ["hora sin fin no cuenta", { horarios: [{ inicio: "12:00", fin: "" }] }, en(2026, 1, 15, 12, 30), []],
  ];
  for (const [nombre, p, ahora, claves] of casos)
    test(nombre, () =>
      assert.deepEqual(
        ventanasAhora(doc(p), ahora).map((v) => v.clave),
        claves,
      ),
    );

  test("las del día van por hora de inicio y se saltan las de emisoras borradas", () => {
    const d: DocRetransmisiones = {
      ...doc(),
      programas: [programa({ id: "a", horarios: [{ inicio: "18:00", fin: "19:00" }, { inicio: "06:00", fin: "07:00" }] }), programa({ id: "b", conexionId: "borrada" })],
    };
    assert.deepEqual(
      ventanasDelDia(d, new Date(en(2026, 1, 15))).map((v) => v.clave),
      ["a|2026-01-15|06:00", "a|2026-01-15|18:00"],
    );
  });

  test("el documento leído: listas que no son listas quedan vacías, sin fundido toma 2", () => {
    const d = leerRetransmisiones({ conexiones: "x", programas: [{ id: "p", horarios: 3, dias: null }] });
    assert.deepEqual(d.conexiones, []);
    assert.deepEqual([d.programas[0].horarios, d.programas[0].dias, d.fundido], [[], [], 2]);
    assert.equal(leerRetransmisiones({ fundido: 0 }).fundido, 0);
  });
});

describe("el relevo al aire", () => {
  let p: PuenteSimulado;
  let r: RelojFalso;
  let sesion = 0;
  beforeEach(() => {
    sesion = 0;
    p = new PuenteSimulado()
      .responder("iniciar_retransmision", () => ({ activo: true, al_aire: true, descripcion: "<b>Radio</b> Norte 128k", mensaje: "", sesion: ++sesion }))
      .responder("detener_retransmision", null)
      .responder("volumen_retransmision_entrada", null)
      .responder("detener_medidor", null)
      .responder("registrar_historial", null)
      .responder("cruzar_a_cancion", null)
      .responder("reproducir_audio", null)
      .responder("duracion_archivo", 5)
      .responder("estado_retransmision", () => ({ activo: true, nivel: 0.5, sesion }));
    usarTransporte(p);
    r = new RelojFalso(en(2026, 1, 15, 11, 59, 59));
    fijarReloj(r);
    olvidarRelevos();
    olvidarArranques();
    olvidarMotor();
    olvidarReproductor();
    fijarModo("manual");
    fijarBiblioteca([{ id: 1, ruta: "/m/1.mp3", titulo: "Larga", artista: "Ana", duracion: 240, categoria_clase: "musica" }]);
    retransmisiones.value = doc();
    aviso.value = "";
  });
  const iniciadas = () => p.llamadasA("iniciar_retransmision");
  const segundo = async (n = 1) => {
    for (let i = 0; i < n; i++) {
      r.avanzar(1000);
      ticRetransmisiones();
      await vaciar();
    }
  };

  test("entra a su hora cortando en punto, con el fundido de la música, y sale al terminar la ventana", async () => {
    await segundo();
    assert.deepEqual(iniciadas(), [{ tipo: "internet", url: "http://127.0.0.1:9/radio.mp3", dispositivo: null, volumen: 0.8, fundirMusica: 2 }]);
    assert.equal(faseRelevo.value, "al_aire");
    assert.equal(relevo.value.alAire?.descripcion, "<b>Radio</b> Norte 128k");
    assert.equal(aviso.value, "🛰 En vivo desde Radio Norte");
    r.avanzar(3600 * 1000 - 1000);
    await segundo();
    assert.equal(faseRelevo.value, "");
    assert.equal(aviso.value, "🛰 Terminó la retransmisión de Radio Norte. Volvió la programación.");
    assert.equal(iniciadas().length, 1, "the same window is not entered twice");
  });

  const fundidos: [string, number | undefined, number][] = [
    ["fundido 0 dura 0.3 s", 0, 0.3],
    ["sin fundido guardado dura 2 s", undefined, 2],
    ["fundido 4.5 se respeta", 4.5, 4.5],
  ];
  for (const [nombre, f, esperado] of fundidos)
    test(nombre, async () => {
      retransmisiones.value = { ...doc(), fundido: f as number };
      await entrarRelevo(conexion(), null, true);
      await salirRelevo(false, null, false);
      assert.deepEqual([iniciadas()[0].fundirMusica, p.llamadasA("detener_retransmision")[0].fundido], [esperado, esperado]);
    });

  test("una ventana con menos de 60 s por delante no entra", async () => {
    r.avanzar(3600 * 1000 - 59 * 1000);
    await segundo();
    assert.deepEqual(iniciadas(), []);
  });

  test("con aviso: pregunta y no entra; Hoy no la descarta por hoy", async () => {
    retransmisiones.value = doc({ arranque: "aviso" });
    await segundo(3);
    assert.deepEqual(iniciadas(), []);
    assert.equal(relevo.value.aviso?.clave, "p1|2026-01-15|12:00");
    declinarAviso();
    await segundo(3);
    assert.equal(relevo.value.aviso, null);
    assert.deepEqual(iniciadas(), []);
  });

  test("esperar: con una canción a 2 minutos del final espera, entra al llegar a su mezcla; cerca del fin de la ventana se suelta", async () => {
    retransmisiones.value = doc({ entrada: "esperar" });
    manual.value = { ...manual.value, estado: "Reproduciendo", indiceActual: 0, inicioManual: r.ahora() - 120000 };
    await segundo();
    assert.deepEqual(iniciadas(), []);
    assert.equal(relevo.value.enEspera?.clave, "p1|2026-01-15|12:00");
    // The song mixes at 237 s (3 s of cross-fade): entered when at most 3 s are left.
    await segundo(112);
    assert.deepEqual(iniciadas(), []);
    await segundo();
    assert.equal(iniciadas().length, 1);
    assert.equal(faseRelevo.value, "al_aire");

    olvidarRelevos();
    r = new RelojFalso(en(2026, 1, 15, 11, 59, 59));
    fijarReloj(r);
    retransmisiones.value = doc({ entrada: "esperar", horarios: [{ inicio: "12:00", fin: "12:02" }] });
    manual.value = { ...manual.value, estado: "Reproduciendo", indiceActual: 0, inicioManual: r.ahora() };
    await segundo();
    assert.ok(relevo.value.enEspera);
    await segundo(60);
    assert.ok(relevo.value.enEspera, "a full minute left still waits");
    await segundo();
    assert.equal(relevo.value.enEspera, null);
    assert.equal(iniciadas().length, 1);
  });

  test("no puede entrar: se reintenta a los 30 s sin audio de entrada mientras dure la ventana", async () => {
    retransmisiones.value = doc({}, { intro: "/a/intro.mp3" });
    p.fallar("iniciar_retransmision", "No se pudo conectar");
    await segundo();
    assert.equal(aviso.value, "⚠ No se pudo entrar a Radio Norte: No se pudo conectar · Se vuelve a intentar en 30 segundos.");
    assert.equal(faseRelevo.value, "");
    assert.equal(p.llamadasA("cruzar_a_cancion").length, 1, "the intro played once");
    await segundo(29);
    assert.equal(iniciadas().length, 1);
    p.responder("iniciar_retransmision", () => ({ descripcion: "", sesion: 7 }));
    await segundo();
    assert.equal(iniciadas().length, 2);
    assert.deepEqual([iniciadas()[1].volumen, iniciadas()[1].fundirMusica], [0.8, 2]);
    assert.equal(p.llamadasA("cruzar_a_cancion").length, 1, "no intro on a retry");
    assert.equal(faseRelevo.value, "al_aire");
  });

  test("audio de entrada: la señal entra callada y sube en 6 pasos 400 ms antes del final del audio", async () => {
    retransmisiones.value = doc({}, { intro: "/a/intro.mp3" });
    const h = entrarRelevo(conexion({ intro: "/a/intro.mp3" }), null, true);
    await vaciar();
    assert.deepEqual(p.llamadasA("cruzar_a_cancion"), [{ ruta: "/a/intro.mp3", duracion: 2, ganancia: 1, inicio: 0 }]);
    assert.deepEqual([iniciadas()[0].volumen, iniciadas()[0].fundirMusica], [0, null]);
    r.avanzar(4599);
    await vaciar();
    assert.deepEqual(p.llamadasA("volumen_retransmision_entrada"), []);
    for (let i = 0; i < 8; i++) {
      r.avanzar(80);
      await vaciar();
    }
    await h;
    assert.deepEqual(
      p.llamadasA("volumen_retransmision_entrada").map((a) => Math.round((a.volumen as number) * 1000) / 1000),
      [0.133, 0.267, 0.4, 0.533, 0.667, 0.8],
    );
    assert.equal(faseRelevo.value, "al_aire");
  });

  test("cortado durante el audio de entrada: no sube ni queda al aire", async () => {
    const h = entrarRelevo(conexion({ intro: "/a/intro.mp3" }), null, true);
    await vaciar();
    await salirRelevo(false, "🎵 Volvió la programación (sin audio de salida).");
    r.avanzar(6000);
    await h;
    assert.deepEqual(p.llamadasA("volumen_retransmision_entrada"), []);
    assert.equal(faseRelevo.value, "");
  });

  test("tres sondeos callados: vuelve la música en Automático y se reintenta a los 30 s", async () => {
    fijarModo("automatico");
    await segundo();
    assert.equal(faseRelevo.value, "al_aire");
    p.responder("estado_retransmision", { activo: false, nivel: 0 });
    await segundo(2);
    assert.equal(faseRelevo.value, "al_aire");
    await segundo();
    assert.equal(faseRelevo.value, "");
    assert.equal(aviso.value, "⚠ Se cayó la señal de Radio Norte (la señal se detuvo). Volvió la programación. Se vuelve a intentar en 30 segundos.");
    assert.equal(motor.value.reanudarTrasRelevo, true);
    assert.deepEqual(p.llamadasA("detener_retransmision").at(-1), { fundido: 2 });
    assert.equal([...reintentos.keys()][0], "p1|2026-01-15|12:00");
    p.responder("estado_retransmision", { activo: true, nivel: 0.4 });
    await segundo(30);
    assert.equal(iniciadas().length, 2);
    assert.equal(faseRelevo.value, "al_aire");
  });

  test("el aviso de señal caída de otra sesión no corta el relevo de ahora", async () => {
    await segundo();
    senalCaida("fin del stream", 999);
    assert.equal(faseRelevo.value, "al_aire");
    senalCaida("fin del stream", relevo.value.alAire!.sesion);
    await vaciar();
    assert.equal(faseRelevo.value, "");
  });

  const salidas: [string, () => Promise<void> | void, string, boolean][] = [
    ["⏹ del reproductor: sin audio de salida y sin volver la música", cortarPorParar, "⏹ Se cortó la retransmisión.", false],
    ["✂ Cortar ya: sin audio de salida, vuelve la música", cortarYa, "🎵 Volvió la programación (sin audio de salida).", true],
    ["⏹ Volver a la música: con audio de salida", volverALaMusica, "🎵 Volvió la programación (se cortó Radio Norte).", true],
  ];
  for (const [nombre, accion, texto, vuelve] of salidas)
    test(nombre, async () => {
      retransmisiones.value = doc({}, { outro: "/a/outro.mp3" });
      modoAlAire.value = "automatico";
      await entrarRelevo(conexion({ outro: "/a/outro.mp3" }), null, false);
      const h = accion();
      await vaciar();
      r.avanzar(5000);
      await h;
      await vaciar();
      assert.equal(aviso.value, texto);
      assert.equal(faseRelevo.value, "");
      assert.equal(p.llamadasA("cruzar_a_cancion").length, accion === volverALaMusica ? 1 : 0);
      assert.equal(motor.value.reanudarTrasRelevo, vuelve);
    });

  test("audio de salida: suena y la música vuelve al terminar", async () => {
    retransmisiones.value = doc({}, { outro: "/a/outro.mp3" });
    modoAlAire.value = "automatico";
    await entrarRelevo(conexion({ outro: "/a/outro.mp3" }), null, false);
    const h = salirRelevo(true, null);
    await vaciar();
    assert.deepEqual(p.llamadasA("cruzar_a_cancion"), [{ ruta: "/a/outro.mp3", duracion: 2, ganancia: 1, inicio: 0 }]);
    assert.equal(motor.value.reanudarTrasRelevo, false);
    r.avanzar(2500);
    await h;
    assert.equal(motor.value.reanudarTrasRelevo, true);
  });

  test("el asistente pone al aire una emisora guardada y la corta; lo que programa lo ve la revisión", async () => {
    controlador.value = { paginaId: miPagina, etiqueta: "un navegador" };
    const guardado = JSON.stringify(doc({ horarios: [{ inicio: "13:00", fin: "14:00" }] }, { volumen: 1.5 }));
    p.responder("obtener_config_app", guardado).responder("guardar_config_app", null);
    const permisos = leerPermisos(null);
    assert.deepEqual(await ejecutarCambio("retransmitir_ahora", { conexion_id: "c1" }, permisos), { ok: true, texto: "Al aire: Radio Norte." });
    assert.equal(iniciadas()[0].volumen, 1.5, "the station as saved, not the page's older copy");
    assert.deepEqual(await ejecutarCambio("volver_a_la_musica", {}, permisos), { ok: true, texto: "Volvió la música." });
    assert.equal(faseRelevo.value, "");
    const r = await ejecutarCambio("programar_retransmision", { conexion_id: "c1", horarios: [{ entrada: "12:00", salida: "12:30" }], frecuencia: "diario", entrada: "corte" }, permisos);
    assert.equal(r.ok, true);
    await segundo();
    assert.equal(iniciadas().length, 2);
    assert.equal(relevo.value.alAire?.hasta, en(2026, 1, 15, 12, 30));
  });
});

describe("el documento entre páginas", () => {
  test("lo guardado en otra página llega con su aviso de cambio; una lectura que se cruza con un guardado propio no lo deshace", async () => {
    const r = new RelojFalso(en(2026, 1, 15, 9, 0, 0));
    fijarReloj(r);
    let guardado = JSON.stringify(doc());
    let terminarGuardado = () => {};
    const p = new PuenteSimulado()
      .responder("obtener_config_app", () => guardado)
      .responder(
        "guardar_config_app",
        (a: Record<string, unknown>) =>
          new Promise<null>((ok) => {
            terminarGuardado = () => {
              guardado = a.valor as string;
              ok(null);
            };
          }),
      );
    usarTransporte(p);
    const soltar = [escucharCambios(), empezarRetransmisiones()];
    const nombre = () => retransmisiones.value.conexiones[0]?.nombre;
    const cambio = async () => {
      p.emitir("orquil://cambio", { que: "ajustes" });
      r.avanzar(1500);
      await vaciar();
    };
    await vaciar();
    assert.equal(nombre(), "Radio Norte");
    guardado = JSON.stringify(doc({}, { nombre: "Radio Sur" }));
    await cambio();
    assert.equal(nombre(), "Radio Sur");
    const g = guardarRetransmisiones(doc({}, { nombre: "Radio Este" }));
    await cambio();
    assert.equal(nombre(), "Radio Este", "a reading older than this page's save is not taken");
    terminarGuardado();
    assert.equal(await g, true);
    await cambio();
    assert.equal(nombre(), "Radio Este");
    soltar.forEach((f) => f());
  });
});
