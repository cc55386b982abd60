// Configuración → Voces con IA: where the voices come from, the usual voice and the month's use.
import { useSignal } from "@preact/signals";
import { useEffect } from "preact/hooks";
import { nombreArchivo } from "../estado/al_aire.ts";
import { invocar, textoError } from "../puente/puente.ts";
import { razon } from "../estado/sesion.ts";
import { elegirArchivos } from "../puente/shell.ts";
import { casiSinLetras, leerConfigVoz, ORIGENES_VOZ, velocidadTexto, VOZ_DEFECTO, type ConfigVoz, type EstadoVoz, type Voz } from "../estado/voz.ts";
import { CrearVoz } from "./crear_voz.tsx";
import { LineaCredito } from "./ia_ajustes.tsx";
import { guardarConfig } from "../estado/documentos.ts";

export function PaginaVoces() {
  const c = useSignal<ConfigVoz>({ ...VOZ_DEFECTO });
  const dialogo = useSignal(false);
  const estado = useSignal<EstadoVoz | null>(null);
  const voces = useSignal<Voz[]>([]);
  const linea = useSignal("");
  const clave = useSignal("");
  const lineaClave = useSignal("");
  const region = useSignal(VOZ_DEFECTO.region);
  const refrescar = () =>
    invocar<EstadoVoz>("estado_voz").then(
      (e) => (estado.value = e),
      (e) => (linea.value = "⚠ " + textoError(e)),
    );
  useEffect(() => {
    invocar<string | null>("obtener_config_app", { clave: "voz_config" }).then(
      (t) => {
        c.value = leerConfigVoz(typeof t === "string" ? t : null);
        region.value = c.value.region;
      },
      (e) => (linea.value = "⚠ " + textoError(e)),
    );
    invocar<Voz[]>("voces_disponibles").then(
      (v) => (voces.value = Array.isArray(v) ? v : []),
      () => (voces.value = []),
    );
    void refrescar();
  }, []);
  const guardar = async (n: ConfigVoz) => {
    c.value = n;
    try {
      await guardarConfig("voz_config", JSON.stringify(n));
      linea.value = "";
    } catch (e) {
      linea.value = "⚠ " + textoError(e);
    }
    void refrescar();
  };
  const v = c.value;
  const e = estado.value;
  // Who really speaks, as the program says; until it answers, none is marked.
  const activo = e?.proveedor ?? null;
  const r = razon("voces_ia");
  const guardarClave = async (valor: string) => {
    try {
      await invocar("guardar_clave_voz", { valor });
      clave.value = "";
      lineaClave.value = valor ? "✅ Clave de Azure guardada (cifrada en esta computadora)." : "🗑 Clave borrada.";
    } catch (x) {
      lineaClave.value = "⚠ " + textoError(x);
    }
    void refrescar();
  };
  const voz = voces.value.find((x) => x.id === v.voz);
  const escogerFondo = async () => {
    const [ruta] = await elegirArchivos("Escoge la música de fondo", { filtros: [{ nombre: "Audio", extensiones: ["mp3", "wav", "ogg", "flac", "m4a"] }] });
    if (ruta) void guardar({ ...c.value, fondo: ruta });
  };
  return (
    <div class="pagina-voces">
      <section>
        <h3>{r ? "Las voces están apagadas" : "Las voces están listas"}</h3>
        <p class="tenue">{r || "Escribe un texto y una voz lo dice. Queda como audio en Música → Voces IA."}</p>
        <button class="boton" disabled={!!r} onClick={() => (dialogo.value = true)}>
          🗣 Crear un audio
        </button>
        {dialogo.value ? <CrearVoz alCerrar={() => (dialogo.value = false)} /> : null}
      </section>
      <section>
        <h3>Con qué se hacen las voces</h3>
        <div class="bienvenida-opciones">
          {ORIGENES_VOZ.map((o) => (
            <button key={o.id} class={`opcion ${activo === o.id ? "activa" : ""}`} aria-pressed={activo === o.id} onClick={() => void guardar({ ...v, proveedor: o.id })}>
              <b>{o.titulo}</b>
              <span class="tenue">{o.texto}</span>
            </button>
          ))}
        </div>
        {activo === "talleresondia" ? <LineaCredito /> : null}
        {activo === "azure" ? (
          <div>
            <label class="campo-etiquetado">
              <span>Clave de tu recurso de Voz de Azure {e?.tiene_clave ? "(✅ guardada — pega otra para cambiarla)" : "(no guardada)"}</span>
              <input class="campo" type="password" autoComplete="off" placeholder="Pega aquí la clave (KEY 1)" value={clave.value} onInput={(x) => (clave.value = x.currentTarget.value)} />
            </label>
            <div class="fila-botones">
              <button class="boton" disabled={!clave.value.trim()} onClick={() => void guardarClave(clave.value.trim())}>
                💾 Guardar
              </button>
              {e?.tiene_clave ? (
                <button class="boton secundario" aria-label="Borrar la clave de Azure" onClick={() => void guardarClave("")}>
                  🗑
                </button>
              ) : null}
            </div>
            {lineaClave.value ? <p role="status">{lineaClave.value}</p> : null}
            <p class="tenue">
              En portal.azure.com crea un recurso "Voz" (Speech) con el plan gratis F0. En "Claves y punto de conexión" están la KEY 1 y la región.
            </p>
            <label class="campo-etiquetado">
              <span>Región del recurso</span>
              <input class="campo" placeholder="eastus" value={region.value} onInput={(x) => (region.value = x.currentTarget.value)} onBlur={() => region.value.trim() !== v.region && void guardar({ ...c.value, region: region.value.trim() })} />
            </label>
          </div>
        ) : null}
      </section>
      <section>
        <h3>La voz de siempre</h3>
        <label class="campo-etiquetado">
          <span>Voz</span>
          <select class="campo" aria-label="Voz" value={v.voz} onChange={(x) => void guardar({ ...c.value, voz: x.currentTarget.value })}>
            {voces.value.concat(voz || !v.voz ? [] : [{ id: v.voz, nombre: v.voz, genero: "", pais: "" }]).map((x) => (
              <option key={x.id} value={x.id}>
                {x.genero === "hombre" || x.genero === "male" ? "👨" : "👩"} {x.nombre}
                {x.pais ? ` — ${x.pais}` : ""}
              </option>
            ))}
          </select>
        </label>
        <label class="campo-etiquetado">
          <span>Velocidad: {velocidadTexto(v.velocidad)}</span>
          <input type="range" min={-30} max={30} step={5} value={v.velocidad} onInput={(x) => (c.value = { ...c.value, velocidad: Number(x.currentTarget.value) })} onChange={(x) => void guardar({ ...c.value, velocidad: Number(x.currentTarget.value) })} />
        </label>
        <div class="fila">
          <span>🎵 Fondo de siempre: {v.fondo ? nombreArchivo(v.fondo) : "Sin fondo"}</span>
          <button class="boton mini" onClick={() => void escogerFondo()}>
            📂 Escoger
          </button>
          {v.fondo ? (
            <button class="boton mini secundario" onClick={() => void guardar({ ...c.value, fondo: "" })}>
              ✕ Quitar
            </button>
          ) : null}
        </div>
        <label class="campo-etiquetado">
          <span>Volumen del fondo: {Math.round(v.nivelFondo * 100)}%</span>
          <input type="range" min={0.05} max={0.5} step={0.01} value={v.nivelFondo} onInput={(x) => (c.value = { ...c.value, nivelFondo: Number(x.currentTarget.value) })} onChange={(x) => void guardar({ ...c.value, nivelFondo: Number(x.currentTarget.value) })} />
        </label>
        <p class="tenue">El fondo entra un segundo y medio antes, baja mientras habla la voz y se va apagando al final.</p>
      </section>
      <section>
        <h3>📊 Este mes</h3>
        {e ? (
          <div>
            <div>Audios creados: {e.audios_mes}</div>
            <div>
              Letras: {e.caracteres_mes}
              {activo === "azure" ? ` de ${e.gratis_mes} gratis` : ""}
            </div>
            {activo === "talleresondia" ? <div>Costo: US${e.costo_mes.toFixed(2)}</div> : null}
            {activo === "azure" && casiSinLetras(e) ? <div class="linea-error">⚠ Ya casi se acaban las letras gratis del mes en Azure</div> : null}
          </div>
        ) : (
          <p>—</p>
        )}
      </section>
      {linea.value ? <p class="linea-error">{linea.value}</p> : null}
    </div>
  );
}
