// Files dragged over the window: the window reports them with their real paths.
import { signal } from "@preact/signals";
import { useEffect } from "preact/hooks";
import { destinoSoltar } from "../estado/dialogos.ts";
import { importarRutas } from "../operaciones/musica_acciones.ts";
import { escuchar } from "../puente/puente.ts";

const encima = signal(false);

export function Soltar() {
  useEffect(
    () =>
      escuchar("orquil://arrastre", (c) => {
        const a = c as { tipo?: string; rutas?: unknown } | null;
        if (!a) return;
        if (a.tipo === "entrar" || a.tipo === "sobre") encima.value = true;
        else if (a.tipo === "salir") encima.value = false;
        else if (a.tipo === "soltar") {
          encima.value = false;
          const rutas = Array.isArray(a.rutas) ? a.rutas.filter((r): r is string => typeof r === "string") : [];
          const n = rutas.length;
          if (n > 0 && destinoSoltar.peek()) destinoSoltar.peek()!.alSoltar(rutas);
          else if (n > 0) void importarRutas(rutas, null, (k) => `✅ ${k} ${k === 1 ? "canción agregada" : "canciones agregadas"} a la Biblioteca`);
        }
      }),
    [],
  );
  if (!encima.value) return null;
  return (
    <div class="capa-soltar">
      <div>{destinoSoltar.value?.texto ?? "Suelta para agregar a la Biblioteca"}</div>
      <div class="tenue">MP3, WAV, FLAC, OGG, M4A o carpetas completas</div>
    </div>
  );
}
