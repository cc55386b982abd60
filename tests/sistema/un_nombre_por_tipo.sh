# No two classes, structs or unions of one namespace may share a name (C++'s one-definition rule):
# two such types linked into one program share their out-of-line members (destructor, moves), and
# one of them then runs with the other's layout. The compiler cannot see it across files and the
# linker keeps one copy silently, so this reads every source and names each pair.
# Types in an anonymous namespace or inside a function are private to their file and not counted.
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
            while i < n and (texto[i] != '\n' or texto[i - 1] == '\\'):
                i += 1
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

def definiciones(ruta):
    """(qualified name, line) of every type defined at namespace scope outside anonymous ones."""
    texto = limpio(open(ruta, encoding='utf-8', errors='replace').read())
    pila = []  # per open brace: a namespace name, '' for an anonymous one, None for anything else
    cabeza = []  # tokens since the last ; { }
    linea = 1
    for m in re.finditer(r'\n|' + TOKEN.pattern, texto):
        t = m.group(0)
        if t == '\n':
            linea += 1; continue
        if t not in '{};':
            if not cabeza:
                inicio = linea
            cabeza.append(t); continue
        if t == '{':
            pila.append(abre(cabeza, pila, ruta, inicio))
        elif t == '}':
            if pila: pila.pop()
        cabeza = []
    return hallados.pop(ruta, [])

hallados = {}

def abre(cabeza, pila, ruta, linea):
    h = [t for t in cabeza if t != 'inline']
    if h[:1] == ['namespace']:
        nombres = [t for t in h[1:] if t != '::']
        return '::'.join(nombres) if nombres else ''
    if h[:2] == ['extern', '""']:
        return pila[-1] if pila else 'global'  # transparent
    if any(p is None or p == '' for p in pila):
        return None
    i = 0
    if h[:1] == ['template']:
        if h[1:3] == ['<', '>']:
            return None  # a specialization
        prof, i = 0, 1
        while i < len(h):
            prof += (h[i] == '<') - (h[i] == '>')
            i += 1
            if prof == 0: break
    if i < len(h) and h[i] in ('class', 'struct', 'union'):
        i += 1
        # alignas(...) and [[attributes]] before the name.
        while i < len(h) and (h[i] == 'alignas' or h[i] == '['):
            cierre, prof = (')', '(') if h[i] == 'alignas' else (']', '[')
            i += 1 if h[i] == 'alignas' else 0
            d = 0
            while i < len(h):
                d += (h[i] == prof) - (h[i] == cierre)
                i += 1
                if d == 0: break
        if i < len(h) and re.match(r'[A-Za-z_]', h[i]):
            nombre = h[i]
            siguiente = h[i + 1] if i + 1 < len(h) else None
            if siguiente in (None, ':', 'final'):
                ns = '::'.join(p for p in pila if p != 'global')
                hallados.setdefault(ruta, []).append(((ns + '::' if ns else '') + nombre, linea))
    return None

def fuentes(*carpetas):
    r = []
    for c in carpetas:
        for ext in ('cpp', 'hpp', 'h', 'cc'):
            r += glob.glob(os.path.join(c, '**', '*.' + ext), recursive=True)
    return sorted(set(r))

cache = {}
def de(ruta):
    if ruta not in cache: cache[ruta] = definiciones(ruta)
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
        for nombre, linea in de(f):
            donde.setdefault(nombre, []).append(f'{f}:{linea}')
    for nombre, sitios in donde.items():
        if len(sitios) > 1:
            fallos.add(f'{nombre} se define {len(sitios)} veces: ' + ', '.join(sitios))
for f in sorted(fallos):
    print(f)
sys.exit(1 if fallos else 0)
PY
