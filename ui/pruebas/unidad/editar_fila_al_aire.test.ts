// The row form (Programación's tab and the side panel's ✏, one state) over the row on air: a change
// of what the row puts on air (its song, its list, its type, and with them its length) is refused
// with a text that says why, since the engine plays the row as it was when it began; any other
// change is saved and keeps the row's audio as stored. Then the row, its state text and the play
// history all name what aired.
import assert from "node:assert/strict";
import { afterEach, beforeEach, describe, test } from "node:test";
import { fijarBiblioteca } from "../../src/estado/biblioteca.ts";
import { editarFila, estadoFormulario, formulario, guardarFormulario, TEXTO_CAMBIO_AL_AIRE } from "../../src/estado/formulario_pauta.ts";
import { emitidasDeHoy, enVivo, estadosDelOrden, instantaneaLocal, valoresEnVivo } from "../../src/operaciones/en_vivo.ts";
import { pauta, type ItemPauta } from "../../src/estado/pauta.ts";
import { estadoFila, FORMULARIO_VACIO, type Formulario } from "../../src/estado/pauta_filas.ts";
import { confirmarAlAire, olvidarReproductor, pedidoAlAire, tocarDesdeFila } from "../../src/operaciones/reproductor.ts";
import { aSegundos, segundoDelDia } from "../../src/base/tiempo.ts";
import { vaciar } from "../reloj_falso.ts";
import { apagar, cancion, empezar, fila, historial as registrado, hoy, nuevoPuente, p, r, segundos } from "./aire_simulado.ts";

const historial = () => registrado as { titulo: string; cancion_id: number | null }[];
const vivo = () => valoresEnVivo(instantaneaLocal(), pauta.value, r.ahora(), emitidasDeHoy.value);
const estadoDe = (id: number) => {
  const v = vivo();
  const filas = pauta.value;
  const i = filas.findIndex((f) => f.id === id);
  const marcas = { alAire: v.filaAlAire, siguiente: v.filaSiguiente, pausado: false, sonando: v.sonando, hastaSiguiente: v.hastaSiguiente };
  return estadoFila(filas[i], estadosDelOrden.value[i] ?? "futura", aSegundos(filas[i].hora), marcas, Math.floor(segundoDelDia(r.ahora())));
};

/** The program's side of the order: every row command answers the rows as stored after it. */
function guardarEnPrograma(): void {
  p.responder("actualizar_item_pauta", (a: Record<string, unknown>) => {
    const filas = pauta.peek().map((f) =>
      f.id === a.id
        ? {
            ...f,
            hora: a.hora as string,
            titulo: a.titulo as string,
            artista: a.artista as string,
            categoria: a.categoria as string,
            tipo: a.tipo as ItemPauta["tipo"],
            ruta: (a.ruta as string | null) ?? null,
            cancion_id: (a.cancionId as number | null) ?? null,
            duracion: (a.duracion as number | null) ?? null,
            lista_carpeta: (a.listaCarpeta as string | null) ?? null,
            lista_cancion_ids: (a.listaCancionIds as number[]) ?? [],
            modo_transicion: a.modoTransicion as ItemPauta["modo_transicion"],
          }
        : f,
    );
    return filas;
  });
}

beforeEach(() => {
  nuevoPuente(() => ({ cancion_id: 50 }));
  guardarEnPrograma();
  olvidarReproductor();
  fijarBiblioteca([cancion(1), cancion(2), cancion(3, 60), cancion(4), cancion(50)]);
});
afterEach(() => {
  apagar();
  pedidoAlAire.value = null;
  formulario.value = { ...FORMULARIO_VACIO };
  estadoFormulario.value = "";
});

// Its stored length (175 s) is not its library song's (180 s): the row's own, kept by any save.
const cancionAire = () => fila("12:00:00", { cancion_id: 1, ruta: "/m/1.mp3", titulo: "Fila 1", duracion: 175 });
const listaAire = () => fila("12:00:00", { tipo: "lista", cancion_id: null, ruta: null, duracion: null, titulo: "Lista", lista_cancion_ids: [1, 2] });
const bloqueAire = () => fila("12:00:00", { tipo: "manual", cancion_id: null, ruta: null, duracion: null, titulo: "Micrófono abierto" });
// Within 120 s of the first row's mix point: it follows it at once.
const despues = () => fila("12:04:00", { cancion_id: 2, ruta: "/m/2.mp3", titulo: "Fila 2" });

const rechazos: { nombre: string; fila: () => ItemPauta; cambio: Partial<Formulario> }[] = [
  { nombre: "otra canción en una fila de canción", fila: cancionAire, cambio: { cancionId: 3, titulo: "Canción 3" } },
  { nombre: "una fila de canción que pasa a lista", fila: cancionAire, cambio: { tipo: "lista", listaModo: "elegidas", listaIds: [3, 4] } },
  { nombre: "una fila de canción que pasa a bloque sin audio", fila: cancionAire, cambio: { tipo: "manual" } },
  { nombre: "otras canciones en una lista", fila: listaAire, cambio: { listaIds: [1, 3] } },
  { nombre: "una lista que pasa a carpeta", fila: listaAire, cambio: { listaModo: "carpeta", carpeta: "/m" } },
  { nombre: "un bloque sin audio que pasa a canción", fila: bloqueAire, cambio: { tipo: "cancion", cancionId: 3 } },
];

describe("cambiar lo que suena en la fila al aire se rechaza y lo dice", () => {
  for (const c of rechazos)
    test(c.nombre, async () => {
      const aire = c.fila();
      await empezar(hoy(12, 0, 10), [aire, despues()]);
      await segundos(20);
      assert.equal(vivo().filaAlAire, aire.id);
      editarFila(aire);
      formulario.value = { ...formulario.value, ...c.cambio };
      await guardarFormulario(enVivo.peek().filaAlAire);
      assert.deepEqual(p.llamadasA("actualizar_item_pauta"), [], "nothing was saved");
      assert.equal(estadoFormulario.value, TEXTO_CAMBIO_AL_AIRE);
      assert.equal(formulario.value.id, aire.id, "the form keeps what the operator typed");
      assert.deepEqual(pauta.value[0], aire, "the row is as it began");
      if (aire.tipo === "manual") return;
      // It airs on as it began; once the next row is on air, the row reads "Ya sonó" with what the
      // history holds for it.
      for (let n = 0; n < 400 && vivo().filaAlAire !== pauta.value[1].id; n++) await segundos(1);
      assert.equal(vivo().filaAlAire, pauta.value[1].id);
      assert.equal(estadoDe(aire.id), "Ya sonó");
      assert.deepEqual(pauta.value[0], aire);
      const h = historial();
      assert.ok(h.some((x) => x.cancion_id === 1 && x.titulo === (aire.tipo === "cancion" ? aire.titulo : "Canción 1")), "the row's own song aired, under its name");
      assert.deepEqual(h.filter((x) => x.cancion_id === 3 || x.cancion_id === 4), [], "nothing of the refused change aired");
    });

  test("en Manual, la fila que suena por el reproductor tampoco cambia de canción", async () => {
    const aire = cancionAire();
    await empezar(hoy(12, 0, 10), [aire, despues()], "manual");
    confirmarAlAire(aire.titulo, () => tocarDesdeFila(pauta.peek(), aire));
    await vaciar();
    await segundos(5);
    assert.equal(vivo().filaAlAire, aire.id);
    editarFila(aire);
    formulario.value = { ...formulario.value, cancionId: 3, titulo: "Canción 3" };
    await guardarFormulario(enVivo.peek().filaAlAire);
    assert.deepEqual(p.llamadasA("actualizar_item_pauta"), []);
    assert.equal(estadoFormulario.value, TEXTO_CAMBIO_AL_AIRE);
  });
});

describe("lo demás de la fila al aire se guarda y su audio queda como estaba", () => {
  test("hora, título, artista, categoría y transición: se guardan con el archivo y la duración de la fila", async () => {
    const aire = cancionAire();
    await empezar(hoy(12, 0, 10), [aire, despues()]);
    await segundos(20);
    editarFila(aire);
    formulario.value = { ...formulario.value, titulo: "Fila 1 (en vivo)", artista: "Otra", categoria: "Devocional", modoTransicion: "corte" };
    await guardarFormulario(enVivo.peek().filaAlAire);
    assert.equal(estadoFormulario.value, "Bloque actualizado.");
    const [a] = p.llamadasA("actualizar_item_pauta");
    assert.deepEqual(
      [a.titulo, a.artista, a.categoria, a.modoTransicion, a.tipo, a.cancionId, a.ruta, a.duracion],
      ["Fila 1 (en vivo)", "Otra", "Devocional", "corte", "cancion", 1, "/m/1.mp3", 175],
    );
    assert.deepEqual(formulario.value, FORMULARIO_VACIO, "the form is reset");
  });

  test("una fila de voz sin canción de biblioteca guarda su título sin perder su archivo", async () => {
    const voz = fila("12:30:00", { cancion_id: null, ruta: "/voces/saludo.mp3", duracion: 12, titulo: "Saludo" });
    await empezar(hoy(12, 0, 10), [cancionAire(), voz]);
    editarFila(voz);
    formulario.value = { ...formulario.value, titulo: "Saludo de la mañana" };
    await guardarFormulario(enVivo.peek().filaAlAire);
    const [a] = p.llamadasA("actualizar_item_pauta");
    assert.deepEqual([a.titulo, a.ruta, a.duracion], ["Saludo de la mañana", "/voces/saludo.mp3", 12]);
  });

  test("una fila que no está al aire cambia de canción como siempre", async () => {
    const luego = despues();
    await empezar(hoy(12, 0, 10), [cancionAire(), luego]);
    await segundos(5);
    editarFila(luego);
    formulario.value = { ...formulario.value, cancionId: 3, titulo: "Canción 3" };
    await guardarFormulario(enVivo.peek().filaAlAire);
    assert.equal(estadoFormulario.value, "Bloque actualizado.");
    const [a] = p.llamadasA("actualizar_item_pauta");
    assert.deepEqual([a.cancionId, a.ruta, a.duracion], [3, "/m/3.mp3", 60]);
    await segundos(400);
    assert.ok(historial().some((h) => h.titulo === "Canción 3" && h.cancion_id === 3), "the new song aired in its row");
  });
});
