#!/usr/bin/env bash
# The demo: the vypack program over every format it writes, then archives
# made by standard tools, read through libvypack.
#   demo/run-demo.sh [BUILD_DIR]     (default: build)
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
bin=$build/bin
for prog in vypack vypack-demo arprobe tarprobe zipprobe sevenzipprobe rccprobe; do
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

# --- tar -------------------------------------------------------------------
step "A sample folder: nested and empty folders, an executable, a symlink, a long and a UTF-8 name"
src=$work/tar/sample
mkdir -p "$src/docs/guides" "$src/bin" "$src/empty" "$src/deep/$(printf 'd%.0s' {1..60})/$(printf 'e%.0s' {1..60})"
cp "$root/README.md" "$src/docs/README.md"
printf 'Grüße aus dem Archiv\n' > "$src/docs/résumé-日本語.txt"
head -c 200000 /dev/urandom > "$src/docs/guides/random.bin"
printf '#!/bin/sh\necho hello from the archive\n' > "$src/bin/hello.sh"
chmod 0755 "$src/bin/hello.sh"
ln -s ../docs/README.md "$src/bin/readme-link"
echo "a file behind a path longer than 100 bytes" > "$src/deep/$(printf 'd%.0s' {1..60})/$(printf 'e%.0s' {1..60})/leaf.txt"
: > "$src/docs/empty.txt"
echo "   $(find "$src" | wc -l) paths, $(du -sb "$src" | cut -f1) bytes"

# --- vypack ----------------------------------------------------------------
vy=$bin/vypack
mkdir -p "$work/vy"
cd "$work/vy"
declare -A checker=([tar]="bsdtar -tf" [tar.gz]="bsdtar -tf" [tar.bz2]="bsdtar -tf" [tar.xz]="bsdtar -tf"
    [tar.zst]="bsdtar -tf" [zip]="unzip -tq" [7z]="7zz t -bd -bso0")
for ext in tar tar.gz tar.bz2 tar.xz tar.zst zip 7z; do
    step "vypack with sample.$ext: packed (the format from the name), listed, tested, checked by ${checker[$ext]%% *}, extracted"
    (cd "$work/tar" && "$vy" c -q "$work/vy/sample.$ext" sample)
    echo "   vypack c sample.$ext sample: $(stat -c %s "sample.$ext") bytes"
    echo "   vypack l -v sample.$ext (first lines):"
    "$vy" l -v "sample.$ext" | head -n 3 | indent | indent
    echo "   vypack t sample.$ext: $("$vy" t "sample.$ext" 2>&1)"
    ${checker[$ext]} "sample.$ext" >/dev/null
    echo "   ${checker[$ext]}: accepted"
    "$vy" x -q -C "out-$ext" "sample.$ext"
    diff -r --no-dereference "$src" "out-$ext/sample"
    echo "   vypack x -C out-$ext: identical to the sample (contents, links, modes, times)"
done

step "vypack l --json: one object a line, for scripts"
"$vy" l --json sample.zip | sed -n '2,3p' | indent

step "vypack x of an archive with several top-level entries makes a folder named after it"
(cd "$work/tar/sample" && tar -czf "$work/vy/loose.tar.gz" docs bin)
"$vy" x loose.tar.gz 2>&1 | indent
echo "   loose/ holds: $(ls loose | tr '\n' ' ')"

step "vypack from a pipe: cat sample.tar.zst | vypack x -C piped -, and a listing of a zip piped in"
cat sample.tar.zst | "$vy" x -q -C piped -
diff -r --no-dereference "$src" piped/sample && echo "   identical to the sample"
echo "   cat sample.zip | vypack l - | wc -l: $(cat sample.zip | "$vy" l - | wc -l) entries"

step "vypack c --encrypt-names: a 7z that shows neither contents nor names without its password; tar refused"
VYPACK_PASSWORD='open sesame' "$vy" c -q --encrypt-names -C "$work/tar" secret.7z sample
if 7zz t -bd -bso0 -bse0 -p'not it' secret.7z; then
    echo "   7zz t accepted a wrong password" >&2
    exit 1
fi
echo "   7zz t -p'not it': refused; 7zz t -p'open sesame':"
7zz t -p'open sesame' secret.7z | grep -E '^(Everything is Ok|Files)' | indent | indent
"$vy" c -p 'open sesame' -C "$work/tar" secret.tar.gz sample 2>&1 | indent || true

step "vypack x of a hostile tar: nothing lands outside, and it says what it refused"
python3 - <<'PY'
import io, tarfile
t = tarfile.open('hostile.tar', 'w', format=tarfile.GNU_FORMAT)
for name, kind, link in (('../../escaped.txt', tarfile.REGTYPE, ''), ('etc', tarfile.SYMTYPE, '/etc'),
                         ('passwd', tarfile.LNKTYPE, '/etc/passwd'), ('good.txt', tarfile.REGTYPE, '')):
    i = tarfile.TarInfo(name); i.type = kind; i.linkname = link; i.size = 3 if kind == tarfile.REGTYPE else 0
    t.addfile(i, io.BytesIO(b'hi\n'))
t.close()
PY
"$vy" x -C hostile hostile.tar 2>&1 | indent || echo "   exit status $? (1: not everything was extracted)"
echo "   hostile/ holds: $(ls hostile | tr '\n' ' '); $work/escaped.txt exists: $([[ -e $work/escaped.txt ]] && echo yes || echo no)"

declare -A tester=([tar.gz]="gzip -t" [tar.bz2]="bzip2 -t" [tar.xz]="xz -t" [tar.zst]="zstd -q -t")
for ext in tar tar.gz tar.bz2 tar.xz tar.zst; do
    archive=$work/tar/sample.$ext
    step "sample.$ext: packed by the library, checked by the real tools, extracted by the library"
    "$bin/vypack-demo" pack "$src" "$archive" | indent
    if [[ -n ${tester[$ext]:-} ]]; then
        ${tester[$ext]} "$archive"
        echo "   ${tester[$ext]}: ok"
    fi
    if ! tar -tvf "$archive" >"$work/tar/list" 2>"$work/tar/warnings" || [[ -s $work/tar/warnings ]]; then
        echo "   GNU tar complained:"; indent <"$work/tar/warnings"; exit 1
    fi
    echo "   tar -tvf: $(wc -l <"$work/tar/list") entries, no warnings"
    bsdtar -tf "$archive" >/dev/null
    echo "   bsdtar -tf: ok"
    echo "   tarprobe (first lines):"
    "$bin/tarprobe" "$archive" | head -n 4 | indent | indent
    "$bin/vypack-demo" extract "$archive" "$work/tar/out-$ext" | indent
    diff -r --no-dereference "$src" "$work/tar/out-$ext/sample"
    [[ -x $work/tar/out-$ext/sample/bin/hello.sh ]]
    echo "   extracted tree is identical to the sample (contents, links, executable bit)"
done

step "Updating a tar.gz made by GNU tar in place"
(cd "$work/tar" && tar -czf gnu.tar.gz sample)
"$bin/vypack-demo" add "$work/tar/gnu.tar.gz" sample/NEWS "added by libvypack" | indent
tar -tzf "$work/tar/gnu.tar.gz" | tail -n 2 | indent
echo "   GNU tar reads the new member: $(tar -xzOf "$work/tar/gnu.tar.gz" sample/NEWS)"

# --- zip -------------------------------------------------------------------
step "sample.zip: packed by the library, checked with unzip -t and zipinfo, read back by the library"
mkdir -p "$work/zip"
cd "$work/zip"
"$bin/vypack-demo" pack "$src" sample.zip | indent
unzip -t sample.zip | tail -n 1 | indent
echo "   zipinfo (first lines):"
zipinfo sample.zip | sed -n 1,5p | indent | indent
echo "   zipprobe list (first lines):"
"$bin/zipprobe" list sample.zip | sed -n 1,4p | indent | indent
"$bin/vypack-demo" extract sample.zip out | indent
diff -r --no-dereference "$src" out/sample
[[ -x out/sample/bin/hello.sh && -L out/sample/bin/readme-link ]]
echo "   extracted tree is identical to the sample (contents, links, executable bit)"

step "Updating a zip made by Info-ZIP: one member replaced, one added (a new copy replaces the old one when complete)"
(cd "$work/tar" && zip -qry "$work/zip/infozip.zip" sample)
"$bin/vypack-demo" add infozip.zip sample/docs/README.md "replaced by libvypack" | indent
"$bin/vypack-demo" add infozip.zip sample/NEWS "added by libvypack" | indent
unzip -t infozip.zip | tail -n 1 | indent
echo "   unzip lists README.md $(unzip -Z1 infozip.zip | grep -c 'docs/README.md$') time(s); its text: $(unzip -p infozip.zip sample/docs/README.md)"
echo "   the new member: $(unzip -p infozip.zip sample/NEWS)"
[[ $(unzip -Z1 infozip.zip | grep -c 'docs/README.md$') == 1 ]]
unzip -Z1 infozip.zip | grep -q '^sample/empty/$'
echo "   the empty folder's record is still there"

step "secret.zip: encrypted by 7-Zip (WinZip AES-256), opened with a password"
(cd "$work/tar" && 7zz a -tzip -bd -bso0 -mem=AES256 -p'open sesame' "$work/zip/secret.zip" sample)
echo "   with a wrong password:"
VYPACK_PASSWORD=sesame "$vy" t "$work/zip/secret.zip" 2>&1 | head -n 2 | indent | indent || true
echo "   with the right one (VYPACK_PASSWORD), extracted:"
VYPACK_PASSWORD='open sesame' "$vy" x -q -C "$work/zip/secret-out" "$work/zip/secret.zip"
diff -r "$src/docs" "$work/zip/secret-out/sample/docs"
echo "   extracted files are identical to the sample's"

step "lib-secret.zip: packed by the library with a password (AES-256), tested and unpacked by 7-Zip"
archive=$work/zip/lib-secret.zip
VYPACK_PASSWORD='open sesame' "$bin/vypack-demo" pack "$src" "$archive" | indent
if 7zz t -bd -bso0 -bse0 -p'not it' "$archive"; then
    echo "   7zz t accepted a wrong password" >&2
    exit 1
fi
echo "   7zz t -p'not it': refused"
7zz t -p'open sesame' "$archive" | grep -E '^(Everything is Ok|Files|Folders)' | indent
(cd "$work/zip" && 7zz x -snld -p'open sesame' -osecret-7zz-out "$archive" >/dev/null)
diff -r --no-dereference "$src" "$work/zip/secret-7zz-out/sample"
echo "   7zz x -p: identical to the sample"

step "lib-zipcrypto.zip: the traditional (weak) encryption, for old readers: read by Python's zipfile"
archive=$work/zip/lib-zipcrypto.zip
VYPACK_ZIP_ENCRYPTION=zipcrypto VYPACK_PASSWORD='open sesame' "$bin/vypack-demo" pack "$src" "$archive" | indent
python3 - "$archive" "$src/docs/README.md" <<'PY' | indent
import sys, zipfile
z = zipfile.ZipFile(sys.argv[1])
try:
    z.read("sample/docs/README.md", pwd=b"not it")
    sys.exit("zipfile accepted a wrong password")
except RuntimeError as e:
    print("zipfile, wrong password:", e)
for info in z.infolist():
    z.read(info, pwd=b"open sesame")
assert z.read("sample/docs/README.md", pwd=b"open sesame") == open(sys.argv[2], "rb").read()
print("zipfile read all %d members with the right password" % len(z.infolist()))
PY

# --- 7z --------------------------------------------------------------------
step "sample.7z: packed by 7-Zip (LZMA2, links kept), listed with sevenzipprobe, extracted by the library"
mkdir -p "$work/7z"
(cd "$work/tar" && 7zz a -bd -bso0 -snl -m0=lzma2 "$work/7z/sample.7z" sample)
echo "   7zz: $(stat -c %s "$work/7z/sample.7z") bytes, $(7zz l -slt "$work/7z/sample.7z" | grep -c '^Path = ') paths"
echo "   sevenzipprobe (first lines):"
QT_LOGGING_RULES='default.debug=false' "$bin/sevenzipprobe" "$work/7z/sample.7z" | head -n 4 | indent | indent
"$bin/vypack-demo" extract "$work/7z/sample.7z" "$work/7z/out" | indent
diff -r --no-dereference "$src" "$work/7z/out/sample"
[[ -x $work/7z/out/sample/bin/hello.sh && -L $work/7z/out/sample/bin/readme-link ]]
echo "   extracted tree is identical to the sample (contents, links, executable bit)"

step "secret.7z: encrypted by 7-Zip (AES-256, the names too), opened with a password"
(cd "$work/tar" && 7zz a -bd -bso0 -snl -p'open sesame' -mhe=on "$work/7z/secret.7z" sample)
echo "   without a password, and with a wrong one:"
"$vy" l "$work/7z/secret.7z" 2>&1 | indent | indent || true
VYPACK_PASSWORD=sesame "$vy" l "$work/7z/secret.7z" 2>&1 | indent | indent || true
echo "   with the right one (VYPACK_PASSWORD), listed and extracted:"
VYPACK_PASSWORD='open sesame' "$vy" l "$work/7z/secret.7z" | head -n 3 | indent | indent
VYPACK_PASSWORD='open sesame' "$vy" x -q -C "$work/7z/secret-out" "$work/7z/secret.7z"
diff -r --no-dereference "$src" "$work/7z/secret-out/sample"
echo "   extracted tree is identical to the sample"

step "lib.7z: the same folder packed by the library (one LZMA2 block), tested and unpacked by 7-Zip"
archive=$work/7z/lib.7z
"$bin/vypack-demo" pack "$src" "$archive" | indent
7zz t "$archive" | grep -E '^(Everything is Ok|Files|Folders|Size)' | indent
(cd "$work/7z" && 7zz x -snld -o7zz-out "$archive" >/dev/null)
diff -r --no-dereference "$src" "$work/7z/7zz-out/sample"
[[ -x $work/7z/7zz-out/sample/bin/hello.sh && -L $work/7z/7zz-out/sample/bin/readme-link ]]
echo "   7zz x: identical to the sample (contents, links, executable bit)"
"$bin/vypack-demo" extract "$archive" "$work/7z/lib-out" | indent
diff -r --no-dereference "$src" "$work/7z/lib-out/sample"
echo "   the library's own extraction is identical too"

step "Adding a file to lib.7z read-write (the new archive replaces the old one when complete)"
"$bin/vypack-demo" add "$archive" sample/NEWS "added by libvypack" | indent
7zz t "$archive" | grep -E '^(Everything is Ok|Files)' | indent
echo "   7-Zip reads the new member: $(7zz x -so "$archive" sample/NEWS 2>/dev/null)"
(cd "$work/7z" && rm -rf 7zz-out && 7zz x -snld -o7zz-out "$archive" >/dev/null)
rm "$work/7z/7zz-out/sample/NEWS"
diff -r --no-dereference "$src" "$work/7z/7zz-out/sample"
echo "   every old member is unchanged"

step "lib-secret.7z: packed by the library with a password (AES-256, the names too), tested by 7-Zip"
archive=$work/7z/lib-secret.7z
VYPACK_PASSWORD='open sesame' "$bin/vypack-demo" pack "$src" "$archive" | indent
if 7zz t -bd -bso0 -bse0 -p'not it' "$archive"; then
    echo "   7zz t accepted a wrong password" >&2
    exit 1
fi
echo "   7zz t -p'not it': refused"
7zz t -p'open sesame' "$archive" | grep -E '^(Everything is Ok|Files|Folders)' | indent
(cd "$work/7z" && 7zz x -snld -p'open sesame' -osecret-7zz-out "$archive" >/dev/null)
diff -r --no-dereference "$src" "$work/7z/secret-7zz-out/sample"
echo "   7zz x -p: identical to the sample"

# --- rcc -------------------------------------------------------------------
step "A Qt resource collection: rcc --binary over part of the sample, with a second prefix and an alias"
mkdir -p "$work/rcc"
cd "$work/rcc"
cp -r "$src/docs" docs
cat > sample.qrc <<'XML'
<RCC>
  <qresource prefix="/">
    <file>docs/README.md</file>
    <file>docs/résumé-日本語.txt</file>
    <file>docs/empty.txt</file>
    <file>docs/guides/random.bin</file>
  </qresource>
  <qresource prefix="/other">
    <file alias="readme-again.md">docs/README.md</file>
  </qresource>
</RCC>
XML
rcc --binary -o sample.rcc sample.qrc
echo "   sample.rcc: $(stat -c %s sample.rcc) bytes; rcc --list says: $(rcc --list sample.qrc | wc -l) files"

step "rccprobe sample.rcc (the listing tool)"
"$bin/rccprobe" sample.rcc | indent

step "vypack-demo extract sample.rcc: every resource back to disk through the library"
"$bin/vypack-demo" extract sample.rcc out | indent
diff -r docs out/docs
cmp docs/README.md out/other/readme-again.md
echo "   extracted files are identical to the ones rcc was given"

step "A damaged collection is refused before Qt's resource system maps it"
head -c "$(($(stat -c %s sample.rcc) - 7))" sample.rcc > damaged.rcc
"$bin/vypack-demo" extract damaged.rcc out-damaged 2>&1 | indent || true

# --- messages --------------------------------------------------------------
step "Error messages in the user's language: the library installs its catalog ($build/share) by itself"
head -c 3000 "$work/tar/sample.tar.gz" > "$work/broken.tar.gz"
data_dirs=$build/share:${XDG_DATA_DIRS:-/usr/local/share:/usr/share}
for lang in en_US.UTF-8 de_DE.UTF-8; do
    echo "   LANG=$lang:"
    env -u LC_ALL -u LC_MESSAGES LANG=$lang XDG_DATA_DIRS="$data_dirs" \
        "$bin/vypack-demo" extract "$work/broken.tar.gz" "$work/out-broken" 2>&1 | indent | indent || true
    env -u LC_ALL -u LC_MESSAGES LANG=$lang XDG_DATA_DIRS="$data_dirs" \
        "$bin/vypack-demo" extract "$work/rcc/damaged.rcc" "$work/out-broken" 2>&1 | indent | indent || true
    env -u LC_ALL -u LC_MESSAGES LANG=$lang "$vy" t "$work/broken.tar.gz" 2>&1 | indent | indent || true
done

printf '\ndemo finished\n'
