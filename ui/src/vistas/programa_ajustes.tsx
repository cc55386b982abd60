// Configuración → the program card: AI yes or no, the version and the welcome again.
import { useSignal } from "@preact/signals";
import { anotarFallo, mostrarAviso } from "../estado/aviso.ts";
import { bienvenida, cambiarBienvenida, verBienvenidaOtraVez } from "../estado/bienvenida.ts";
import { actualizacion, ETIQUETA_VERSION, version, type VersionNueva } from "../estado/estado.ts";
import { invocar, textoError } from "../puente/puente.ts";
import { abrirEnNavegador } from "../puente/shell.ts";

export function PaginaPrograma() {
  const linea = useSignal("");
  const ia = bienvenida.value?.ia ?? null;
  const act = actualizacion.value;
  const buscar = async () => {
    let v: VersionNueva | null = null;
    try {
      v = await invocar<VersionNueva>("buscar_version_nueva");
    } catch (e) {
      anotarFallo("Versión nueva", e);
    }
    if (v && v.hay === true) {
      actualizacion.value = v;
      linea.value = "";
    } else linea.value = "✅ Tienes la versión más nueva.";
  };
  return (
    <div class="pagina-programa">
      <section>
        <h3>Inteligencia Artificial</h3>
        <div class="fila-botones">
          <button class={`chip ${ia !== false ? "activo" : ""}`} aria-pressed={ia !== false} onClick={() => void cambiarBienvenida({ ia: true })}>
            ✦ Sí, uso IA
          </button>
          <button class={`chip ${ia === false ? "activo" : ""}`} aria-pressed={ia === false} onClick={() => void cambiarBienvenida({ ia: false })}>
            🚫 No uso IA
          </button>
        </div>
        <p class="tenue">
          Sin IA no sale nada de IA en ningún lado: ni en el menú, ni en el panel, ni el asistente, ni en la ayuda. La IA tiene un costo, o usa la cuenta de tu emisora con un
          proveedor de IA.
        </p>
      </section>
      <section>
        <h3>Versión</h3>
        {act ? (
          <p>
            Hay una versión nueva: {act.version}. {act.notas}{" "}
            <button class="boton mini" onClick={() => abrirEnNavegador(act.url).catch((e) => mostrarAviso("⚠ No se pudo abrir el navegador: " + textoError(e)))}>
              Descargarla
            </button>
          </p>
        ) : (
          <p>
            Tienes la versión {version.value} {ETIQUETA_VERSION}.
          </p>
        )}
        <button class="boton secundario" onClick={() => void buscar()}>
          🔎 Buscar versión nueva
        </button>
        {linea.value ? <p role="status">{linea.value}</p> : null}
      </section>
      <section>
        <button class="boton" onClick={() => void verBienvenidaOtraVez()}>
          🧭 Ver otra vez la bienvenida
        </button>
      </section>
    </div>
  );
}
