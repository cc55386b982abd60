// What each tool does in this page: the read tools answer from the station's data, the changing
// ones run through the ordinary commands and the page's own operations (the operator's queue, the
// board, the spoken time, the mode), and answer the text the model reads and the undo data logged.
import { faseRelevo, fijarModo, modoAlAire, nombreRelevo } from "../../estado/al_aire.ts";
import { biblioteca, cancionPorId, cargarBiblioteca } from "../../estado/biblioteca.ts";
import { categoriaDeClase, type Cancion } from "../../estado/cancion.ts";
import { encolarConPlan, miCola, planEncolar } from "../../estado/edicion_pauta.ts";
import { anunciarHora, dispararEncima } from "../elementos.ts";
import { enVivo, instantanea, valoresEnVivo } from "../en_vivo.ts";
import { posicionReferencia } from "../mi_cola.ts";
import { cambiarPauta, cargarPauta, pauta, type ItemPauta } from "../../estado/pauta.ts";
import { ordenarPisadores } from "../pisadores.ts";
import { programarCanciones } from "../programar.ts";
import { invocar } from "../../puente/puente.ts";
import { entrarRelevo, relevo, RETRANSMISIONES_DEFECTO, salirRelevo, type ProgramaRelevo } from "../retransmisiones.ts";
import { reloj } from "../../base/reloj.ts";
import { operador, prendida, razon } from "../../estado/sesion.ts";
import { aHora, aSegundos, fechaLocal, segundoDelDia } from "../../base/tiempo.ts";
import { filasPasadasDeMedianoche, segun } from "../../base/textos.ts";
import { entreComillas, leerEntero, leerFecha, leerHora, leerIds, leerTexto, leerUno, resolverCanciones, type Args } from "./argumentos.ts";
import type { Ejecutores, Hecho } from "./bucle.ts";
import { frasesDelMomento } from "./contexto.ts";
import {
  alAireSoloAqui,
  filaAlAireAhora,
  guardarRelevos,
  leerCategorias,
  leerConfigVoz,
  leerListas,
  leerProgramadas,
  leerRelevos,
  leerVoces,
  proveedorDeVoz,
} from "./datos.ts";
import type { Deshacer } from "./deshacer.ts";
import { disponible, herramienta, herramientasDisponibles, leerPermisos, type Permisos } from "./herramientas.ts";
import { buscarCanciones, verCategorias, verEstado, verListas, verProgramacion, verRetransmisiones } from "./lectura.ts";
import { describir, leerHorarios } from "./propuestas.ts";

const bien = (texto: string, deshacer?: Deshacer): Hecho => (deshacer ? { ok: true, texto, deshacer } : { ok: true, texto });
const mal = (error: string): Hecho => ({ ok: false, error });
const buscar = (id: number) => cancionPorId(id);

/** Today's order read just before a change, as its undo data. */
async function foto(): Promise<{ tipo: "pauta"; foto: ItemPauta[] }> {
  return { tipo: "pauta", foto: await cargarPauta() };
}

// ---- read tools ----

export async function leerHerramienta(nombre: string, a: Args): Promise<unknown> {
  const ahora = reloj().ahora();
  switch (nombre) {
    case "ver_estado": {
      const v = enVivo.peek();
      const relevos = await leerRelevos();
      return verEstado({
        ahoraMs: ahora,
        fecha: fechaLocal(ahora),
        modo: instantanea.peek().modo,
        relevo: faseRelevo.peek() ? { nombre: nombreRelevo.peek(), desdeMs: relevo.peek().alAire?.desde ?? null } : null,
        sonando: v.sonando && v.ahora ? { titulo: v.ahora.titulo, artista: v.ahora.artista, restante: v.restante } : null,
        siguiente: v.siguiente,
        enMiCola: miCola.peek().length,
        relevos,
      });
    }
    case "ver_programacion": {
      const filas = await cargarPauta();
      return verProgramacion(a, filas, filaAlAireAhora(filas), segundoDelDia(ahora), miCola.peek());
    }
    case "buscar_canciones":
      return buscarCanciones(a, biblioteca.peek().lista);
    case "ver_categorias":
      return verCategorias(await leerCategorias(), biblioteca.peek().lista);
    case "ver_listas": {
      const [listas, programadas] = await Promise.all([leerListas(), leerProgramadas()]);
      return verListas(listas, programadas);
    }
    case "ver_retransmisiones":
      return verRetransmisiones(await leerRelevos());
    default:
      return { error: "Esa herramienta no existe." };
  }
}

// ---- changing tools ----

/**
 * Puts songs in the operator's queue; answers how many went in and how many later rows were pushed
 * past midnight and taken out on the way.
 */
async function encolar(canciones: Cancion[], donde: "siguiente" | "final"): Promise<{ n: number; quitadas: number }> {
  // "siguiente" goes in from the last song to the first, each right after what sounds, so they
  // play in the order given; at the end of the queue they go in as given.
  const orden = donde === "siguiente" ? [...canciones].reverse() : canciones;
  let n = 0;
  let quitadas = 0;
  for (const c of orden) {
    const filas = pauta.peek();
    const plan = planEncolar(filas, posicionReferencia(filas), c, donde, miCola.peek(), segundoDelDia(reloj().ahora()));
    if (!plan.ok) continue;
    try {
      await encolarConPlan(plan, c);
      n++;
      quitadas += plan.cambios.eliminar.length;
    } catch {
      /* the others may still fit */
    }
  }
  return { n, quitadas };
}

async function ponerEnCola(a: Args): Promise<Hecho> {
  const canciones = resolverCanciones(a.cancion_ids, buscar);
  if (canciones.length === 0) return mal("Ninguna de esas canciones existe.");
  const antes = await foto();
  const { n, quitadas } = await encolar(canciones, a.modo === "final" ? "final" : "siguiente");
  return n === 0 ? mal("No se pudo poner en cola.") : bien(`Puestas en cola: ${n}.${filasPasadasDeMedianoche(quitadas)}`, antes);
}

/** Takes rows out of today's order and pulls each later row earlier by what was removed before it. */
export function planQuitarFilas(filas: ItemPauta[], ids: number[], filaAlAire: number | null) {
  const quitar = new Set(ids.filter((id) => id !== filaAlAire && filas.some((f) => f.id === id)));
  const horas: { id: number; hora: string }[] = [];
  let suma = 0;
  for (const f of filas) {
    if (quitar.has(f.id)) {
      suma += Math.round(typeof f.duracion === "number" && Number.isFinite(f.duracion) ? f.duracion : 0);
      continue;
    }
    if (suma > 0) horas.push({ id: f.id, hora: aHora(Math.max(0, aSegundos(f.hora) - suma)) });
  }
  return { eliminar: [...quitar], horas, nuevos: [], transiciones: [] };
}

async function quitarDeProgramacion(a: Args): Promise<Hecho> {
  const filas = await cargarPauta();
  const cambios = planQuitarFilas(filas, leerIds(a.fila_ids), filaAlAireAhora(filas));
  if (cambios.eliminar.length === 0) return mal("Esas filas no existen o están sonando.");
  await cambiarPauta("aplicar_cambios_pauta", { ...cambios });
  const fuera = new Set(cambios.eliminar);
  miCola.value = miCola.peek().filter((id) => !fuera.has(id));
  const n = cambios.eliminar.length;
  return bien(`${segun(n, "Quitada", "Quitadas")} ${n} ${segun(n, "fila", "filas")}.`, { tipo: "pauta", foto: filas });
}

async function moverEnProgramacion(a: Args): Promise<Hecho> {
  const antes = await foto();
  const id = leerEntero(a.fila_id);
  const paso = a.direccion === "arriba" ? -1 : 1;
  const veces = Math.min(20, Math.max(1, leerEntero(a.veces) ?? 1));
  let filas = antes.foto;
  let movidas = 0;
  for (let i = 0; i < veces; i++) {
    const k = filas.findIndex((f) => f.id === id);
    const vecina = k >= 0 ? filas[k + paso] : undefined;
    if (k < 0 || !vecina) break;
    filas = await cambiarPauta("intercambiar_hora_pauta", { idA: filas[k].id, idB: vecina.id });
    movidas++;
  }
  // Nothing moved is not reported as done.
  if (movidas === 0) return mal(filas.some((f) => f.id === id) ? `Esa fila ya no puede ir más ${paso < 0 ? "arriba" : "abajo"}.` : "Esa fila no existe.");
  return bien("Movida.", antes);
}

async function crearLista(a: Args): Promise<Hecho> {
  const nombre = leerTexto(a.nombre).slice(0, 80).trim();
  const canciones = resolverCanciones(a.cancion_ids, buscar);
  if (!nombre || canciones.length === 0) return mal("Falta el nombre o las canciones no existen.");
  try {
    const listas = (await invocar<{ id: number; nombre: string }[]>("crear_lista_reproduccion", { nombre })) ?? [];
    const nueva = (Array.isArray(listas) ? listas : []).filter((l) => l.nombre === nombre).sort((x, y) => y.id - x.id)[0];
    if (!nueva) return mal("No se pudo crear la lista.");
    await invocar("guardar_items_lista_reproduccion", { id: nueva.id, items: canciones.map(itemDe) });
    return bien(`Lista ${entreComillas(nombre)} creada (lista_id ${nueva.id}) con ${canciones.length} ${segun(canciones.length, "canción", "canciones")}.`, { tipo: "lista_borrar", id: nueva.id });
  } catch {
    return mal("No se pudo crear la lista.");
  }
}

const itemDe = (c: Cancion) => ({ cancion_id: c.id, categoria: categoriaDeClase(c.categoria_clase) });

async function agregarALista(a: Args): Promise<Hecho> {
  const id = leerEntero(a.lista_id);
  const lista = (await leerListas()).find((l) => l.id === id);
  const canciones = resolverCanciones(a.cancion_ids, buscar);
  if (!lista || canciones.length === 0) return mal("Esa lista no existe o las canciones no existen.");
  await invocar("guardar_items_lista_reproduccion", { id: lista.id, items: [...lista.items, ...canciones.map(itemDe)] });
  return bien(`Agregadas ${canciones.length} a ${entreComillas(lista.nombre)}.`, { tipo: "lista_items", id: lista.id, items: lista.items });
}

async function programarLista(a: Args): Promise<Hecho> {
  const id = leerEntero(a.lista_id);
  const lista = (await leerListas()).find((l) => l.id === id);
  const hora = leerHora(a.hora);
  const fecha = leerFecha(a.fecha);
  if (!lista || !hora || !fecha) return mal("Falta la lista, la fecha (AAAA-MM-DD) o la hora.");
  if (lista.items.length === 0 && !lista.formato) return mal("Esa lista no tiene canciones.");
  const salida = leerHora(a.salida);
  const antes = new Set((await leerProgramadas()).map((p) => p.id));
  const modo = a.modo === "reemplazar" || a.modo === "limpiar" ? a.modo : "meter";
  const r = await invocar("guardar_lista_programada", {
    programada: { id: null, lista_id: lista.id, fecha, hora: `${hora}:00`, salida: salida ? `${salida}:00` : null, modo, en_punto: false, salida_en_punto: true },
  });
  const despues = Array.isArray(r) ? (r as { id: number }[]) : await leerProgramadas();
  const nueva = despues.find((p) => !antes.has(p.id));
  return bien(`${entreComillas(lista.nombre)} entra el ${fecha} a las ${hora}.`, nueva ? { tipo: "programada_borrar", id: nueva.id } : undefined);
}

async function programarRetransmision(a: Args): Promise<Hecho> {
  const doc = await leerRelevos();
  const emisora = doc.conexiones.find((c) => c.id === a.conexion_id);
  if (!emisora) return mal("Esa emisora no está guardada.");
  const horarios = leerHorarios(a.horarios);
  if (horarios.length === 0) return mal("Faltan los horarios de entrada y salida (HH:MM).");
  const ahora = reloj().ahora();
  const diaMes = leerEntero(a.dia_mes);
  const nombre = (leerTexto(a.nombre) || `Retransmisión de ${emisora.nombre}`).slice(0, 50);
  const programa: ProgramaRelevo = {
    id: `p${ahora}`,
    nombre,
    conexionId: emisora.id,
    activo: true,
    frecuencia: leerUno(a.frecuencia, ["una", "diario", "semanal", "mensual", "anual"] as const, "diario"),
    fecha: leerFecha(a.fecha) ?? fechaLocal(ahora),
    dias: leerIds(a.dias).filter((d) => d >= 0 && d <= 6),
    diaMes: diaMes !== null && diaMes >= 1 && diaMes <= 31 ? diaMes : new Date(ahora).getDate(),
    horarios,
    arranque: a.arranque === "aviso" ? "aviso" : "auto",
    entrada: a.entrada === "corte" ? "corte" : "esperar",
    reintentar: true,
    fechaDesde: "",
    fechaHasta: "",
  };
  await guardarRelevos({ ...doc, programas: [...doc.programas, programa] });
  return bien(`Programada: ${nombre}.`, { tipo: "relevo_programa_borrar", id: programa.id });
}

async function retransmitirAhora(a: Args): Promise<Hecho> {
  const emisora = (await leerRelevos()).conexiones.find((c) => c.id === a.conexion_id);
  if (!emisora) return mal("Esa emisora no está guardada.");
  if (faseRelevo.peek()) return mal(`Ya se está retransmitiendo ${nombreRelevo.peek()}.`);
  // The entry shows its own notice when it cannot connect.
  const r = await entrarRelevo(emisora, null, true);
  return r.alAire ? bien(`Al aire: ${emisora.nombre}.`) : mal(r.texto.startsWith("Ya se está") ? r.texto : "No se pudo conectar (mira el aviso de abajo).");
}

async function volverALaMusica(): Promise<Hecho> {
  if (!faseRelevo.peek()) return mal("No hay retransmisión al aire.");
  await salirRelevo(faseRelevo.peek() === "al_aire", "🎵 Volvió la programación.");
  return bien("Volvió la música.");
}

function cambiarModo(a: Args): Hecho {
  const antes = modoAlAire.peek();
  const modo = a.modo === "automatico" ? "automatico" : "manual";
  fijarModo(modo);
  return bien(`Modo ${modo}.`, { tipo: "modo", modo: antes });
}

async function tocarAudio(a: Args): Promise<Hecho> {
  const c = buscar(leerIds(a.cancion_id)[0] ?? NaN);
  if (!c) return mal("Ese audio no existe.");
  await dispararEncima(c, 0.35, "botonera");
  return bien(`Sonando encima: ${c.titulo}.`);
}

async function crearVoz(a: Args): Promise<Hecho> {
  const texto = leerTexto(a.texto);
  if (!texto) return mal("Falta el texto.");
  const [cfg, voces] = await Promise.all([leerConfigVoz(), leerVoces()]);
  const voz = typeof a.voz === "string" && voces.some((v) => v.id === a.voz) ? a.voz : cfg.voz;
  const titulo = leerTexto(a.titulo) || [...texto].slice(0, 40).join("");
  const r = await invocar<{ ruta: string; duracion: number; saldo: number | null }>("generar_voz", {
    texto,
    voz,
    velocidad: cfg.velocidad,
    titulo,
    fondo: cfg.fondo.trim() ? cfg.fondo : null,
    nivelFondo: cfg.nivelFondo,
  });
  const id = await invocar<number>("guardar_voz_en_musica", { ruta: r.ruta, titulo });
  await cargarBiblioteca();
  const s = Math.round(typeof r.duracion === "number" ? r.duracion : 0);
  const saldo = typeof r.saldo === "number" ? ` Quedan US$${r.saldo.toFixed(2)} de crédito.` : "";
  const c = buscar(id);
  if (a.destino === "cola") {
    const antes = await foto();
    const cola = c ? await encolar([c], "siguiente") : null;
    if (cola?.n === 1) return bien(`Audio creado (${s} s) y puesto en cola: ${titulo}.${filasPasadasDeMedianoche(cola.quitadas)}${saldo}`, antes);
    return bien(`Audio creado (${s} s) en Música → Voces IA (no se pudo poner en cola): ${titulo}.${saldo}`);
  }
  let extra = "";
  if (a.destino === "aire" && c) {
    await dispararEncima(c, 0.35, "botonera");
    extra = " y sonando encima";
  }
  return bien(`Audio creado (${s} s) en Música → Voces IA${extra}: ${titulo}.${saldo}`);
}

async function agregarAProgramacion(a: Args): Promise<Hecho> {
  const hora = leerHora(a.hora);
  const canciones = resolverCanciones(a.cancion_ids, buscar);
  if (!hora || canciones.length === 0) return mal("Falta la hora (HH:MM) o las canciones no existen.");
  const salida = leerHora(a.salida);
  const antes = await foto();
  const r = await programarCanciones(
    canciones.map((c) => ({ cancion: c, categoria: categoriaDeClase(c.categoria_clase) })),
    `${hora}:00`,
    { modo: a.modo === "reemplazar" ? "reemplazar" : "meter", enPunto: false, salida: salida ? `${salida}:00` : null, salidaEnPunto: true },
  );
  return r.ok ? bien(`${segun(canciones.length, "Programada", "Programadas")} ${canciones.length} ${segun(canciones.length, "canción", "canciones")} desde las ${hora}.${filasPasadasDeMedianoche(r.pasadas ?? 0)}`, antes) : mal(r.error);
}

async function ponerPisadores(): Promise<Hecho> {
  const antes = await foto();
  const texto = await ordenarPisadores(antes.foto, "auto");
  // The placement answers its notice: only a placement done ("🎙 …") counts; a warning, a lock or
  // nothing left to place is this tool's failure.
  if (!texto.startsWith("🎙")) return mal(texto.replace(/^⚠\s*/u, ""));
  return bien("Pisadores puestos (según su configuración).", antes);
}

const CAMBIOS: Record<string, (a: Args) => Promise<Hecho> | Hecho> = {
  poner_en_cola: ponerEnCola,
  agregar_a_programacion: agregarAProgramacion,
  quitar_de_programacion: quitarDeProgramacion,
  mover_en_programacion: moverEnProgramacion,
  poner_pisadores: ponerPisadores,
  crear_lista: crearLista,
  agregar_a_lista: agregarALista,
  programar_lista: programarLista,
  programar_retransmision: programarRetransmision,
  retransmitir_ahora: retransmitirAhora,
  volver_a_la_musica: volverALaMusica,
  cambiar_modo: cambiarModo,
  decir_hora: () => {
    anunciarHora();
    return bien("Dicha.");
  },
  tocar_audio: tocarAudio,
  crear_voz: crearVoz,
};

/** Whether a changing call needs the page that drives the station. */
export function actuaAlAire(nombre: string, a: Args): boolean {
  if (nombre === "crear_voz") return a.destino === "cola" || a.destino === "aire";
  return ["poner_en_cola", "retransmitir_ahora", "volver_a_la_musica", "cambiar_modo", "decir_hora", "tocar_audio"].includes(nombre);
}

/** Runs an accepted proposal, checking again that it is allowed now. */
export async function ejecutarCambio(nombre: string, a: Args, permisos: Permisos): Promise<Hecho> {
  const h = herramienta(nombre);
  const hacer = CAMBIOS[nombre];
  if (!h || !hacer) return mal("Esa acción no está permitida ahora.");
  if (h.funcion && !prendida(h.funcion)) return mal(razon(h.funcion) || "Esa función está apagada.");
  if (!disponible(h, permisos, prendida)) return mal("Esa acción no está permitida ahora.");
  if (actuaAlAire(nombre, a)) {
    const fuera = alAireSoloAqui();
    if (fuera) return mal(fuera);
  }
  return hacer(a);
}

// ---- the table the chat window uses ----

let permisos: Permisos = leerPermisos(null);
export const fijarPermisos = (p: Permisos) => (permisos = p);

export async function cargarPermisos(): Promise<Permisos> {
  const t = await invocar<string | null>("obtener_config_app", { clave: "ia_permisos" });
  permisos = leerPermisos(typeof t === "string" ? t : null);
  return permisos;
}

export function contextoAhora(): string {
  const filas = pauta.peek();
  const v = valoresEnVivo(instantanea.peek(), filas, reloj().ahora());
  return frasesDelMomento({
    ahoraMs: reloj().ahora(),
    modo: instantanea.peek().modo,
    relevo: faseRelevo.peek() ? nombreRelevo.peek() : null,
    sonando: v.sonando && v.ahora ? { titulo: v.ahora.titulo, artista: v.ahora.artista } : null,
    canciones: biblioteca.peek().lista.length,
    filas: filas.length,
    operador: operador.peek()?.nombre ?? null,
  });
}

export const EJECUTORES_PAGINA: Ejecutores = {
  disponibles: () => herramientasDisponibles(permisos, prendida),
  leer: leerHerramienta,
  async describir(nombre, a) {
    const necesita = (x: string[]) => x.includes(nombre);
    const [listas, relevos, voces, proveedorVoz] = await Promise.all([
      necesita(["agregar_a_lista", "programar_lista"]) ? leerListas() : [],
      necesita(["programar_retransmision", "retransmitir_ahora"]) ? leerRelevos() : RETRANSMISIONES_DEFECTO,
      necesita(["crear_voz"]) ? leerVoces() : [],
      necesita(["crear_voz"]) ? proveedorDeVoz() : "",
    ]);
    return describir(nombre, a, { cancion: buscar, filas: pauta.peek(), listas, relevos, voces, proveedorVoz });
  },
  ejecutar: (nombre, a) => ejecutarCambio(nombre, a, permisos),
  contexto: contextoAhora,
  usuario: () => operador.peek()?.nombre ?? "Admin",
};
