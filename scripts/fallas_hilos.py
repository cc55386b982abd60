"""Faults planted, one at a time, in a copy of one source, that the thread-safety analysis must name
(scripts/analisis_hilos.sh). Each: the source, the text replaced (found exactly once), what it
becomes, and a piece of the warning expected. A fault that stops being named means an annotation
was lost; a text no longer found means the source moved on and the fault must follow it."""

FALLAS = [
    # The event hub's subscriptions, read without its lock.
    ("src/core/eventos.cpp",
     "  CerrojoTomado lk(m_);\n  oyentes_.erase(id);",
     "  oyentes_.erase(id);",
     "oyentes_"),
    # The idle database connections, closed at the stop without their lock.
    ("src/core/bd.cpp",
     "    CerrojoTomado lk(g_ociosas_m);\n    g_ociosas_cerradas = true;",
     "    g_ociosas_cerradas = true;",
     "g_ociosas_cerradas"),
    # The server core's handed-back connections, taken without its lock.
    ("src/shell/servidor_http.cpp",
     "    CerrojoTomado lk(n_->m);\n    lote_.swap(n_->devueltas);",
     "    lote_.swap(n_->devueltas);",
     "devueltas"),
    # A memory's loan counter, counted without its lock.
    ("src/core/memorias_base.cpp",
     "CerrojoTomado l(cuenta_->m);",
     "",
     "cuenta_"),
    # A connection's phase, written by a stream's sender without the connection's lock.
    ("src/shell/conexion_http.cpp",
     "  auto c = c_.lock();\n  if (!c) return false;\n",
     "  auto c = c_.lock();\n  if (!c) return false;\n  c->fase = Fase::Flujo;\n",
     "writing variable 'fase'"),
    # A connection's phase, read by the server's loop without the connection's lock.
    ("src/shell/servidor_http.cpp",
     "      CerrojoTomado lk(c->m);\n      n += c->fase",
     "      n += c->fase",
     "reading variable 'fase'"),
    # A lane's queue, looked at before its lock is taken.
    ("src/core/runtime.cpp",
     "void Carril::post(std::function<void()> f) {\n  CerrojoTomado l(m_);",
     "void Carril::post(std::function<void()> f) {\n  if (cola_.size() > 64) return;\n  CerrojoTomado l(m_);",
     "reading variable 'cola_'"),
    # The engine's mix, its local volume set without the mix lock.
    ("src/audio/motor.cpp",
     "          CerrojoTomado lk(e_.mezcla);\n          e_.volumen_local",
     "          e_.volumen_local",
     "writing variable 'volumen_local'"),
    # The count of writers waiting for the database, let go without its lock.
    ("src/core/bd.cpp",
     "    CerrojoTomado lk(g_espera_m);\n    t_esperando = false;",
     "    t_esperando = false;",
     "g_esperando"),
    # The count of open database connections, raised without its lock.
    ("src/core/bd.cpp",
     "  CerrojoTomado lk(g_abiertas_m);\n  ++g_abiertas;",
     "  ++g_abiertas;",
     "g_abiertas"),
]
