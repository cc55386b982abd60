// Who is on duty: the sign-in overlay, administrator recovery, the recovery code and one's own PIN.
import { CajaDialogo } from "./teclado.tsx";
import { useSignal } from "@preact/signals";
import { mostrarAviso } from "../estado/aviso.ts";
import { cambioPinDe } from "../estado/dialogos.ts";
import { paginaAjustes, pantalla } from "../estado/estado.ts";
import { invocar, textoError } from "../puente/puente.ts";
import {
  actorId,
  aplicarArreglo,
  cargarUsuarios,
  codigoRecuperacion,
  errorUsuarios,
  mostrarEntrada,
  operador,
  ponerDeTurno,
  reemplazarUsuarios,
  usuarios,
  type RespuestaUsuarios,
  type Usuario,
} from "../estado/sesion.ts";

const soloDigitos = (t: string) => t.replace(/\D/g, "").slice(0, 12);

export function CampoClave(props: { valor: string; onCambio: (v: string) => void; placeholder: string; onEnter?: () => void; autoFocus?: boolean; etiqueta?: string }) {
  return (
    <input
      class="campo"
      type="password"
      inputMode="numeric"
      autoComplete="off"
      maxLength={12}
      placeholder={props.placeholder}
      aria-label={props.etiqueta ?? props.placeholder}
      value={props.valor}
      autoFocus={props.autoFocus}
      onInput={(e) => {
        const v = soloDigitos(e.currentTarget.value);
        e.currentTarget.value = v;
        props.onCambio(v);
      }}
      onKeyDown={(e) => {
        if (e.key === "Enter" && props.onEnter) props.onEnter();
      }}
    />
  );
}

const rolLegible = (u: Usuario) => (u.rol === "admin" ? "Administrador" : "Locutor");

export function Entrada() {
  const elegido = useSignal<Usuario | null>(null);
  const pin = useSignal("");
  const error = useSignal("");
  const linea = useSignal("");
  const recuperando = useSignal(false);
  const codigo = useSignal("");
  const pinNuevo = useSignal("");
  if (!mostrarEntrada.value) return null;
  const activos = usuarios.value.filter((u) => u.activo);

  const entrar = async () => {
    const u = elegido.value;
    if (!u || pin.value.length < 4) return;
    try {
      const r = await invocar<Usuario>("entrar_usuario", { id: u.id, pin: pin.value });
      ponerDeTurno(r);
      pin.value = "";
      error.value = "";
      elegido.value = null;
      linea.value = "";
      await cargarUsuarios();
      aplicarArreglo(r.panel_arreglo);
      mostrarAviso(`👋 Bienvenido, ${r.nombre}`);
    } catch (e) {
      error.value = textoError(e);
      pin.value = "";
    }
  };

  const recuperar = async () => {
    if (pinNuevo.value.length < 4) {
      error.value = "Escribe la clave nueva (4 a 12 números).";
      return;
    }
    try {
      const r = await invocar<RespuestaUsuarios>("recuperar_admin", { codigo: codigo.value, pinNuevo: pinNuevo.value });
      reemplazarUsuarios(r.usuarios);
      if (r.codigo_recuperacion) codigoRecuperacion.value = r.codigo_recuperacion;
      recuperando.value = false;
      codigo.value = "";
      pinNuevo.value = "";
      error.value = "";
      elegido.value = r.usuarios.find((u) => u.rol === "admin" && u.activo) ?? null;
      linea.value = "✅ Listo: entra con tu clave nueva. Guarda el código de recuperación nuevo.";
    } catch (e) {
      error.value = textoError(e);
    }
  };

  return (
    <CajaDialogo class="capa-entrada" aria-label="¿Quién está de turno?" cerrar={null}>
      <div class="entrada">
        <div class="entrada-marca">ORQUIL</div>
        <div class="entrada-sub">Automatización · ¿Quién está de turno?</div>
        {linea.value ? <div class="linea-ok">{linea.value}</div> : null}
        {recuperando.value ? (
          <div class="entrada-form">
            <p>Escribe el código de recuperación que te dio ORQUIL cuando creaste el administrador, y la clave nueva.</p>
            <input class="campo" placeholder="Código (ej. A1B2-C3D4-E5F6)" value={codigo.value} onInput={(e) => (codigo.value = e.currentTarget.value)} />
            <CampoClave valor={pinNuevo.value} onCambio={(v) => (pinNuevo.value = v)} placeholder="Clave nueva" />
            {error.value ? <div class="linea-error">{error.value}</div> : null}
            <div class="fila-botones">
              <button class="boton" disabled={!codigo.value.trim()} onClick={recuperar}>
                Poner clave nueva
              </button>
              <button
                class="boton secundario"
                onClick={() => {
                  recuperando.value = false;
                  error.value = "";
                }}
              >
                ← Volver atrás
              </button>
            </div>
          </div>
        ) : elegido.value ? (
          <div class="entrada-form">
            <div class="entrada-elegido">
              <span class="inicial grande">{elegido.value.nombre.charAt(0).toUpperCase()}</span>
              <span>{elegido.value.nombre}</span>
            </div>
            <CampoClave valor={pin.value} onCambio={(v) => (pin.value = v)} placeholder="Tu clave" onEnter={entrar} autoFocus />
            {error.value ? <div class="linea-error">{error.value}</div> : null}
            <div class="fila-botones">
              <button class="boton" disabled={pin.value.length < 4} onClick={entrar}>
                Entrar
              </button>
              <button
                class="boton secundario"
                onClick={() => {
                  elegido.value = null;
                  error.value = "";
                  pin.value = "";
                }}
              >
                ← Volver atrás
              </button>
            </div>
          </div>
        ) : (
          <div class="entrada-usuarios">
            {activos.map((u) => (
              <button
                key={u.id}
                class="entrada-usuario"
                onClick={() => {
                  elegido.value = u;
                  pin.value = "";
                  error.value = "";
                }}
              >
                <span class="inicial grande">{u.nombre.charAt(0).toUpperCase()}</span>
                <span class="entrada-usuario-nombre">{u.nombre}</span>
                <span class="entrada-usuario-rol">{rolLegible(u)}</span>
              </button>
            ))}
          </div>
        )}
        {!recuperando.value ? (
          <button
            class="enlace"
            onClick={() => {
              recuperando.value = true;
              error.value = "";
              linea.value = "";
            }}
          >
            ¿Olvidaste la clave del administrador?
          </button>
        ) : null}
      </div>
    </CajaDialogo>
  );
}

/** The users list could not be read: nothing else is usable until it can (never "no users"). */
export function ErrorUsuarios() {
  const e = errorUsuarios.value;
  if (e === null) return null;
  return (
    <CajaDialogo class="capa-entrada" alerta cerrar={null}>
      <div class="entrada">
        <div class="entrada-marca">ORQUIL</div>
        <div class="linea-error">⚠ No se pudo leer la lista de usuarios: {e}</div>
        <p>Se vuelve a intentar solo. Mientras tanto nadie puede entrar de turno.</p>
        <button class="boton" onClick={() => void cargarUsuarios()}>
          ⟳ Intentar ahora
        </button>
      </div>
    </CajaDialogo>
  );
}

export function CajaCodigo() {
  const c = codigoRecuperacion.value;
  if (!c) return null;
  return (
    <CajaDialogo class="capa-dialogo capa-codigo" aria-label="🔐 Tu código de recuperación" cerrar={() => (codigoRecuperacion.value = null)}>
      <div class="dialogo caja-codigo">
        <h3>🔐 Tu código de recuperación</h3>
        <p>
          Si algún día se te olvida la clave del administrador, con este código pones una nueva. Anótalo y guárdalo en un lugar seguro. No se vuelve a
          mostrar.
        </p>
        <div class="codigo">{c}</div>
        <button class="boton" onClick={() => (codigoRecuperacion.value = null)}>
          ✓ Ya lo anoté
        </button>
      </div>
    </CajaDialogo>
  );
}

/** Change of one's own PIN, outside the users page. */
export function CambioPin() {
  const actual = useSignal("");
  const nueva = useSignal("");
  const repite = useSignal("");
  const linea = useSignal("");
  const op = operador.value;
  const abierto = op !== null && cambioPinDe.value === op.id && !(pantalla.value === "ajustes" && paginaAjustes.value === "usuarios");
  if (!abierto || !op) return null;
  const cerrar = () => {
    cambioPinDe.value = null;
    actual.value = nueva.value = repite.value = linea.value = "";
  };
  const guardar = async () => {
    if (nueva.value !== repite.value) {
      linea.value = "⚠ Las dos claves nuevas no son iguales.";
      return;
    }
    try {
      await invocar("cambiar_pin_usuario", { id: op.id, pinActual: actual.value || null, pinNuevo: nueva.value, actorId: actorId() });
      cerrar();
      mostrarAviso("🔑 Clave cambiada");
    } catch (e) {
      linea.value = `⚠ ${textoError(e)}`;
    }
  };
  return (
    <CajaDialogo class="capa-dialogo" aria-label="🔑 Cambiar mi clave" cerrar={cerrar}>
      <div class="dialogo">
        <h3>🔑 Cambiar mi clave</h3>
        <CampoClave valor={actual.value} onCambio={(v) => (actual.value = v)} placeholder="Clave actual" />
        <CampoClave valor={nueva.value} onCambio={(v) => (nueva.value = v)} placeholder="Clave nueva (4 a 12 números)" />
        <CampoClave valor={repite.value} onCambio={(v) => (repite.value = v)} placeholder="Repite la clave nueva" />
        {linea.value ? <div class={linea.value.startsWith("✅") ? "linea-ok" : "linea-error"}>{linea.value}</div> : null}
        <div class="fila-botones">
          <button class="boton" onClick={guardar}>
            Guardar
          </button>
          <button class="boton secundario" onClick={cerrar}>
            ← Volver atrás
          </button>
        </div>
      </div>
    </CajaDialogo>
  );
}
