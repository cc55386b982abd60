// Every timer of the page goes through here, so the tests can drive time by hand.
export interface Reloj {
  ahora(): number;
  despues(ms: number, fn: () => void): () => void;
  cada(ms: number, fn: () => void): () => void;
  /** A repeating timer that keeps its pace in a hidden or minimised page; `cada` where there is none. */
  pulso?(ms: number, fn: () => void): () => void;
}

// Repeating timers of the same period share one underlying timer, so the page's once-a-second work
// (the clocks, the on-air pulse, the checks) lands in one task and the browser draws one frame for it
// instead of one per timer. A timer that joins a running group skips the ticks that come sooner than
// half its period after it joined, so it never fires much earlier than on a timer of its own.
interface Suscrito {
  fn: () => void;
  desde: number;
}
interface Grupo {
  suscritos: Suscrito[];
  parar: () => void;
}
function repartidor(arrancar: (ms: number, tic: () => void) => () => void) {
  const grupos = new Map<number, Grupo>();
  return (ms: number, fn: () => void): (() => void) => {
    const yo: Suscrito = { fn, desde: performance.now() };
    let g = grupos.get(ms);
    if (!g) {
      const nuevo: Grupo = { suscritos: [], parar: () => {} };
      nuevo.parar = arrancar(ms, () => {
        const ahora = performance.now();
        for (const s of nuevo.suscritos.slice()) {
          if (!nuevo.suscritos.includes(s) || ahora - s.desde < ms / 2) continue;
          // One failing timer must not keep the others of its group from running; its error
          // still reaches the page's handlers, as it would from a timer of its own.
          try {
            s.fn();
          } catch (e) {
            setTimeout(() => {
              throw e;
            });
          }
        }
      });
      grupos.set(ms, (g = nuevo));
    }
    g.suscritos.push(yo);
    const grupo = g;
    return () => {
      const i = grupo.suscritos.indexOf(yo);
      if (i < 0) return;
      grupo.suscritos.splice(i, 1);
      if (grupo.suscritos.length === 0 && grupos.get(ms) === grupo) {
        grupos.delete(ms);
        grupo.parar();
      }
    };
  };
}

// Browsers slow down the timers of a hidden page to once a minute; a worker's timers are not, and
// its messages wake the page on time. The on-air pulse runs there.
let trabajador: Worker | null | undefined;
const pulsos = new Map<number, () => void>();
let siguientePulso = 1;
function obtenerTrabajador(): Worker | null {
  if (trabajador !== undefined) return trabajador;
  try {
    const codigo =
      "const t=new Map();onmessage=(e)=>{const [op,id,ms]=e.data;if(op==='+')t.set(id,setInterval(()=>postMessage(id),ms));else{clearInterval(t.get(id));t.delete(id);}};";
    trabajador = new Worker(URL.createObjectURL(new Blob([codigo], { type: "text/javascript" })));
    trabajador.onmessage = (e: MessageEvent) => pulsos.get(e.data as number)?.();
  } catch {
    trabajador = null;
  }
  return trabajador;
}

const cadaCompartido = repartidor((ms, tic) => {
  const id = setInterval(tic, ms);
  return () => clearInterval(id);
});
const pulsoCompartido = repartidor((ms, tic) => {
  const w = obtenerTrabajador();
  if (!w) return relojReal.cada(ms, tic);
  const id = siguientePulso++;
  pulsos.set(id, tic);
  w.postMessage(["+", id, ms]);
  return () => {
    pulsos.delete(id);
    w.postMessage(["-", id]);
  };
});

export const relojReal: Reloj = {
  ahora: () => Date.now(),
  despues(ms, fn) {
    const id = setTimeout(fn, ms);
    return () => clearTimeout(id);
  },
  cada: (ms, fn) => cadaCompartido(ms, fn),
  pulso(ms, fn) {
    if (typeof Worker === "undefined" || !obtenerTrabajador()) return relojReal.cada(ms, fn);
    return pulsoCompartido(ms, fn);
  },
};

let actual: Reloj = relojReal;

export function reloj(): Reloj {
  return actual;
}

export function fijarReloj(r: Reloj): void {
  actual = r;
}

export function pulso(ms: number, fn: () => void): () => void {
  const r = reloj();
  return r.pulso ? r.pulso(ms, fn) : r.cada(ms, fn);
}
