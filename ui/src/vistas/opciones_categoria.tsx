// The row categories as the options of a select, in their fixed order.
import { CATEGORIAS } from "../estado/pauta_filas.ts";

export const OpcionesCategoria = () => (
  <>
    {CATEGORIAS.map((c) => (
      <option key={c} value={c}>
        {c}
      </option>
    ))}
  </>
);
