import "./base/valores_texto.ts";
import { render } from "preact";
import "./estilos.css";
import { App } from "./vistas/app.tsx";

// The start-up token must not linger in the address bar, history or screenshots.
if (typeof location !== "undefined" && new URLSearchParams(location.search).has("t")) {
  history.replaceState(null, "", location.pathname + location.hash);
}

render(<App />, document.getElementById("root")!);
