// What a switched-off screen shows instead of itself.
export function PaginaBloqueo(props: { titulo: string; razon: string; alApiKey: boolean; onIr: () => void }) {
  return (
    <div class="bloqueo">
      <div class="bloqueo-candado">🔒</div>
      <h2>{props.titulo} está apagada</h2>
      <p>{props.razon}.</p>
      <button class="boton" onClick={props.onIr}>
        {props.alApiKey ? "✦ Poner mi API key" : "🧩 Ir a Configuración → Funciones"}
      </button>
    </div>
  );
}

export function NoDisponible(props: { icono?: string; titulo: string }) {
  return (
    <div class="no-disponible">
      {props.icono ? <div class="no-disponible-icono">{props.icono}</div> : null}
      <h2>{props.titulo}</h2>
      <p>Todavía no está disponible en esta versión de ORQUIL.</p>
    </div>
  );
}
