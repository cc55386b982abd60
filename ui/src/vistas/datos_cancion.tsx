// The song-data editor (one song or several), its cover art, and the review dialog.
import { useEffect, useState } from "preact/hooks";
import { mostrarAviso } from "../estado/aviso.ts";
import { biblioteca, cancionPorId } from "../estado/biblioteca.ts";
import { editarCanciones, revision } from "../operaciones/musica_acciones.ts";
import { categorias } from "../estado/categorias.ts";
import { revisionAbierta } from "../estado/estado.ts";
import { cambiosDeFormulario, esImagen, formularioDe, generosDe, otrasDelArtista, plural, PRIORIDADES, USOS, type CancionMusica, type FormularioDatos } from "../estado/musica.ts";
import { invocar, textoError } from "../puente/puente.ts";
import { elegirArchivos } from "../puente/shell.ts";
import { CajaDialogo } from "./teclado.tsx";

/** One option per category, for every category select of the screen. */
export function OpcionesCategorias() {
  return (
    <>
      {categorias.value.map((c) => (
        <option value={String(c.id)}>{c.nombre}</option>
      ))}
    </>
  );
}

function Caratula(props: { c: CancionMusica }) {
  const { c } = props;
  const [imagen, setImagen] = useState<string | null>(null);
  const [linea, setLinea] = useState("");
  const [todas, setTodas] = useState(false);
  const otras = otrasDelArtista(biblioteca.value.lista as CancionMusica[], c);
  useEffect(() => {
    invocar("obtener_caratula", { cancionId: c.id }).then(
      (v) => setImagen(esImagen(v) ? v : null),
      () => setImagen(null),
    );
  }, [c.id]);
  const poner = async (ruta: string | null) => {
    const ids = todas ? [c.id, ...otras] : [c.id];
    setLinea(ruta ? "⏳ Poniendo la imagen..." : "⏳ Quitando la imagen...");
    try {
      const r = await invocar("poner_caratula", { ids, rutaImagen: ruta });
      const nueva = await invocar("obtener_caratula", { cancionId: c.id }).catch(() => null);
      setImagen(esImagen(nueva) ? nueva : null);
      if (ruta) setLinea(`✅ Carátula puesta${ids.length > 1 ? ` a ${ids.length} canciones` : ""}. Se ve en Inicio y en la Playlist cuando suena.`);
      else setLinea(esImagen(nueva) || esImagen(r) ? "✅ Listo: volvió la carátula que trae el archivo." : "✅ Imagen quitada (el archivo no trae carátula).");
    } catch (e) {
      setLinea(`⚠ ${textoError(e)}`);
    }
  };
  const subir = async () => {
    const [ruta] = await elegirArchivos("Escoge la imagen (carátula)", { filtros: [{ nombre: "Imagen", extensiones: ["jpg", "jpeg", "png", "webp", "bmp", "gif"] }] });
    if (ruta) await poner(ruta);
  };
  return (
    <div class="datos-caratula">
      {imagen ? <img src={imagen} alt="Carátula" width={96} height={96} /> : <div class="caratula-vacia">🎵</div>}
      <div>
        <div class="fila-botones">
          <button class="boton secundario" onClick={() => void subir()}>
            {imagen ? "🖼 Cambiar imagen" : "🖼 Subir imagen"}
          </button>
          <button class="boton secundario" disabled={!imagen && !todas} onClick={() => void poner(null)}>
            ✕ Quitar imagen
          </button>
        </div>
        {otras.length > 0 ? (
          <label class="fila">
            <input type="checkbox" checked={todas} onChange={() => setTodas(!todas)} />
            Ponerla también a las otras {otras.length} {plural(otras.length, "canción", "canciones")} de {c.artista}
          </label>
        ) : null}
        {linea ? <div>{linea}</div> : null}
      </div>
    </div>
  );
}

export function DatosCancion(props: { ids: number[]; alCerrar: () => void }) {
  const varias = props.ids.length > 1;
  const una = varias ? null : ((cancionPorId(props.ids[0]) ?? null) as CancionMusica | null);
  const [f, setF] = useState<FormularioDatos>(() => formularioDe(una));
  const [linea, setLinea] = useState("");
  const [guardando, setGuardando] = useState(false);
  const b = biblioteca.value;
  const generos = generosDe(b.lista as CancionMusica[], b.version);
  const titulo = varias ? `✏ Editar ${props.ids.length} canciones` : "✏ Datos de la canción";
  const campo = (k: keyof FormularioDatos) => ({
    value: f[k],
    onInput: (e: Event) => setF({ ...f, [k]: (e.currentTarget as HTMLInputElement).value }),
  });
  const cerrar = () => {
    if (!guardando) props.alCerrar();
  };
  const guardar = async () => {
    const r = cambiosDeFormulario(f, varias);
    if ("error" in r) return setLinea(r.error);
    setGuardando(true);
    setLinea("Guardando...");
    try {
      await editarCanciones(props.ids, r.cambios);
      mostrarAviso(varias ? `✅ ${props.ids.length} canciones actualizadas` : "✅ Datos de la canción guardados");
      setGuardando(false);
      props.alCerrar();
    } catch (e) {
      setGuardando(false);
      setLinea(`⚠ ${textoError(e)}`);
    }
  };
  const dejar = varias ? <option value="">(dejar igual)</option> : null;
  return (
    <div class="capa-dialogo">
      <CajaDialogo class="dialogo datos-cancion" aria-label={titulo} cerrar={cerrar}>
        <h3>{titulo}</h3>
        {una ? <div class="tenue ruta">{una.ruta}</div> : <p class="tenue">Solo se cambia lo que escribas. Lo que dejes vacío queda igual en cada canción.</p>}
        {una ? <Caratula c={una} /> : null}
        {varias ? null : (
          <label class="m-campo">
            Título
            <input {...campo("titulo")} />
          </label>
        )}
        <label class="m-campo">
          Artista
          <input {...campo("artista")} />
        </label>
        <label class="m-campo">
          Álbum
          <input {...campo("album")} />
        </label>
        <label class="m-campo">
          Género
          <input list="musica-generos" {...campo("genero")} />
        </label>
        <datalist id="musica-generos">
          {generos.map((g) => (
            <option value={g} />
          ))}
        </datalist>
        <label class="m-campo">
          Año
          <input
            inputMode="numeric"
            maxLength={4}
            placeholder="Ej. 2024"
            value={f.anio}
            onInput={(e) => setF({ ...f, anio: (e.currentTarget as HTMLInputElement).value.replace(/\D/g, "").slice(0, 4) })}
          />
        </label>
        <label class="m-campo">
          Categoría
          <select value={f.categoria} onChange={(e) => setF({ ...f, categoria: (e.currentTarget as HTMLSelectElement).value })}>
            {dejar}
            <option value="0">Sin categoría</option>
            <OpcionesCategorias />
          </select>
        </label>
        <label class="m-campo">
          Prioridad en la rotación
          <select value={f.prioridad} onChange={(e) => setF({ ...f, prioridad: (e.currentTarget as HTMLSelectElement).value })}>
            {dejar}
            {PRIORIDADES.map((p) => (
              <option value={String(p.valor)}>{p.nombre}</option>
            ))}
          </select>
        </label>
        <label class="m-campo">
          Uso en la automatización
          <select value={f.uso} onChange={(e) => setF({ ...f, uso: (e.currentTarget as HTMLSelectElement).value })}>
            {dejar}
            {USOS.map((u) => (
              <option value={u.id}>{`${u.icono ? `${u.icono} ` : ""}${u.nombre} — ${u.ayuda}`}</option>
            ))}
          </select>
        </label>
        {linea ? <p role="status">{linea}</p> : null}
        <div class="fila-botones">
          <button class="boton secundario" disabled={guardando} onClick={cerrar}>
            Cancelar
          </button>
          <button class="boton" disabled={guardando} onClick={() => void guardar()}>
            💾 Guardar
          </button>
        </div>
      </CajaDialogo>
    </div>
  );
}

export function Revision(props: { alEditor: (id: number) => void; alDatos: (id: number) => void }) {
  const r = revision.value;
  useEffect(() => {
    revisionAbierta.value = !!r;
    return () => void (revisionAbierta.value = false);
  }, [!!r]);
  if (!r) return null;
  const n = r.canciones.length;
  const cerrar = () => (revision.value = null);
  return (
    <div class="capa-dialogo">
      <CajaDialogo class="dialogo revision" aria-label={r.titulo} cerrar={cerrar}>
        <h3>{r.titulo}</h3>
        {n === 0 ? (
          <p>✅ Todo bien: no se encontró ningún problema.</p>
        ) : (
          <p>
            {n} {plural(n, "canción tiene", "canciones tienen")} algo que revisar. Los silencios al principio y al final ORQUIL ya los salta solo; lo demás lo puedes arreglar en el 🎚 Editor o en ✏ Datos.
          </p>
        )}
        <ul class="revision-lista">
          {r.canciones.slice(0, 300).map((c) => (
            <li>
              <b>{c.titulo}</b> <span class="tenue">{c.artista}</span>
              <ul>
                {c.problemas.map((p) => (
                  <li>
                    {p.codigo.startsWith("silencio") ? "ℹ" : "⚠"} {p.texto}
                  </li>
                ))}
              </ul>
              <button class="boton mini secundario" onClick={() => (cerrar(), props.alEditor(c.id))}>
                🎚 Editor
              </button>
              <button class="boton mini secundario" onClick={() => (cerrar(), props.alDatos(c.id))}>
                ✏ Datos
              </button>
            </li>
          ))}
        </ul>
        <div class="fila-botones">
          <button class="boton" onClick={cerrar}>
            Entendido
          </button>
        </div>
      </CajaDialogo>
    </div>
  );
}

