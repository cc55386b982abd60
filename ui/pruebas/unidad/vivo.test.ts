import assert from "node:assert/strict";
import { beforeEach, describe, test } from "node:test";
import { limitadorBusqueda } from "../../src/operaciones/adelantar.ts";
import { fijarBiblioteca } from "../../src/estado/biblioteca.ts";
import { leerBotonera, pulsarBoton, botonera, editando } from "../../src/operaciones/botonera.ts";
import type { Cancion } from "../../src/estado/cancion.ts";
import { anotarCartucho, cartuchosActivos } from "../../src/operaciones/cartuchos.ts";
import { sonandoEnFila, valoresEnVivo, type Instantanea } from "../../src/operaciones/en_vivo.ts";
import { cambioAlAire } from "../../src/estado/formulario_pauta.ts";
import { FORMULARIO_VACIO } from "../../src/estado/pauta_filas.ts";
import type { ItemPauta } from "../../src/estado/pauta.ts";
import { apagarMic, configMicrofono, encenderMic, mic, MICROFONO_DEFECTO } from "../../src/operaciones/microfono.ts";
import { buscarEscucha, escuchar, preescucha } from "../../src/operaciones/preescucha.ts";
import { usarTransporte } from "../../src/puente/puente.ts";
import { PuenteSimulado } from "../../src/puente/puente_simulado.ts";
import { fijarReloj } from "../../src/base/reloj.ts";
import { RelojFalso, vaciar } from "../reloj_falso.ts";

let p: PuenteSimulado;
let r: RelojFalso;
const inicio = new Date(2026, 0, 15, 10, 0, 0).getTime();
beforeEach(() => {
  p = new PuenteSimulado();
  usarTransporte(p);
  r = new RelojFalso(inicio);
  fijarReloj(r);
});

const cancion = (id: number, c: Partial<Cancion> = {}): Cancion => ({ id, ruta: `/m/${id}.mp3`, titulo: `C${id}`, artista: "A", duracion: 180, ...c });

describe("valores en vivo", () => {
  const inst = (duracion: number, salida: number): Instantanea => ({
    modo: "automatico",
    filaActual: 0,
    pista: { titulo: "T", artista: "A", duracion, salida, cancionId: null, inicio },
    lista: { ids: [], indice: 0 },
    manual: { estado: "Detenido", cancionId: null, inicio: null, pausadoDesde: null, siguienteId: null, colaFilaId: null, colaSiguienteFilaId: null, orden: "secuencial" },
    relevo: { fase: "", nombre: "" },
    fundido: 3,
  });
  const fila = { id: 1, hora: "10:30:00", titulo: "Después", artista: "B", categoria: "Música", tipo: "cancion", ruta: "/m/9.mp3", cancion_id: 9, duracion: 200, lista_carpeta: null, lista_cancion_ids: [], modo_transicion: "esperar_fin" };
  // [seconds in, terminando, porEntrar, girando]
  const casos: [string, number, number, number, boolean, boolean, boolean][] = [
    ["3 min, mezcla a 170: aún no", 3 * 60, 170, 154, false, false, false],
    ["3 min, mezcla a 170: terminando desde 155", 180, 170, 155, true, false, false],
    ["3 min, mezcla a 170: gira desde 162,5", 180, 170, 162.5, true, true, true],
    ["3 min, mezcla a 170: la tarjeta grande desde 164", 180, 170, 164, true, true, false],
    ["un jingle de 20 s nunca marca el final", 20, 20, 18, false, false, false],
  ];
  for (const [nombre, dur, salida, t, terminando, porEntrar, girando] of casos)
    test(nombre, () => {
      const v = valoresEnVivo(inst(dur, salida), [{ ...fila, id: 0, hora: "09:00:00" }, fila], inicio + t * 1000);
      assert.deepEqual([v.terminando, v.porEntrar, v.girando], [terminando, porEntrar, girando]);
      assert.equal(v.alAire, true);
    });
});

// The row on air shows what sounds: its song changed while the old one plays on, or a fill after it.
describe("la fila al aire muestra lo que suena", () => {
  const filaAire: ItemPauta = { id: 0, hora: "10:00:00", titulo: "Nueva", artista: "N", categoria: "Música", tipo: "cancion", ruta: "/m/8.mp3", cancion_id: 8, duracion: 180, lista_carpeta: null, lista_cancion_ids: [], modo_transicion: "esperar_fin" };
  const despues = { ...filaAire, id: 1, hora: "10:30:00", titulo: "Después", cancion_id: 9, ruta: "/m/9.mp3" };
  const inst = (cancionId: number | null, titulo: string, filaActual: number | null = 0): Instantanea => ({
    modo: "automatico",
    filaActual,
    pista: { titulo, artista: "Quien suena", duracion: 180, salida: 175, cancionId, inicio },
    lista: { ids: [], indice: 0 },
    manual: { estado: "Detenido", cancionId: null, inicio: null, pausadoDesde: null, siguienteId: null, colaFilaId: null, colaSiguienteFilaId: null, orden: "secuencial" },
    relevo: { fase: "", nombre: "" },
    fundido: 3,
  });
  const casos: [string, Instantanea, ItemPauta, string | null][] = [
    ["su propia canción suena: se ve la fila", inst(8, "Nueva"), filaAire, null],
    ["se le cambió la canción mientras sonaba la de antes", inst(7, "Vieja"), filaAire, "Vieja"],
    ["un relleno después de la fila", inst(5, "Relleno"), filaAire, "Relleno"],
    ["un archivo sin canción de biblioteca con otro título", inst(null, "Suelta"), { ...filaAire, cancion_id: null }, "Suelta"],
    ["un archivo sin canción de biblioteca, el suyo", inst(null, "Nueva"), { ...filaAire, cancion_id: null }, null],
    ["una fila que no está al aire nunca cambia", inst(7, "Vieja"), despues, null],
  ];
  for (const [nombre, i, f, titulo] of casos)
    test(nombre, () => {
      const v = valoresEnVivo(i, [f.id === 0 ? f : filaAire, despues], inicio + 10_000);
      assert.equal(sonandoEnFila(f, v)?.titulo ?? null, titulo);
    });

  test("el formulario avisa solo al cambiar lo que suena en la fila al aire", () => {
    const fm = { ...FORMULARIO_VACIO, id: 0, tipo: "cancion" as const, cancionId: 8 };
    assert.equal(cambioAlAire(fm, [filaAire], 0), false, "same song");
    assert.equal(cambioAlAire({ ...fm, titulo: "Otro título", categoria: "Jingle", modoTransicion: "corte" }, [filaAire], 0), false, "only what the list says of it");
    assert.equal(cambioAlAire({ ...fm, cancionId: 7 }, [filaAire], 0), true);
    assert.equal(cambioAlAire({ ...fm, tipo: "manual" }, [filaAire], 0), true);
    assert.equal(cambioAlAire({ ...fm, cancionId: 7 }, [filaAire], null), false, "nothing on air");
    assert.equal(cambioAlAire({ ...fm, id: 1, cancionId: 7 }, [filaAire, despues], 0), false, "another row");
  });
});

// ▶ (or a song put on air by hand) in Automático replaces the deck under the engine: until the
// engine's next start, the cards show that song, and the engine's mix point still times the exit.
describe("en Automático, lo que tocó el reproductor manual encima del motor", () => {
  const filaAire = { id: 0, hora: "10:00:00", titulo: "Del motor", artista: "M", categoria: "Música", tipo: "cancion", ruta: "/m/8.mp3", cancion_id: 8, duracion: 180, lista_carpeta: null, lista_cancion_ids: [], modo_transicion: "esperar_fin" };
  const despues = { ...filaAire, id: 1, hora: "10:03:00", titulo: "Después", cancion_id: 9, ruta: "/m/9.mp3" };
  const inst = (manualDesde: number | null, estado: "Reproduciendo" | "Detenido" = "Reproduciendo"): Instantanea => ({
    modo: "automatico",
    filaActual: 0,
    pista: { titulo: "Del motor", artista: "M", duracion: 180, salida: 177, cancionId: 8, inicio },
    lista: { ids: [], indice: 0 },
    manual: { estado, cancionId: 3, inicio: manualDesde, pausadoDesde: null, siguienteId: null, colaFilaId: null, colaSiguienteFilaId: null, orden: "secuencial" },
    relevo: { fase: "", nombre: "" },
    fundido: 3,
  });
  const casos: { nombre: string; inst: Instantanea; ahora: string; hastaMezcla: number }[] = [
    { nombre: "tocada 60 s después de la del motor: suena ella hasta la mezcla del motor", inst: inst(inicio + 60_000), ahora: "C3", hastaMezcla: 107 },
    { nombre: "tocada antes de que el motor arrancara su pista: suena la del motor", inst: inst(inicio - 60_000), ahora: "Del motor", hastaMezcla: 107 },
    { nombre: "el reproductor manual parado: suena la del motor", inst: inst(inicio + 60_000, "Detenido"), ahora: "Del motor", hastaMezcla: 107 },
  ];
  for (const c of casos)
    test(c.nombre, () => {
      fijarBiblioteca([cancion(3), cancion(8), cancion(9)]);
      const v = valoresEnVivo(c.inst, [filaAire, despues], inicio + 70_000);
      assert.equal(v.ahora?.titulo, c.ahora);
      assert.equal(v.hastaMezcla, c.hastaMezcla);
      assert.equal(v.siguiente?.titulo, "Después");
      assert.equal(v.filaAlAire, 0);
    });
});

test("la búsqueda arrastrada sale a lo sumo cada 120 ms, y siempre la última", () => {
  const enviadas: number[] = [];
  const l = limitadorBusqueda((x) => enviadas.push(x));
  l.mover(0); // the press seeks at once
  for (let i = 1; i <= 10; i++) {
    r.avanzar(20); // a move every 20 ms
    l.mover(i);
  }
  r.avanzar(200);
  l.soltar(50);
  assert.deepEqual(enviadas, [0, 5, 10, 50]);
});

describe("botonera", () => {
  test("lo guardado se pone sobre lo vacío: tres bancos de doce, nombres vacíos no cuentan", () => {
    const guardado = {
      bancos: Array.from({ length: 5 }, (_, b) => Array.from({ length: 14 }, (_, i) => ({ cancion_id: b * 100 + i, nombre: "x".repeat(40), color: i === 0 ? "red; background: url(x)" : i === 1 ? "#c0ffee" : "#ff4d4d", nivel: 0.7 }))),
      nombresBancos: ["Míos", "", "Promos de la semana larguísimo"],
    };
    const d = leerBotonera(JSON.stringify(guardado));
    assert.equal(d.bancos.length, 3);
    assert.ok(d.bancos.every((b) => b.length === 12));
    assert.equal(d.bancos[2][11].cancion_id, 211);
    // Only a colour: a category's own colour stays, anything else is the default blue.
    assert.equal(d.bancos[0][0].color, "#3d8bff");
    assert.equal(d.bancos[0][1].color, "#c0ffee");
    assert.equal(d.bancos[0][1].nombre.length, 30);
    assert.deepEqual(d.nombresBancos, ["Míos", "Efectos", "Promos de la sem"]);
    assert.deepEqual(leerBotonera("no es json").nombresBancos, ["Jingles", "Efectos", "Promos"]);
  });

  test("un botón cuya canción se borró abre su editor; el cartucho que el motor no arrancó en 600 ms se va", async () => {
    fijarBiblioteca([cancion(1, { duracion: 10 })]);
    const d = leerBotonera(null);
    d.bancos[0][0].cancion_id = 99;
    botonera.value = d;
    pulsarBoton(0, 0);
    assert.deepEqual(editando.value, { banco: 0, boton: 0 });
    p.responder("cartuchos_sonando", [7]);
    anotarCartucho("0-1", { id: 7, inicio: r.ahora(), duracion: 10 });
    anotarCartucho("0-2", { id: 8, inicio: r.ahora(), duracion: 10 });
    r.avanzar(500);
    await vaciar();
    assert.deepEqual([...cartuchosActivos.value.keys()], ["0-1", "0-2"]);
    r.avanzar(250);
    await vaciar();
    assert.deepEqual([...cartuchosActivos.value.keys()], ["0-1"]);
    p.responder("cartuchos_sonando", []);
    r.avanzar(250);
    await vaciar();
    assert.equal(cartuchosActivos.value.size, 0);
    const sondeos = p.llamadasA("cartuchos_sonando").length;
    r.avanzar(2000);
    await vaciar();
    assert.equal(p.llamadasA("cartuchos_sonando").length, sondeos, "no polling with nothing sounding");
  });
});

test("micrófono soltado mientras se prendía: se apaga al prender y nunca sale AL AIRE ni baja la música", async () => {
  configMicrofono.value = { ...MICROFONO_DEFECTO, modoBoton: "mantener" };
  let abrir!: () => void;
  p.responder("ajustar_microfono", null)
    .responder("encender_microfono", () => new Promise<void>((ok) => (abrir = ok)))
    .responder("apagar_microfono", null)
    .responder("bajar_musica_audio", null);
  const prender = encenderMic();
  await vaciar();
  assert.equal(mic.value.conectando, true);
  apagarMic();
  assert.equal(p.llamadasA("apagar_microfono").length, 0);
  abrir();
  await prender;
  await vaciar();
  r.avanzar(1000);
  assert.equal(p.llamadasA("apagar_microfono").length, 1);
  assert.deepEqual(mic.value, { alAire: false, conectando: false, nivel: 0 });
  assert.equal(p.llamadasA("bajar_musica_audio").length, 0);
});

test("pre-escucha: adelantar hasta el final de 180 s toca desde 179,5; la misma canción otra vez la para", async () => {
  p.responder("preescuchar", null).responder("detener_preescucha", null);
  p.responder("listar_tarjetas_audio", { dispositivos_salida: [{ id: "altavoces", nombre: "Altavoces" }, { id: "audifonos", nombre: "Audífonos" }], id_salida_predeterminada: "altavoces" });
  configMicrofono.value = { ...MICROFONO_DEFECTO, preescucha: "audifonos" };
  const c = cancion(3, { cue_in: 1.5 });
  await escuchar(c);
  assert.deepEqual(p.llamadasA("preescuchar")[0], { ruta: "/m/3.mp3", desde: 1.5 });
  await buscarEscucha(500);
  assert.deepEqual(p.llamadasA("preescuchar")[1], { ruta: "/m/3.mp3", desde: 179.5 });
  await escuchar(c);
  assert.equal(preescucha.value, null);
  assert.equal(p.llamadasA("detener_preescucha").length, 1);
  configMicrofono.value = { ...MICROFONO_DEFECTO };
});
