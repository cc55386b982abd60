// Every screen, tab and settings page at the window's smallest size and at its usual size, with a
// real library of long names and an operator on duty: nothing of the header or the bottom bar
// leaves the window, the central screen keeps room to work, no container needs a sideways scroll,
// date and time fields show their whole value, and every visible button has a box, a name and
// glyphs the machine can draw. The places are read from the page itself (menu entries, settings
// cards, tabs), so a new screen is measured without touching this file. A picture of each place
// goes to ui/.pruebas/fotos/medidas.
import assert from "node:assert/strict";
import { mkdirSync } from "node:fs";
import { join } from "node:path";
import { after, before, test } from "node:test";
import type { Page } from "playwright-core";
import { carpetaFotos, Entorno, horaPagina, SIN_USUARIOS, tono } from "./entorno.ts";

const TAMANOS = [
  { width: 1150, height: 680 },
  { width: 1400, height: 860 },
];
/** Share of the window's height the central screen (its title bar included) keeps at least. */
const CENTRO_MINIMO = 0.6;
/** Height the bottom bar may take at most, whatever the window. */
const BARRA_MAXIMA = 150;

const fotos = join(carpetaFotos, "medidas");
const e = new Entorno();
const OPERADOR = "Maximiliano Altagracia de los Santos";
const LISTA = "Mañanas de merengue clásico para toda la familia";

before(async () => {
  mkdirSync(fotos, { recursive: true });
  await e.iniciar();
  // Pre-listening on the null device's second output, apart from the air.
  await e.comando("guardar_config_app", { clave: "microfono_config", valor: JSON.stringify({ preescucha: "nula-audifonos" }) }).catch(() => {});
  if (!e.hayUsuarios) return;
  await e.comando("crear_usuario", { nombre: OPERADOR, rol: "admin", pin: "2468", actorId: null });
  await e.comando("guardar_ciudad_clima", { valor: "San Francisco de Macorís, rd" });

  // A library whose names are as long as real ones get.
  const carpeta = join(e.datos, "musica");
  mkdirSync(carpeta, { recursive: true });
  // The first (first by title too) lasts long enough to pre-listen while the page is measured.
  const rutas = Array.from({ length: 24 }, (_, i) => tono(join(carpeta, `c${i}.wav`), i === 0 ? 60 : 2, 300 + i * 20));
  const canciones = await e.comando<{ id: number; ruta: string; duracion: number }[]>("importar_rutas", { rutas });
  for (const [i, c] of canciones.entries())
    await e.comando("editar_canciones", {
      ids: [c.id],
      cambios: {
        titulo: `${i % 3 ? "Te Quiero Más Que a Mi Propia Vida" : "La Vida Es Un Carnaval De Colores Que Nunca Se Termina"} (Versión Extendida ${i})`,
        artista: i % 2 ? "Juan Luis Guerra y la Orquesta 4.40 de Santo Domingo" : "Los Hermanos Rosario con Sergio Vargas",
        album: "Grandes Éxitos de Todos los Tiempos, Volumen Doble Especial",
        genero: i % 2 ? "Merengue Típico" : "Bachata Romántica",
        anio: 1990 + i,
      },
    });
  const ahora = new Date();
  for (const [i, c] of canciones.slice(0, 12).entries())
    await e.filaDeCancion(
      horaPagina(ahora, 600 + i * 180),
      { ...c, titulo: `La Vida Es Un Carnaval De Colores Que Nunca Se Termina ${i}` },
      { artista: "Juan Luis Guerra y la Orquesta 4.40 de Santo Domingo" },
    );
  await e.comando("crear_lista_reproduccion", { nombre: LISTA });
  // A relay with its date and time fields filled (switched off: it never starts).
  const relevos = {
    conexiones: [{ id: "c1", nombre: "Radio Cristal Internacional del Cibao", tipo: "internet", url: "http://127.0.0.1:9/", dispositivo: "", volumen: 1, intro: "", outro: "" }],
    programas: [
      {
        id: "p1",
        nombre: "Noticiero Nacional de la Mañana",
        conexionId: "c1",
        activo: false,
        frecuencia: "una",
        fecha: "2031-12-14",
        dias: [],
        diaMes: 1,
        horarios: [{ inicio: "07:15", fin: "08:45" }],
        arranque: "aviso",
        entrada: "corte",
        reintentar: true,
        fechaDesde: "2031-12-01",
        fechaHasta: "2031-12-31",
      },
    ],
    fundido: 2,
  };
  await e.comando("guardar_config_app", { clave: "retransmisiones", valor: JSON.stringify(relevos) });
});
after(() => e.cerrar());

interface Medida {
  fallas: string[];
}

/** Waits until no command is in flight and two frames have been drawn, bounded. */
async function quieto(p: Page, pendientes: Set<unknown>): Promise<void> {
  const limite = Date.now() + 5000;
  while (pendientes.size > 0 && Date.now() < limite) await p.waitForTimeout(20);
  await p.evaluate(() => new Promise((ok) => requestAnimationFrame(() => requestAnimationFrame(ok))));
}

/** Everything this file asserts on one place, measured inside the page. */
function medir(args: { centroMinimo: number; barraMaxima: number }): Medida {
  const fallas: string[] = [];
  const W = window.innerWidth;
  const H = window.innerHeight;
  const nombre = (el: Element) => {
    const t = (el.getAttribute("aria-label") || el.textContent || el.getAttribute("title") || "").trim().replace(/\s+/g, " ");
    return `<${el.tagName.toLowerCase()}${el.className && typeof el.className === "string" ? "." + el.className.trim().split(/\s+/).join(".") : ""}> "${t.slice(0, 40)}"`;
  };
  const visible = (el: Element) => {
    const r = el.getBoundingClientRect();
    if (r.width === 0 && r.height === 0) return false;
    const s = getComputedStyle(el);
    return s.visibility !== "hidden" && s.display !== "none";
  };
  const caja = (r: DOMRect) => `${Math.round(r.left)},${Math.round(r.top)}–${Math.round(r.right)},${Math.round(r.bottom)}`;

  // Header and bottom bar: all of it inside the window and inside their own box.
  for (const zona of [document.querySelector("header"), document.querySelector("footer")]) {
    if (!zona) continue;
    const z = zona.getBoundingClientRect();
    for (const el of [zona, ...zona.querySelectorAll("*")]) {
      if (!visible(el)) continue;
      const r = el.getBoundingClientRect();
      const fuera = r.left < -0.5 || r.top < -0.5 || r.right > W + 0.5 || r.bottom > H + 0.5;
      // A floating menu of the header may hang below it, never out of the window.
      const flota = el.closest("[role=menu]") !== null;
      const cortado = !flota && (r.left < z.left - 0.5 || r.right > z.right + 0.5 || r.top < z.top - 0.5 || r.bottom > z.bottom + 0.5);
      if (fuera || cortado) fallas.push(`${nombre(el)} en ${caja(r)} sale de ${fuera ? `la ventana ${W}×${H}` : `su zona ${caja(z)}`}`);
    }
  }
  const barra = document.querySelector("footer");
  if (barra && barra.getBoundingClientRect().height > args.barraMaxima)
    fallas.push(`la barra de abajo ocupa ${Math.round(barra.getBoundingClientRect().height)} px de ${H}`);
  const centro = document.querySelector("main");
  if (centro && centro.getBoundingClientRect().height < args.centroMinimo * H)
    fallas.push(`el centro queda con ${Math.round(centro.getBoundingClientRect().height)} px de ${H}`);

  // No sideways scroll in the frame's parts nor in any box that scrolls or clips inside them.
  const partes = ["header", "nav", "main", "aside", "footer", ".centro-contenido"].flatMap((s) => [...document.querySelectorAll(s)]);
  const dialogos = [...document.querySelectorAll("[role=dialog]")];
  const cajas = new Set<Element>(partes);
  for (const raiz of [...partes, ...dialogos])
    for (const el of raiz.querySelectorAll("*")) {
      const s = getComputedStyle(el);
      // A text field scrolls its own value; date and time fields are measured below.
      if (s.overflowX !== "visible" && s.textOverflow !== "ellipsis" && !el.matches("input, textarea, select")) cajas.add(el);
    }
  for (const el of dialogos) cajas.add(el);
  for (const el of cajas) {
    // A 1-pixel box holds text kept for screen readers only.
    if (!visible(el) || el.getBoundingClientRect().width <= 1) continue;
    if (el.scrollWidth > el.clientWidth + 1) fallas.push(`${nombre(el)} pide ${el.scrollWidth} px de ancho y tiene ${el.clientWidth}`);
  }

  // Date and time fields show their whole value. Their inner parts never scroll (scrollWidth says
  // nothing), so each is compared with a copy left at the width its value needs.
  for (const el of document.querySelectorAll<HTMLInputElement>("input[type=date], input[type=time], input[type=datetime-local], input[type=month]")) {
    if (!visible(el)) continue;
    const copia = el.cloneNode() as HTMLInputElement;
    copia.value = el.value;
    Object.assign(copia.style, { position: "absolute", visibility: "hidden", width: "auto", minWidth: "0", maxWidth: "none" });
    el.parentElement!.append(copia);
    const pide = copia.offsetWidth;
    copia.remove();
    if (el.offsetWidth < pide - 1) fallas.push(`el campo ${el.type} "${el.value}" (${el.getAttribute("aria-label") ?? el.closest("label")?.textContent?.trim() ?? ""}) pide ${pide} px y tiene ${el.offsetWidth}`);
  }

  // Buttons: a box, a name, drawable glyphs.
  const lienzo = document.createElement("canvas");
  lienzo.width = 48;
  lienzo.height = 48;
  const g = lienzo.getContext("2d", { willReadFrequently: true })!;
  const fuente = getComputedStyle(document.body).fontFamily;
  const pintar = (t: string) => {
    g.clearRect(0, 0, 48, 48);
    g.font = `32px ${fuente}`;
    g.fillStyle = "#fff";
    g.fillText(t, 4, 38);
    return Array.from(g.getImageData(0, 0, 48, 48).data).join(",");
  };
  // A code point no font has: what the machine draws for a missing glyph.
  const sinLetra = pintar("\u0378");
  const vacio = pintar("");
  const probados = new Map<string, boolean>();
  const dibujable = (t: string) => {
    if (!probados.has(t)) {
      const p = pintar(t);
      probados.set(t, p !== sinLetra && p !== vacio);
    }
    return probados.get(t)!;
  };
  const partir = new Intl.Segmenter("es", { granularity: "grapheme" });
  for (const b of document.querySelectorAll("button, [role=button], [role=tab], [role=menuitem]")) {
    if (!visible(b)) continue;
    const r = b.getBoundingClientRect();
    if (r.width < 1 || r.height < 1) fallas.push(`${nombre(b)} sin caja (${caja(r)})`);
    const nombreAccesible = (b.getAttribute("aria-label") || b.textContent || b.getAttribute("title") || "").trim();
    if (!nombreAccesible) fallas.push(`un botón sin texto ni nombre en ${caja(r)}: ${b.outerHTML.slice(0, 80)}`);
    // What is drawn: text kept only for screen readers (a 1-pixel box) is not.
    const textos = document.createTreeWalker(b, NodeFilter.SHOW_TEXT);
    for (let n = textos.nextNode(); n; n = textos.nextNode()) {
      const caja = n.parentElement!.getBoundingClientRect();
      if (caja.width <= 1 || caja.height <= 1) continue;
      for (const { segment } of partir.segment(n.textContent ?? ""))
        if (/[^\s\p{ASCII}]/u.test(segment) && !/^[\p{M}\p{Cf}]+$/u.test(segment) && !dibujable(segment))
          fallas.push(`${nombre(b)}: "${segment}" (U+${segment.codePointAt(0)!.toString(16)}) no tiene letra en esta máquina`);
    }
  }
  return { fallas };
}

/** Screens, their tabs and the settings pages, each measured and photographed. */
async function recorrer(p: Page, tamano: { width: number; height: number }, pendientes: Set<unknown>, fallas: Map<string, string[]>): Promise<void> {
  const sufijo = `${tamano.width}x${tamano.height}`;
  const revisar = async (lugar: string) => {
    await quieto(p, pendientes);
    const m = await p.evaluate(medir, { centroMinimo: CENTRO_MINIMO, barraMaxima: BARRA_MAXIMA });
    // One line per fault, with every place it shows in: a header that does not fit fails everywhere.
    for (const f of m.fallas) fallas.set(`${sufijo} ${f}`, [...(fallas.get(`${sufijo} ${f}`) ?? []), lugar]);
    await p.screenshot({ path: join(fotos, `${sufijo}-${lugar.replace(/[^\p{L}\p{N}]+/gu, "_").replace(/^_+/, "")}.png`) });
  };
  const tabs = async (lugar: string) => {
    const pestanas = p.locator("main").getByRole("tab");
    const n = await pestanas.count();
    for (let i = 0; i < n; i++) {
      const t = pestanas.nth(i);
      if (!(await t.isVisible())) continue;
      const nombre = ((await t.textContent()) ?? "").trim();
      await t.click();
      await revisar(`${lugar} › ${nombre}`);
    }
  };

  const pantallas = await p
    .locator("nav [data-pantalla]")
    .evaluateAll((l) => l.map((b) => [b.getAttribute("data-pantalla")!, (b.querySelector(".menu-etiqueta") ?? b).textContent!.trim()] as const));
  assert.ok(pantallas.length >= 10, `pocas pantallas en el menú: ${pantallas}`);
  for (const [id, etiqueta] of pantallas) {
    await p.locator(`nav [data-pantalla="${id}"]`).click();
    await revisar(etiqueta);
    await tabs(etiqueta);
    if (id === "biblioteca") {
      // The prompt for a typed folder, as the page asks for one in a browser.
      await p.getByRole("button", { name: "📂 Importar carpeta" }).first().click();
      const pedido = p.getByRole("dialog", { name: "Escoge la carpeta con tus canciones" });
      await pedido.waitFor();
      await revisar("Música › carpeta escrita");
      await pedido.getByRole("button", { name: "Cancelar" }).click();
    }
    if (id === "listas-reproduccion") {
      await p.locator("main").getByRole("button", { name: new RegExp(`^${LISTA}`) }).click();
      await revisar(`${etiqueta} › lista abierta`);
    }
    if (id !== "ajustes") continue;
    const tarjetas = await p.locator("main [data-tarjeta]:not([disabled])").evaluateAll((l) => l.map((b) => b.getAttribute("data-tarjeta")!));
    for (const t of tarjetas) {
      await p.locator('nav [data-pantalla="dashboard"]').click();
      await p.locator('nav [data-pantalla="ajustes"]').click();
      await p.locator(`main [data-tarjeta="${t}"]`).click();
      await revisar(`Configuración › ${t}`);
    }
  }

  // The operator's menu in the header, open.
  await p.locator('nav [data-pantalla="dashboard"]').click();
  await p.locator("header").getByRole("button", { name: new RegExp(OPERADOR) }).click();
  await p.getByRole("menuitem", { name: /Cambiar de turno/ }).waitFor();
  await revisar("menú del operador");
  await p.keyboard.press("Escape");
  await p.getByRole("menuitem", { name: /Cambiar de turno/ }).waitFor({ state: "detached" });
}

/** The page opened with the operator on duty, once the welcome notice is gone. */
async function abrirConOperador(p: Page): Promise<void> {
  await e.abrir();
  await p.getByRole("button", { name: new RegExp(OPERADOR) }).click();
  await p.getByPlaceholder("Tu clave").fill("2468");
  await p.getByRole("button", { name: "Entrar", exact: true }).click();
  await p.locator(".capa-entrada").waitFor({ state: "detached" });
  // The welcome notice would cover the bottom bar in the pictures.
  await p.getByRole("status").filter({ hasText: "Bienvenido" }).waitFor({ state: "detached", timeout: 15000 });
}

test("cada pantalla cabe entera en la ventana mínima y en la de siempre", async (t) => {
  if (!e.hayUsuarios) return t.skip(SIN_USUARIOS);
  const p = e.pagina;
  const pendientes = new Set<unknown>();
  p.on("request", (r) => r.url().includes("/api/cmd/") && pendientes.add(r));
  p.on("requestfinished", (r) => pendientes.delete(r));
  p.on("requestfailed", (r) => pendientes.delete(r));
  await p.setViewportSize(TAMANOS[0]);
  await abrirConOperador(p);

  const fallas = new Map<string, string[]>();
  for (const tamano of TAMANOS) {
    await p.setViewportSize(tamano);
    await recorrer(p, tamano, pendientes, fallas);
  }
  const resumen = [...fallas].map(([f, lugares]) => `${f} — en ${lugares.length > 3 ? `${lugares.slice(0, 3).join(", ")} y ${lugares.length - 3} más` : lugares.join(", ")}`);
  assert.deepEqual(resumen, []);
  assert.deepEqual(e.errores, []);
});

/** Running-order rows the operator sees whole in the central screen, not covered by anything. */
function filasALaVista(): number {
  const caja = document.querySelector(".centro-contenido")!.getBoundingClientRect();
  return [...document.querySelectorAll("table.tabla-pauta tbody tr.fila-pauta")].filter((tr) => {
    const r = tr.getBoundingClientRect();
    if (r.height === 0 || r.top < caja.top - 0.5 || r.bottom > caja.bottom + 0.5) return false;
    const encima = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2);
    return !!encima && tr.contains(encima);
  }).length;
}

test("Inicio muestra filas de la pauta, Música deja ancho a sus textos y la pre-escucha no tapa la barra de abajo", async (t) => {
  if (!e.hayUsuarios) return t.skip(SIN_USUARIOS);
  const p = e.pagina;
  const fallas: string[] = [];
  await p.setViewportSize(TAMANOS[0]);
  if ((await p.locator(".marco").count()) === 0 || (await p.locator(".capa-entrada").count()) > 0) await abrirConOperador(p);
  for (const tamano of [...TAMANOS, { width: 1920, height: 1080 }]) {
    const sufijo = `${tamano.width}x${tamano.height}`;
    await p.setViewportSize(tamano);
    await p.locator('nav [data-pantalla="dashboard"]').click();
    await p.locator("table.tabla-pauta tbody tr.fila-pauta").first().waitFor();
    const filas = await p.evaluate(filasALaVista);
    const minimo = tamano.height <= 680 ? 2 : 3;
    if (filas < minimo) fallas.push(`${sufijo}: Inicio muestra ${filas} filas de la pauta enteras`);
    // The running order's titles take most of each row, beside the panel too.
    const columnas = await p.evaluate(() => {
      const tabla = document.querySelector("table.tabla-pauta")!.getBoundingClientRect().width;
      const titulo = [...document.querySelectorAll("table.tabla-pauta th")].find((th) => th.textContent?.trim() === "Título / Artista");
      return { tabla: Math.round(tabla), titulo: Math.round(titulo?.getBoundingClientRect().width ?? 0) };
    });
    if (columnas.titulo * 2 <= columnas.tabla) fallas.push(`${sufijo}: Título / Artista tiene ${columnas.titulo} de ${columnas.tabla} px en Inicio`);

    await p.locator('nav [data-pantalla="biblioteca"]').click();
    await p.locator("table.musica-tabla tbody tr").first().waitFor();
    const anchos = await p.evaluate(() =>
      [...document.querySelectorAll("table.musica-tabla th")]
        .filter((th) => th.getBoundingClientRect().width > 0)
        .map((th) => [(th.textContent ?? "").replace(/[▲▼]/g, "").trim(), Math.round(th.getBoundingClientRect().width)] as const),
    );
    for (const [nombre, ancho] of anchos) {
      const minimo = nombre === "Título" ? 120 : nombre === "Artista" ? 90 : ["Álbum", "Género"].includes(nombre) ? 60 : 0;
      if (ancho < minimo) fallas.push(`${sufijo}: la columna ${nombre} de Música tiene ${ancho} px`);
    }
    if (!anchos.some(([n]) => n === "Título") || !anchos.some(([n]) => n === "Artista")) fallas.push(`${sufijo}: Música sin título o artista (${anchos.map(([n]) => n).join(", ")})`);

    // Pre-listening: the bar shows under the bottom bar, whose controls stay whole and clickable.
    await p.locator("table.musica-tabla tbody tr").first().getByRole("button", { name: "🎧" }).click();
    const escucha = p.getByRole("region", { name: "Pre-escucha" });
    await escucha.waitFor();
    const tapados = await p.evaluate(() => {
      const bar = document.querySelector(".barra-preescucha")!.getBoundingClientRect();
      return [...document.querySelectorAll("footer button")]
        .filter((b) => b.getBoundingClientRect().width > 0)
        .filter((b) => {
          const r = b.getBoundingClientRect();
          const cruza = r.bottom > bar.top && r.top < bar.bottom && r.right > bar.left && r.left < bar.right;
          const encima = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2);
          return cruza || r.bottom > window.innerHeight || !encima || !b.contains(encima);
        })
        .map((b) => (b.getAttribute("aria-label") || b.textContent || b.getAttribute("title") || "").trim());
    });
    if (tapados.length) fallas.push(`${sufijo}: la pre-escucha tapa ${tapados.join(", ")}`);
    await p.screenshot({ path: join(fotos, `${sufijo}-preescucha.png`) });
    await escucha.getByRole("button", { name: "⏹" }).click();
    await escucha.waitFor({ state: "detached" });
  }
  assert.deepEqual(fallas, []);
  assert.deepEqual(e.errores, []);
});
