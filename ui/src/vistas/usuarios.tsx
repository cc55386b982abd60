// Configuración → Administrador y usuarios (administrators only).
import { useSignal } from "@preact/signals";
import { ARREGLOS } from "../estado/diseno.ts";
import { FUNCIONES, GRUPOS_FUNCIONES, soloAlAire } from "../estado/funciones.ts";
import { invocar, textoError } from "../puente/puente.ts";
import { actorId, codigoRecuperacion, estaAusente, operador, ponerDeTurno, reemplazarUsuarios, usuarios, type RespuestaUsuarios, type Usuario } from "../estado/sesion.ts";
import { CampoClave } from "./entrada.tsx";

const fechaLocal = (ms: number) => new Date(ms).toLocaleString("es");

function FormularioNuevo(props: { primero: boolean; onListo: (texto: string) => void; onCerrar?: () => void; onError: (t: string) => void }) {
  const nombre = useSignal("");
  const rol = useSignal<"locutor" | "admin">("locutor");
  const pin = useSignal("");
  const repite = useSignal("");
  const crear = async () => {
    if (pin.value !== repite.value) {
      props.onError("⚠ Las dos claves no son iguales.");
      return;
    }
    try {
      const r = await invocar<RespuestaUsuarios>("crear_usuario", {
        nombre: nombre.value,
        rol: props.primero ? "admin" : rol.value,
        pin: pin.value,
        actorId: actorId(),
      });
      reemplazarUsuarios(r.usuarios);
      if (r.codigo_recuperacion) {
        codigoRecuperacion.value = r.codigo_recuperacion;
        const admin = r.usuarios.find((u) => u.rol === "admin");
        if (admin) ponerDeTurno(admin);
      }
      props.onListo(`✅ Usuario "${nombre.value.trim()}" creado`);
      nombre.value = pin.value = repite.value = "";
    } catch (e) {
      props.onError(`⚠ ${textoError(e)}`);
    }
  };
  return (
    <div class="tarjeta formulario">
      <h3>{props.primero ? "👑 Crear el administrador" : "＋ Usuario nuevo"}</h3>
      <input
        class="campo"
        placeholder="Nombre (ej. Juan)"
        maxLength={40}
        value={nombre.value}
        onInput={(e) => (nombre.value = e.currentTarget.value)}
        aria-label="Nombre"
      />
      {props.primero ? null : (
        <div class="fila-botones">
          <button class={`chip ${rol.value === "locutor" ? "activo" : ""}`} onClick={() => (rol.value = "locutor")}>
            🎙 Locutor
          </button>
          <button class={`chip ${rol.value === "admin" ? "activo" : ""}`} onClick={() => (rol.value = "admin")}>
            👑 Administrador
          </button>
        </div>
      )}
      <CampoClave valor={pin.value} onCambio={(v) => (pin.value = v)} placeholder="Clave (4 a 12 números)" />
      <CampoClave valor={repite.value} onCambio={(v) => (repite.value = v)} placeholder="Repite la clave" />
      <div class="fila-botones">
        <button class="boton" disabled={!nombre.value.trim() || pin.value.length < 4} onClick={crear}>
          💾 {props.primero ? "Crear administrador" : "Crear usuario"}
        </button>
        {props.onCerrar ? (
          <button class="boton secundario" onClick={props.onCerrar}>
            ← Volver atrás
          </button>
        ) : null}
      </div>
    </div>
  );
}

function Permisos(props: { u: Usuario; editar: (cambios: Record<string, unknown>) => void }) {
  const u = props.u;
  const funciones = FUNCIONES.filter((f) => !estaAusente(f.id));
  return (
    <div class="permisos">
      <label class="casilla">
        <input type="checkbox" checked={u.puede_config} onChange={(e) => props.editar({ puede_config: e.currentTarget.checked })} />
        Puede entrar a Configuración (menos Funciones y Usuarios, que son solo del administrador)
      </label>
      <label class="fila">
        Panel de la derecha cuando entra:{" "}
        <select value={u.panel_arreglo} onChange={(e) => props.editar({ panel_arreglo: e.currentTarget.value })}>
          <option value="">El que esté puesto</option>
          {ARREGLOS.map((a) => (
            <option key={a.id} value={a.id}>
              {a.titulo}
            </option>
          ))}
        </select>
      </label>
      <div class="fila-botones">
        <button class="boton secundario" onClick={() => props.editar({ funciones_apagadas: [] })}>
          ✓ Todo
        </button>
        <button class="boton secundario" onClick={() => props.editar({ funciones_apagadas: soloAlAire() })}>
          🎙 Solo lo de Al aire
        </button>
      </div>
      {GRUPOS_FUNCIONES.map((g) => {
        const del = funciones.filter((f) => f.grupo === g);
        if (del.length === 0) return null;
        return (
          <div key={g} class="permisos-grupo">
            <h4>{g}</h4>
            {del.map((f) => {
              const on = !u.funciones_apagadas.includes(f.id);
              return (
                <label key={f.id} class="interruptor">
                  <input
                    type="checkbox"
                    checked={on}
                    onChange={(e) => {
                      const sin = u.funciones_apagadas.filter((x) => x !== f.id);
                      props.editar({ funciones_apagadas: e.currentTarget.checked ? sin : [...sin, f.id] });
                    }}
                  />
                  {f.icono} {f.titulo}
                </label>
              );
            })}
          </div>
        );
      })}
    </div>
  );
}

function TarjetaUsuario(props: { u: Usuario; onEstado: (t: string) => void }) {
  const u = props.u;
  const permisos = useSignal(false);
  const clave = useSignal(false);
  const actual = useSignal("");
  const nueva = useSignal("");
  const repite = useSignal("");
  const borrar = useSignal(false);
  const propia = operador.value?.id === u.id;
  const editar = async (cambios: Record<string, unknown>) => {
    try {
      const lista = await invocar<Usuario[]>("editar_usuario", { id: u.id, cambios, actorId: actorId() });
      reemplazarUsuarios(lista);
    } catch (e) {
      props.onEstado(`⚠ ${textoError(e)}`);
    }
  };
  const guardarClave = async () => {
    if (nueva.value !== repite.value) {
      props.onEstado("⚠ Las dos claves nuevas no son iguales.");
      return;
    }
    try {
      await invocar("cambiar_pin_usuario", { id: u.id, pinActual: actual.value || null, pinNuevo: nueva.value, actorId: actorId() });
      clave.value = false;
      actual.value = nueva.value = repite.value = "";
      props.onEstado("✅ Clave cambiada");
    } catch (e) {
      props.onEstado(`⚠ ${textoError(e)}`);
    }
  };
  const eliminar = async () => {
    if (!borrar.value) {
      borrar.value = true;
      return;
    }
    try {
      reemplazarUsuarios(await invocar<Usuario[]>("eliminar_usuario", { id: u.id, actorId: actorId() }));
    } catch (e) {
      props.onEstado(`⚠ ${textoError(e)}`);
    }
  };
  const quitadas = u.funciones_apagadas.length;
  const linea =
    u.rol === "admin"
      ? "👑 Administrador · puede todo"
      : `🎙 Locutor · ${quitadas === 0 ? "todas las funciones" : `${quitadas} funciones quitadas`} · Configuración: ${u.puede_config ? "sí" : "no"}`;
  return (
    <div class={`tarjeta usuario ${u.activo ? "" : "inactivo"}`} data-usuario={u.id}>
      <div class="usuario-cabeza">
        <span class="inicial grande">{u.nombre.charAt(0).toUpperCase()}</span>
        <div class="usuario-datos">
          <div class="usuario-nombre">
            {u.nombre} {propia ? <span class="etiqueta">DE TURNO</span> : null}
          </div>
          <div class="usuario-linea">
            {linea}
            {u.activo ? "" : " · desactivado"}
          </div>
          <div class="usuario-ultimo">Último turno: {u.ultimo_ms ? fechaLocal(u.ultimo_ms) : "nunca"}</div>
        </div>
      </div>
      <div class="fila-botones">
        {u.rol !== "admin" ? (
          <button class="boton secundario" onClick={() => (permisos.value = !permisos.value)}>
            {permisos.value ? "✕ Cerrar permisos" : "🧩 Permisos"}
          </button>
        ) : null}
        <button class="boton secundario" onClick={() => (clave.value = !clave.value)}>
          🔑 Clave
        </button>
        <button class="boton secundario" onClick={() => editar({ rol: u.rol === "admin" ? "locutor" : "admin" })}>
          {u.rol === "admin" ? "🎙 Pasar a locutor" : "👑 Hacer administrador"}
        </button>
        <button class="boton secundario" onClick={() => editar({ activo: !u.activo })}>
          {u.activo ? "⏸ Desactivar" : "▶ Activar"}
        </button>
        {propia ? null : (
          <button class="boton peligro" onClick={eliminar} onMouseLeave={() => (borrar.value = false)}>
            {borrar.value ? "Sí, borrar" : "🗑"}
          </button>
        )}
      </div>
      {clave.value ? (
        <div class="formulario">
          {propia ? <CampoClave valor={actual.value} onCambio={(v) => (actual.value = v)} placeholder="Clave actual" /> : null}
          <CampoClave valor={nueva.value} onCambio={(v) => (nueva.value = v)} placeholder="Clave nueva (4 a 12 números)" />
          <CampoClave valor={repite.value} onCambio={(v) => (repite.value = v)} placeholder="Repite la clave nueva" />
          <div class="fila-botones">
            <button class="boton" onClick={guardarClave}>
              Guardar clave
            </button>
            <button class="boton secundario" onClick={() => (clave.value = false)}>
              ← Volver atrás
            </button>
          </div>
        </div>
      ) : null}
      {permisos.value && u.rol !== "admin" ? <Permisos u={u} editar={editar} /> : null}
    </div>
  );
}

interface Fila {
  ts_ms: number;
  usuario: string | null;
  accion: string;
  detalle: string;
}

function Registro(props: { onEstado: (t: string) => void }) {
  const filas = useSignal<Fila[] | null>(null);
  const cargar = async () => {
    try {
      filas.value = await invocar<Fila[]>("obtener_registro_usuarios", { limite: 150 });
    } catch (e) {
      props.onEstado(`⚠ ${textoError(e)}`);
    }
  };
  return (
    <div class="tarjeta">
      <div class="fila">
        <h3>📜 Registro: quién hizo qué</h3>
        <button class="boton secundario" onClick={cargar}>
          ⟳ Ver lo último
        </button>
      </div>
      {filas.value === null ? (
        <p class="tenue">Dale a ⟳ Ver lo último.</p>
      ) : (
        <table class="tabla">
          <tbody>
            {filas.value.map((f, i) => (
              <tr key={i}>
                <td>{fechaLocal(f.ts_ms)}</td>
                <td>{f.usuario ?? "—"}</td>
                <td>{f.accion}</td>
                <td>{f.detalle}</td>
              </tr>
            ))}
          </tbody>
        </table>
      )}
    </div>
  );
}

export function PaginaUsuarios() {
  const estado = useSignal("");
  const nuevo = useSignal(false);
  const lista = usuarios.value;
  const op = operador.value;
  const linea = estado.value ? <div class={estado.value.startsWith("✅") ? "linea-ok" : "linea-error"}>{estado.value}</div> : null;
  if (lista.length === 0) {
    return (
      <div class="pagina-usuarios">
        <div class="nota">
          Ahora ORQUIL abre sin clave y todos pueden usar todo. Primero se crea el administrador (el dueño de la emisora), que recibe un código de
          recuperación por si se le olvida la clave.
        </div>
        <FormularioNuevo primero onListo={(t) => (estado.value = t)} onError={(t) => (estado.value = t)} />
        {linea}
      </div>
    );
  }
  return (
    <div class="pagina-usuarios">
      <div class="nota">
        De turno: <b>{op ? `${op.nombre} (${op.rol === "admin" ? "administrador" : "locutor"})` : "nadie"}</b>. Cada vez que se abre ORQUIL pregunta quién
        está de turno; el administrador siempre puede hacer todo.
      </div>
      {linea}
      {nuevo.value ? (
        <FormularioNuevo
          primero={false}
          onListo={(t) => {
            estado.value = t;
            nuevo.value = false;
          }}
          onError={(t) => (estado.value = t)}
          onCerrar={() => (nuevo.value = false)}
        />
      ) : (
        <button class="boton" onClick={() => (nuevo.value = true)}>
          ＋ Nuevo usuario
        </button>
      )}
      {lista.map((u) => (
        <TarjetaUsuario key={u.id} u={u} onEstado={(t) => (estado.value = t)} />
      ))}
      <Registro onEstado={(t) => (estado.value = t)} />
    </div>
  );
}
