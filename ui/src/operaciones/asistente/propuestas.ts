// What the operator reads on a proposal card before saying yes: one sentence per changing tool,
// naming the real songs, rows, lists and stations behind the model's ids.
import type { Cancion } from "../../estado/cancion.ts";
import type { ItemPauta } from "../../estado/pauta.ts";
import { entreComillas, leerEntero, leerFecha, leerHora, leerIds, leerTexto, leerUno, nombrarCanciones, type Args } from "./argumentos.ts";
import type { DocRetransmisiones } from "../retransmisiones.ts";
import { nombreDiaCorto, type ListaGuardada } from "./lectura.ts";

export interface Voz {
  id: string;
  nombre: string;
}

export interface DatosPropuesta {
  cancion: (id: number) => Cancion | undefined;
  filas: ItemPauta[];
  listas: ListaGuardada[];
  relevos: DocRetransmisiones;
  voces: Voz[];
  proveedorVoz: string;
}

const FRECUENCIAS: Record<string, string> = { una: "Una vez", diario: "Todos los días", semanal: "Semanal", mensual: "Mensual", anual: "Cada año" };

/** "entrada–salida" pairs whose two times are valid. */
export function leerHorarios(v: unknown): { inicio: string; fin: string }[] {
  if (!Array.isArray(v)) return [];
  const r: { inicio: string; fin: string }[] = [];
  for (const h of v) {
    if (!h || typeof h !== "object") continue;
    const o = h as Record<string, unknown>;
    const inicio = leerHora(o.entrada);
    const fin = leerHora(o.salida);
    if (inicio && fin) r.push({ inicio, fin });
  }
  return r;
}

export const costoVoz = (caracteres: number) => ((caracteres * 16) / 1_000_000).toFixed(3);

export function describir(nombre: string, a: Args, d: DatosPropuesta): string {
  const canciones = (max = 6) => nombrarCanciones(leerIds(a.cancion_ids), d.cancion, max);
  const nombreLista = (id: number | null) => entreComillas(d.listas.find((l) => l.id === id)?.nombre ?? `lista #${id}`);
  switch (nombre) {
    case "poner_en_cola":
      return `${a.modo === "final" ? "➕ Poner al final de mi cola" : "⏭ Poner después de la que suena"}: ${canciones()}`;
    case "agregar_a_programacion": {
      const salida = leerHora(a.salida);
      return (
        `📋 Meter en la programación de hoy desde las ${leerHora(a.hora) ?? leerTexto(a.hora)}` +
        (salida ? ` hasta las ${salida}` : "") +
        (a.modo === "reemplazar" ? " (quitando lo que había en ese horario)" : "") +
        `: ${canciones()}`
      );
    }
    case "quitar_de_programacion": {
      const ids = leerIds(a.fila_ids);
      const filas = ids.map((id) => d.filas.find((f) => f.id === id)).filter((f): f is ItemPauta => !!f);
      if (filas.length === 0) return "🗑 Quitar de la programación: (esas filas no existen)";
      const resto = filas.length - 6;
      return `🗑 Quitar de la programación: ${filas.slice(0, 6).map((f) => `${f.hora.slice(0, 5)} ${f.titulo}`).join(", ")}${resto > 0 ? ` y ${resto} más` : ""}`;
    }
    case "mover_en_programacion": {
      const id = leerEntero(a.fila_id);
      const f = d.filas.find((x) => x.id === id);
      const veces = Math.min(20, Math.max(1, leerEntero(a.veces) ?? 1));
      return (
        `↕ Mover ${f ? `${entreComillas(f.titulo)} (${f.hora.slice(0, 5)})` : `la fila #${id}`}` +
        (a.direccion === "arriba" ? " hacia arriba" : " hacia abajo") +
        (veces > 1 ? ` ${veces} lugares` : "")
      );
    }
    case "poner_pisadores":
      return "🎙 Poner los pisadores en la programación de hoy";
    case "crear_lista": {
      const n = leerIds(a.cancion_ids).filter((id) => d.cancion(id)).length;
      return `🗂 Crear la lista ${entreComillas(leerTexto(a.nombre).slice(0, 80))} con ${n} canciones: ${canciones(4)}`;
    }
    case "agregar_a_lista":
      return `🗂 Agregar a ${nombreLista(leerEntero(a.lista_id))}: ${canciones(4)}`;
    case "programar_lista": {
      const salida = leerHora(a.salida);
      return (
        `📅 Programar ${nombreLista(leerEntero(a.lista_id))} el ${leerFecha(a.fecha) ?? leerTexto(a.fecha)} a las ${leerHora(a.hora) ?? leerTexto(a.hora)}` +
        (salida ? ` hasta las ${salida}` : "")
      );
    }
    case "programar_retransmision": {
      const emisora = d.relevos.conexiones.find((c) => c.id === a.conexion_id)?.nombre ?? "una emisora que no existe";
      const frecuencia = leerUno(a.frecuencia, ["una", "diario", "semanal", "mensual", "anual"] as const, "diario");
      let detalle = "";
      if (frecuencia === "semanal") {
        const dias = leerIds(a.dias).filter((x) => x >= 0 && x <= 6);
        detalle = ` (${dias.length === 0 || dias.length === 7 ? "todos" : dias.map(nombreDiaCorto).join(", ")})`;
      } else if (frecuencia === "mensual") detalle = ` (día ${leerEntero(a.dia_mes) ?? "?"})`;
      else if (frecuencia === "una" || frecuencia === "anual") detalle = ` (${leerFecha(a.fecha) ?? "hoy"})`;
      const horarios = leerHorarios(a.horarios)
        .map((h) => `${h.inicio}–${h.fin}`)
        .join(", ");
      return `🛰 Programar la retransmisión de ${emisora}: ${FRECUENCIAS[frecuencia]}${detalle}, ${horarios}${a.arranque === "aviso" ? ", con aviso" : ", entra sola"}`;
    }
    case "retransmitir_ahora":
      return `🛰 Poner al aire ahora a ${d.relevos.conexiones.find((c) => c.id === a.conexion_id)?.nombre ?? "una emisora que no existe"}`;
    case "volver_a_la_musica":
      return "⏹ Terminar la retransmisión y volver a la música";
    case "cambiar_modo":
      return a.modo === "automatico" ? "⚙ Poner ORQUIL en Automático" : "✋ Poner ORQUIL en Manual";
    case "decir_hora":
      return "🕐 Decir la hora al aire";
    case "tocar_audio":
      return `🎛 Tocar encima: ${nombrarCanciones(leerIds(a.cancion_id).slice(0, 1), d.cancion)}`;
    case "crear_voz": {
      const t = leerTexto(a.texto);
      const voz = d.voces.find((v) => v.id === a.voz)?.nombre ?? "siempre";
      const destino = a.destino === "cola" ? " y ponerlo en cola" : a.destino === "aire" ? " y tocarlo al aire" : "";
      const costo = d.proveedorVoz === "talleresondia" ? `, ≈US$${costoVoz([...t].length)}` : "";
      const corto = [...t].length > 140 ? `${[...t].slice(0, 140).join("")}…` : t;
      return `🗣 Crear audio con la voz de ${voz}${destino} (${[...t].length} letras${costo}): ${entreComillas(corto)}`;
    }
    default:
      return nombre;
  }
}
