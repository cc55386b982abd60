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

/**
 * The earliest item of `b` that item `i` of `a` is paired with in any of the pairings that pair
 * the most and are least apart (as `emparejarEnOrden` weighs them), or -1 when none pairs it. On a
 * tie between pairings, `i` keeps a partner if any of them gives it one: the row on air stays the
 * airing it is rather than a copy beside it taking its place.
 */
export function parejaMasTemprana(n: number, m: number, cabe: (i: number, j: number) => boolean, distancia: (i: number, j: number) => number, i: number): number {
  if (i < 0 || i >= n) return -1;
  const w = m + 1;
  // The best of a[x..] with b[y..] and of a[..x) with b[..y): pairs, then their summed distance.
  const cuentaDespues = new Int32Array((n + 1) * w);
  const costoDespues = new Float64Array((n + 1) * w);
  const cuentaAntes = new Int32Array((n + 1) * w);
  const costoAntes = new Float64Array((n + 1) * w);
  const mejor = (c1: number, k1: number, c2: number, k2: number) => c1 > c2 || (c1 === c2 && k1 < k2 - 1e-6);
  for (let x = n - 1; x >= 0; x--)
    for (let y = m - 1; y >= 0; y--) {
      let c = cuentaDespues[x * w + y + 1];
      let k = costoDespues[x * w + y + 1];
      if (mejor(cuentaDespues[(x + 1) * w + y], costoDespues[(x + 1) * w + y], c, k)) {
        c = cuentaDespues[(x + 1) * w + y];
        k = costoDespues[(x + 1) * w + y];
      }
      if (cabe(x, y)) {
        const cp = 1 + cuentaDespues[(x + 1) * w + y + 1];
        const kp = distancia(x, y) + costoDespues[(x + 1) * w + y + 1];
        if (mejor(cp, kp, c, k)) {
          c = cp;
          k = kp;
        }
      }
      cuentaDespues[x * w + y] = c;
      costoDespues[x * w + y] = k;
    }
  for (let x = 1; x <= n; x++)
    for (let y = 1; y <= m; y++) {
      let c = cuentaAntes[(x - 1) * w + y];
      let k = costoAntes[(x - 1) * w + y];
      if (mejor(cuentaAntes[x * w + y - 1], costoAntes[x * w + y - 1], c, k)) {
        c = cuentaAntes[x * w + y - 1];
        k = costoAntes[x * w + y - 1];
      }
      if (cabe(x - 1, y - 1)) {
        const cp = 1 + cuentaAntes[(x - 1) * w + y - 1];
        const kp = distancia(x - 1, y - 1) + costoAntes[(x - 1) * w + y - 1];
        if (mejor(cp, kp, c, k)) {
          c = cp;
          k = kp;
        }
      }
      cuentaAntes[x * w + y] = c;
      costoAntes[x * w + y] = k;
    }
  const cuenta = cuentaDespues[0];
  const costo = costoDespues[0];
  for (let j = 0; j < m; j++) {
    if (!cabe(i, j)) continue;
    const c = cuentaAntes[i * w + j] + 1 + cuentaDespues[(i + 1) * w + j + 1];
    const k = costoAntes[i * w + j] + distancia(i, j) + costoDespues[(i + 1) * w + j + 1];
    if (c === cuenta && Math.abs(k - costo) < 1e-6) return j;
  }
  return -1;
}
