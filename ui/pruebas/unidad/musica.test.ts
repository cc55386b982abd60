import assert from "node:assert/strict";
import { beforeEach, describe, test } from "node:test";
import { aviso } from "../../src/estado/aviso.ts";
import { biblioteca, fijarBiblioteca } from "../../src/estado/biblioteca.ts";
import { desdeElFinal, marcaCercana, marcaDesdeCampo, moverMarca, mssd, puntosIniciales, puntosParaGuardar, type PuntosEditor } from "../../src/estado/editor_puntos.ts";
import { importarRutas, quitarCanciones, revision } from "../../src/operaciones/musica_acciones.ts";
import {
  cambiosDeFormulario,
  claveRepetida,
  FILTRO_INICIAL,
  filtrarCanciones,
  formularioDe,
  marcarTodas,
  ordenarPor,
  type CancionMusica,
  type FormularioDatos,
} from "../../src/estado/musica.ts";
import { usarTransporte } from "../../src/puente/puente.ts";
import { PuenteSimulado } from "../../src/puente/puente_simulado.ts";
import { fijarReloj } from "../../src/base/reloj.ts";
import { RelojFalso } from "../reloj_falso.ts";

const cancion = (id: number, c: Partial<CancionMusica> = {}): CancionMusica => ({ id, ruta: `/m/${id}.mp3`, titulo: `T${id}`, artista: "A", duracion: 180, ...c });
let version = 1000;
const filtrar = (lista: CancionMusica[], f: Partial<typeof FILTRO_INICIAL> = {}) => filtrarCanciones(lista, ++version, { ...FILTRO_INICIAL, ...f });

describe("posibles repetidas", () => {
  test("título y artista sin acentos, mayúsculas ni signos comparten clave", () => {
    const casos: [Partial<CancionMusica>, Partial<CancionMusica>, boolean][] = [
      [{ titulo: "Canción", artista: "Juan" }, { titulo: "cancion!", artista: "JUAN" }, true],
      [{ titulo: "Canción", artista: "Juan" }, { titulo: "Canción 2", artista: "Juan" }, false],
      [{ titulo: "Niña  bonita", artista: "Los  Ñandúes" }, { titulo: "nina-bonita", artista: "los nandues" }, true],
      [{ titulo: "Canción", artista: "Juan" }, { titulo: "Canción", artista: "Juana" }, false],
    ];
    for (const [a, b, iguales] of casos) assert.equal(claveRepetida(a) === claveRepetida(b), iguales, `${a.titulo}/${b.titulo}`);
  });
  test("la vista muestra solo las que se repiten, juntas por clave", () => {
    const lista = [
      cancion(1, { titulo: "Canción", artista: "Juan" }),
      cancion(2, { titulo: "Otra", artista: "Pedro" }),
      cancion(3, { titulo: "Canción 2", artista: "Juan" }),
      cancion(4, { titulo: "Amor", artista: "Ana" }),
      cancion(5, { titulo: "cancion!", artista: "JUAN" }),
      cancion(6, { titulo: "AMOR", artista: "ana" }),
    ];
    assert.deepEqual(
      filtrar(lista, { vista: "duplicadas" }).map((c) => c.id),
      [4, 6, 1, 5],
    );
  });
});

describe("filtros y orden", () => {
  const lista = [
    cancion(1, { titulo: "Ñandú", album: "B", anio: 2001, genero: "Salsa" }),
    cancion(2, { titulo: "nube", album: null, anio: null, genero: " Bachata " }),
    cancion(3, { titulo: "Árbol", album: "a", anio: 1999, genero: "Salsa", categoria_id: 7, categoria: "Éxitos" }),
    cancion(4, { titulo: "zeta", album: "", anio: 0, genero: "", duracion: 9 }),
  ];
  test("orden en español; lo que falta queda al final en los dos sentidos", () => {
    const casos: [Partial<typeof FILTRO_INICIAL>, number[]][] = [
      [{}, [3, 2, 1, 4]],
      [{ ascendente: false }, [4, 1, 2, 3]],
      [{ campo: "album" }, [3, 1, 2, 4]],
      [{ campo: "album", ascendente: false }, [1, 3, 2, 4]],
      [{ campo: "anio" }, [3, 1, 2, 4]],
      [{ campo: "anio", ascendente: false }, [1, 3, 2, 4]],
      [{ campo: "categoria" }, [3, 1, 2, 4]],
      [{ campo: "duracion" }, [4, 1, 2, 3]],
    ];
    for (const [f, ids] of casos) assert.deepEqual(filtrar(lista, f).map((c) => c.id), ids, JSON.stringify(f));
  });
  test("búsqueda sobre título, artista, álbum, género y año; género exacto; sin categoría", () => {
    assert.deepEqual(filtrar(lista, { busqueda: "1999" }).map((c) => c.id), [3]);
    assert.deepEqual(filtrar(lista, { busqueda: "SALSA" }).map((c) => c.id), [3, 1]);
    assert.deepEqual(filtrar(lista, { genero: "Bachata" }).map((c) => c.id), [2]);
    assert.deepEqual(filtrar(lista, { vista: "sin" }).map((c) => c.id), [2, 1, 4]);
    assert.deepEqual(filtrar(lista, { vista: 7 }).map((c) => c.id), [3]);
  });
  test("una columna nueva ordena ascendente; la misma alterna", () => {
    let f = ordenarPor(FILTRO_INICIAL, "titulo");
    assert.equal(f.ascendente, false);
    f = ordenarPor(f, "artista");
    assert.deepEqual([f.campo, f.ascendente], ["artista", true]);
  });
  test("el mismo filtro sobre la misma versión no se recalcula", () => {
    const a = filtrarCanciones(lista, 5, FILTRO_INICIAL);
    assert.equal(filtrarCanciones(lista, 5, { ...FILTRO_INICIAL }), a);
    assert.notEqual(filtrarCanciones(lista, 6, FILTRO_INICIAL), a);
  });
});

test("marcar todas marca la lista filtrada entera, no solo las 300 filas visibles", () => {
  const lista = Array.from({ length: 2000 }, (_, i) => cancion(i + 1, { genero: i < 1200 ? "Merengue" : "Salsa" }));
  const filtrada = filtrar(lista, { genero: "Merengue" });
  assert.equal(filtrada.length, 1200);
  const fuera = new Set([1500]);
  const marcadas = marcarTodas(filtrada, fuera);
  assert.equal(marcadas.size, 1201);
  assert.ok(filtrada.every((c) => marcadas.has(c.id)));
  assert.deepEqual([...marcarTodas(filtrada, marcadas)], [1500]);
});

describe("cambios del editor de datos", () => {
  const vacio = formularioDe(null);
  const casos: [string, Partial<FormularioDatos>, boolean, unknown][] = [
    ["varias, solo el álbum", { album: " Grandes éxitos " }, true, { cambios: { album: "Grandes éxitos" } }],
    ["varias, categoría ninguna y uso", { categoria: "0", uso: "bloqueada" }, true, { cambios: { categoria_id: 0, uso: "bloqueada" } }],
    ["varias, nada", { titulo: "se ignora" }, true, { error: "Escribe al menos un dato para cambiar en las canciones marcadas." }],
    ["año de dos números", { album: "X", anio: "24" }, true, { error: "El año debe tener 4 números, por ejemplo 2024." }],
    [
      "una, año vacío es 0",
      { titulo: "T", artista: "A", categoria: "0", prioridad: "1", uso: "normal" },
      false,
      { cambios: { titulo: "T", artista: "A", album: "", genero: "", anio: 0, categoria_id: 0, prioridad: 1, uso: "normal" } },
    ],
    ["una, sin artista", { titulo: "T", artista: "  " }, false, { error: "El título y el artista no pueden quedar vacíos." }],
  ];
  for (const [nombre, f, varias, esperado] of casos) test(nombre, () => assert.deepEqual(cambiosDeFormulario({ ...vacio, ...f }, varias), esperado));
});

describe("puntos del editor", () => {
  const base: PuntosEditor = { ini: 2, intro: null, mix: 170, fin: 178, pisadorId: null, pisadorSeg: 4, pisadorNivel: 0.4 };
  test("las marcas quedan dentro de la canción y el final al menos 1 s después del inicio", () => {
    const casos: [keyof PuntosEditor & ("ini" | "fin" | "mix" | "intro"), number, Partial<PuntosEditor>][] = [
      ["ini", -5, { ini: 0 }],
      ["ini", 178, { ini: 177 }],
      ["fin", 1, { fin: 3 }],
      ["fin", 500, { fin: 180 }],
      ["mix", 999, { mix: 180 }],
      ["intro", 12.34, { intro: 12.34 }],
    ];
    for (const [cual, t, cambio] of casos) assert.deepEqual(moverMarca(base, cual, t, 180), { ...base, ...cambio }, `${cual} ${t}`);
    assert.equal(marcaDesdeCampo(base, "mix", "", 180).mix, null);
    assert.equal(marcaDesdeCampo(base, "ini", "", 180).ini, 0);
  });
  test("se agarra la marca más cercana a pocos píxeles", () => {
    // 180 s over 900 px: 5 px per second; start at 10 px, mix at 850 px, end at 890 px.
    const casos: [number, string | null][] = [
      [10, "ini"],
      [15, "ini"],
      [17, null],
      [886, "fin"],
      [854, "mix"],
      [870, null],
      [500, null],
    ];
    for (const [x, m] of casos) assert.equal(marcaCercana(base, x, 180, 900), m, `x=${x}`);
  });
  test("▶ El final: 8 s antes de la mezcla o del final, nunca antes de 0", () => {
    assert.equal(desdeElFinal(puntosIniciales(cancion(1, { duracion: 5 }))), 0);
    assert.equal(desdeElFinal(base), 162);
    assert.equal(desdeElFinal({ ...base, mix: null }), 170);
  });
  test("sin pisador no se guardan su segundo ni su nivel; tiempos M:SS.s", () => {
    assert.deepEqual(puntosParaGuardar(base), { cue_in: 2, cue_out: 178, mix_out: 170, intro_fin: null, pisador_id: null, pisador_seg: null, pisador_nivel: null });
    assert.equal(puntosParaGuardar({ ...base, pisadorId: 9 }).pisador_nivel, 0.4);
    assert.deepEqual([mssd(0), mssd(65.25), mssd(59.96)], ["0:00.0", "1:05.3", "1:00.0"]);
  });
});

describe("acciones contra el programa", () => {
  let puente: PuenteSimulado;
  beforeEach(() => {
    fijarReloj(new RelojFalso());
    puente = new PuenteSimulado();
    usarTransporte(puente);
    fijarBiblioteca([cancion(1), cancion(2), cancion(3)]);
    revision.value = null;
  });
  test("quitar deja fuera la canción al aire", async () => {
    puente.responder("quitar_canciones_biblioteca", (a: Record<string, unknown>) => [cancion(2)].concat((a.ids as number[]).includes(1) ? [] : [cancion(1)]));
    assert.equal(await quitarCanciones([1, 2, 3], 2), true);
    assert.deepEqual(puente.llamadasA("quitar_canciones_biblioteca"), [{ ids: [1, 3] }]);
    assert.equal(aviso.value, "🗑 2 canciones quitadas de la Biblioteca (los archivos siguen en tu PC). La que está sonando se dejó.");
    assert.deepEqual(biblioteca.value.lista.map((c) => c.id), [2]);
    assert.equal(await quitarCanciones([2], 2), false);
    assert.equal(puente.llamadasA("quitar_canciones_biblioteca").length, 1);
    assert.equal(aviso.value, "⚠ Esa canción está sonando; no se puede quitar ahora.");
  });
  test("importar a una categoría: la pone, lo dice y abre la revisión de lo que entró", async () => {
    const nuevas = [cancion(10), cancion(11)];
    puente
      .responder("importar_rutas", nuevas)
      .responder("obtener_biblioteca", nuevas)
      .responder("editar_canciones", nuevas)
      .responder("revisar_canciones", [{ id: 11, titulo: "T11", artista: "A", problemas: [{ codigo: "volumen", texto: "Suena muy bajo" }] }]);
    await importarRutas(["/musica"], { id: 4, nombre: "Salsa", clase: "musica", color: "#fff", mezcla_seg: null });
    assert.deepEqual(puente.llamadasA("editar_canciones"), [{ ids: [10, 11], cambios: { categoria_id: 4 } }]);
    assert.equal(aviso.value, '✅ 2 canciones entraron a "Salsa"');
    assert.equal(revision.value?.titulo, "🔎 Revisión de las 2 canciones que subiste");
  });
  test("importar con archivos que no entraron: nombra esos junto a las que entraron, nunca un error", async () => {
    const nuevas = [cancion(10), cancion(11)];
    const rechazados = [
      { ruta: "/m/roto.mp3", archivo: "roto.mp3", motivo: "No se pudo decodificar el audio: formato de audio no reconocido" },
      { ruta: "/m/vacio.wav", archivo: "vacio.wav", motivo: "No se pudo decodificar el audio: el archivo de audio está dañado" },
    ];
    puente
      .responder("importar_rutas", { canciones: nuevas, rechazados })
      .responder("obtener_biblioteca", nuevas)
      .responder("revisar_canciones", []);
    assert.deepEqual(await importarRutas(["/m"], null), nuevas);
    assert.equal(
      aviso.value,
      "✅ 2 canciones en la Biblioteca · ⚠ No se importaron 2 archivos: roto.mp3 (No se pudo decodificar el audio: formato de audio no reconocido); vacio.wav (No se pudo decodificar el audio: el archivo de audio está dañado)",
    );
    assert.equal(biblioteca.value.lista.length, 2);
    // Nothing went in: the files are named, not "no audio found".
    puente.responder("importar_rutas", { canciones: [], rechazados: rechazados.slice(0, 1) });
    assert.deepEqual(await importarRutas(["/m/roto.mp3"], null), []);
    assert.equal(aviso.value, "⚠ No se importó 1 archivo: roto.mp3 (No se pudo decodificar el audio: formato de audio no reconocido)");
  });
  test("importar sin audio o con error lo dice y no toca categorías", async () => {
    puente.responder("importar_rutas", []).responder("obtener_biblioteca", []);
    await importarRutas(["/vacia"], null);
    assert.equal(aviso.value, "⚠ No se encontraron archivos de audio (MP3, WAV, FLAC, OGG o M4A).");
    puente.fallar("importar_rutas", "No existe la carpeta");
    await importarRutas(["/no"], null);
    assert.equal(aviso.value, "⚠ Error al importar: No existe la carpeta");
    assert.equal(puente.llamadasA("editar_canciones").length, 0);
  });
});
