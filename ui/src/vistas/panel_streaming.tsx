// The maker's stream-account panel: sign in and turn a ready-made stream into an account.
import { useSignal } from "@preact/signals";
import { avisarError } from "../estado/aviso.ts";
import {
  compraUrl,
  conectarServicio,
  entrarPanel,
  errorPanel,
  listarPanel,
  ocupadoPanel,
  PANEL_POR_DEFECTO,
  salirPanel,
  servicioActivo,
  servicios,
  sesionPanel,
} from "../operaciones/panel_streaming.ts";
import { abrirEnNavegador } from "../puente/shell.ts";
import { cuentas } from "../operaciones/streaming.ts";

const abrir = (url: string) => abrirEnNavegador(url).catch((e) => avisarError(e, "No se pudo abrir el navegador"));

function Entrar() {
  const panel = useSignal(sesionPanel.value?.panel ?? PANEL_POR_DEFECTO);
  const email = useSignal(sesionPanel.value?.email ?? "");
  const clave = useSignal("");
  const entrar = async () => {
    if (await entrarPanel(panel.value, email.value, clave.value)) clave.value = "";
  };
  return (
    <div class="panel-entrar">
      <h3>Conectar ORQUIL con tu cuenta de Talleres Ondia</h3>
      <p class="tenue">
        Entra con el mismo correo y contraseña de tu área de clientes. ORQUIL traerá solos los streamings que tienes contratados, ya configurados: solo escoges cuál conectar.
      </p>
      <label class="campo-etiquetado">
        <span>Correo</span>
        <input class="campo" type="email" value={email.value} onInput={(e) => (email.value = e.currentTarget.value)} />
      </label>
      <label class="campo-etiquetado">
        <span>Contraseña</span>
        <input
          class="campo"
          type="password"
          autoComplete="current-password"
          value={clave.value}
          onInput={(e) => (clave.value = e.currentTarget.value)}
          onKeyDown={(e) => e.key === "Enter" && void entrar()}
        />
      </label>
      <label class="campo-etiquetado">
        <span>Dirección del panel</span>
        <input class="campo" value={panel.value} onInput={(e) => (panel.value = e.currentTarget.value)} />
      </label>
      <div class="fila-botones">
        <button class="boton" disabled={ocupadoPanel.value} onClick={() => void entrar()}>
          {ocupadoPanel.value ? "Conectando..." : "🔗 Conectar"}
        </button>
        <button class="boton enlace" onClick={() => abrir(compraUrl.value)}>
          ¿No tienes cuenta? Ver planes de streaming
        </button>
      </div>
      {errorPanel.value ? <p class="linea-error">{errorPanel.value}</p> : null}
      <p class="tenue">ORQUIL no guarda tu contraseña: guarda solo un permiso de acceso que puedes quitar cuando quieras con "Cerrar sesión".</p>
    </div>
  );
}

function Conectado() {
  const s = sesionPanel.value!;
  const lista = servicios.value;
  return (
    <div class="panel-conectado">
      <div class="fila">
        <div>
          <b>Conectado a Talleres Ondia</b>
          <div class="tenue">
            {s.cliente} · {s.email}
          </div>
        </div>
        <button class="boton secundario" disabled={ocupadoPanel.value} onClick={() => void listarPanel()}>
          ⟳ Actualizar
        </button>
        <button class="boton secundario" onClick={() => void salirPanel()}>
          Cerrar sesión
        </button>
      </div>
      <h3>Tus streamings contratados</h3>
      {errorPanel.value ? <p class="linea-error">{errorPanel.value}</p> : null}
      {lista === null ? (
        <button class="boton" disabled={ocupadoPanel.value} onClick={() => void listarPanel()}>
          {ocupadoPanel.value ? "Buscando..." : "🔎 Buscar mis streamings"}
        </button>
      ) : lista.length === 0 ? (
        <div class="vacio">
          <div>📻</div>
          <p>Todavía no tienes un streaming con Talleres Ondia.</p>
          <p class="tenue">Con un streaming de Talleres Ondia tu radio sale por Internet y ORQUIL se configura solo.</p>
          <button class="boton" onClick={() => abrir(compraUrl.value)}>
            🛒 Comprar un streaming
          </button>
        </div>
      ) : (
        <>
          {lista.map((sv) => {
            const ya = cuentas.value.some((c) => c.origen === "kadu" && c.servicioId === sv.id);
            const activo = servicioActivo(sv);
            return (
              <div key={sv.id} class="tarjeta panel-servicio">
                <b>{sv.nombre}</b> {sv.plan ? <span class="etiqueta">{sv.plan}</span> : null}
                <div class="tenue">
                  {activo ? "Servicio activo" : "Servicio " + sv.estado}
                  {sv.cuenta_creada === false ? " · falta crear su cuenta de transmisión" : ""}
                  {ya ? " · ya está en tu lista de streaming de ORQUIL" : ""}
                </div>
                <button class="boton" disabled={ocupadoPanel.value || !activo} onClick={() => void conectarServicio(sv)}>
                  {ya ? "⟳ Actualizar datos" : sv.cuenta_creada === false ? "🛠 Crear cuenta y conectar" : "🔗 Conectar a ORQUIL"}
                </button>
              </div>
            );
          })}
          <button class="boton secundario" onClick={() => abrir(compraUrl.value)}>
            🛒 Comprar otro streaming
          </button>
        </>
      )}
    </div>
  );
}

export function PaginaPanelStreaming() {
  return sesionPanel.value ? <Conectado /> : <Entrar />;
}
