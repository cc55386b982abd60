// The browser suite's own fixture judges how its program ended: a program that dies while a test
// runs (a crash, an abort) fails that test, whether or not the test looks; one that stops cleanly
// fails nothing.
import assert from "node:assert/strict";
import { test } from "node:test";
import { Entorno } from "./entorno.ts";

test("un programa que muere por una señal mientras corre la prueba la hace fallar", async () => {
  for (const senal of ["SIGSEGV", "SIGABRT", "SIGKILL"] as const) {
    const e = new Entorno();
    await e.iniciar();
    try {
      process.kill(e.pidPrograma!, senal);
      assert.ok(await e.terminoSolo(), `${senal}: el programa no terminó`);
      await assert.rejects(e.detenerPrograma(), new RegExp(`terminó por la señal ${senal} antes de que la prueba lo detuviera`));
    } finally {
      await e.cerrar();
    }
  }
});

test("un programa que se detiene bien no hace fallar nada", async () => {
  const e = new Entorno();
  await e.iniciar();
  await e.cerrar();
});
