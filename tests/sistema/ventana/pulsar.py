"""Presses a button of the window's page the way an assistive technology does (AT-SPI), and waits
until the button reads as pressed. Usage: pulsar.py NAME SECONDS. Exit 0 once pressed, 1 when the
time runs out (the page is not up, or the press did not take)."""
import sys
import time

import gi

gi.require_version("Atspi", "2.0")
from gi.repository import Atspi  # noqa: E402

BOTONES = (Atspi.Role.PUSH_BUTTON, Atspi.Role.TOGGLE_BUTTON)


def buscar(nodo, nombre, profundidad=0):
    # The accessible tree of a live page changes under our feet: a node gone mid-walk is skipped.
    if profundidad > 80:
        return None
    try:
        if nodo.get_role() in BOTONES and nodo.get_name() == nombre:
            return nodo
        hijos = nodo.get_child_count()
    except Exception:
        return None
    for i in range(hijos):
        try:
            hijo = nodo.get_child_at_index(i)
        except Exception:
            continue
        if hijo is not None and (hallado := buscar(hijo, nombre, profundidad + 1)):
            return hallado
    return None


def main():
    nombre, limite = sys.argv[1], time.monotonic() + float(sys.argv[2])
    while time.monotonic() < limite:
        escritorio = Atspi.get_desktop(0)
        for i in range(escritorio.get_child_count()):
            app = escritorio.get_child_at_index(i)
            boton = buscar(app, nombre) if app is not None else None
            if boton is None:
                continue
            try:
                estado = boton.get_state_set()
                if estado.contains(Atspi.StateType.PRESSED) or estado.contains(Atspi.StateType.CHECKED):
                    return 0
                # Disabled until this page holds the controller role: pressed again on the next turn.
                if estado.contains(Atspi.StateType.ENABLED):
                    boton.do_action(0)
            except Exception:
                pass
        time.sleep(0.5)
    return 1


sys.exit(main())
