import { mostrarAviso } from "../aviso.ts";
import { NOMBRE_TARJETA } from "../diseno.ts";
import { abrirAjustes, actualizacion, diseno, ETIQUETA_VERSION, pantalla, tituloPantalla, version } from "../estado.ts";
import { funcion, funcionDePantalla } from "../funciones.ts";
import { razon, seMuestra } from "../sesion.ts";
import { abrirEnNavegador } from "../shell.ts";
import { PantallaAjustes } from "./ajustes.tsx";
import { abrirAyudaContexto } from "./ayuda.tsx";
import { atributosBloqueo, NoDisponible, PaginaBloqueo } from "./bloqueo.tsx";
import { useAhora } from "./cabecera.tsx";

function Banner() {
  const a = actualizacion.value;
  if (!a) return null;
  return (
    <div class="banner">
      <span>🆕 Hay una versión nueva de ORQUIL: {a.version}</span>
      <button class="boton" onClick={() => abrirEnNavegador(a.url).catch(() => mostrarAviso(`Abre en el navegador: ${a.url}`))}>
        Descargar
      </button>
      <button class="boton secundario" onClick={() => (actualizacion.value = null)}>
        Después
      </button>
    </div>
  );
}

function Inicio() {
  return (
    <div class="inicio">
      <div class="inicio-tarjetas">
        {diseno.value.tarjetas.map((t) => (
          <div key={t} class="tarjeta inicio-tarjeta" data-tarjeta={t}>
            <div class="inicio-tarjeta-titulo">{NOMBRE_TARJETA[t]}</div>
            <div class="tenue">Todavía no disponible</div>
          </div>
        ))}
      </div>
      <NoDisponible titulo="Lista de Programación de hoy" />
    </div>
  );
}

function Cartelera() {
  return (
    <div class="no-disponible">
      <div class="no-disponible-icono">📺</div>
      <h2>Cartelera</h2>
      <p>🚧 Todavía no está terminada: llega en una versión nueva de ORQUIL.</p>
      <p class="tenue">
        Estás usando la versión {version.value} {ETIQUETA_VERSION}. Las herramientas marcadas con 🧪 En prueba ya se pueden usar, pero todavía las estamos
        probando.
      </p>
    </div>
  );
}

function Herramientas() {
  return (
    <div>
      <p>La botonera también se abre en cualquier pantalla con 🎛 Botonera.</p>
      <NoDisponible icono="🎛" titulo="Botonera" />
    </div>
  );
}

function Pantalla() {
  const id = pantalla.value;
  const f = funcionDePantalla(id);
  if (f) {
    const r = razon(f.id);
    if (r) {
      const clave = r.includes("API key");
      return <PaginaBloqueo titulo={f.titulo} razon={r} alApiKey={clave} onIr={() => abrirAjustes(clave ? "ia" : "funciones")} />;
    }
  }
  switch (id) {
    case "dashboard":
      return <Inicio />;
    case "cartelera":
      return <Cartelera />;
    case "herramientas":
      return <Herramientas />;
    case "ajustes":
      return <PantallaAjustes />;
    default:
      return <NoDisponible titulo={tituloPantalla(id)} />;
  }
}

const dos = (n: number) => String(n).padStart(2, "0");

export function Centro() {
  const ahora = useAhora();
  const fecha = ahora.toLocaleDateString("es", { weekday: "long", day: "numeric", month: "long" });
  const asistente = funcion("ia_asistente")!;
  return (
    <main class="centro">
      <div class="centro-barra">
        <h1 class="centro-titulo">{tituloPantalla(pantalla.value)}</h1>
        <span class="centro-fecha">
          {fecha} · {dos(ahora.getHours())}:{dos(ahora.getMinutes())}
        </span>
        <div class="centro-botones">
          {seMuestra("botonera") ? (
            <button class="boton secundario" onClick={() => mostrarAviso("🎛 La botonera todavía no está disponible en esta versión.")} {...atributosBloqueo("botonera")}>
              🎛 Botonera
            </button>
          ) : null}
          {seMuestra(asistente.id) ? (
            <button class="boton secundario" onClick={() => mostrarAviso("💬 El asistente todavía no está disponible en esta versión.")} {...atributosBloqueo(asistente.id)}>
              💬 Asistente <span class="etiqueta">Prueba</span>
            </button>
          ) : null}
          <button class="boton secundario" onClick={abrirAyudaContexto}>
            ❓ Ayuda
          </button>
        </div>
      </div>
      <Banner />
      <div class="centro-contenido">
        <Pantalla />
      </div>
    </main>
  );
}
