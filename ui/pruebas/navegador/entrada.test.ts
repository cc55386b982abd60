// Operators on duty in a real browser against the real program.
import assert from "node:assert/strict";
import { mkdirSync } from "node:fs";
import { after, before, test } from "node:test";
import { carpetaFotos, Entorno, SIN_USUARIOS } from "./entorno.ts";

const e = new Entorno();
const NOMBRE_RARO = '<img src=x onerror="window.__xss=1">';

before(async () => {
  mkdirSync(carpetaFotos, { recursive: true });
  await e.iniciar();
  if (!e.hayUsuarios) return;
  const r = await e.comando<{ usuarios: { id: number }[]; codigo_recuperacion: string }>("crear_usuario", { nombre: "Marta", rol: "admin", pin: "1234", actorId: null });
  const admin = r.usuarios[0].id;
  await e.comando("crear_usuario", { nombre: NOMBRE_RARO, rol: "locutor", pin: "5678", actorId: admin });
  await e.comando("crear_usuario", { nombre: "Luis", rol: "locutor", pin: "2468", actorId: admin });
});
after(() => e.cerrar());


test("con usuarios pregunta quién está de turno; el nombre de afuera se ve como texto", async (t) => {
  if (!e.hayUsuarios) return t.skip(SIN_USUARIOS);
  const p = await e.abrir();
  await p.getByText("Automatización · ¿Quién está de turno?").waitFor();
  await p.locator(".entrada-usuario", { hasText: NOMBRE_RARO }).waitFor();
  assert.equal(await p.evaluate(() => (window as unknown as { __xss?: number }).__xss), undefined);
  assert.equal(await p.locator('img[src="x"]').count(), 0);
  await e.foto("entrada");
});

test("clave equivocada, luego el freno del programa, y después entra otra persona", async (t) => {
  if (!e.hayUsuarios) return t.skip(SIN_USUARIOS);
  const p = await e.abrir();
  await p.locator(".entrada-usuario", { hasText: "Luis" }).click();
  const campo = p.getByPlaceholder("Tu clave");
  const entrar = p.getByRole("button", { name: "Entrar", exact: true });
  await campo.fill("12");
  assert.equal(await entrar.isDisabled(), true);
  // Only digits get in.
  await campo.fill("");
  await campo.pressSequentially("9a9b99");
  assert.equal(await campo.inputValue(), "9999");
  for (let i = 0; i < 5; i++) {
    await campo.fill("0000");
    await campo.press("Enter");
    // The answer clears the field; the error line may still hold the previous answer until then.
    await p.waitForFunction(() => (document.querySelector(".entrada-form input") as HTMLInputElement).value === "");
    await p.locator(".linea-error", { hasText: "Clave equivocada." }).waitFor();
  }
  await campo.fill("2468");
  await entrar.click();
  await p.locator(".linea-error", { hasText: /^Demasiados intentos\. Espera \d+ segundos\.$/ }).waitFor();
  await e.foto("entrada-freno");

  await p.getByRole("button", { name: "← Volver atrás" }).click();
  await p.locator(".entrada-usuario", { hasText: "Marta" }).click();
  await p.getByPlaceholder("Tu clave").fill("1234");
  await p.getByRole("button", { name: "Entrar", exact: true }).click();
  await p.locator(".aviso", { hasText: "👋 Bienvenido, Marta" }).waitFor();
  await p.locator(".capa-entrada").waitFor({ state: "detached" });
  await p.locator(".cab-operador-rol", { hasText: "Administrador · de turno" }).waitFor();

  // A reload keeps the shift; "Cambiar de turno" ends it.
  await p.reload();
  await p.locator(".cab-operador-nombre", { hasText: "Marta" }).waitFor();
  assert.equal(await p.locator(".capa-entrada").count(), 0);
  await p.locator(".cab-operador-boton").click();
  await p.getByRole("menuitem", { name: /Cambiar de turno/ }).click();
  await p.getByText("Automatización · ¿Quién está de turno?").waitFor();
});

test("la página de usuarios muestra el nombre raro como texto y los permisos de un locutor", async (t) => {
  if (!e.hayUsuarios) return t.skip(SIN_USUARIOS);
  const p = await e.abrir();
  await p.locator(".entrada-usuario", { hasText: "Marta" }).click();
  await p.getByPlaceholder("Tu clave").fill("1234");
  await p.getByPlaceholder("Tu clave").press("Enter");
  await p.locator(".capa-entrada").waitFor({ state: "detached" });
  await p.locator('[data-pantalla="ajustes"]').click();
  await p.locator('[data-tarjeta="usuarios"]').click();
  const tarjeta = p.locator(".usuario", { hasText: NOMBRE_RARO });
  await tarjeta.waitFor();
  await tarjeta.getByRole("button", { name: "🧩 Permisos" }).click();
  await tarjeta.getByRole("button", { name: "🎙 Solo lo de Al aire" }).click();
  await tarjeta.getByText(/🎙 Locutor · 17 funciones quitadas · Configuración: no/).waitFor();
  await e.foto("usuarios");
  assert.equal(await p.locator('img[src="x"]').count(), 0);
  assert.equal(await p.evaluate(() => (window as unknown as { __xss?: number }).__xss), undefined);
  assert.deepEqual(e.errores, []);
});
