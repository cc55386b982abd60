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
]
