// "🔁 Reglas": the check of the day's songs still to play against the rotation rules, as a dialog.
import { abrirAjustes } from "../estado/estado.ts";
import { revision } from "../estado/revision_dia.ts";
import { CajaDialogo } from "./teclado.tsx";

const cumple = (k: number) => (k === 1 ? "cumple" : "cumplen");

export function RevisionDia() {
  const r = revision.value;
  if (!r) return null;
  const cerrar = () => (revision.value = null);
  return (
    <div class="capa-dialogo">
      <CajaDialogo class="dialogo dialogo-ancho" aria-label="🔁 Revisión de la programación de hoy" cerrar={cerrar}>
        <h3>🔁 Revisión de la programación de hoy</h3>
        {"cargando" in r ? (
          <p class="tenue">Revisando...</p>
        ) : "error" in r ? (
          <p>{r.error}</p>
        ) : r.futuras === 0 ? (
          <p>No hay canciones por sonar en lo que queda del día para revisar.</p>
        ) : r.problemas.length === 0 ? (
          <p>✅ Las {r.futuras} canciones que faltan por sonar hoy cumplen todas las reglas de rotación.</p>
        ) : (
          <>
            <p>
              De {r.futuras} canciones que faltan por sonar hoy, {r.problemas.length} no {cumple(r.problemas.length)} las reglas:
            </p>
            <ul class="problemas">
              {r.problemas.map((p, i) => (
                <li key={i}>
                  <b>
                    {p.hora} · {p.titulo}
                  </b>
                  {p.motivos.map((m, k) => (
                    <div key={k} class="tenue">
                      ⚠ {m}
                    </div>
                  ))}
                </li>
              ))}
            </ul>
          </>
        )}
        <p class="tenue">Las listas por carpeta no se revisan aquí: las reglas de rotación las ordenan cuando suenan.</p>
        <div class="fila-botones">
          <button
            class="boton secundario"
            onClick={() => {
              cerrar();
              abrirAjustes("reglas");
            }}
          >
            Ver las reglas
          </button>
          <button class="boton" onClick={cerrar}>
            Entendido
          </button>
        </div>
      </CajaDialogo>
    </div>
  );
}
