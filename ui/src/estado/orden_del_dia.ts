// Whether today's order is today's. In the "Modo 24/7" each day's order is that day's final log,
// put on air at its first second: until it is, the order still holds yesterday's rows, and they
// must not come due again today. Set by the daily load.
import { signal } from "@preact/signals";

export const ordenDelDia = signal<"hoy" | "vieja">("hoy");
