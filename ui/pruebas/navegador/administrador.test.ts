// The first administrator made from the page, its recovery code, and recovery at sign-in.
import assert from "node:assert/strict";
import { mkdirSync } from "node:fs";
import { after, before, test } from "node:test";
import { carpetaFotos, Entorno, SIN_USUARIOS } from "./entorno.ts";

const e = new Entorno();
before(async () => {
  mkdirSync(carpetaFotos, { recursive: true });
  await e.iniciar();
});
after(() => e.cerrar());

test("el primer administrador queda de turno, recibe su código y con él se pone otra clave", async (t) => {
  if (!e.hayUsuarios) return t.skip(SIN_USUARIOS);
  const p = await e.abrir();
  await p.locator('[data-pantalla="ajustes"]').click();
  await p.locator('[data-tarjeta="usuarios"]').click();
  await p.getByText("👑 Crear el administrador").waitFor();
  await p.getByPlaceholder("Nombre (ej. Juan)").fill("  Rosa ");
  await p.getByPlaceholder("Clave (4 a 12 números)").fill("1111");
  await p.getByPlaceholder("Repite la clave").fill("2222");
  await p.getByRole("button", { name: "💾 Crear administrador" }).click();
  await p.getByText("⚠ Las dos claves no son iguales.").waitFor();
  await p.getByPlaceholder("Repite la clave").fill("1111");
  await p.getByRole("button", { name: "💾 Crear administrador" }).click();

  await p.getByText("🔐 Tu código de recuperación").waitFor();
  const codigo = (await p.locator(".caja-codigo .codigo").textContent())!.trim();
  assert.ok(codigo.length >= 8, codigo);
  await e.foto("codigo-recuperacion");
  await p.getByRole("button", { name: "✓ Ya lo anoté" }).click();
  await p.getByText('✅ Usuario "Rosa" creado').waitFor();
  await p.locator(".cab-operador-nombre", { hasText: "Rosa" }).waitFor();
  assert.equal(await p.evaluate(() => sessionStorage.getItem("orquil_turno") !== null), true);
  // The page never keeps the code.
  assert.equal(await p.evaluate((c) => JSON.stringify({ ...localStorage, ...sessionStorage }).includes(c), codigo), false);

  await p.locator(".cab-operador-boton").click();
  await p.getByRole("menuitem", { name: /Cambiar de turno/ }).click();
  await p.getByRole("button", { name: "¿Olvidaste la clave del administrador?" }).click();
  await p.getByPlaceholder("Código (ej. A1B2-C3D4-E5F6)").fill(codigo);
  await p.getByPlaceholder("Clave nueva").fill("12");
  await p.getByRole("button", { name: "Poner clave nueva" }).click();
  await p.getByText("Escribe la clave nueva (4 a 12 números).").waitFor();
  await p.getByPlaceholder("Clave nueva").fill("9090");
  await p.getByRole("button", { name: "Poner clave nueva" }).click();
  await p.getByText("✅ Listo: entra con tu clave nueva. Guarda el código de recuperación nuevo.").waitFor();
  const nuevo = (await p.locator(".caja-codigo .codigo").textContent())!.trim();
  assert.notEqual(nuevo, codigo);
  await p.getByRole("button", { name: "✓ Ya lo anoté" }).click();
  // The first administrator is already chosen.
  await p.getByPlaceholder("Tu clave").fill("9090");
  await p.getByPlaceholder("Tu clave").press("Enter");
  await p.locator(".aviso", { hasText: "👋 Bienvenido, Rosa" }).waitFor();
  assert.deepEqual(e.errores, []);
});
