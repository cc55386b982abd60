// In Chromium: a 24-hour final log of 600 items drawn from nothing (goal: under 300 ms), and one
// move within an hour drawn again (goal: only that hour's block renders again).
import { render } from "preact";
import type { ItemLog, LogFinal } from "../ui/src/estado/log_final.ts";
import { moverItem } from "../ui/src/estado/log_final.ts";
import { CuerpoLog, HoraLog } from "../ui/src/vistas/log_final.tsx";

const items: ItemLog[] = Array.from({ length: 600 }, (_, i) => {
  const hora = Math.floor(i / 25);
  const s = hora * 3600 + (i % 25) * 144;
  const dos = (n: number) => String(n).padStart(2, "0");
  return {
    hora: `${dos(Math.floor(s / 3600))}:${dos(Math.floor(s / 60) % 60)}:${dos(s % 60)}`,
    bloque_hora: hora,
    titulo: `Canción ${i}`,
    artista: `Artista ${i % 40}`,
    categoria: i % 8 ? "Música" : "Jingle",
    categoria_musical: i % 8 ? "Baladas" : null,
    tipo: "cancion",
    ruta: `/m/${i}.mp3`,
    cancion_id: i + 1,
    duracion: 144,
    clock: "Mañana",
    avisos: i % 17 ? [] : ["el mismo artista sonó hace 20 min"],
    motivo: "no había sonado en las últimas 24 horas",
    evento: false,
    hora_fija: null,
    modo: "",
  };
});
const resumen = Array.from({ length: 24 }, (_, h) => ({ hora: h, clock: "Mañana", color: "#3d8bff", programa: null, programa_color: null, objetivo_seg: 3600, avisos: [] }));
const log: LogFinal = { fecha: "2026-12-20", items, resumen, editado: false, aprobado: false, aprobado_ms: null };

let dibujos = 0;
const original = HoraLog.prototype.render;
HoraLog.prototype.render = function (this: HoraLog) {
  dibujos++;
  return original.call(this);
};

(window as unknown as { medir: () => unknown }).medir = () => {
  const caja = document.createElement("div");
  document.body.appendChild(caja);
  let t0 = performance.now();
  render(<CuerpoLog log={log} />, caja);
  const primero = performance.now() - t0;
  const filas = caja.querySelectorAll("tr").length;
  dibujos = 0;
  const movido = { ...log, items: moverItem(items, 13 * 25 + 5, -1)! };
  t0 = performance.now();
  render(<CuerpoLog log={movido} />, caja);
  const edicion = performance.now() - t0;
  return { primero, filas, edicion, horasDibujadas: dibujos };
};
