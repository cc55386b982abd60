// A relay on air, and the operator puts something on air by hand: the question says it "corta lo
// que está al aire", so the relay is faded out as that comes in, on every path that puts something
// on air by hand, in Automático as in Manual, and nothing brings the music of the relay's end back
// over it. Judged by the commands on the wire, the play history and what "📡 En vivo" shows.
import assert from "node:assert/strict";
import { afterEach, beforeEach, describe, test } from "node:test";
import { faseRelevo, pruebaEnAire, type Modo } from "../../src/estado/al_aire.ts";
import { biblioteca, fijarBiblioteca } from "../../src/estado/biblioteca.ts";
import { instantaneaLocal, valoresEnVivo } from "../../src/operaciones/en_vivo.ts";
import { pauta, type ItemPauta } from "../../src/estado/pauta.ts";
import { tocarPrueba } from "../../src/operaciones/prueba.ts";
import { confirmarAlAire, fijarOrden, manual, olvidarReproductor, pedidoAlAire, ponerAlAire, siguienteManual, tocarAhora, tocarDesdeFila, tocarLista } from "../../src/operaciones/reproductor.ts";
import { empezarRetransmisiones, entrarRelevo, olvidarRelevos, retransmisiones, salirRelevo, type Conexion, type ProgramaRelevo } from "../../src/operaciones/retransmisiones.ts";
import { vaciar } from "../reloj_falso.ts";
import { apagar, cancion, empezar, fila, historial as registrado, hoy, nuevoPuente, p, r, segundos } from "./aire_simulado.ts";

const NORTE: Conexion = { id: "c1", nombre: "Radio Norte", tipo: "internet", url: "http://127.0.0.1:9/vivo.mp3", dispositivo: "", volumen: 1, intro: "", outro: "" };
const FUNDIDO_RELEVO = 1.5;

/** Every command that starts or ends audio on air, in the order sent, as "nombre:ruta". */
const aire = () =>
  p.llamadas
    .filter((l) => ["reproducir_audio", "cruzar_a_cancion", "detener_retransmision", "iniciar_retransmision"].includes(l.nombre))
    .map((l) => (l.nombre === "detener_retransmision" ? `detener_retransmision:${l.args.fundido}` : l.nombre === "iniciar_retransmision" ? "iniciar_retransmision" : `${l.nombre}:${l.args.ruta}`));
const historial = () => registrado.map((e) => e.titulo as string);
const vivo = () => valoresEnVivo(instantaneaLocal(), pauta.value, r.ahora());

async function siPonerAlAire(): Promise<void> {
  const pedido = pedidoAlAire.value;
  assert.ok(pedido, "it asks first: something is on air");
  pedidoAlAire.value = null;
  pedido.accion();
  await vaciar();
}

let soltarRelevos: (() => void) | undefined;
beforeEach(() => {
  nuevoPuente(() => ({ cancion_id: 50 }))
    .responder("duracion_archivo", 40)
    .responder("iniciar_retransmision", () => ({ descripcion: "Norte 128k", mensaje: "", sesion: 1 }))
    .responder("detener_retransmision", null)
    .responder("detener_medidor", null)
    .responder("estado_retransmision", () => ({ activo: true, nivel: 0.5, sesion: 1 }));
  olvidarReproductor();
  olvidarRelevos();
  fijarOrden("secuencial");
  // Index 0..4: songs 1, 2, 3 (a 60 s one), 4 and the fill 50.
  fijarBiblioteca([cancion(1), cancion(2), cancion(3, 60), cancion(4), cancion(50)]);
});
afterEach(() => {
  soltarRelevos?.();
  soltarRelevos = undefined;
  olvidarRelevos();
  apagar();
  pedidoAlAire.value = null;
  pruebaEnAire.value = false;
});

const filas = (): ItemPauta[] => [fila("12:00:00", { cancion_id: 1, ruta: "/m/1.mp3", titulo: "Fila 1" }), fila("12:30:00", { cancion_id: 2, ruta: "/m/2.mp3", titulo: "Fila 2" })];

/** The relay side started, with one station saved. */
async function conRetransmisiones(conexion: Conexion): Promise<void> {
  soltarRelevos = empezarRetransmisiones();
  await vaciar();
  retransmisiones.value = { conexiones: [conexion], programas: [], fundido: FUNDIDO_RELEVO };
}

/** The day on air in `modo` with a song playing, then the relay entered over it. */
async function conRelevoAlAire(modo: Modo, conexion: Conexion = NORTE): Promise<void> {
  await empezar(hoy(12, 0), filas(), modo);
  await conRetransmisiones(conexion);
  if (modo === "manual") await tocarAhora(0);
  await segundos(20);
  await entrarRelevo(conexion, null, !!conexion.intro);
  await vaciar();
}

// Each way the page puts something on air by hand, as its screen does it.
const indice = (id: number) => biblioteca.peek().porId.get(id)!;
const caminos: { nombre: string; ruta: string; titulo: string; pregunta: boolean; hacer: () => Promise<void> | void; modos: Modo[] }[] = [
  // Música's ▶, the song menu's "📡 Poner al aire ahora" and the bottom bar's ▶ all ask, then put the song on air.
  { nombre: "▶ de Música / 📡 del menú / ▶ de la barra", ruta: "/m/3.mp3", titulo: "Canción 3", pregunta: true, hacer: () => confirmarAlAire("Canción 3", () => void ponerAlAire(indice(3))), modos: ["automatico", "manual"] },
  { nombre: "el reproductor de prueba", ruta: "/pruebas/tono.wav", titulo: "tono.wav", pregunta: true, hacer: () => tocarPrueba("/pruebas/tono.wav", (e) => assert.fail(String(e))), modos: ["automatico", "manual"] },
  { nombre: "📡 de una fila de la Lista de Programación", ruta: "/m/2.mp3", titulo: "Canción 2", pregunta: true, hacer: () => confirmarAlAire("Fila 2", () => tocarDesdeFila(pauta.peek(), pauta.peek()[1])), modos: ["automatico", "manual"] },
  { nombre: "▶ de una lista de reproducción", ruta: "/m/4.mp3", titulo: "Canción 4", pregunta: true, hacer: () => confirmarAlAire("Canción 4", () => tocarLista([{ cancion_id: 4 }, { cancion_id: 2 }], 0)), modos: ["automatico", "manual"] },
  { nombre: "⏭ de la barra en Manual", ruta: "/m/2.mp3", titulo: "Canción 2", pregunta: false, hacer: () => void ponerAlAire(siguienteManual(manual.peek().indiceActual)!), modos: ["manual"] },
];

describe("lo puesto al aire a mano corta la retransmisión", () => {
  for (const c of caminos)
    for (const modo of c.modos)
      test(`${c.nombre}, en ${modo === "automatico" ? "Automático" : "Manual"}`, async () => {
        await conRelevoAlAire(modo);
        assert.equal(faseRelevo.value, "al_aire");
        const antes = aire().length;
        await c.hacer();
        if (c.pregunta) {
          assert.deepEqual(aire().slice(antes), [], "nothing changes before the operator says yes");
          await siPonerAlAire();
        }
        await vaciar();
        // The relay fades out as the item comes in: its stop goes with the start, nothing between.
        const tras = aire().slice(antes);
        assert.deepEqual(tras.map((x) => x.replace(/^(reproducir_audio|cruzar_a_cancion):/, "inicio:")), [`detener_retransmision:${FUNDIDO_RELEVO}`, `inicio:${c.ruta}`]);
        assert.equal(faseRelevo.value, "", "the relay is over");
        // It plays as it is: nothing cuts it until its own mix point (the 40 s test file, or a song).
        await segundos(30);
        assert.deepEqual(aire().slice(antes), tras, "nothing started over it, the relay's return neither");
        assert.ok(vivo().sonando && vivo().alAire);
        const h = historial();
        assert.deepEqual(h.slice(h.lastIndexOf("🛰 Retransmisión: Radio Norte")), ["🛰 Retransmisión: Radio Norte", c.titulo], "the history shows what aired, in order");
        // And when it ends the air goes on: no silence after it.
        await segundos(200);
        assert.ok(aire().length > antes + 2, `the air went on after it: ${aire().slice(antes).join(", ")}`);
        assert.ok(vivo().sonando);
        assert.equal(p.llamadasA("iniciar_retransmision").length, 1, "the relay never came back by itself");
      });
});

describe("una retransmisión programada", () => {
  test("cortada a mano no vuelve a entrar mientras dure su ventana, y el motor sigue desde lo que se puso", async () => {
    await empezar(hoy(11, 59, 30), filas(), "automatico");
    soltarRelevos = empezarRetransmisiones();
    await vaciar();
    const programa: ProgramaRelevo = {
      id: "p1",
      nombre: "Noticias",
      conexionId: NORTE.id,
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
    };
    retransmisiones.value = { conexiones: [NORTE], programas: [programa], fundido: FUNDIDO_RELEVO };
    await segundos(40);
    assert.equal(faseRelevo.value, "al_aire");
    confirmarAlAire("Canción 3", () => void ponerAlAire(indice(3)));
    await siPonerAlAire();
    assert.equal(faseRelevo.value, "");
    await segundos(600);
    assert.equal(p.llamadasA("iniciar_retransmision").length, 1);
    assert.equal(faseRelevo.value, "");
    assert.ok(vivo().sonando);
  });
});

describe("en cualquier fase de la retransmisión", () => {
  test("entrando, mientras suena su audio de entrada: no entra y no marca parado lo que se puso", async () => {
    const conEntrada = { ...NORTE, intro: "/a/intro.mp3" };
    await empezar(hoy(12, 0), filas(), "manual");
    await conRetransmisiones(conEntrada);
    await tocarAhora(0);
    await segundos(5);
    const entrada = entrarRelevo(conEntrada, null, true);
    await vaciar();
    assert.equal(faseRelevo.value, "entrando");
    confirmarAlAire("Canción 3", () => void ponerAlAire(indice(3)));
    await siPonerAlAire();
    await segundos(45);
    assert.equal((await entrada).alAire, false);
    assert.equal(faseRelevo.value, "");
    assert.deepEqual(p.llamadasA("volumen_retransmision_entrada"), [], "the relay's input never rose");
    assert.deepEqual(aire().slice(-2), [`detener_retransmision:${FUNDIDO_RELEVO}`, "reproducir_audio:/m/3.mp3"]);
    assert.equal(manual.value.estado, "Reproduciendo");
    assert.equal(vivo().ahora?.titulo, "Canción 3");
  });

  test("saliendo, mientras suena su audio de salida: la música del final no la corta", async () => {
    await conRelevoAlAire("automatico", { ...NORTE, outro: "/a/salida.mp3" });
    void salirRelevo(true, null);
    await vaciar();
    assert.equal(faseRelevo.value, "saliendo");
    confirmarAlAire("Canción 3", () => void ponerAlAire(indice(3)));
    if (pedidoAlAire.value) await siPonerAlAire();
    await vaciar();
    const tras = aire();
    assert.equal(tras.at(-1), "cruzar_a_cancion:/m/3.mp3");
    assert.equal(faseRelevo.value, "");
    await segundos(50);
    assert.deepEqual(aire(), tras, "the engine did not go on from the row the relay left");
    assert.equal(vivo().ahora?.titulo, "Canción 3");
  });
});
