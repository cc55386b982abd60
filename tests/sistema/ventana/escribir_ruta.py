"""Gives a file dialog its path the way an assistive technology does (AT-SPI), and presses its
button only once its location entry holds that path whole. Usage: escribir_ruta.py TITLE PATH
BUTTON SECONDS. Keys typed on a loaded machine can reach the entry while its completion still
rewrites it (a path that loses its folder); a text set whole and read back cannot be cut.
Exit 0 once the button was pressed with the entry holding the path, 1 when the time runs out."""
import sys
import time

import gi

gi.require_version("Atspi", "2.0")
from gi.repository import Atspi  # noqa: E402

VENTANAS = (Atspi.Role.DIALOG, Atspi.Role.FILE_CHOOSER, Atspi.Role.FRAME, Atspi.Role.WINDOW)


def recorrer(nodo, profundidad=0):
    # The tree of a live dialog changes under our feet: a node gone mid-walk is skipped.
    if profundidad > 60 or nodo is None:
        return
    yield nodo
    try:
        hijos = nodo.get_child_count()
    except Exception:
        return
    for i in range(hijos):
        try:
            hijo = nodo.get_child_at_index(i)
        except Exception:
            continue
        yield from recorrer(hijo, profundidad + 1)


def dialogo(titulo):
    escritorio = Atspi.get_desktop(0)
    for i in range(escritorio.get_child_count()):
        app = escritorio.get_child_at_index(i)
        if app is None:
            continue
        for j in range(app.get_child_count()):
            v = app.get_child_at_index(j)
            try:
                if v is not None and v.get_role() in VENTANAS and v.get_name() == titulo:
                    return v
            except Exception:
                continue
    return None


def visible(nodo, *estados):
    s = nodo.get_state_set()
    return s.contains(Atspi.StateType.SHOWING) and all(s.contains(e) for e in estados)


def entrada(v):
    for n in recorrer(v):
        try:
            if n.get_role() == Atspi.Role.TEXT and visible(n, Atspi.StateType.EDITABLE):
                return n
        except Exception:
            continue
    return None


def boton(v, nombre):
    for n in recorrer(v):
        try:
            if n.get_role() == Atspi.Role.PUSH_BUTTON and n.get_name() == nombre and visible(n):
                return n
        except Exception:
            continue
    return None


def texto(n):
    return n.get_text(0, n.get_character_count())


def main():
    titulo, ruta, nombre_boton = sys.argv[1], sys.argv[2], sys.argv[3]
    limite = time.monotonic() + float(sys.argv[4])
    while time.monotonic() < limite:
        try:
            v = dialogo(titulo)
            e = entrada(v) if v is not None else None
            b = boton(v, nombre_boton) if v is not None else None
            if e is not None and b is not None:
                e.set_text_contents(ruta)
                # Read back after the entry's own handlers (completion) have had their turn.
                time.sleep(0.3)
                if texto(e) == ruta:
                    b.do_action(0)
                    return 0
        except Exception:
            pass
        time.sleep(0.3)
    return 1


sys.exit(main())
