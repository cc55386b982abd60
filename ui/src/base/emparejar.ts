// Pairs two lists in order, as the play history and the order's copies of one audio need it.

/**
 * Pairs items of `a` (0..n-1) with items of `b` (0..m-1), both in time order, keeping that order
 * (if a[i] goes with b[j] and a[k] with b[l], i < k means j < l), only where `cabe(i, j)`. Of the
 * pairings that pair the most, the one whose pairs are least apart (`distancia`, summed) is taken;
 * on a tie an earlier `a` takes the earlier `b`. Answers, for each item of `a`, its `b` or -1.
 */
export function emparejarEnOrden(n: number, m: number, cabe: (i: number, j: number) => boolean, distancia: (i: number, j: number) => number): number[] {
  const w = m + 1;
  const cuenta = new Int32Array((n + 1) * w);
  const costo = new Float64Array((n + 1) * w);
  const mejor = (c1: number, k1: number, c2: number, k2: number) => c1 > c2 || (c1 === c2 && k1 < k2 - 1e-6);
  const conPar = (i: number, j: number): [number, number] => [1 + cuenta[(i + 1) * w + j + 1], distancia(i, j) + costo[(i + 1) * w + j + 1]];
  for (let i = n - 1; i >= 0; i--)
    for (let j = m - 1; j >= 0; j--) {
      let c = cuenta[i * w + j + 1];
      let k = costo[i * w + j + 1];
      if (mejor(cuenta[(i + 1) * w + j], costo[(i + 1) * w + j], c, k)) {
        c = cuenta[(i + 1) * w + j];
        k = costo[(i + 1) * w + j];
      }
      if (cabe(i, j)) {
        const [cp, kp] = conPar(i, j);
        if (!mejor(c, k, cp, kp)) {
          c = cp;
          k = kp;
        }
      }
      cuenta[i * w + j] = c;
      costo[i * w + j] = k;
    }
  // Walked from the start the same way: a pair when it is as good as the rest, else `b` is left,
  // else `a`.
  const igual = (c: number, k: number, i: number, j: number) => cuenta[i * w + j] === c && Math.abs(costo[i * w + j] - k) < 1e-6;
  const r = new Array<number>(n).fill(-1);
  let i = 0;
  let j = 0;
  while (i < n && j < m) {
    if (cabe(i, j)) {
      const [cp, kp] = conPar(i, j);
      if (igual(cp, kp, i, j)) {
        r[i++] = j++;
        continue;
      }
    }
    if (igual(cuenta[i * w + j], costo[i * w + j], i, j + 1)) j++;
    else i++;
  }
  return r;
}
