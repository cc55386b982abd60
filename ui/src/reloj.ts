// Every timer of the page goes through here, so the tests can drive time by hand.
export interface Reloj {
  ahora(): number;
  despues(ms: number, fn: () => void): () => void;
  cada(ms: number, fn: () => void): () => void;
  /** A repeating timer that keeps its pace in a hidden or minimised page; `cada` where there is none. */
  pulso?(ms: number, fn: () => void): () => void;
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

export const relojReal: Reloj = {
  ahora: () => Date.now(),
  despues(ms, fn) {
    const id = setTimeout(fn, ms);
    return () => clearTimeout(id);
  },
  cada(ms, fn) {
    const id = setInterval(fn, ms);
    return () => clearInterval(id);
  },
  pulso(ms, fn) {
    const w = typeof Worker === "undefined" ? null : obtenerTrabajador();
    if (!w) return relojReal.cada(ms, fn);
    const id = siguientePulso++;
    pulsos.set(id, fn);
    w.postMessage(["+", id, ms]);
    return () => {
      pulsos.delete(id);
      w.postMessage(["-", id]);
    };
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
