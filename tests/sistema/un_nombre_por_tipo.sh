# No two classes, structs or unions of one namespace may share a name (C++'s one-definition rule):
# two such types linked into one program share their out-of-line members (destructor, moves), and
# one of them then runs with the other's layout. The compiler cannot see it across files and the
# linker keeps one copy silently, so this reads every source and names each pair.
# Types in an anonymous namespace or inside a function are private to their file and not counted.
# Nor may a type nested in a class, or in a namespace within the program's (named or anonymous),
# take the name of a type of the program's namespace: the compiler lets the inner one hide the
# outer, and a reader then takes one thing for another (a command lane for the engine's queue). Types
# are classes, structs, unions, enums and aliases; an alias a .cpp makes at namespace level is its
# own file's, and a type inside a function is seen where it is used, so neither is counted.
# A test program is the program's sources plus its own folder and the shared test headers: each is
# judged on its own.
# Usage: un_nombre_por_tipo.sh [PROGRAM] [REPOSITORY]   (the program is ignored)
set -eu
cd "${2:-$(dirname "$0")/../..}"
exec python3 - <<'PY'
import glob, os, re, sys

TOKEN = re.compile(r'[A-Za-z_]\w*|::|\S')

def limpio(texto):
    """The text without comments, literals' contents or preprocessor lines."""
    out, i, n = [], 0, len(texto)
    inicio_linea = True
    while i < n:
        c = texto[i]
        if inicio_linea and c == '#':
            inicio = i
            while i < n and (texto[i] != '\n' or texto[i - 1] == '\\'):
                i += 1
            out.append('\n' * texto.count('\n', inicio, i))  # a macro's continued lines still count
            continue
        if c == '\n':
            inicio_linea = True
            out.append(c); i += 1; continue
        if not c.isspace():
            inicio_linea = False
        if texto.startswith('//', i):
            while i < n and texto[i] != '\n':
                i += 1
            continue
        if texto.startswith('/*', i):
            fin = texto.find('*/', i + 2)
            fin = n if fin < 0 else fin + 2
            out.append('\n' * texto.count('\n', i, fin)); i = fin; continue
        m = re.match(r'(?:u8|u|U|L)?R"([^(\s]{0,16})\(', texto[i:i + 24])
        if m and (i == 0 or not (texto[i - 1].isalnum() or texto[i - 1] == '_')):
            fin = texto.find(')' + m.group(1) + '"', i + m.end())
            fin = n if fin < 0 else fin + len(m.group(1)) + 2
            out.append('""' + '\n' * texto.count('\n', i, fin)); i = fin; continue
        # A quote after a digit or letter is a digit separator (10'000), not a character.
        if c == '"' or (c == "'" and not (i > 0 and (texto[i - 1].isalnum() or texto[i - 1] == '_'))):
            j = i + 1
            while j < n and texto[j] != c and texto[j] != '\n':
                j += 2 if texto[j] == '\\' else 1
            out.append('""'); i = j + 1; continue
        out.append(c); i += 1
    return ''.join(out)

PROGRAMA = 'orquil'

def tipos(ruta):
    """(kind, scopes, name, line, qualified) of every type the file defines; kind is 'clase' (class,
    struct, union), 'enum' or 'alias'; scopes are the (kind, name) of each brace around it: 'ns',
    'anon' (an anonymous namespace), 'tipo' (a class) or 'otro' (a function, an initializer)."""
    texto = limpio(open(ruta, encoding='utf-8', errors='replace').read())
    pila = []
    cabeza = []  # tokens since the last ; { } or access label
    hallados = []
    linea = 1
    for m in re.finditer(r'\n|' + TOKEN.pattern, texto):
        t = m.group(0)
        if t == '\n':
            linea += 1; continue
        if t == ':' and len(cabeza) == 1 and cabeza[0] in ('public', 'private', 'protected'):
            cabeza = []; continue
        if t not in '{};':
            if not cabeza:
                inicio = linea
            cabeza.append(t); continue
        if t == '{':
            pila.append(abre(cabeza, pila, inicio, hallados))
        elif t == '}':
            if pila: pila.pop()
        else:
            alias(cabeza, pila, inicio, hallados)
        cabeza = []
    return hallados

def tras_plantilla(h):
    """Where the declaration starts after a template<...> head; None for a specialization."""
    if h[:1] != ['template']:
        return 0
    if h[1:3] == ['<', '>']:
        return None
    prof, i = 0, 1
    while i < len(h):
        prof += (h[i] == '<') - (h[i] == '>')
        i += 1
        if prof == 0: break
    return i

def alias(h, pila, linea, hallados):
    i = tras_plantilla(h)
    if i is None: return
    if h[i:i + 1] == ['using'] and i + 2 < len(h) and h[i + 2] == '=' and re.match(r'[A-Za-z_]', h[i + 1]):
        hallados.append(('alias', list(pila), h[i + 1], linea, False))
    elif h[i:i + 1] == ['typedef'] and re.match(r'[A-Za-z_]\w*$', h[-1]):
        hallados.append(('alias', list(pila), h[-1], linea, False))

def abre(cabeza, pila, linea, hallados):
    h = [t for t in cabeza if t != 'inline']
    if h[:1] == ['namespace']:
        nombres = [t for t in h[1:] if t != '::']
        return ('ns', '::'.join(nombres)) if nombres else ('anon', '')
    if h[:2] == ['extern', '""']:
        return ('ext', '')  # transparent
    i = tras_plantilla(h)
    if i is None or i >= len(h) or h[i] not in ('class', 'struct', 'union', 'enum'):
        return ('otro', '')
    clase = 'enum' if h[i] == 'enum' else 'clase'
    i += 1
    if clase == 'enum' and i < len(h) and h[i] in ('class', 'struct'):
        i += 1
    # alignas(...), [[attributes]] and attribute macros (ORQUIL_CAPACIDAD("mutex")) before the name.
    def llamada(j):
        return (h[j] == 'alignas' or re.match(r'[A-Z][A-Z0-9_]+$', h[j])) and h[j + 1:j + 2] == ['(']
    while i < len(h) and (h[i] == '[' or llamada(i)):
        cierre, prof = (']', '[') if h[i] == '[' else (')', '(')
        i += 0 if h[i] == '[' else 1
        d = 0
        while i < len(h):
            d += (h[i] == prof) - (h[i] == cierre)
            i += 1
            if d == 0: break
    # The name, maybe qualified by the classes it is nested in (struct Motor::Cola { ... }).
    nombres = []
    while i < len(h) and re.match(r'[A-Za-z_]', h[i]):
        nombres.append(h[i]); i += 1
        if h[i:i + 1] == ['::']:
            i += 1; continue
        break
    if not nombres or (h[i] if i < len(h) else None) not in (None, ':', 'final'):
        return ('otro', '')
    ambito = list(pila) + [('tipo', n) for n in nombres[:-1]]
    hallados.append((clase, ambito, nombres[-1], linea, len(nombres) > 1))
    return ('tipo', nombres[-1])

def definiciones(ruta):
    """(qualified name, line) of every class, struct or union defined at namespace scope outside
    anonymous ones."""
    r = []
    for clase, ambito, nombre, linea, calificado in de(ruta):
        if clase != 'clase' or calificado or any(k not in ('ns', 'ext') for k, _ in ambito):
            continue
        ns = '::'.join(n for k, n in ambito if k == 'ns')
        r.append(((ns + '::' if ns else '') + nombre, linea))
    return r

def del_programa(ambito):
    return [a for a in ambito if a[0] != 'ext'] == [('ns', PROGRAMA)]

def anidado(ambito):
    """Nested in a class or a namespace, not in a function, and not at the program's own level."""
    dentro = [a for a in ambito if a[0] != 'ext']
    return dentro and not del_programa(ambito) and all(k != 'otro' for k, _ in dentro)

def nombre_completo(ambito, nombre):
    return '::'.join([n or '(anónimo)' for k, n in ambito if k != 'ext'] + [nombre])

def fuentes(*carpetas):
    r = []
    for c in carpetas:
        for ext in ('cpp', 'hpp', 'h', 'cc'):
            r += glob.glob(os.path.join(c, '**', '*.' + ext), recursive=True)
    return sorted(set(r))

cache = {}
def de(ruta):
    if ruta not in cache: cache[ruta] = tipos(ruta)
    return cache[ruta]

grupos = {'src': fuentes('src')}
compartidos = sorted(glob.glob('tests/*.hpp'))
for carpeta in sorted(glob.glob('tests/*/')):
    propios = fuentes(carpeta)
    if any(f.endswith('.cpp') for f in propios):
        grupos[carpeta.rstrip('/')] = grupos['src'] + compartidos + propios

fallos = set()
for grupo, archivos in grupos.items():
    donde = {}
    for f in archivos:
        for nombre, linea in definiciones(f):
            donde.setdefault(nombre, []).append(f'{f}:{linea}')
    for nombre, sitios in donde.items():
        if len(sitios) > 1:
            fallos.add(f'{nombre} se define {len(sitios)} veces: ' + ', '.join(sitios))
    propios = {}  # the program namespace's own types: name -> where
    for f in archivos:
        for clase, ambito, nombre, linea, _ in de(f):
            if del_programa(ambito) and (clase != 'alias' or not f.endswith('.cpp')):
                propios.setdefault(nombre, f'{f}:{linea}')
    for f in archivos:
        for clase, ambito, nombre, linea, _ in de(f):
            if anidado(ambito) and nombre in propios:
                fallos.add(f'{f}:{linea}: {nombre_completo(ambito, nombre)} repite el nombre de '
                           f'{PROGRAMA}::{nombre} ({propios[nombre]})')
for f in sorted(fallos):
    print(f)
sys.exit(1 if fallos else 0)
PY
