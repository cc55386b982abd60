// What the row on air plays against the real program on the null audio device: a fill after a
// song row never takes the song a later row plays within the hour, and a change of the song of the
// row on air is refused with a text that says why, so the row and the history name what aired.
import assert from "node:assert/strict";
import { join } from "node:path";
import { after, before, test } from "node:test";
import { type CancionImportada, Entorno, esperarIgual, horaPagina, segundoLocalPagina, SIN_USUARIOS, tono } from "./entorno.ts";

const e = new Entorno();
const hora = (s: number) => horaPagina(new Date(), s);

before(async () => {
  await e.iniciar();
  if (!e.hayUsuarios) return;
  const rutas = [
    tono(join(e.datos, "uno.wav"), 8, 440),
    tono(join(e.datos, "dos.wav"), 8, 550),
    tono(join(e.datos, "tres.wav"), 8, 660),
    tono(join(e.datos, "cuatro.wav"), 8, 770),
    tono(join(e.datos, "largo.wav"), 240, 330),
  ];
  await e.importar(rutas);
});
after(() => e.cerrar());

const fila = (h: string, c: CancionImportada) => e.filaDeCancion(h, c);

test("el relleno después de una canción no toma la que la pauta toca en los próximos minutos", async (t) => {
  if (!e.hayUsuarios) return t.skip(SIN_USUARIOS);
  if (segundoLocalPagina() > 86400 - 900) return t.skip("cerca de la medianoche no queda lugar para una fila futura");
  const p = await e.abrir();
  await p.getByText("🎚 Esta pantalla maneja la emisora").waitFor();
  // Every other song aired ten minutes ago: by the rules alone "dos" is the one fill to take, and
  // "dos" is the song of the row due three minutes after "uno".
  const ahora = Date.now();
  for (const c of [e.porTitulo("tres"), e.porTitulo("cuatro"), e.porTitulo("largo")])
    await e.comando("registrar_historial", {
      entrada: { usuario: "Admin", fecha: "2026-01-01", hora: "00:00:00", timestamp: ahora - 10 * 60000, titulo: c.titulo, artista: "", categoria: "Música", tipo: "cancion", origen: "automatico", cancion_id: c.id, duracion: c.duracion },
    });
  await fila(hora(-1), e.porTitulo("uno"));
  await fila(hora(180), e.porTitulo("dos"));
  await p.locator('[data-tarjeta="siguiente"]').getByText("dos").waitFor();
  await p.getByRole("button", { name: "Automático", exact: true }).click();
  await p.getByText("▶ Motor automático: uno — Pruebas").waitFor({ timeout: 30000 });
  const linea = p.getByText(/^▶ Motor automático: (dos|tres|cuatro|largo) — /);
  await linea.waitFor({ timeout: 20000 });
  const relleno = /^▶ Motor automático: (\w+) — /.exec((await linea.textContent()) ?? "")?.[1];
  assert.notEqual(relleno, "dos", "the fill took the song of the row due three minutes later");
  await e.aManual(p);
  await e.vaciarPauta();
  assert.deepEqual(e.errores, []);
});

test("cambiar la canción de la fila al aire, con ✏ del panel o en Programación, se rechaza y lo dice; la fila y el historial nombran lo que sonó", async (t) => {
  if (!e.hayUsuarios) return t.skip(SIN_USUARIOS);
  if (segundoLocalPagina() > 86400 - 900) return t.skip("cerca de la medianoche no queda lugar para una fila futura");
  const p = await e.abrir();
  await p.getByText("🎚 Esta pantalla maneja la emisora").waitFor();
  await e.vaciarPauta();
  // The song on air is this test's own: the fill the test before left on air may be any other.
  const [extenso] = await e.importar([tono(join(e.datos, "extenso.wav"), 240, 350)]);
  // "extenso" on air, "dos" due a minute later: "⏭" moves on to it.
  await fila(hora(-1), extenso);
  await fila(hora(60), e.porTitulo("dos"));
  const tabla = p.getByRole("table", { name: "Lista de Programación" });
  await tabla.getByText("extenso").waitFor();
  await p.getByRole("button", { name: "Automático", exact: true }).click();
  await p.getByText("▶ Motor automático: extenso — Pruebas").waitFor({ timeout: 30000 });
  const enAire = p.locator("table.tabla-pauta tr.al-aire");
  await enAire.getByText("Sonando ahora").waitFor();

  const AVISO = "🔴 Este bloque está sonando: su canción, su lista, su tipo y su duración no se pueden cambiar mientras suena.";
  const RECHAZO = "No se guardó: este bloque está sonando y su canción, su lista, su tipo o su duración no se pueden cambiar mientras suena.";
  // The side panel's form, loaded by the row's ✏ in the list.
  const panel = p.locator(".panel-programacion");
  await panel.getByRole("tab", { name: "Programación Manual" }).click();
  await p.getByRole("button", { name: "Editar extenso" }).click();
  await panel.getByLabel("Canción de biblioteca", { exact: true }).selectOption(String(e.porTitulo("tres").id));
  await panel.getByText(AVISO, { exact: false }).waitFor();
  await panel.getByRole("button", { name: "💾 Guardar cambios" }).click();
  await panel.getByText(RECHAZO, { exact: false }).waitFor();
  await panel.getByRole("button", { name: "Cancelar" }).click();
  // Programación's own tab, from its list of today's rows: a change of type is refused the same way.
  await p.locator('[data-pantalla="programacion"]').click();
  const pestana = p.locator(".pantalla-programacion");
  await pestana.getByRole("tab", { name: "📋 Pauta de hoy" }).click();
  await pestana.getByRole("button", { name: "Editar extenso" }).click();
  await pestana.getByLabel("Tipo de bloque").selectOption("manual");
  await pestana.getByText(AVISO, { exact: false }).waitFor();
  await pestana.getByRole("button", { name: "💾 Guardar cambios" }).click();
  await pestana.getByText(RECHAZO, { exact: false }).waitFor();
  await p.locator('[data-pantalla="dashboard"]').click();
  const guardada = async () => (await e.comando<{ cancion_id: number; titulo: string }[]>("obtener_pauta")).map((f) => [f.titulo, f.cancion_id]);
  assert.deepEqual(await guardada(), [
    ["extenso", extenso.id],
    ["dos", e.porTitulo("dos").id],
  ]);

  // "extenso" airs on; at "⏭" the engine moves on to "dos", and the row of "extenso" then reads what
  // aired, as the history does.
  await p.getByText("▶ Motor automático: extenso — Pruebas").waitFor();
  await p.getByRole("button", { name: "Siguiente", exact: true }).click();
  await p.getByText("▶ Motor automático: dos — Pruebas").waitFor({ timeout: 20000 });
  const filaLargo = tabla.getByRole("row").filter({ has: p.locator(".titulo-fila", { hasText: /^\s*extenso\s*$/ }) });
  await filaLargo.getByText("Ya sonó").waitFor();
  const fecha = await p.evaluate(() => {
    const d = new Date();
    return `${d.getFullYear()}-${String(d.getMonth() + 1).padStart(2, "0")}-${String(d.getDate()).padStart(2, "0")}`;
  });
  const aire = async () =>
    (await e.comando<{ titulo: string; cancion_id: number | null }[]>("obtener_historial", { fecha }))
      .filter((h) => ["extenso", "dos", "tres"].includes(h.titulo))
      .map((h) => [h.titulo, h.cancion_id])
      .slice(-2);
  await esperarIgual(aire, [
    ["extenso", extenso.id],
    ["dos", e.porTitulo("dos").id],
  ]);
  assert.deepEqual(await guardada(), [
    ["extenso", extenso.id],
    ["dos", e.porTitulo("dos").id],
  ]);
  await e.aManual(p);
  await e.vaciarPauta();
  assert.deepEqual(e.errores, []);
});
