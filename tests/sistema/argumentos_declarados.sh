# The program's handlers read their arguments by name, and a name the command does not declare (or read as
# another type) only fails when that handler runs. This reads every registration and checks, before
# anything runs, that each name its handler reads is in that registration's own argument list, read
# with an accessor of the declared type, and that each registration spells its lane (TipoComando::…)
# rather than through a name the file gives it.
# A handler given by name is checked against every registration that uses it; reads in other helpers
# that take the arguments must be declared by some registration of their file.
# Usage: argumentos_declarados.sh [PROGRAM] [REPOSITORY]   (the program is ignored)
set -eu
cd "${2:-$(dirname "$0")/../..}"
exec python3 - <<'PY'
import glob, re, sys

def sin_comentarios(t):
    """The text with comments blanked; literals kept, as the names are in them."""
    out, i, n = [], 0, len(t)
    while i < n:
        if t.startswith('//', i):
            j = t.find('\n', i)
            i = n if j < 0 else j
            continue
        if t.startswith('/*', i):
            j = t.find('*/', i + 2)
            j = n if j < 0 else j + 2
            out.append('\n' * t.count('\n', i, j)); i = j; continue
        m = re.match(r'R"([^(\s]{0,16})\(', t[i:i + 20])
        if m and not (t[i - 1].isalnum() or t[i - 1] == '_'):
            j = t.find(')' + m.group(1) + '"', i)
            j = n if j < 0 else j + len(m.group(1)) + 2
            out.append('""' + '\n' * t.count('\n', i, j)); i = j; continue
        c = t[i]
        if c == '"' or (c == "'" and not (t[i - 1].isalnum() or t[i - 1] == '_')):
            j = i + 1
            while j < n and t[j] != c and t[j] != '\n':
                j += 2 if t[j] == '\\' else 1
            out.append(t[i:j + 1]); i = j + 1; continue
        out.append(c); i += 1
    return ''.join(out)

def recorrer(t, ini, fin):
    """(index, character, depth after it) of each bracket and comma of t[ini:fin] outside literals."""
    prof, j = 0, ini
    while j < fin:
        c = t[j]
        if c == '"':
            j += 1
            while t[j] != '"':
                j += 2 if t[j] == '\\' else 1
        elif c in '([{)]},':
            prof += 1 if c in '([{' else -1 if c in ')]}' else 0
            yield j, c, prof
        j += 1

def cierre(t, i):
    """Index just past the bracket closing the one at t[i]."""
    for j, c, prof in recorrer(t, i, len(t)):
        if prof == 0:
            return j + 1
    return len(t)

def partes(t, ini, fin):
    """The top-level comma-separated pieces of t[ini:fin]."""
    out, s = [], ini
    for j, c, prof in recorrer(t, ini, fin):
        if c == ',' and prof == 0:
            out.append(t[s:j]); s = j + 1
    out.append(t[s:fin])
    return out

# arg::entero("id"), arg::opcional(arg::texto("x")), arg::registro<T>("x", ...), or a module's own
# arg_...("x") maker, which declares a record.
DECLARADO = re.compile(r'\b(arg::\w+|arg_\w+)(?:<[^"]*?>)?\(\s*"([^"]*)"')

def declarados(texto):
    return {m.group(2): m.group(1)[5:] if m.group(1).startswith('arg::') else 'registro'
            for m in DECLARADO.finditer(texto)}

def lista(expr, archivo):
    """The keys and kinds a registration's argument list declares, or None when it cannot be read."""
    expr = expr.strip()
    if expr.startswith('{'):
        return declarados(expr)
    if re.fullmatch(r'\w+\{\}', expr):
        return {}
    m = re.fullmatch(r'(?:std::move\()?(\w+)\)?', expr)
    if m:
        # A list kept in a variable: its first value and what is added to it.
        d = re.search(r'\bauto\s+' + m.group(1) + r'\s*=\s*([^;]+);', archivo)
        if d:
            base = lista(d.group(1), archivo)
            if base is not None:
                for e in re.finditer(r'\b' + m.group(1) + r'\.(?:insert|push_back|emplace_back)\(', archivo):
                    base.update(declarados(archivo[e.end() - 1:cierre(archivo, e.end() - 1)]))
                return base
    m = re.fullmatch(r'(\w+)\(\)', expr)
    if m:
        d = re.search(r'\b' + m.group(1) + r'\b[^;{]*\{\s*return\s*(?:std::vector<ArgSpec>)?(?=\{)', archivo)
        if d:
            return declarados(archivo[d.end():cierre(archivo, d.end())])
    return None

# The kinds each accessor may read; get<T>/opt<T> by T. A record's type is its own: any record.
POR_ACCESOR = {
    'texto': {'texto', 'ruta'}, 'textos': {'textos', 'rutas'}, 'entero': {'entero'}, 'entero32': {'entero32'},
    'natural': {'natural'}, 'natural32': {'natural32'}, 'numero': {'numero'}, 'numero64': {'numero64'},
    'booleano': {'booleano'}, 'enteros': {'enteros'},
}
POR_TIPO = {
    'std::string': {'texto', 'ruta'}, 'std::vector<std::string>': {'textos', 'rutas'}, 'int64_t': {'entero'},
    'int32_t': {'entero32'}, 'uint64_t': {'natural'}, 'uint32_t': {'natural32'}, 'float': {'numero'},
    'double': {'numero64'}, 'bool': {'booleano'}, 'std::vector<int64_t>': {'enteros'},
    'std::vector<Par>': {'pares'},
}

def admitidos(accesor, tipo):
    if accesor == 'tiene':
        return None
    if accesor in POR_ACCESOR:
        return POR_ACCESOR[accesor]
    return POR_TIPO.get(tipo.replace(' ', ''), {'registro'})

def lecturas(texto, nombres):
    patron = r'\b(?:' + '|'.join(map(re.escape, nombres)) + r')\.(\w+)(?:<(.+?)>)?\(\s*"([^"]*)"\s*\)'
    for m in re.finditer(patron, texto):
        yield m.group(1), m.group(2) or '', m.group(3)

fallos = []

def revisar(ruta, linea, texto, nombres, decl, que):
    for accesor, tipo, clave in lecturas(texto, nombres):
        if clave not in decl:
            fallos.append(f'{ruta}:{linea}: {que} lee "{clave}", que no declara')
            continue
        ok = admitidos(accesor, tipo)
        if ok is not None and decl[clave] not in ok:
            fallos.append(f'{ruta}:{linea}: {que} lee "{clave}" con {accesor}<{tipo}> y lo declara arg::{decl[clave]}')

# The program's own commands; the tests read undeclared names on purpose.
archivos = sorted(glob.glob('src/**/*.cpp', recursive=True))
registros = 0
for ruta in archivos:
    t = sin_comentarios(open(ruta, encoding='utf-8', errors='replace').read())
    # The lane is spelled where the command is registered, so reading one registration tells where
    # the command runs.
    for m in re.finditer(r'\.registrar(?:_texto)?\(', t):
        ps = partes(t, m.end(), cierre(t, m.end() - 1) - 1)
        carril = ps[1].strip() if len(ps) >= 4 else ''
        if len(ps) >= 4 and not re.fullmatch(r'TipoComando::\w+', carril):
            fallos.append(f'{ruta}:{t.count(chr(10), 0, m.start()) + 1}: {ps[0].strip()} da su carril como '
                          f'"{carril}"; se escribe TipoComando::…')
    nombres = sorted(set(re.findall(r'const Args&\s*(\w+)', t)))
    if not nombres:
        continue
    revisados = []  # spans already checked against their registration
    por_funcion = {}  # handler function name -> [(line, name of the command, keys)]
    todos = {}
    llamadas = []  # (handler text, keys, command) of every registration
    for m in re.finditer(r'\.registrar(?:_texto)?\(', t):
        abre = m.end() - 1
        fin = cierre(t, abre)
        ps = partes(t, abre + 1, fin - 1)
        if len(ps) < 4:
            continue
        registros += 1
        linea = t.count('\n', 0, m.start()) + 1
        comando = ps[0].strip()
        decl = lista(ps[-2], t)
        if decl is None:
            # A list built some other way: judged against every name the file declares.
            decl = declarados(t)
        todos.update(decl)
        manejador = ps[-1].strip()
        llamadas.append((ps[-1], decl, comando))
        if re.fullmatch(r'\w+', manejador):
            por_funcion.setdefault(manejador, []).append((linea, comando, decl))
        else:
            revisar(ruta, linea, ps[-1], nombres, decl, comando)
            revisados.append((abre, fin))
    for funcion, usos in por_funcion.items():
        d = re.search(r'\b' + funcion + r'\(const Args&\s*\w+\s*,[^)]*\)\s*\{', t)
        if not d:
            continue
        ini = d.end() - 1
        fin = cierre(t, ini)
        for linea, comando, decl in usos:
            revisar(ruta, t.count('\n', 0, d.start()) + 1, t[ini:fin], nombres, decl, f'{funcion} (para {comando})')
        revisados.append((ini, fin))
    # A helper that reads the arguments (its definition starts a line) is checked against every
    # registration whose handler calls it; what is left, against every name the file declares.
    manejadores = [(ps_fin, decl, comando) for ps_fin, decl, comando in llamadas]
    for d in re.finditer(r'^[A-Za-z][\w:<>,&* ]*?\b(\w+)\([^;{}]*\)\s*(?:const\s*)?\{', t, re.M):
        ini = d.end() - 1
        fin = cierre(t, ini)
        cuerpo = t[ini:fin]
        if '.registrar(' in cuerpo or any(a <= ini < b for a, b in revisados):
            continue
        if not any(True for _ in lecturas(cuerpo, nombres)):
            continue
        linea = t.count('\n', 0, d.start()) + 1
        usos = [(decl, comando) for texto, decl, comando in manejadores
                if re.search(r'\b' + d.group(1) + r'\(', texto)]
        for decl, comando in usos or [(todos, 'algún comando del archivo')]:
            revisar(ruta, linea, cuerpo, nombres, decl, f'{d.group(1)} (para {comando})')
        revisados.append((ini, fin))
    resto = list(t)
    for ini, fin in revisados:
        resto[ini:fin] = [' ' if c != '\n' else c for c in resto[ini:fin]]
    resto = ''.join(resto)
    for accesor, tipo, clave in lecturas(resto, nombres):
        if clave not in todos:
            fallos.append(f'{ruta}: una lectura de "{clave}" fuera de todo comando, que ninguno declara')

if registros == 0:
    fallos.append('no se halló ningún registro: la lectura de los fuentes ya no sirve')
for f in fallos:
    print(f)
if fallos:
    sys.exit(1)
print(f'{registros} registros: cada nombre leído está declarado, con su tipo')
PY
