import { mostrarAviso } from "../estado/aviso.ts";
import { atributosBloqueo } from "../estado/bloqueo.ts";
import { abrirAsistente, abrirAyudaContexto, asistenteAbierto, botoneraFlotante } from "../estado/dialogos.ts";
import { instantanea, relevoEnCurso } from "../operaciones/en_vivo.ts";
import { abrirAjustes, actualizacion, diseno, ETIQUETA_VERSION, pantalla, tituloPantalla, version } from "../estado/estado.ts";
import { funcion, funcionDePantalla } from "../estado/funciones.ts";
import { prendida, razon, seMuestra } from "../estado/sesion.ts";
import { abrirEnNavegador } from "../puente/shell.ts";
import { PantallaAjustes } from "./ajustes.tsx";
import { BarraProgreso, LineaMotor, TarjetasAlAire } from "./al_aire.tsx";
import { NoDisponible, PaginaBloqueo } from "./bloqueo.tsx";
import { Botonera } from "./botonera.tsx";
import { VentanaAsistente } from "./asistente.tsx";
import { porDia } from "../base/tiempo.ts";
import { useTextoAhora } from "./cabecera.tsx";
import { Segundero } from "./segundero.tsx";
import { PantallaComerciales } from "./comerciales.tsx";
import { PantallaCortes } from "./cortes.tsx";
import { PantallaProgramacion } from "./programacion.tsx";
import { PantallaReportes } from "./reportes.tsx";
import { AvisosRetransmision, TarjetaRelevo } from "./retransmisiones.tsx";

import { ListaProgramacion } from "./lista_programacion.tsx";
import { PantallaIA, PantallaPlaylist } from "./ia_programacion.tsx";
import { PantallaListas } from "./listas_reproduccion.tsx";
import { PantallaMusica } from "./musica.tsx";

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
      {relevoEnCurso(instantanea.value) ? <TarjetaRelevo /> : <TarjetasAlAire tarjetas={diseno.value.tarjetas} />}
      <BarraProgreso />
      <AvisosRetransmision />
      <ListaProgramacion />
      <LineaMotor />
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
      <p>Botonera para lanzar jingles, efectos y promos a mano, encima de la música. También la puedes abrir en cualquier pantalla con el botón 🎛 Botonera de arriba.</p>
      {prendida("botonera") ? <Botonera donde="herramientas" /> : <NoDisponible icono="🎛" titulo="Botonera" />}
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
    case "biblioteca":
      return <PantallaMusica />;
    case "ajustes":
      return <PantallaAjustes />;
    case "programacion":
      return <PantallaProgramacion />;
    case "comerciales":
      return <PantallaComerciales />;
    case "cortes-comerciales":
      return <PantallaCortes />;
    case "reportes":
      return <PantallaReportes />;
    case "playlist":
      return <PantallaPlaylist />;
    case "ia":
      return <PantallaIA />;
    case "listas-reproduccion":
      return <PantallaListas />;
    default:
      return <NoDisponible titulo={tituloPantalla(id)} />;
  }
}

const dos = (n: number) => String(n).padStart(2, "0");

const fechaCentro = porDia((d) => d.toLocaleDateString("es", { weekday: "long", day: "numeric", month: "long" }));
const horaCentro = (d: Date) => `${dos(d.getHours())}:${dos(d.getMinutes())}`;

export function Centro() {
  const fecha = useTextoAhora(fechaCentro);
  const hora = useTextoAhora(horaCentro);
  const asistente = funcion("ia_asistente")!;
  return (
    <main class="centro">
      <div class="centro-barra">
        <h1 class="centro-titulo">{tituloPantalla(pantalla.value)}</h1>
        <span class="centro-fecha">
          {fecha} · <Segundero texto={hora} />
        </span>
        <div class="centro-botones">
          {seMuestra("botonera") ? (
            <button class="boton secundario" aria-pressed={botoneraFlotante.value} onClick={() => (botoneraFlotante.value = !botoneraFlotante.value)} {...atributosBloqueo("botonera")}>
              🎛 Botonera
            </button>
          ) : null}
          {seMuestra(asistente.id) ? (
            <button class="boton secundario" aria-pressed={asistenteAbierto.value} onClick={abrirAsistente} {...atributosBloqueo(asistente.id)}>
              💬 Asistente <span class="etiqueta">Prueba</span>
            </button>
          ) : null}
          <button class="boton secundario" onClick={abrirAyudaContexto}>
            ❓ Ayuda
          </button>
        </div>
      </div>
      <Banner />
      {botoneraFlotante.value && prendida("botonera") ? <Botonera donde="flotante" /> : null}
      {/* The screen scrolls here: the keyboard reaches it too, where a screen has nothing to focus (a long queue). */}
      <div class="centro-contenido" tabIndex={0} role="region" aria-label={tituloPantalla(pantalla.value)}>
        {asistenteAbierto.value ? <VentanaAsistente /> : <Pantalla />}
      </div>
    </main>
  );
}
