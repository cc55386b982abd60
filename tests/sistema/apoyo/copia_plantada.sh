# Sourced by the checks' planted-fault scripts: `copia` puts a fresh copy of src/ in a folder of its
# own (gone at exit) and `plantar FILE CODE` appends CODE (with \n escapes) to FILE of that copy.
aqui=$(cd "$(dirname "${BASH_SOURCE[1]}")" && pwd)
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

copia() { rm -rf "$tmp/src" && cp -r "$aqui/../../src" "$tmp/src"; }
plantar() { printf '%b\n' "$2" >> "$tmp/src/$1"; }
