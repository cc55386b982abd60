// A machine with no sound server: the program plays into its null output, and the microphone,
// which has nothing to capture, says so instead of going on the air at level 0.
import assert from "node:assert/strict";
import { after, before, test } from "node:test";
import { Entorno, SIN_USUARIOS } from "./entorno.ts";

// A server address where nothing listens: the program falls back as on a machine without sound.
process.env.PULSE_SERVER = "unix:/nonexistent/orquil-sin-servidor";
const e = new Entorno({ audio: "servidor" });
before(() => e.iniciar());
after(() => e.cerrar());

test("sin tarjeta de entrada el micrófono avisa en español, no sale AL AIRE ni pregunta su nivel", async (t) => {
  if (!e.hayUsuarios) return t.skip(SIN_USUARIOS);
  const p = await e.abrir();
  const niveles: string[] = [];
  p.on("request", (r) => {
    if (r.url().includes("/api/cmd/nivel_microfono")) niveles.push(r.url());
  });
  await p.getByRole("button", { name: "Micrófono", exact: true }).click();
  await p.locator(".aviso", { hasText: "⚠ Micrófono: No se encontró ningún micrófono conectado a la computadora" }).waitFor();
  const barra = p.locator(".barra-microfono");
  await barra.getByText("Apagado").waitFor();
  assert.equal(await barra.getByText("AL AIRE").count(), 0);
  // The level is asked only of a microphone that came on.
  assert.deepEqual(niveles, []);
  assert.deepEqual(e.errores, []);
});
