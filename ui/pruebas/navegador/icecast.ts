// A real icecast2 on 127.0.0.1 for one browser suite, with its own configuration and log folder.
import { spawn, spawnSync, type ChildProcess } from "node:child_process";
import { chmodSync, mkdirSync, mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { createServer } from "node:net";
import { tmpdir } from "node:os";
import { join } from "node:path";

export const CLAVE_FUENTE = "fuente-secreta-7731";

export const hayIcecast = () => spawnSync("sh", ["-c", "command -v icecast2"]).status === 0;

function puertoLibre(p: number): Promise<boolean> {
  return new Promise((ok) => {
    const s = createServer();
    s.once("error", () => ok(false));
    s.listen(p, "127.0.0.1", () => s.close(() => ok(true)));
  });
}

export class Icecast {
  carpeta = mkdtempSync(join(tmpdir(), "orquil-icecast-"));
  puerto = 0;
  private proceso: ChildProcess | null = null;

  async iniciar(): Promise<void> {
    // Below the ephemeral range, so no outgoing connection takes the port between the check and the bind.
    for (let i = 0; i < 200 && !this.puerto; i++) {
      const p = 20000 + Math.floor(Math.random() * 12000);
      if ((await puertoLibre(p)) && (await puertoLibre(p + 1))) this.puerto = p;
    }
    chmodSync(this.carpeta, 0o755);
    mkdirSync(join(this.carpeta, "log"));
    chmodSync(join(this.carpeta, "log"), 0o777);
    writeFileSync(
      join(this.carpeta, "icecast.xml"),
      `<icecast><location>prueba</location><admin>a@b</admin>
<limits><clients>20</clients><sources>4</sources><source-timeout>10</source-timeout><burst-on-connect>0</burst-on-connect></limits>
<authentication><source-password>${CLAVE_FUENTE}</source-password><admin-user>admin</admin-user><admin-password>admin-7731</admin-password></authentication>
<hostname>127.0.0.1</hostname><listen-socket><port>${this.puerto}</port><bind-address>127.0.0.1</bind-address></listen-socket>
<paths><basedir>/usr/share/icecast2</basedir><logdir>${join(this.carpeta, "log")}</logdir><webroot>/usr/share/icecast2/web</webroot><adminroot>/usr/share/icecast2/admin</adminroot></paths>
<logging><accesslog>access.log</accesslog><errorlog>error.log</errorlog><loglevel>2</loglevel></logging>
<security><chroot>0</chroot><changeowner><user>nobody</user><group>nogroup</group></changeowner></security></icecast>`,
    );
    this.proceso = spawn("icecast2", ["-c", join(this.carpeta, "icecast.xml")], { stdio: "ignore" });
    const limite = Date.now() + 20000;
    while (Date.now() < limite) {
      if (this.proceso.exitCode !== null) throw new Error(`icecast2 terminó (${this.proceso.exitCode})`);
      if (await this.estado()) return;
      await new Promise((ok) => setTimeout(ok, 100));
    }
    throw new Error("icecast2 no respondió en 20 s");
  }

  /** The status document, or null. */
  async estado(): Promise<Record<string, unknown> | null> {
    try {
      const r = await fetch(`http://127.0.0.1:${this.puerto}/status-json.xsl`, { signal: AbortSignal.timeout(2000) });
      return r.ok ? ((await r.json()) as Record<string, unknown>) : null;
    } catch {
      return null;
    }
  }

  /** Whether a source is on the mount. */
  async montado(montaje: string): Promise<boolean> {
    const e = (await this.estado()) as { icestats?: { source?: unknown } } | null;
    const s = e?.icestats?.source;
    const lista = Array.isArray(s) ? s : s ? [s] : [];
    return lista.some((x: { listenurl?: string }) => typeof x.listenurl === "string" && x.listenurl.endsWith(montaje));
  }

  cerrar(): void {
    this.proceso?.kill("SIGKILL");
    rmSync(this.carpeta, { recursive: true, force: true });
  }
}
