// Today's order replaced at random while it plays, on every path a station replaces it, with the
// program's own rule for which row is the row on air: an earlier item edited (rows moved by any
// amount within the hour, either way), an item of any length put before the row on air or one
// taken out, the assistant's undo, the 24/7 load of the day's final log, the day put on air again
// with every row new, and the mode taken to Manual by "📡 Poner al aire ahora" and back to
// Automático. Songs, lists and timed items (a spot known only by its file). Whatever happens, the
// history never holds one airing twice: a song or a timed item of a row once (a row a replacement
// put in the order is a row of its own, not yet aired), and a list's songs in its own order from
// its first, never back to its first before it has played through.
import assert from "node:assert/strict";
import { afterEach, beforeEach, describe, test } from "node:test";
import { fijarModo, modoAlAire } from "../../src/estado/al_aire.ts";
import { fijarBiblioteca } from "../../src/estado/biblioteca.ts";
import type { Cancion } from "../../src/estado/cancion.ts";
import { filasDelLog, type LogFinal } from "../../src/estado/log_final.ts";
import { fijarPauta, pauta, type ItemPauta } from "../../src/estado/pauta.ts";
import { planRestaurar } from "../../src/operaciones/asistente/deshacer.ts";
import { instantaneaLocal } from "../../src/operaciones/en_vivo.ts";
import { motor } from "../../src/operaciones/motor_auto.ts";
import { filaQueSigue, mismaPieza, VENTANA_MISMA_EMISION } from "../../src/estado/misma_emision.ts";
import { tocarDesdeFila } from "../../src/operaciones/reproductor.ts";
import { aHora, aSegundos } from "../../src/base/tiempo.ts";
import { vaciar } from "../reloj_falso.ts";
import { apagar, cancion, empezar, historial as registrado, hoy, nuevoPuente, r } from "./aire_simulado.ts";

function azar(semilla: number) {
  let x = semilla >>> 0 || 1;
  const real = () => {
    x ^= x << 13;
    x >>>= 0;
    x ^= x >>> 17;
    x ^= x << 5;
    x >>>= 0;
    return x / 4294967296;
  };
  return { real, entero: (a: number, b: number) => a + Math.floor(real() * (b - a + 1)), uno: <T>(v: T[]): T => v[Math.floor(real() * v.length)] };
}
type Azar = ReturnType<typeof azar>;

const RELLENO = 5000;
let proximoRelleno = RELLENO;
let proximoId = 1;

beforeEach(() => {
  proximoRelleno = RELLENO;
  nuevoPuente(() => ({ cancion_id: proximoRelleno++ }));
});
afterEach(apagar);

const mismosCampos = (a: ItemPauta, b: ItemPauta) =>
  a.hora === b.hora &&
  a.titulo === b.titulo &&
  a.artista === b.artista &&
  a.categoria === b.categoria &&
  a.tipo === b.tipo &&
  a.ruta === b.ruta &&
  a.cancion_id === b.cancion_id &&
  a.duracion === b.duracion &&
  a.lista_carpeta === b.lista_carpeta &&
  a.modo_transicion === b.modo_transicion &&
  a.lista_cancion_ids.join() === b.lista_cancion_ids.join();

const enOrden = (filas: ItemPauta[]) => [...filas].sort((a, b) => (a.hora < b.hora ? -1 : a.hora > b.hora ? 1 : a.id - b.id));

/**
 * What the program answers when a whole order is sent (`aplicar_pauta_generada`): rows sent back
 * as they are keep their ids, a row with the same audio at the same time keeps its id, the row on
 * air is the sent row of its audio paired with it in time order within the hour; every other row
 * is new.
 */
function reemplazarEnPrograma(actual: ItemPauta[], enviadas: ItemPauta[], sonando: number | null): ItemPauta[] {
  const quedan = new Map(actual.map((f) => [f.id, f]));
  const res: (ItemPauta | null)[] = enviadas.map(() => null);
  const tomar = (i: number, a: ItemPauta, campos: boolean) => {
    res[i] = campos ? a : { ...enviadas[i], id: a.id, lista_cancion_ids: a.lista_cancion_ids };
    quedan.delete(a.id);
  };
  enviadas.forEach((f, i) => {
    const a = quedan.get(f.id);
    if (a && mismosCampos(a, f)) tomar(i, a, true);
  });
  for (const [campos, igual] of [
    [true, mismosCampos],
    [false, (a: ItemPauta, f: ItemPauta) => a.hora === f.hora && mismaPieza(a, f)],
  ] as const)
    enviadas.forEach((f, i) => {
      if (res[i]) return;
      for (const a of quedan.values())
        if (igual(a, f)) {
          tomar(i, a, campos);
          return;
        }
    });
  const s = sonando === null ? undefined : quedan.get(sonando);
  if (s) {
    const libres = enviadas.map((f, i) => ({ f, i })).filter((x) => !res[x.i]);
    const k = filaQueSigue(actual, "2026-01-15", s, libres.map((x) => x.f), "2026-01-15");
    if (k !== null) tomar(libres[k].i, s, false);
  }
  return enOrden(res.map((x, i) => x ?? { ...enviadas[i], id: proximoId++ }));
}

/** What the program answers a batch (`aplicar_cambios_pauta`, then `crear_item_pauta` for the rest). */
function aplicarPlan(actual: ItemPauta[], plan: ReturnType<typeof planRestaurar>): ItemPauta[] {
  const fuera = new Set(plan.cambios.eliminar);
  const horas = new Map(plan.cambios.horas.map((h) => [h.id, h.hora]));
  const trans = new Map(plan.cambios.transiciones.map((h) => [h.id, h.hora]));
  const quedan = actual.filter((f) => !fuera.has(f.id)).map((f) => ({ ...f, hora: horas.get(f.id) ?? f.hora, modo_transicion: trans.get(f.id) ?? f.modo_transicion }));
  const nuevos = plan.cambios.nuevos.map(
    (n): ItemPauta => ({ id: proximoId++, hora: n.hora, titulo: n.titulo, artista: n.artista, categoria: n.categoria, tipo: "cancion", ruta: n.ruta, cancion_id: n.cancion_id, duracion: n.duracion, lista_carpeta: null, lista_cancion_ids: [], modo_transicion: "esperar_fin" }),
  );
  return enOrden([...quedan, ...nuevos, ...plan.crear.map((f) => ({ ...f, id: proximoId++ }))]);
}

/** The row on air as the program reads the page's snapshot: the engine's row, or the manual player's row of today's order. */
function filaQueSuena(): number | null {
  const e = instantaneaLocal();
  if (e.filaActual !== null) return e.filaActual;
  return e.manual.estado === "Reproduciendo" || e.manual.estado === "Pausado" ? e.manual.colaFilaId : null;
}

type Paso = "correr" | "insertar_antes" | "quitar" | "deshacer" | "carga_247" | "otra_vez" | "modo";
const PASOS: Paso[] = ["correr", "insertar_antes", "quitar", "deshacer", "carga_247", "otra_vez", "modo"];

const corridas = (filas: ItemPauta[], desde: number, delta: number) => filas.map((f, i) => (i >= desde ? { ...f, hora: aHora(Math.min(86399, Math.max(0, aSegundos(f.hora) + delta))) } : f));
const sinId = (filas: ItemPauta[]) => filas.map((f) => ({ ...f, id: -1 }));
/**
 * How far an edit of the row before `desde` can pull the rows from `desde` on earlier: by that
 * row's length at most (it got shorter, or went). Later is any amount (it got longer, or something
 * was put before them).
 */
const corrimiento = (filas: ItemPauta[], desde: number, delta: number) =>
  delta >= 0 || desde === 0 ? delta : Math.max(delta, -(aSegundos(filas[desde].hora) - aSegundos(filas[desde - 1].hora)));

describe("la misma emisión, pase lo que pase con la pauta", () => {
  for (let semilla = 1; semilla <= 40; semilla++)
    test(`caso ${semilla}: el historial nunca tiene dos veces la misma emisión`, async () => {
      const a = azar(semilla * 104729);
      proximoId = 1;
      const canciones: Cancion[] = [];
      let proxima = 1;
      const nuevaCancion = (largo: number) => {
        const c = cancion(proxima++, largo);
        canciones.push(c);
        return c;
      };
      const listas = new Map<string, number[]>();
      /** A row of fresh audio: a song, a list of fixed songs, or a timed item known by its file. */
      const nuevaFila = (hora: string, a: Azar, largoMax = 300): { fila: ItemPauta; largo: number } => {
        const clase = a.uno(["cancion", "cancion", "lista", "cuna"]);
        const base = { id: proximoId++, hora, artista: "Artista", lista_carpeta: null, modo_transicion: "esperar_fin" };
        if (clase === "lista") {
          const ls = [nuevaCancion(a.entero(40, 120)), nuevaCancion(a.entero(40, 120)), nuevaCancion(a.entero(40, 120))];
          const titulo = `Lista ${proxima}`;
          listas.set(titulo, ls.map((c) => c.id));
          return { fila: { ...base, titulo, categoria: "Música", tipo: "lista", ruta: null, cancion_id: null, duracion: null, lista_cancion_ids: ls.map((c) => c.id) }, largo: ls.reduce((s, c) => s + (c.duracion ?? 0) - 3, 0) };
        }
        if (clase === "cuna") {
          const n = proxima++;
          const largo = a.entero(10, Math.min(60, largoMax));
          return { fila: { ...base, titulo: `Cuña ${n}`, categoria: "Comercial", tipo: "cancion", ruta: `/cunas/${n}.mp3`, cancion_id: null, duracion: largo, lista_cancion_ids: [] }, largo };
        }
        const c = nuevaCancion(a.entero(60, Math.max(60, largoMax)));
        return { fila: { ...base, titulo: c.titulo, categoria: "Música", tipo: "cancion", ruta: c.ruta, cancion_id: c.id, duracion: c.duracion ?? 0, lista_cancion_ids: [] }, largo: c.duracion ?? 0 };
      };

      let t = aSegundos("10:00:00");
      let filas: ItemPauta[] = [];
      // Within the hour a song and a jingle come back: the same audio in two rows of the day.
      const repetir = new Map([
        [a.entero(3, 8), (f: ItemPauta) => f.cancion_id !== null],
        [a.entero(9, 17), (f: ItemPauta) => f.tipo === "cancion" && f.cancion_id === null],
      ]);
      for (let i = 0; i < 18; i++) {
        const deEsas = repetir.has(i) ? filas.filter((f) => f.tipo === "cancion" && repetir.get(i)!(f)) : [];
        const previa = deEsas.length > 0 ? a.uno(deEsas) : undefined;
        const { fila, largo } = previa
          ? { fila: { ...previa, id: proximoId++, hora: aHora(t) }, largo: previa.duracion ?? 60 }
          : nuevaFila(aHora(t), a);
        filas.push(fila);
        t += Math.max(1, largo - 3);
      }
      // How many times each audio may air: once for each row of it the order held. A row a
      // replacement put in the order has not aired, whatever it holds: it airs in its turn.
      const filasDe = new Map<string, Set<number>>();
      const anotarFilas = (v: ItemPauta[]) => {
        for (const f of v) {
          if (f.tipo !== "cancion") continue;
          const c = f.cancion_id !== null ? `c${f.cancion_id}` : f.titulo;
          if (!filasDe.has(c)) filasDe.set(c, new Set());
          filasDe.get(c)!.add(f.id);
        }
      };
      anotarFilas(filas);
      const fin = t;
      const biblioteca = () => fijarBiblioteca([...canciones, ...Array.from({ length: 120 }, (_, i) => cancion(RELLENO + i, 180))]);
      biblioteca();
      await empezar(hoy(10, 0), filas);

      const anteriores: ItemPauta[][] = [];
      const hechos: string[] = [];
      const correr = async (s: number) => {
        for (let i = 0; i < s; i++) {
          r.avanzar(1000);
          await vaciar();
        }
      };
      for (let n = 0, pasos = a.entero(2, 6); n < pasos; n++) {
        await correr(a.entero(5, 500));
        const actual = pauta.peek();
        const sonando = filaQueSuena();
        const k = Math.max(0, actual.findIndex((f) => f.id === sonando));
        const paso = a.uno(PASOS);
        let nueva: ItemPauta[] | null = null;
        switch (paso) {
          case "correr": {
            const j = a.entero(0, k);
            nueva = reemplazarEnPrograma(actual, sinId(corridas(actual, j, corrimiento(actual, j, a.entero(-VENTANA_MISMA_EMISION, VENTANA_MISMA_EMISION)))), sonando);
            break;
          }
          case "insertar_antes": {
            const j = a.entero(0, k);
            const { fila, largo } = nuevaFila(actual[j]?.hora ?? "10:00:00", a, 40 * 60);
            biblioteca();
            const movidas = corridas(actual, j, largo);
            nueva = reemplazarEnPrograma(actual, sinId([...movidas.slice(0, j), fila, ...movidas.slice(j)]), sonando);
            break;
          }
          case "quitar": {
            if (k === 0) continue;
            const i = a.entero(0, k - 1);
            nueva = reemplazarEnPrograma(actual, sinId(corridas(actual, i + 1, corrimiento(actual, i + 1, -VENTANA_MISMA_EMISION)).filter((_, j) => j !== i)), sonando);
            break;
          }
          case "deshacer": {
            const foto = anteriores[anteriores.length - 1];
            if (!foto) continue;
            nueva = aplicarPlan(actual, planRestaurar(foto, actual, sonando));
            break;
          }
          case "carga_247": {
            // The day's final log from some row before the one on air; a log holds no lists.
            const desde = actual[a.entero(0, k)];
            const items = actual.filter((f) => f.tipo === "cancion" && f.hora >= desde.hora).map((f) => ({ ...f, aviso: null }));
            const log = { fecha: "2026-01-15", items } as unknown as LogFinal;
            nueva = reemplazarEnPrograma(actual, filasDelLog(log, actual), sonando);
            break;
          }
          case "otra_vez": {
            const j = a.entero(0, k);
            nueva = reemplazarEnPrograma(actual, sinId(corridas(actual, j, corrimiento(actual, j, a.uno([0, 7, 20, -15])))), sonando);
            break;
          }
          case "modo": {
            // Inicio → ⋯ of the next row → "📡 Poner al aire ahora", then "Automático" a while later.
            if (modoAlAire.peek() !== "automatico") continue;
            // The next row that has not aired (a row put before the one on air comes first).
            const sonadas = new Set(registrado.map((x) => x.fila_id as number | null | undefined));
            const siguiente = actual.slice(k + 1).find((f) => (f.tipo === "lista" || f.cancion_id !== null) && !sonadas.has(f.id));
            if (!siguiente) continue;
            tocarDesdeFila(actual, siguiente);
            await vaciar();
            const s = a.entero(3, 200);
            hechos.push(`modo: ${siguiente.titulo} a mano ${s} s`);
            await correr(s);
            fijarModo("automatico");
            await vaciar();
            continue;
          }
        }
        if (!nueva) continue;
        hechos.push(`${paso} con ${actual.find((f) => f.id === sonando)?.titulo ?? "nada"} al aire`);
        anteriores.push(actual);
        anotarFilas(nueva);
        fijarPauta(nueva);
        r.avanzar(a.entero(0, 999));
        await vaciar();
      }
      const hasta = hoy(10, 0) + (fin - aSegundos("10:00:00") + 600) * 1000;
      while (r.ahora() < hasta) await correr(1);

      const historia = (registrado as { titulo: string; cancion_id: number | null }[]).filter((e) => e.cancion_id === null || e.cancion_id < RELLENO);
      const clave = (e: { titulo: string; cancion_id: number | null }) => (e.cancion_id !== null ? `c${e.cancion_id}` : e.titulo);
      const deLista = new Map<number, string>();
      for (const [titulo, ids] of listas) for (const id of ids) deLista.set(id, titulo);
      const fallos: string[] = [];
      const vistas = new Map<string, number>();
      const pasoLista = new Map<string, number>();
      for (const e of historia) {
        const lista = e.cancion_id !== null ? deLista.get(e.cancion_id) : undefined;
        if (lista) {
          const ids = listas.get(lista)!;
          const n = pasoLista.get(lista) ?? 0;
          if (ids[n % ids.length] !== e.cancion_id) fallos.push(`${lista}: ${e.titulo} en el paso ${n}`);
          pasoLista.set(lista, n + 1);
          continue;
        }
        const n = (vistas.get(clave(e)) ?? 0) + 1;
        if (n > (filasDe.get(clave(e))?.size ?? 1)) fallos.push(`${e.titulo} ${n} veces`);
        vistas.set(clave(e), n);
      }
      assert.deepEqual(fallos, [], `semilla ${semilla}: ${hechos.join("; ")}\nhistoria: ${historia.map((e) => e.titulo).join(", ")}\npauta: ${pauta.peek().map((f) => `${f.hora}=${f.titulo}#${f.id}`).join(" ")}\nmotor fila ${motor.peek().filaActual}`);
    });
});
