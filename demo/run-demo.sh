#!/usr/bin/env bash
# The demo: archives made by standard tools, read through libvypack.
#   demo/run-demo.sh [BUILD_DIR]     (default: build)
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
bin=$build/bin
for prog in vypack-demo arprobe; do
    [[ -x $bin/$prog ]] || { echo "run-demo.sh: $bin/$prog is missing: build first (./run.sh build)" >&2; exit 1; }
done

work=$(mktemp -d "${TMPDIR:-/tmp}/vypack-demo.XXXXXX")
trap 'rm -rf "$work"' EXIT

step() { printf '\n== %s\n' "$*"; }
indent() { sed 's/^/   /'; }

# --- ar --------------------------------------------------------------------
step "A static library made by binutils: three objects compiled with cc, packed with ar rcs"
mkdir -p "$work/ar"
cd "$work/ar"
cat > greet.c <<'C'
#include <stdio.h>
void greet(const char *who) { printf("hello, %s\n", who); }
C
cat > sum.c <<'C'
int sum(const int *v, int n) { int s = 0; for (int i = 0; i < n; ++i) s += v[i]; return s; }
C
# A name longer than 15 characters: ar keeps it in its long-name table.
cat > a_rather_long_object_name.c <<'C'
const char *demo_banner(void) { return "libvypack demo"; }
C
objs=()
for c in greet.c sum.c a_rather_long_object_name.c; do
    cc -O2 -c "$c" -o "${c%.c}.o"
    objs+=("${c%.c}.o")
done
ar rcs libdemo.a "${objs[@]}"
echo "   libdemo.a: $(stat -c %s libdemo.a) bytes; ar t says: $(ar t libdemo.a | tr '\n' ' ')"

step "arprobe libdemo.a (the listing tool)"
"$bin/arprobe" libdemo.a | indent

step "vypack-demo ar-sizes libdemo.a (each member streamed through the library)"
"$bin/vypack-demo" ar-sizes libdemo.a | indent

step "Cross-check against ar p"
mismatch=0
while read -r name size _read sha _; do
    [[ $name == member ]] && continue
    want=$(ar p libdemo.a "$name" | sha256sum | cut -d' ' -f1)
    if [[ $sha != "${want:0:16}" ]]; then
        echo "   $name: library read $sha, ar p gives $want"
        mismatch=1
    fi
done < <("$bin/vypack-demo" ar-sizes libdemo.a)
if ((mismatch)); then
    echo "   MISMATCH"
    exit 1
fi
echo "   all ${#objs[@]} members match ar p byte for byte"

printf '\ndemo finished\n'
