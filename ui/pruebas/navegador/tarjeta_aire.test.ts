// "Estado del Sistema" tells where the air goes: with the chosen card not plugged in the air plays
// on the default card, and the block and the band say so; once the card is plugged in the air moves
// to it by itself and the block reads "Todo en orden". A private PulseAudio in user mode on a socket
// of this test's own, whose card is loaded while the page looks.
import assert from "node:assert/strict";
import { spawn, spawnSync, type ChildProcess } from "node:child_process";
import { mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, before, test } from "node:test";
import { Entorno, SIN_USUARIOS } from "./entorno.ts";

const hayPulse = spawnSync("sh", ["-c", "command -v pulseaudio"]).status === 0;
const carpeta = mkdtempSync(join(tmpdir(), "orquil-pulse-tarjeta-"));
process.env.PULSE_SERVER = `unix:${join(carpeta, "native")}`;
const e = new Entorno({ audio: "servidor" });
let pulse: ChildProcess | null = null;
const pactl = (...args: string[]) => spawnSync("pactl", args, { env: process.env, encoding: "utf8" });

before(async () => {
  if (hayPulse) {
    writeFileSync(
      join(carpeta, "orquil.pa"),
      `load-module module-native-protocol-unix auth-anonymous=1 socket=${join(carpeta, "native")}\n` +
        "load-module module-null-sink sink_name=placa rate=44100 sink_properties=device.description=Placa\n" +
        "set-default-sink placa\n",
    );
    const env = { ...process.env, HOME: carpeta, XDG_RUNTIME_DIR: carpeta, XDG_CONFIG_HOME: carpeta };
    pulse = spawn("pulseaudio", ["--daemonize=no", "--system=false", "-n", "--exit-idle-time=-1", "--use-pid-file=no", "--disable-shm=yes", "--log-level=error", "-F", join(carpeta, "orquil.pa")], { env, stdio: "ignore" });
    const hasta = Date.now() + 20000;
    while (pactl("info").status !== 0 && Date.now() < hasta) await new Promise((ok) => setTimeout(ok, 100));
  }
  await e.iniciar();
});
after(async () => {
  pulse?.kill("SIGKILL");
  await e.cerrar();
  rmSync(carpeta, { recursive: true, force: true });
});

test("el Estado del Sistema dice que el aire no está en la tarjeta elegida, y Todo en orden cuando pasa a ella", async (t) => {
  if (!e.hayUsuarios) return t.skip(SIN_USUARIOS);
  if (!hayPulse) return t.skip("falta pulseaudio");
  // The station's card, stored by its unique name: not plugged in yet.
  await e.comando("guardar_config_app", { clave: "microfono_config", valor: JSON.stringify({ salida: "consola" }) });
  const p = await e.abrir();
  const bloque = p.locator('[data-bloque="estado"]');
  await bloque.getByText("Revisar audio").waitFor({ timeout: 20000 });
  await bloque.getByText("Audio: ⚠ sale por Placa, no por la tarjeta elegida").waitFor();
  await p.getByText("🔊 El aire sale por Placa y no por la tarjeta elegida", { exact: false }).waitFor();
  assert.equal(await bloque.getByText("Todo en orden").count(), 0);

  assert.equal(pactl("load-module", "module-null-sink", "sink_name=consola", "rate=44100", "sink_properties=device.description=Consola").status, 0);
  await bloque.getByText("Todo en orden").waitFor({ timeout: 10000 });
  await bloque.getByText(/^Audio: (Activo|En espera)$/).waitFor();
  await p.getByText("🔊 El aire sale por", { exact: false }).waitFor({ state: "detached" });
  const aire = await e.comando<{ id: string; en_elegida: boolean }>("estado_salida_audio");
  assert.deepEqual([aire.id, aire.en_elegida], ["consola", true]);
  assert.deepEqual(e.errores, []);
});
