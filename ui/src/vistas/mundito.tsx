// The header's streaming button ("mundito") and the listeners badge.
import { atributosBloqueo } from "../estado/bloqueo.ts";
import { seMuestra } from "../estado/sesion.ts";
import { conteos, conectadas, cuentas, doblePulsarMundo, ETIQUETA_MUNDO, oyentesAhora, picoDeHoy, pistaMundo, pulsarMundo, resumen } from "../operaciones/streaming.ts";

const numeroEs = (n: number) => n.toLocaleString("es-DO");

export function Mundito() {
  if (!seMuestra("streaming")) return null;
  const r = resumen.value;
  const bloqueo = atributosBloqueo("streaming");
  return (
    <button
      class={`cab-mundo mundo-${r.estado}`}
      title={pistaMundo(cuentas.value, r)}
      onClick={pulsarMundo}
      onDblClick={doblePulsarMundo}
      {...bloqueo}
    >
      <span class="cab-mundo-icono">🌐</span>
      <span class="cab-mundo-texto">{ETIQUETA_MUNDO[r.estado]}</span>
    </button>
  );
}

function pistaOyentes(): string {
  const lista = conectadas.value;
  if (lista.length === 0) return "Oyentes: se ven cuando la radio está transmitiendo por Internet";
  const lineas = lista.map((c) => {
    const nombre = c.alias || c.nombre || c.servidor;
    const k = conteos.value[c.id];
    if (!k) return `${nombre}: consultando...`;
    if (k.oyentes === null) return `${nombre}: el servidor no informa los oyentes`;
    return `${nombre}: ${k.oyentes} ${k.oyentes === 1 ? "oyente" : "oyentes"}${k.pico !== null ? ` (pico del servidor: ${k.pico})` : ""}`;
  });
  return lineas.join("\n") + "\nPico de hoy: " + picoDeHoy.value;
}

export function InsigniaOyentes() {
  if (!seMuestra("oyentes")) return null;
  const n = oyentesAhora.value;
  const hay = conectadas.value.length > 0;
  const abajo = !hay ? "Sin transmitir" : n === null ? "Consultando..." : "Pico de hoy: " + picoDeHoy.value;
  return (
    <div class="cab-oyentes" title={pistaOyentes()} data-prueba="oyentes" aria-label="Oyentes ahora">
      <span class="cab-oyentes-numero">{n === null ? "—" : numeroEs(n)}</span>
      <span class="cab-oyentes-etiqueta">{n === 1 ? "OYENTE" : "OYENTES"} AHORA</span>
      <span class="cab-oyentes-pico">{abajo}</span>
    </div>
  );
}


