// The page benchmarks' goals, judged and noted as the C++ benchmarks note theirs (metas_bench.hpp):
// one line per goal appended to the file ORQUIL_METAS names, in the same format, so make bench
// lists them with the others and a missed one fails the run.
import { appendFileSync } from "node:fs";
import { basename } from "node:path";

const cifra = (x) => String(Number(x.toPrecision(3)));

/**
 * Judges one goal of `programa` (the benchmark's file name): `valor` must stay at or under `limite`
 * (or reach it, `comoMaximo` false). Answers whether it was met.
 */
export function meta(programa, que, valor, limite, unidad, comoMaximo = true) {
  const cumplida = comoMaximo ? valor <= limite : valor >= limite;
  const nombre = basename(programa).replace(/\.(mjs|ts|tsx)$/, "");
  const linea = `${cumplida ? "✓ cumplida  " : "✗ NO CUMPLIDA"} ${nombre.padEnd(14)} ${que}: ${cifra(valor)} ${unidad} (meta ${comoMaximo ? "≤" : "≥"} ${cifra(limite)} ${unidad})`;
  const archivo = process.env.ORQUIL_METAS;
  if (archivo) appendFileSync(archivo, linea + "\n");
  return cumplida;
}
