import { useComputed, useSignal, type ReadonlySignal } from "@preact/signals";
import { useEffect } from "preact/hooks";
import { atributosBloqueo } from "../estado/bloqueo.ts";
import { descripcionClima, ICONO_CLIMA, tipoClima } from "../estado/clima.ts";
import { abrirCambioPin } from "../estado/dialogos.ts";
import { abrirAjustes, ciudadClima, irA } from "../estado/estado.ts";
import { pulso, reloj } from "../base/reloj.ts";
import { porDia } from "../base/tiempo.ts";
import { cambiarDeTurno, esAdmin, operador, puedeConfig, seMuestra } from "../estado/sesion.ts";
import { clima } from "../estado/tiempo_clima.ts";
import { InsigniaAire } from "./al_aire.tsx";
import { InsigniaOyentes, Mundito } from "./mundito.tsx";
import { Segundero } from "./segundero.tsx";
import { CajaMenu } from "./teclado.tsx";

const fechaCorta = porDia((d) => {
  const t = d.toLocaleDateString("es", { weekday: "short", day: "2-digit", month: "short", year: "numeric" });
  return t.charAt(0).toUpperCase() + t.slice(1);
});

const dos = (n: number) => String(n).padStart(2, "0");
const horaMinSeg = (d: Date) => `${dos(d.getHours())}:${dos(d.getMinutes())}:${dos(d.getSeconds())}`;

export function useAhora(): Date {
  const ahora = useSignal(new Date(reloj().ahora()));
  // On the on-air pulse: the clock's change and the second's on-air work are drawn in one frame.
  useEffect(() => pulso(1000, () => (ahora.value = new Date(reloj().ahora()))), []);
  return ahora.value;
}

/**
 * A text of the time, followed every second and bound straight to its text node: the component
 * that shows it is not drawn again, and the text node is written only when the text changes.
 */
export function useTextoAhora(texto: (d: Date) => string): ReadonlySignal<string> {
  const ahora = useSignal(reloj().ahora());
  useEffect(() => pulso(1000, () => (ahora.value = reloj().ahora())), []);
  return useComputed(() => texto(new Date(ahora.value)));
}

function Reloj() {
  const hora = useTextoAhora(horaMinSeg);
  const fecha = useTextoAhora(fechaCorta);
  return (
    <div class="cab-reloj">
      <div class="cab-hora">
        <Segundero texto={hora} />
      </div>
      <div class="cab-fecha">{fecha}</div>
    </div>
  );
}

function TarjetaClima() {
  if (!seMuestra("clima")) return null;
  const c = clima.value;
  const ciudad = ciudadClima.value.split(",")[0].trim();
  const p = c.pronostico;
  let titulo = "Clima";
  if (c.lugar) titulo = [c.lugar.name, c.lugar.admin1, c.lugar.country].filter(Boolean).join(", ");
  const icono = p ? ICONO_CLIMA[tipoClima(p.actual.codigo)][p.actual.esDia ? 0 : 1] : "⛅";
  return (
    <button
      class="cab-clima"
      title={p ? `${titulo} · ${descripcionClima(p.actual.codigo, p.actual.esDia)}` : titulo}
      onClick={() => abrirAjustes("clima")}
      {...atributosBloqueo("clima")}
    >
      <span class="cab-clima-icono">{icono}</span>
      <span class="cab-clima-grados">{p ? `${Math.round(p.actual.temperatura)}°C` : "--°C"}</span>
      <span class="cab-clima-ciudad">{c.estado === "sin-ciudad" ? "Poner ciudad" : ciudad}</span>
    </button>
  );
}

function CajaOperador() {
  const abierto = useSignal(false);
  const op = operador.value;
  const rolTexto = op ? (op.rol === "admin" ? "Administrador · de turno" : "Locutor · de turno") : "Estación";
  const clic = () => {
    if (!op) abrirAjustes(null);
    else abierto.value = !abierto.value;
  };
  const cambiarTurno = () => {
    abierto.value = false;
    cambiarDeTurno(() => irA("dashboard"));
  };
  return (
    <div class="cab-operador">
      <button class="cab-operador-boton" onClick={clic}>
        <span class="inicial">{op ? op.nombre.charAt(0).toUpperCase() : "👤"}</span>
        <span class="cab-operador-textos">
          <span class="cab-operador-nombre">{op ? op.nombre : "Admin"}</span>
          <span class="cab-operador-rol">{rolTexto}</span>
        </span>
      </button>
      {abierto.value && op ? (
        <CajaMenu class="menu-flotante" cerrar={() => (abierto.value = false)}>
          <button role="menuitem" onClick={cambiarTurno}>
            <b>Cambiar de turno</b>
            <small>sale {op.nombre} y entra otra persona</small>
          </button>
          <button
            role="menuitem"
            onClick={() => {
              abierto.value = false;
              abrirCambioPin(op.id);
            }}
          >
            🔑 Cambiar mi clave
          </button>
          {puedeConfig.value ? (
            <button
              role="menuitem"
              onClick={() => {
                abierto.value = false;
                abrirAjustes(esAdmin.value ? "usuarios" : null);
              }}
            >
              {esAdmin.value ? "Usuarios y permisos" : "Configuración"}
            </button>
          ) : null}
        </CajaMenu>
      ) : null}
    </div>
  );
}

export function Cabecera() {
  return (
    <header class="cabecera">
      <img class="cab-foto" src="/assets/cabecera-microfono.svg" alt="" />
      <div class="cab-marca">
        <img class="cab-logo" src="/assets/logo-orquil.svg" alt="" />
        <div>
          <div class="cab-nombre">ORQUIL</div>
          <div class="cab-sub">Automatización</div>
          <div class="cab-sub2">Radio sin pausa</div>
        </div>
      </div>
      <img class="cab-eslogan" src="/assets/eslogan.svg" alt="" />
      <div class="cab-espacio" />
      <InsigniaAire />
      <Mundito />
      <InsigniaOyentes />
      <Reloj />
      <TarjetaClima />
      <CajaOperador />
    </header>
  );
}
