// The cartridge board in its three places (Herramientas, floating, the right-hand panel).
import { useEffect, useMemo } from "preact/hooks";
import { biblioteca, cancionPorId } from "../estado/biblioteca.ts";
import { bancoActual, botonera, colorDeCategoria, COLORES, editando, editarBoton, botonVacio, fijarBotonera, pulsarBoton, teclaDeBotonera, TECLAS_BOTONERA } from "../operaciones/botonera.ts";
import { nombreColor } from "../base/textos.ts";

import { cartuchosActivos, pararCartucho, pararTodosLosCartuchos } from "../operaciones/cartuchos.ts";
import { soyControlador } from "../estado/control.ts";
import { botoneraFlotante } from "../estado/dialogos.ts";
import { configPisadores, dispararEncima, listaPisadores } from "../operaciones/elementos.ts";
import { botoneraEnPisadores, panelDerecho, pantalla } from "../estado/estado.ts";
import { reloj } from "../base/reloj.ts";
import { prendida, seMuestra } from "../estado/sesion.ts";
import { mss } from "../base/tiempo.ts";
import { BotonHora, NivelMusica } from "./elementos.tsx";
import { ElegirCancion } from "./elegir_cancion.tsx";
import { CajaDialogo } from "./teclado.tsx";

const CLASES_PRIMERO = new Set(["jingle", "sweeper", "pisador", "promo", "comercial"]);

function Editor(props: { banco: number; boton: number }) {
  const b = botonera.value.bancos[props.banco][props.boton];
  const lista = biblioteca.value.lista;
  const canciones = useMemo(
    () =>
      [...lista].sort(
        (x, y) => Number(!CLASES_PRIMERO.has(x.categoria_clase ?? "")) - Number(!CLASES_PRIMERO.has(y.categoria_clase ?? "")) || x.titulo.localeCompare(y.titulo, "es"),
      ),
    [lista],
  );
  const c = cancionPorId(b.cancion_id);
  const cambiar = (x: Parameters<typeof editarBoton>[2]) => editarBoton(props.banco, props.boton, x);
  return (
    <CajaDialogo class="editor-boton" aria-label={`Audio del botón ${TECLAS_BOTONERA[props.boton]}`} cerrar={() => (editando.value = null)}>
      <h4>Audio del botón {TECLAS_BOTONERA[props.boton]}</h4>
      <ElegirCancion
        etiqueta={`Audio del botón ${TECLAS_BOTONERA[props.boton]}`}
        primera="— Vacío —"
        canciones={canciones}
        valor={b.cancion_id}
        texto={(s) => `${s.titulo}${s.categoria ? ` (${s.categoria})` : ""} · ${mss(s.duracion)}`}
        onElegir={(id) => {
          const s = id === null ? undefined : cancionPorId(id);
          cambiar({ cancion_id: s ? s.id : null, nombre: "" });
          // The button takes its song's category colour; the list is read when this page has none yet.
          if (s?.categoria_id != null)
            void colorDeCategoria(s.categoria_id).then((color) => {
              if (color && botonera.peek().bancos[props.banco][props.boton].cancion_id === s.id) cambiar({ color });
            });
        }}
      />
      <label>
        Nombre en el botón
        <input maxLength={30} placeholder={c?.titulo ?? ""} value={b.nombre} onChange={(e) => cambiar({ nombre: (e.currentTarget as HTMLInputElement).value })} />
      </label>
      <NivelMusica valor={b.nivel} alCambiar={(v) => cambiar({ nivel: v })} />
      <div class="fila">
        {COLORES.map((col) => (
          <button key={col} class="muestra" aria-label={nombreColor(col)} title={nombreColor(col)} aria-pressed={b.color === col} style={{ background: col, outline: b.color === col ? "2px solid #fff" : "none" }} onClick={() => cambiar({ color: col })} />
        ))}
      </div>
      <label>
        Nombre de este banco
        <input
          maxLength={16}
          value={botonera.value.nombresBancos[props.banco]}
          onChange={(e) => {
            const d = structuredClone(botonera.peek());
            d.nombresBancos[props.banco] = (e.currentTarget as HTMLInputElement).value;
            fijarBotonera(d);
          }}
        />
      </label>
      <div class="fila">
        <button class="boton secundario" onClick={() => cambiar(botonVacio())}>
          Vaciar botón
        </button>
        <button class="boton" onClick={() => (editando.value = null)}>
          Listo
        </button>
      </div>
    </CajaDialogo>
  );
}

function Boton(props: { banco: number; i: number }) {
  const b = botonera.value.bancos[props.banco][props.i];
  const c = cancionPorId(b.cancion_id);
  const clave = `${props.banco}-${props.i}`;
  const activo = cartuchosActivos.value.get(clave);
  const dur = activo?.duracion ?? c?.duracion ?? 0;
  const pasado = activo ? (reloj().ahora() - activo.inicio) / 1000 : 0;
  const alternarEditor = () => {
    const e = editando.peek();
    editando.value = e && e.banco === props.banco && e.boton === props.i ? null : { banco: props.banco, boton: props.i };
  };
  return (
    <div class="boton-cartucho-caja">
      <button
        class={`boton-cartucho ${activo ? "sonando" : ""}`}
        style={c ? { borderColor: b.color, background: `${b.color}${activo ? "55" : "22"}` } : {}}
        title={c ? `${c.titulo} — ${c.artista}\nClic: tocar · otro clic: parar · clic derecho: editar` : "Botón vacío: clic para escoger su audio"}
        disabled={!soyControlador.value && !!c}
        onClick={() => pulsarBoton(props.banco, props.i)}
        onContextMenu={(e) => {
          e.preventDefault();
          alternarEditor();
        }}
      >
        <span class="tecla">{TECLAS_BOTONERA[props.i]}</span>
        <span class="etiqueta-boton">{c ? b.nombre || c.titulo : "＋"}</span>
        {c ? <span class="tiempo">{activo ? `-${mss(Math.max(0, dur - pasado))}` : mss(c.duracion)}</span> : null}
        {activo && dur > 0 ? (
          <span class="barrita">
            <span style={{ width: `${Math.min(100, (pasado / dur) * 100)}%`, background: b.color }} />
          </span>
        ) : null}
      </button>
      <button class="lapiz" aria-label={`Editar el botón ${TECLAS_BOTONERA[props.i]}`} onClick={alternarEditor}>
        ✏
      </button>
    </div>
  );
}

function BancoPisadores() {
  const lista = listaPisadores();
  void configPisadores.value;
  if (lista.length === 0)
    return (
      <div>
        <p>Todavía no tienes pisadores. Agrégalos en Inicio → 🎙 Pisadores.</p>
        <button class="boton secundario" onClick={() => (pantalla.value = "dashboard")}>
          🎙 Abrir Pisadores
        </button>
      </div>
    );
  return (
    <div class="rejilla-botonera">
      {lista.map((c) => {
        const clave = `pis-${c.id}`;
        const a = cartuchosActivos.value.get(clave);
        const pasado = a ? (reloj().ahora() - a.inicio) / 1000 : 0;
        return (
          <button
            key={c.id}
            class={`boton-cartucho ${a ? "sonando" : ""}`}
            onClick={() => (a ? pararCartucho(clave) : void dispararEncima(c, configPisadores.peek().nivelMusica, "pisador", clave))}
          >
            <span>🎙 {c.titulo}</span>
            <span class="tiempo">{a ? `-${mss(Math.max(0, a.duracion - pasado))}` : mss(c.duracion)}</span>
            {a && a.duracion > 0 ? (
              <span class="barrita">
                <span style={{ width: `${Math.min(100, (pasado / a.duracion) * 100)}%`, background: "#ffb648" }} />
              </span>
            ) : null}
          </button>
        );
      })}
    </div>
  );
}

export function Botonera(props: { donde: "herramientas" | "flotante" | "panel" }) {
  const banco = props.donde !== "panel" && bancoActual.value === 3 ? 0 : bancoActual.value;
  const e = editando.value;
  return (
    <div class={`botonera botonera-${props.donde}`}>
      <div class="fila botonera-cabeza">
        <strong>🎛 Botonera</strong>
        <div class="bancos-botonera" role="tablist" aria-label="Bancos de la botonera">
          {botonera.value.nombresBancos.map((n, i) => (
            <button key={i} role="tab" aria-selected={banco === i} class={`chip mini ${banco === i ? "activo" : ""}`} onClick={() => (bancoActual.value = i)}>
              {n}
            </button>
          ))}
          {props.donde === "panel" && seMuestra("pisadores") ? (
            <button role="tab" aria-selected={banco === 3} class={`chip mini ${banco === 3 ? "activo" : ""}`} onClick={() => (bancoActual.value = 3)}>
              Pisadores
            </button>
          ) : null}
        </div>
        <BotonHora mini />
        <button class="boton mini secundario" title="Parar todo lo de la botonera" disabled={cartuchosActivos.value.size === 0} onClick={pararTodosLosCartuchos}>
          ⏹ Parar
        </button>
        {props.donde === "flotante" ? (
          <button class="boton mini secundario" aria-label="Cerrar la botonera" onClick={() => (botoneraFlotante.value = false)}>
            ✕
          </button>
        ) : null}
      </div>
      {banco === 3 ? (
        <BancoPisadores />
      ) : (
        <div class="rejilla-botonera">
          {TECLAS_BOTONERA.map((_, i) => (
            <Boton key={i} banco={banco} i={i} />
          ))}
        </div>
      )}
      {e && e.banco === banco ? <Editor banco={e.banco} boton={e.boton} /> : null}
      <p class="tenue">
        Suena <b>encima</b> de lo que está al aire, sin pararlo. Clic para tocar, otro clic para parar. Clic derecho o ✏ para cambiar el botón. Teclas <b>1</b> a <b>=</b>.
      </p>
    </div>
  );
}

/** The board's keys, wherever a board is showing. */
export function useTeclasBotonera(): void {
  useEffect(() => {
    const tecla = (e: KeyboardEvent) => {
      const visible =
        botoneraFlotante.peek() || pantalla.peek() === "herramientas" || (panelDerecho.peek() === "botonera" && prendida("botonera") && !botoneraEnPisadores.peek());
      if (!visible || bancoActual.peek() > 2 || !soyControlador.peek()) return;
      const i = teclaDeBotonera(e);
      if (i === null) return;
      e.preventDefault();
      pulsarBoton(bancoActual.peek(), i);
    };
    window.addEventListener("keydown", tecla);
    return () => window.removeEventListener("keydown", tecla);
  }, []);
}

