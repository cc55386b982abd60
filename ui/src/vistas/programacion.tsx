// Screen "Programación": where the station plans its days, in six tabs.
import { useEffect } from "preact/hooks";
import { pestanaProgramacion } from "../estado/estado.ts";
import { cargarProgramacion } from "../estado/programacion.ts";
import { Pestanas } from "./campos.tsx";
import { PestanaLogFinal } from "./log_final.tsx";
import { PautaDeHoy } from "./pauta_hoy.tsx";
import { PestanaClocks } from "./prog_clocks.tsx";
import { PestanaProgramas } from "./prog_programas.tsx";
import { PestanaSemana } from "./prog_semana.tsx";
import { PestanaSimulador } from "./simulador.tsx";

const PESTANAS = [
  { id: "pauta", texto: "📋 Pauta de hoy" },
  { id: "clocks", texto: "🕐 Clocks" },
  { id: "semana", texto: "📅 Semana y fechas" },
  { id: "programas", texto: "🎭 Programas y eventos" },
  { id: "log", texto: "🧾 Final Log" },
  { id: "simulador", texto: "🔮 Simulador" },
];

export function PantallaProgramacion() {
  useEffect(() => void cargarProgramacion(), []);
  const p = pestanaProgramacion.value;
  return (
    <div class="pantalla-programacion">
      <Pestanas actual={p} pestanas={PESTANAS} onElegir={(id) => (pestanaProgramacion.value = id)} />
      {p === "clocks" ? (
        <PestanaClocks />
      ) : p === "semana" ? (
        <PestanaSemana />
      ) : p === "programas" ? (
        <PestanaProgramas />
      ) : p === "log" ? (
        <PestanaLogFinal />
      ) : p === "simulador" ? (
        <PestanaSimulador />
      ) : (
        <PautaDeHoy />
      )}
    </div>
  );
}
