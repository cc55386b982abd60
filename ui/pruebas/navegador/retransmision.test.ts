// Relays in Chromium against the real program: an endless MP3 stream served on 127.0.0.1 at its
// bit rate, entered from its scheduled notice, lost when its server stops (the music comes back
// and a new attempt follows), cut with "✂ Cortar ya"; the station test and the live meter.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { copyFileSync, mkdirSync, readFileSync } from "node:fs";
import { createServer, type Server, type ServerResponse } from "node:http";
import type { AddressInfo } from "node:net";
import { join } from "node:path";
import { after, before, test } from "node:test";
import { Entorno, esperarIgual, horaPagina, SIN_USUARIOS, tono } from "./entorno.ts";

const e = new Entorno();
const NOMBRE_ICY = "<b>Norte</b> en vivo";

/** An endless station: the same MP3 over and over, at 128 kbit/s after a 3 s head start. */
class EmisoraEnVivo {
  private servidor: Server | null = null;
  private oyentes = new Set<ServerResponse>();
  puerto = 0;
  constructor(private mp3: Buffer) {}

  async abrir(puerto = 0): Promise<void> {
    const s = createServer((req, res) => {
      if (req.url !== "/vivo.mp3") return void res.writeHead(404).end();
      res.writeHead(200, { "Content-Type": "audio/mpeg", "icy-name": NOMBRE_ICY, "icy-br": "128" });
      this.oyentes.add(res);
      let pos = 0;
      const enviar = (n: number) => {
        while (n > 0) {
          const pedazo = this.mp3.subarray(pos, Math.min(this.mp3.length, pos + n));
          res.write(pedazo);
          n -= pedazo.length;
          pos = (pos + pedazo.length) % this.mp3.length;
        }
      };
      enviar(16000 * 3);
      const t = setInterval(() => enviar(1600), 100);
      res.on("close", () => {
        clearInterval(t);
        this.oyentes.delete(res);
      });
    });
    await new Promise<void>((ok) => s.listen(puerto, "127.0.0.1", ok));
    this.servidor = s;
    this.puerto = (s.address() as AddressInfo).port;
  }

  async cerrar(): Promise<void> {
    const s = this.servidor;
    this.servidor = null;
    for (const r of this.oyentes) r.destroy();
    if (s) await new Promise((ok) => s.close(ok));
  }

  url(): string {
    return `http://127.0.0.1:${this.puerto}/vivo.mp3`;
  }
}

let emisora: EmisoraEnVivo;

/** The page's local time (its time zone is Santo Domingo's, without summer time). */
const localDePagina = (ms = Date.now()) => new Date(ms - 4 * 3600 * 1000).toISOString();

before(async () => {
  await e.iniciar();
  const mp3 = join(e.datos, "vivo.mp3");
  execFileSync("ffmpeg", ["-v", "error", "-f", "lavfi", "-i", "sine=frequency=500:duration=6", "-ac", "2", "-ar", "44100", "-b:a", "128k", "-y", mp3]);
  emisora = new EmisoraEnVivo(readFileSync(mp3));
  await emisora.abrir();
  if (!e.hayUsuarios) return;
  await e.importar([tono(join(e.datos, "a_primera.wav"), 120, 440), tono(join(e.datos, "b_segunda.wav"), 120, 550)]);
});
after(async () => {
  await emisora?.cerrar();
  await e.cerrar();
});

test("una retransmisión con aviso: entra, se cae al parar su servidor, vuelve la música, reintenta y se corta", async (t) => {
  if (!e.hayUsuarios) return t.skip(SIN_USUARIOS);
  const ahora = localDePagina();
  const inicio = ahora.slice(11, 16);
  const fin = localDePagina(Date.now() + 15 * 60000).slice(11, 16);
  const doc = {
    conexiones: [{ id: "c1", nombre: "Radio Norte", tipo: "internet", url: ` ${emisora.url()} `, dispositivo: "", volumen: 1, intro: "", outro: "" }],
    programas: [
      {
        id: "p1",
        nombre: "Noticias",
        conexionId: "c1",
        activo: true,
        frecuencia: "una",
        fecha: ahora.slice(0, 10),
        dias: [],
        diaMes: 1,
        horarios: [{ inicio, fin }],
        arranque: "aviso",
        entrada: "corte",
        reintentar: true,
        fechaDesde: "",
        fechaHasta: "",
      },
    ],
    fundido: 0.5,
  };
  const p = await e.abrir();
  await p.getByText("🎚 Esta pantalla maneja la emisora").waitFor();
  // Saved from elsewhere while the page runs: the change reaches the page that drives the station.
  await e.comando("guardar_config_app", { clave: "retransmisiones", valor: JSON.stringify(doc) });
  const enVivo = p.locator('[data-tarjeta="envivo"] .titulo-tarjeta');
  await p.getByRole("button", { name: "Reproducir" }).click();
  await esperarIgual(async () => enVivo.textContent(), "a_primera");

  const alerta = p.getByRole("alert").filter({ hasText: "🔔 Es la hora de retransmitir Radio Norte (Noticias) hasta las" });
  await alerta.waitFor({ timeout: 20000 });
  await alerta.getByRole("button", { name: "🛰 Entrar ahora" }).click();
  const tarjeta = p.getByRole("region", { name: "Retransmisión" });
  await tarjeta.getByText("● EN VIVO desde").waitFor({ timeout: 30000 });
  // The stream's own name is shown as it came, never read as markup.
  assert.match((await tarjeta.locator(".descripcion-relevo").textContent()) ?? "", /<b>Norte<\/b> en vivo/);
  assert.equal(await tarjeta.locator("b b, .descripcion-relevo b").count(), 0);
  await esperarIgual(async () => (await e.comando<{ al_aire: boolean }>("estado_retransmision")).al_aire, true);
  await p.getByText(" · ● al aire").waitFor();
  await e.foto("retransmision_al_aire");
  // A second page follows the one that drives the station: the same relay, no controls of its own.
  // It opens once the program holds the snapshot with the relay, so it reads it at its start.
  await esperarIgual(async () => (await e.comando<{ relevo?: { fase?: string } } | null>("obtener_al_aire"))?.relevo?.fase, "al_aire");
  const b = await e.contexto.newPage();
  e.seguirErrores(b);
  await b.goto(e.urlPagina);
  await b.getByText("👁 La maneja un navegador").waitFor();
  const suya = b.getByRole("region", { name: "Retransmisión" });
  await suya.getByText("● EN VIVO desde").waitFor();
  await suya.getByText("Radio Norte").waitFor();
  assert.equal(await suya.getByRole("button", { name: "✂ Cortar ya" }).isDisabled(), true);
  await b.close();

  await emisora.cerrar();
  const caida = p.getByText(/⚠ Se cayó la señal de Radio Norte .* Se vuelve a intentar en 30 segundos\./);
  await caida.waitFor({ timeout: 30000 });
  // The engine's reason ends its own sentence; the toast does not repeat the full stop.
  assert.doesNotMatch((await caida.textContent()) ?? "", /\.\)\./);
  await esperarIgual(async () => enVivo.textContent(), "b_segunda");
  await p.getByText(" · ⚠ se cayó, reintentando").waitFor();

  await emisora.abrir(emisora.puerto);
  await tarjeta.getByText("● EN VIVO desde").waitFor({ timeout: 60000 });
  await tarjeta.getByRole("button", { name: "✂ Cortar ya" }).click();
  await p.getByText("🎵 Volvió la programación (sin audio de salida).").waitFor();
  await esperarIgual(async () => (await e.comando<{ al_aire: boolean }>("estado_retransmision")).al_aire, false);
  await p.getByText(" · se cortó").waitFor();
  assert.deepEqual(e.errores, []);
});

test("la cabecera de la lista lleva la hora y el menú de retransmisión; al aire, la insignia y la tarjeta lo muestran", async (t) => {
  if (!e.hayUsuarios) return t.skip(SIN_USUARIOS);
  // A time voice with its pieces (one short MP3 under every name), and one saved station.
  const carpeta = join(e.datos, "voz_hora");
  mkdirSync(carpeta, { recursive: true });
  const pieza = join(e.datos, "pieza.mp3");
  execFileSync("ffmpeg", ["-v", "error", "-f", "lavfi", "-i", "sine=frequency=700:duration=0.6", "-ac", "1", "-b:a", "64k", "-y", pieza]);
  const dos = (n: number) => String(n).padStart(2, "0");
  for (let h = 0; h < 24; h++) for (const n of [`HRS${dos(h)}`, `HRS${dos(h)}_O`]) copyFileSync(pieza, join(carpeta, `${n}.mp3`));
  for (let m = 1; m < 60; m++) copyFileSync(pieza, join(carpeta, `MIN${dos(m)}.mp3`));
  const voz = { id: "v1", nombre: "Voz 1", carpeta, activa: true, desde: 0, hasta: 24 };
  await e.comando("guardar_config_app", { clave: "hora_config", valor: JSON.stringify({ voces: [voz], vozFija: "v1" }) });
  const conexion = { id: "c1", nombre: "Radio Norte", tipo: "internet", url: emisora.url(), dispositivo: "", volumen: 1, intro: "", outro: "" };
  await e.comando("guardar_config_app", { clave: "retransmisiones", valor: JSON.stringify({ conexiones: [conexion], programas: [], fundido: 0.5 }) });
  const p = await e.abrir();
  await p.getByText("🎚 Esta pantalla maneja la emisora").waitFor();

  // The list's own header holds them, among its other buttons.
  const cabeza = p.getByRole("heading", { name: "Lista de Programación" }).locator("xpath=..");
  await cabeza.getByRole("button", { name: "🕐 Hora" }).waitFor();
  const botones = (await cabeza.getByRole("button").allTextContents()).map((x) => x.trim());
  assert.deepEqual(botones, ["＋ Agregar", "📅 Hoy", "🕐 Hora", "🛰 Retransmitir", "🎙 Pisadores", "🔁 Reglas", "⛶ Ampliar"]);
  const historial = () => e.comando<{ titulo: string; origen: string }[]>("obtener_historial", { fecha: localDePagina().slice(0, 10) });
  await cabeza.getByRole("button", { name: "🕐 Hora" }).click();
  await esperarIgual(async () => (await historial()).some((h) => h.origen === "hora" && h.titulo === "🕐 La hora (Voz 1)"), true);

  // Nothing else on air: the relay alone turns the badge to ON AIR and takes the cards' place.
  const insignia = p.locator(".insignia-aire");
  assert.equal(await insignia.textContent(), "OFF AIR");
  await cabeza.getByRole("button", { name: "🛰 Retransmitir" }).click();
  await p.getByRole("dialog", { name: "🛰 Poner al aire ahora" }).getByRole("button", { name: "🛰 Radio Norte" }).click();
  const tarjeta = p.getByRole("region", { name: "Retransmisión" });
  await tarjeta.getByText("● EN VIVO desde").waitFor({ timeout: 30000 });
  await esperarIgual(async () => insignia.textContent(), "ON AIR");
  assert.equal(await insignia.getAttribute("title"), "Hay audio al aire ahora mismo");
  assert.equal(await p.locator('[data-tarjeta="envivo"]').count(), 0);
  await e.foto("retransmision_en_cabecera");
  await cabeza.getByRole("button", { name: "⏹ Cortar 🛰" }).click();
  await p.getByText("🎵 Volvió la programación (se cortó Radio Norte).").waitFor();
  await esperarIgual(async () => insignia.textContent(), "OFF AIR");
  await p.locator('[data-tarjeta="envivo"]').waitFor();
  assert.deepEqual(e.errores, []);
});

test("ajustes: se guarda una emisora, se prueba y se mide en vivo", async (t) => {
  if (!e.hayUsuarios) return t.skip(SIN_USUARIOS);
  const p = await e.abrir();
  await p.locator('[data-pantalla="ajustes"]').click();
  await p.locator('[data-tarjeta="retransmision"]').click();
  await p.getByRole("button", { name: "+ Agregar emisora" }).click();
  const ficha = p.locator(".ficha-relevo[data-conexion]").last();
  await ficha.getByLabel("Nombre", { exact: true }).fill("Radio Sur");
  await ficha.getByLabel("Nombre", { exact: true }).press("Tab");
  await ficha.getByLabel("Link del streaming", { exact: true }).fill(emisora.url());
  await ficha.getByLabel("Link del streaming", { exact: true }).press("Tab");
  await esperarIgual(async () => {
    const d = JSON.parse((await e.comando<string>("obtener_config_app", { clave: "retransmisiones" })) ?? "{}");
    return d.conexiones.map((c: { nombre: string; url: string }) => `${c.nombre} ${c.url}`).at(-1);
  }, `Radio Sur ${emisora.url()}`);
  await ficha.getByRole("button", { name: "🔌 Probar" }).click();
  await ficha.getByText("⏳ Conectando y escuchando 3 segundos…").waitFor();
  await ficha.locator(".prueba-buena").waitFor({ timeout: 30000 });
  assert.match((await ficha.locator(".prueba-buena").textContent()) ?? "", /<b>Norte<\/b> en vivo/);
  await ficha.getByRole("button", { name: "🎚 Medir en vivo" }).click();
  const medidor = ficha.getByRole("meter", { name: "Nivel de la señal" });
  await medidor.waitFor({ timeout: 30000 });
  await esperarIgual(async () => Number(await medidor.getAttribute("aria-valuenow")) > 0.01, true, 20000);
  await e.foto("retransmision_ajustes");
  await ficha.getByRole("button", { name: "⏹ Parar medidor" }).click();
  await ficha.getByRole("button", { name: "🎚 Medir en vivo" }).waitFor();
  // Deleting takes two clicks.
  const nombres = async () => JSON.parse((await e.comando<string>("obtener_config_app", { clave: "retransmisiones" })) ?? "{}").conexiones.map((c: { nombre: string }) => c.nombre);
  await ficha.getByRole("button", { name: "Borrar esta emisora (y sus horarios)" }).click();
  assert.deepEqual(await nombres(), ["Radio Norte", "Radio Sur"]);
  await ficha.getByRole("button", { name: "Sí, borrar" }).click();
  await esperarIgual(nombres, ["Radio Norte"]);
});

test("la prueba de una emisora que no contesta muestra el texto del programa tal cual", async (t) => {
  if (!e.hayUsuarios) return t.skip(SIN_USUARIOS);
  // A port that was free a moment ago: nobody listens there.
  const libre = createServer();
  await new Promise<void>((ok) => libre.listen(0, "127.0.0.1", ok));
  const puerto = (libre.address() as AddressInfo).port;
  await new Promise((ok) => libre.close(ok));
  const url = `http://127.0.0.1:${puerto}/cerrada.mp3`;
  const conexion = { id: "c9", nombre: "Radio Cerrada", tipo: "internet", url, dispositivo: "", volumen: 1, intro: "", outro: "" };
  await e.comando("guardar_config_app", { clave: "retransmisiones", valor: JSON.stringify({ conexiones: [conexion], programas: [], fundido: 2 }) });
  const programa = await e.comando("probar_retransmision", { tipo: "internet", url, dispositivo: null }).then(
    () => "",
    (err: Error) => err.message,
  );
  assert.notEqual(programa, "");
  const p = await e.abrir();
  await p.locator('[data-pantalla="ajustes"]').click();
  await p.locator('[data-tarjeta="retransmision"]').click();
  await p.getByRole("button", { name: "🔌 Probar" }).click();
  await p.getByText(`⚠ ${programa}`, { exact: true }).waitFor({ timeout: 30000 });
});

test("en Automático, con una retransmisión al aire, lo que se pone al aire a mano la corta: ▶ de Música, 📡 del menú y la prueba", async (t) => {
  if (!e.hayUsuarios) return t.skip(SIN_USUARIOS);
  const conexion = { id: "c1", nombre: "Radio Norte", tipo: "internet", url: emisora.url(), dispositivo: "", volumen: 1, intro: "", outro: "" };
  await e.comando("guardar_config_app", { clave: "retransmisiones", valor: JSON.stringify({ conexiones: [conexion], programas: [], fundido: 0.5 }) });
  await e.vaciarPauta();
  // The row's song is its own: the earlier tests aired both library songs minutes ago, and such a
  // play is the airing of a new row of the same song.
  const [propia] = await e.importar([tono(join(e.datos, "c_propia.wav"), 120, 660)]);
  await e.filaDeCancion(horaPagina(new Date(), -1), propia);
  const prueba = tono(join(e.datos, "prueba sobre relevo.wav"), 30, 880);
  const p = await e.abrir();
  await p.getByText("🎚 Esta pantalla maneja la emisora").waitFor();
  await p.getByRole("button", { name: "Automático", exact: true }).click();
  await p.getByText(/▶ Motor automático: c_propia/).waitFor({ timeout: 30000 });
  const historial = async () => (await e.comando<{ titulo: string }[]>("obtener_historial", { fecha: localDePagina().slice(0, 10) })).map((h) => h.titulo);
  const alAire = async () => (await e.comando<{ al_aire: boolean }>("estado_retransmision")).al_aire;
  const filaMusica = (titulo: string) => p.getByRole("row").filter({ has: p.getByText(titulo, { exact: true }) });
  const caminos: [string, () => Promise<void>, string][] = [
    [
      "▶ de Música",
      async () => {
        await p.locator('[data-pantalla="biblioteca"]').click();
        await filaMusica("b_segunda").getByTitle("Al aire ahora").click();
      },
      "b_segunda",
    ],
    [
      "📡 Poner al aire ahora del menú",
      async () => {
        await p.locator('[data-pantalla="biblioteca"]').click();
        await filaMusica("a_primera").getByTitle("Más").click();
        await p.getByRole("menuitem", { name: /📡 Poner al aire ahora/ }).click();
      },
      "a_primera",
    ],
    [
      "el reproductor de prueba",
      async () => {
        await p.locator('[data-pantalla="biblioteca"]').click();
        await p.getByText("Más opciones (importar escribiendo la ruta, reproductor de prueba)").click();
        const grupo = p.getByRole("group", { name: "Reproductor de prueba" });
        await grupo.getByLabel("Ruta del archivo").fill(prueba);
        await grupo.getByRole("button", { name: "▶ Tocar" }).click();
      },
      "prueba sobre relevo.wav",
    ],
  ];
  const RELEVO = "🛰 Retransmisión: Radio Norte";
  for (const [camino, poner, titulo] of caminos) {
    const relevos = (await historial()).filter((x) => x === RELEVO).length;
    await p.locator('[data-pantalla="dashboard"]').click();
    const cabeza = p.getByRole("heading", { name: "Lista de Programación" }).locator("xpath=..");
    await cabeza.getByRole("button", { name: "🛰 Retransmitir" }).click();
    await p.getByRole("dialog", { name: "🛰 Poner al aire ahora" }).getByRole("button", { name: "🛰 Radio Norte" }).click();
    await p.getByRole("region", { name: "Retransmisión" }).getByText("● EN VIVO desde").waitFor({ timeout: 30000 });
    await esperarIgual(alAire, true);
    await esperarIgual(async () => (await historial()).filter((x) => x === RELEVO).length, relevos + 1);

    await poner();
    const dialogo = p.getByRole("dialog", { name: "📡 ¿Poner al aire ahora?" });
    await dialogo.getByText("corta lo que está al aire", { exact: false }).waitFor();
    await dialogo.getByRole("button", { name: "📡 Sí, poner al aire" }).click();
    // What the question said is cut is cut: the relay leaves the air and what was put on air is heard.
    await esperarIgual(alAire, false, 10000);
    await p.getByText("⏹ Se cortó la retransmisión de Radio Norte: suena lo que pusiste al aire.").first().waitFor();
    // The history, by the time each item began: the relay, then what was put on air, nothing between.
    const trasRelevo = async () => {
      const h = await historial();
      return h.slice(h.lastIndexOf(RELEVO) + 1);
    };
    await esperarIgual(async () => (await trasRelevo()).includes(titulo), true);
    assert.deepEqual(await trasRelevo(), [titulo], `${camino}: what aired after the relay`);
    assert.equal(await p.getByRole("button", { name: "Automático", exact: true }).getAttribute("aria-pressed"), "true", camino);
    // Nothing brings the relay back by itself.
    assert.equal(await alAire(), false, camino);
  }
  await e.aManual(p);
  assert.deepEqual(e.errores, []);
});
