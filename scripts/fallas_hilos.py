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
]
