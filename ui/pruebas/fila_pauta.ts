// A running-order row for the page's tests: a three-minute song at the given time, fresh id.
import type { ItemPauta } from "../src/estado/pauta.ts";

let siguienteId = 1;
export const fila = (hora: string, f: Partial<ItemPauta> = {}): ItemPauta => ({
  id: siguienteId++,
  hora,
  titulo: `Fila ${hora}`,
  artista: "X",
  categoria: "Música",
  tipo: "cancion",
  ruta: "/m/x.mp3",
  cancion_id: 50,
  duracion: 180,
  lista_carpeta: null,
  lista_cancion_ids: [],
  modo_transicion: "esperar_fin",
  ...f,
});
