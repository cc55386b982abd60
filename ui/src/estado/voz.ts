// The voice settings document and the status the voices page shows.
import { sobreDefectos } from "./documentos.ts";

export interface ConfigVoz {
  proveedor: string;
  region: string;
  voz: string;
  velocidad: number;
  fondo: string;
  nivelFondo: number;
}

export const VOZ_DEFECTO: ConfigVoz = { proveedor: "talleresondia", region: "eastus", voz: "es-DO-RamonaNeural", velocidad: 0, fondo: "", nivelFondo: 0.18 };

/** Where the voices come from: the maker's credit, the station's own Azure key, or this computer. */
export const ORIGENES_VOZ = [
  { id: "talleresondia", titulo: "💳 Crédito de Talleres Ondia", texto: "Lo más fácil: no necesitas otra cuenta. Se cobra del crédito de IA, más o menos medio centavo por saludo." },
  { id: "azure", titulo: "🔑 Mi clave de Microsoft Azure", texto: "Con tu propia cuenta de Azure Speech. Trae unas 500 mil letras gratis cada mes." },
  { id: "local", titulo: "💻 Voz de esta computadora", texto: "Gratis y sin internet, con la voz que trae ORQUIL. Suena más robótica que las otras." },
];

export const leerConfigVoz = (texto: string | null): ConfigVoz => sobreDefectos(VOZ_DEFECTO, texto);

export interface EstadoVoz {
  /** Who really speaks: with nothing chosen yet, the program may use this computer's voice. */
  proveedor: string;
  tiene_clave: boolean;
  audios_mes: number;
  caracteres_mes: number;
  gratis_mes: number;
  costo_mes: number;
}

export interface Voz {
  id: string;
  nombre: string;
  genero: string;
  pais: string;
}

/** Azure's free letters are nearly gone at 80 % of the month's allowance. */
export const casiSinLetras = (e: EstadoVoz) => e.gratis_mes > 0 && e.caracteres_mes >= 0.8 * e.gratis_mes;

export const velocidadTexto = (v: number) => `${v > 0 ? "+" : ""}${v}%`;
