// Every timer of the page goes through here, so the tests can drive time by hand.
export interface Reloj {
  ahora(): number;
  despues(ms: number, fn: () => void): () => void;
  cada(ms: number, fn: () => void): () => void;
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
};

let actual: Reloj = relojReal;

export function reloj(): Reloj {
  return actual;
}

export function fijarReloj(r: Reloj): void {
  actual = r;
}
