// One real program in server mode on a temporary data folder, and one headless Chromium.
import assert from "node:assert/strict";
import { chromium, type BrowserContext, type Page } from "playwright-core";
import { spawn, type ChildProcess } from "node:child_process";
import { existsSync, mkdtempSync, readdirSync, readFileSync, rmSync, statSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join } from "node:path";
import { createInterface } from "node:readline";
import { fileURLToPath } from "node:url";
import { VigiaContraste } from "./contraste.ts";

const aqui = dirname(fileURLToPath(import.meta.url));
// Bundled tests run from ui/.pruebas/navegador; the sources live in ui/pruebas/navegador.
const ui = join(aqui, "..", "..");
export const carpetaFotos = join(ui, ".pruebas", "fotos");

export const BANDERAS_CHROMIUM = [
  "--no-sandbox",
  "--disable-gpu",
  "--disable-quic",
  "--no-first-run",
  "--disable-background-networking",
  "--disable-component-update",
  "--disable-sync",
];

function binario(): string {
  const b = process.env.ORQUIL_BINARIO ?? join(ui, "..", "build", "orquil");
  if (!existsSync(b)) throw new Error(`No está el programa en ${b} (ORQUIL_BINARIO)`);
  return b;
}

/**
 * Reads `leer` until it gives `esperado` or `ms` pass, then asserts on the last reading: what the
 * page saves or redraws after an answer arrives is not there the instant a click returns.
 */
export async function esperarIgual<T>(leer: () => Promise<T>, esperado: T, ms = 15000): Promise<void> {
  const limite = Date.now() + ms;
  let visto = await leer();
  while (!esIgual(visto, esperado) && Date.now() < limite) {
    await new Promise((ok) => setTimeout(ok, 50));
    visto = await leer();
  }
  assert.deepEqual(visto, esperado);
}

function esIgual(a: unknown, b: unknown): boolean {
  try {
    assert.deepEqual(a, b);
    return true;
  } catch {
    return false;
  }
}

export const SIN_USUARIOS = "el programa todavía no tiene los comandos de usuarios";

/**
 * How the program is started: on the null audio device (the default) or on the machine's sound
 * server (whatever PULSE_SERVER names), optionally behind a launcher such as `chrt`.
 */
/** A library song as `importar_rutas` gives it back. */
export interface CancionImportada {
  id: number;
  ruta: string;
  titulo: string;
  duracion: number;
}

export interface OpcionesEntorno {
  audio?: "nulo" | "servidor";
  lanzador?: string[];
}

export class Entorno {
  constructor(private readonly opciones: OpcionesEntorno = {}) {}
  datos = mkdtempSync(join(tmpdir(), "orquil-pagina-"));
  perfil = mkdtempSync(join(tmpdir(), "orquil-chromium-"));
  private programa: ChildProcess | null = null;
  private detenido = false;
  contexto!: BrowserContext;
  pagina!: Page;
  urlPrograma = "";
  token = "";
  /** The address the program printed, with its start-up token. */
  urlPagina = "";
  errores: string[] = [];
  /** The page refuses to run without the users list (it fails closed), so nothing can be tested. */
  hayUsuarios = false;
  /** A fresh data folder shows the first-run welcome over everything; suites that test something else start past it. */
  conBienvenida = false;
  /** The songs of the last `importar`, found by title with `porTitulo`. */
  canciones: CancionImportada[] = [];
  /** Contrast judged before every action and at the end (ORQUIL_CONTRASTE=1): see contraste.ts. */
  contraste: VigiaContraste | null = null;

  async iniciar(): Promise<void> {
    await this.arrancarPrograma([]);
    this.hayUsuarios = await this.comando("obtener_usuarios").then(
      () => true,
      () => false,
    );
    if (!this.conBienvenida)
      await this.comando("guardar_config_app", { clave: "bienvenida", valor: JSON.stringify({ hecha: true }) }).catch(() => {});
    this.contexto = await chromium.launchPersistentContext(this.perfil, {
      executablePath: process.env.ORQUIL_CHROMIUM ?? "/usr/bin/chromium",
      headless: true,
      args: BANDERAS_CHROMIUM,
      viewport: { width: 1400, height: 860 },
      locale: "es-DO",
      timezoneId: "America/Santo_Domingo",
    });
    this.pagina = this.contexto.pages()[0] ?? (await this.contexto.newPage());
    this.seguirErrores(this.pagina);
    if (process.env.ORQUIL_CONTRASTE === "1") this.contraste = new VigiaContraste(this.pagina);
  }

  /**
   * Starts the program on this run's data folder; `extra` goes after "--servidor". Its sealing key
   * lives in a config folder of this run (the access token is kept sealed), never the user's.
   */
  private async arrancarPrograma(extra: string[]): Promise<void> {
    // Voices the page creates go to the Documents folder: this run's own, never the user's.
    const env: NodeJS.ProcessEnv = {
      ...process.env,
      ORQUIL_DATOS: this.datos,
      ORQUIL_AUDIO: "nulo",
      XDG_DOCUMENTS_DIR: join(this.datos, "Documentos"),
      XDG_CONFIG_HOME: join(this.datos, "config"),
    };
    if (this.opciones.audio === "servidor") delete env.ORQUIL_AUDIO;
    const [orden, ...previos] = [...(this.opciones.lanzador ?? []), binario()];
    this.programa = spawn(orden, [...previos, "--servidor", ...extra], { env, stdio: ["ignore", "pipe", "inherit"] });
    this.detenido = false;
    const linea = await new Promise<string>((ok, mal) => {
      const t = setTimeout(() => mal(new Error("El programa no dijo su dirección en 15 s")), 15000);
      createInterface({ input: this.programa!.stdout! }).once("line", (l) => {
        clearTimeout(t);
        ok(l);
      });
      this.programa!.once("exit", (c) => mal(new Error(`El programa terminó (${c})`)));
    });
    const u = new URL(linea.trim());
    this.token = u.searchParams.get("t") ?? "";
    this.urlPrograma = `${u.protocol}//${u.host}`;
    this.urlPagina = linea.trim();
  }

  /**
   * The program stopped and started again on the same data folder and port, the pages left open;
   * with `tokenNuevo` it is asked for a new access token.
   */
  async reiniciarPrograma(tokenNuevo = false): Promise<void> {
    await this.detenerPrograma();
    const puerto = new URL(this.urlPrograma).port;
    await this.arrancarPrograma(["--puerto", puerto, ...(tokenNuevo ? ["--token-nuevo"] : [])]);
  }

  seguirErrores(p: Page): void {
    p.on("pageerror", (e) => this.errores.push(String(e)));
    p.on("dialog", (d) => {
      this.errores.push(`diálogo inesperado: ${d.message()}`);
      void d.dismiss();
    });
  }

  /** Calls a command directly, as a script would. */
  async comando<T = unknown>(nombre: string, args: Record<string, unknown> = {}): Promise<T> {
    const r = await fetch(`${this.urlPrograma}/api/cmd/${nombre}`, {
      method: "POST",
      headers: { "Content-Type": "application/json", "X-Orquil-Token": this.token },
      body: JSON.stringify(args),
    });
    const j = (await r.json()) as { ok: boolean; valor?: T; error?: string };
    if (!j.ok) throw new Error(j.error);
    return j.valor as T;
  }

  /** Audio files put in the library, kept for `porTitulo`. */
  /** Imports the files and answers their songs; `porTitulo` finds these and those imported before. */
  async importar(rutas: string[]): Promise<CancionImportada[]> {
    const nuevas = await this.comando<CancionImportada[]>("importar_rutas", { rutas });
    const ids = new Set(nuevas.map((c) => c.id));
    this.canciones = [...this.canciones.filter((c) => !ids.has(c.id)), ...nuevas];
    return nuevas;
  }

  porTitulo(titulo: string): CancionImportada {
    return this.canciones.find((c) => c.titulo === titulo)!;
  }

  /** Today's running order emptied in one change. */
  async vaciarPauta(): Promise<void> {
    const filas = await this.comando<{ id: number }[]>("obtener_pauta");
    await this.comando("aplicar_cambios_pauta", { eliminar: filas.map((f) => f.id), horas: [], nuevos: [] });
  }

  /** A running-order row of today playing a library song, as the page's own form makes one. */
  async filaDeCancion(hora: string, c: CancionImportada, extra: Record<string, unknown> = {}): Promise<unknown> {
    return this.comando("crear_item_pauta", {
      hora,
      titulo: c.titulo,
      artista: "Pruebas",
      categoria: "Música",
      tipo: "cancion",
      ruta: c.ruta,
      cancionId: c.id,
      duracion: c.duracion,
      modoTransicion: "esperar_fin",
      ...extra,
    });
  }

  async abrir(): Promise<Page> {
    await this.pagina.goto(this.urlPagina);
    await this.pagina.locator(".marco").waitFor();
    return this.pagina;
  }

  /**
   * Back to Manual, as the program has it: the next page opened takes the station from what this
   * one published, and a loaded browser publishes a click a while after it. Until then a page
   * opened next would go on with this one's track in Automático.
   */
  async aManual(p: Page): Promise<void> {
    await p.getByRole("button", { name: "Manual", exact: true }).click();
    await esperarIgual(
      async () => {
        const a = await this.comando<{ modo: string; pista: unknown }>("obtener_al_aire");
        return `${a.modo} ${a.pista === null ? "sin pista" : "con pista"}`;
      },
      "manual sin pista",
      30000,
    );
  }

  async foto(nombre: string): Promise<void> {
    await this.pagina.screenshot({ path: join(carpetaFotos, `${nombre}.png`) });
  }

  async cerrar(): Promise<void> {
    for (const pg of this.contraste ? (this.contexto?.pages() ?? []) : []) await this.contraste!.revisarAhora(pg, "al terminar");
    // A stand-in route may still be reading an answer when the browser goes: that is not a failure.
    for (const pg of this.contexto?.pages() ?? []) await pg.unrouteAll({ behavior: "ignoreErrors" }).catch(() => {});
    await this.contexto?.unrouteAll({ behavior: "ignoreErrors" }).catch(() => {});
    await this.contexto?.close().catch(() => {});
    try {
      await this.detenerPrograma();
    } finally {
      rmSync(this.datos, { recursive: true, force: true });
      rmSync(this.perfil, { recursive: true, force: true });
    }
    assert.deepEqual(this.contraste?.faltas ?? [], [], "contraste de color por debajo de WCAG 2 AA");
  }

  /** The program's process id, while it runs. */
  get pidPrograma(): number | undefined {
    return this.programa?.pid;
  }

  /** Until the program has ended by itself (or `ms` pass): whether it has. */
  async terminoSolo(ms = 15000): Promise<boolean> {
    const programa = this.programa;
    if (!programa) return false;
    if (programa.exitCode !== null || programa.signalCode !== null) return true;
    return new Promise((ok) => {
      const t = setTimeout(() => ok(false), ms);
      programa.once("exit", () => {
        clearTimeout(t);
        ok(true);
      });
    });
  }

  /**
   * Ends the program and leaves the page open: asked to end, then killed after 3 s. A program that
   * ended by itself before (a crash, an abort, a fatal error) or whose stop ends by a signal or a
   * code other than 0 fails the test: a fault of the program in any browser test is that test's.
   */
  async detenerPrograma(): Promise<void> {
    const programa = this.programa;
    if (!programa || this.detenido) return;
    this.detenido = true;
    const fin = (): string | null =>
      programa.signalCode ? `por la señal ${programa.signalCode}` : programa.exitCode ? `con el código ${programa.exitCode}` : null;
    if (programa.exitCode !== null || programa.signalCode !== null) {
      const falta = fin();
      if (falta) throw new Error(`El programa terminó ${falta} antes de que la prueba lo detuviera`);
      return;
    }
    let matado = false;
    await new Promise((ok) => {
      const t = setTimeout(() => {
        matado = true;
        programa.kill("SIGKILL");
      }, 3000);
      programa.once("exit", () => {
        clearTimeout(t);
        ok(null);
      });
      programa.kill("SIGTERM");
    });
    const falta = matado ? null : fin();
    if (falta) throw new Error(`El programa terminó ${falta} al detenerse`);
  }
}

/** Seconds since midnight now in the page's time zone, for tests that need room before the day ends. */
export function segundoLocalPagina(): number {
  const [h, m, s] = horaPagina(new Date(), 0).split(":").map(Number);
  return h * 3600 + m * 60 + s;
}

/** Local "HH:MM:SS" of `base` + s seconds in the page's time zone, as running-order rows hold it. */
export function horaPagina(base: Date, s: number): string {
  const d = new Date(base.getTime() + s * 1000);
  const t = d.toLocaleTimeString("en-GB", { timeZone: "America/Santo_Domingo", hour12: false });
  return t.length === 8 ? t : `0${t}`;
}

/** A mono 16-bit WAV of a sine tone (a long one can take a lower sample rate to stay small). */
export function tono(ruta: string, segundos: number, hz: number, tasa = 22050): string {
  const n = Math.round(segundos * tasa);
  const b = Buffer.alloc(44 + n * 2);
  b.write("RIFF", 0);
  b.writeUInt32LE(36 + n * 2, 4);
  b.write("WAVEfmt ", 8);
  b.writeUInt32LE(16, 16);
  b.writeUInt16LE(1, 20);
  b.writeUInt16LE(1, 22);
  b.writeUInt32LE(tasa, 24);
  b.writeUInt32LE(tasa * 2, 28);
  b.writeUInt16LE(2, 32);
  b.writeUInt16LE(16, 34);
  b.write("data", 36);
  b.writeUInt32LE(n * 2, 40);
  for (let i = 0; i < n; i++) b.writeInt16LE(Math.round(8000 * Math.sin((2 * Math.PI * hz * i) / tasa)), 44 + i * 2);
  writeFileSync(ruta, b);
  return ruta;
}

/** The files of a folder at any depth that hold `texto` as bytes: a secret must be in none of them. */
export function archivosConTexto(carpeta: string, texto: string): string[] {
  const todos = (c: string): string[] =>
    readdirSync(c).flatMap((n) => {
      const r = join(c, n);
      return statSync(r).isDirectory() ? todos(r) : [r];
    });
  return todos(carpeta).filter((f) => readFileSync(f).includes(texto));
}
