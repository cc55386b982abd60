import { mostrarAviso } from "../estado/aviso.ts";
import { atributosBloqueo } from "../estado/bloqueo.ts";
import { abrirAyudaContexto } from "../estado/dialogos.ts";
import { abrirAjustes, acento, ACENTOS, irA, pantalla, PANTALLAS, version } from "../estado/estado.ts";
import { funcionDePantalla } from "../estado/funciones.ts";
import { puedeConfig, seMuestra } from "../estado/sesion.ts";
import { salirDelPrograma } from "../puente/shell.ts";

export function Menu() {
  return (
    <nav class="menu" aria-label="Menú">
      {PANTALLAS.map((p) => {
        const f = funcionDePantalla(p.id);
        if (f && !seMuestra(f.id)) return null;
        const bloqueoConfig = p.id === "ajustes" && !puedeConfig.value;
        return (
          <button
            key={p.id}
            class={`menu-entrada ${pantalla.value === p.id ? "activa" : ""}`}
            data-pantalla={p.id}
            onClick={() => irA(p.id)}
            {...(f ? atributosBloqueo(f.id) : {})}
          >
            <span class="menu-icono">{p.icono}</span>
            <span class="menu-etiqueta">{p.etiqueta}</span>
            {"etiquetaExtra" in p ? <span class="etiqueta">{p.etiquetaExtra}</span> : null}
            {bloqueoConfig ? <span class="menu-candado">🔒</span> : null}
          </button>
        );
      })}
      <button
        class="menu-entrada salir"
        title="Cerrar ORQUIL"
        onClick={() => salirDelPrograma().catch((e) => mostrarAviso(`⚠ ${e instanceof Error ? e.message : String(e)}`))}
      >
        <span class="menu-icono" aria-label="⏻">
          {/* Drawn: few fonts carry the power sign. */}
          <svg class="icono-salir" viewBox="0 0 24 24" fill="none" stroke="currentColor" stroke-width="2.4" stroke-linecap="round">
            <path d="M12 3v9" />
            <path d="M6.3 6.8a8 8 0 1 0 11.4 0" />
          </svg>
        </span>
        <span class="menu-etiqueta">Salir</span>
      </button>
      <div class="menu-color">
        <div class="menu-color-titulo">
          <span>Selector de Color</span>
          <button class="mini-boton" title="Configuración" onClick={() => abrirAjustes(null)}>
            ⚙
          </button>
        </div>
        <div class="menu-color-puntos">
          {ACENTOS.map(([c], i) => (
            <button
              key={c}
              class={`punto ${acento.value === i ? "activo" : ""}`}
              style={{ background: c }}
              aria-label={`Color ${i + 1}`}
              onClick={() => (acento.value = i)}
            />
          ))}
        </div>
      </div>
      <button class="version-pildora" onClick={abrirAyudaContexto} title="Guía de ayuda">
        v{version.value}
      </button>
    </nav>
  );
}
