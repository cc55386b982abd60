// Configuración → Reglas de rotación.
import { useSignal } from "@preact/signals";
import { useEffect } from "preact/hooks";
import { invocar, textoError } from "../puente/puente.ts";
import { CAMPOS_REGLAS, horasYMinutos, numeroRegla, separacionCategoria, type Reglas } from "../estado/reglas.ts";

interface CategoriaRegla {
  id: number;
  nombre: string;
  separacion_min: number | null;
}

export function PaginaReglas() {
  const reglas = useSignal<Reglas | null>(null);
  const categorias = useSignal<CategoriaRegla[]>([]);
  const separaciones = useSignal<Record<number, string>>({});
  const linea = useSignal("");
  const leerCategorias = () =>
    invocar<CategoriaRegla[]>("obtener_categorias").then((cs) => {
      categorias.value = Array.isArray(cs) ? cs : [];
      separaciones.value = Object.fromEntries(categorias.value.map((c) => [c.id, c.separacion_min === null || c.separacion_min === undefined ? "" : String(c.separacion_min)]));
    });
  useEffect(() => {
    invocar<Reglas>("obtener_reglas_rotacion").then(
      (r) => (reglas.value = r),
      (e) => (linea.value = "⚠ " + textoError(e)),
    );
    leerCategorias().catch((e) => (linea.value = "⚠ " + textoError(e)));
  }, []);
  const r = reglas.value;
  if (!r) return <p class="tenue">{linea.value || "Cargando reglas..."}</p>;
  const guardar = async () => {
    try {
      const lista = categorias.value.map((c) => [c.id, separacionCategoria(separaciones.value[c.id] ?? "")]);
      reglas.value = await invocar<Reglas>("guardar_reglas_rotacion", { reglas: r, separaciones: lista });
      await leerCategorias();
      linea.value = "✅ Reglas guardadas. ORQUIL ya las usa para escoger y revisar la música.";
    } catch (e) {
      linea.value = "⚠ " + textoError(e);
    }
  };
  const campo = (i: number) => {
    const c = CAMPOS_REGLAS[i];
    const v = r[c.campo];
    return (
      <label key={c.campo} class="campo-etiquetado en-linea">
        <span>{c.etiqueta}</span>
        <input
          class="campo corto"
          type="number"
          min={0}
          max={c.max}
          value={v}
          onChange={(e) => (reglas.value = { ...r, [c.campo]: numeroRegla(e.currentTarget.value, c.max) })}
        />
        <span>
          {c.despues}
          {c.minutos ? horasYMinutos(v) : ""}
        </span>
      </label>
    );
  };
  return (
    <div class="pagina-reglas">
      <section>
        <h3>Separación (para que no se repita)</h3>
        {[0, 1, 2].map(campo)}
      </section>
      <section>
        <h3>Límites</h3>
        {[3, 4, 5].map(campo)}
        <label class="casilla">
          <input type="checkbox" checked={r.relajar_si_falta} onChange={(e) => (reglas.value = { ...r, relajar_si_falta: e.currentTarget.checked })} />
          Si ninguna canción cumple todas las reglas, poner la que menos reglas rompa <span class="tenue">(recomendado: así la radio nunca se queda callada)</span>
        </label>
      </section>
      <section>
        <h3>Separación propia por categoría</h3>
        {categorias.value.map((c) => (
          <label key={c.id} class="campo-etiquetado en-linea">
            <span>{c.nombre}</span>
            <input
              class="campo corto"
              inputMode="numeric"
              placeholder={String(r.separacion_cancion_min)}
              value={separaciones.value[c.id] ?? ""}
              onInput={(e) => (separaciones.value = { ...separaciones.value, [c.id]: e.currentTarget.value })}
            />
            <span>minutos</span>
          </label>
        ))}
      </section>
      <section>
        <h3>Por canción</h3>
        <p class="tenue">Cada canción tiene su uso y su prioridad (⭐ obligatoria, normal o de relleno): se cambian en Música, en la ficha de la canción.</p>
      </section>
      <button class="boton" onClick={() => void guardar()}>
        💾 Guardar reglas
      </button>
      {linea.value ? <p role="status">{linea.value}</p> : null}
    </div>
  );
}
