// The program started before its sound server, as at a station's boot: while it plays on the null
// output the page says so, and the notice goes when the server comes (and comes back after the
// server dies). A private PulseAudio in user mode on a socket of this test's own, started after the
// program.
import assert from "node:assert/strict";
import { spawn, spawnSync, type ChildProcess } from "node:child_process";
import { mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, before, test } from "node:test";
import { Entorno, SIN_USUARIOS } from "./entorno.ts";

const hayPulse = spawnSync("sh", ["-c", "command -v pulseaudio"]).status === 0;
const carpeta = mkdtempSync(join(tmpdir(), "orquil-pulse-tardio-"));
process.env.PULSE_SERVER = `unix:${join(carpeta, "native")}`;
const e = new Entorno({ audio: "servidor" });
let pulse: ChildProcess | null = null;

function arrancarPulse(): void {
  writeFileSync(
    join(carpeta, "orquil.pa"),
    `load-module module-native-protocol-unix auth-anonymous=1 socket=${join(carpeta, "native")}\n` +
      "load-module module-null-sink sink_name=tarjeta rate=44100 sink_properties=device.description=Tarjeta\n",
  );
  const env = { ...process.env, HOME: carpeta, XDG_RUNTIME_DIR: carpeta, XDG_CONFIG_HOME: carpeta };
  pulse = spawn("pulseaudio", ["--daemonize=no", "--system=false", "-n", "--exit-idle-time=-1", "--use-pid-file=no", "--disable-shm=yes", "--log-level=error", "-F", join(carpeta, "orquil.pa")], { env, stdio: "ignore" });
}
function matarPulse(): void {
  pulse?.kill("SIGKILL");
  pulse = null;
  rmSync(join(carpeta, "native"), { force: true });
}

before(() => e.iniciar());
after(async () => {
  matarPulse();
  await e.cerrar();
  rmSync(carpeta, { recursive: true, force: true });
});

test("sin servidor de sonido la página lo dice, y deja de decirlo cuando llega y cuando vuelve", async (t) => {
  if (!e.hayUsuarios) return t.skip(SIN_USUARIOS);
  if (!hayPulse) return t.skip("falta pulseaudio");
  const p = await e.abrir();
  const aviso = p.getByText("🔇 No hay servidor de sonido: el aire sale por la salida nula", { exact: false });
  await aviso.waitFor({ timeout: 20000 });
  for (let vez = 0; vez < 2; vez++) {
    arrancarPulse();
    await aviso.waitFor({ state: "detached", timeout: 30000 });
    const tarjetas = await e.comando<{ salidas: string[]; sin_servidor: boolean }>("listar_tarjetas_audio");
    assert.deepEqual([tarjetas.salidas, tarjetas.sin_servidor], [["Tarjeta"], false]);
    matarPulse();
    await aviso.waitFor({ timeout: 30000 });
  }
  assert.deepEqual(e.errores, []);
});
