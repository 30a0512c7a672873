#!/usr/bin/env python3
"""Checks the library's folder rules, which the compiler alone does not.

    check-includes.py SRC_DIR

- src/ holds only CMakeLists.txt and the part folders;
- a bare #include "x.h" names a file of the including file's own folder, or,
  in an installed header, another installed header (they are installed flat);
- an include of another part names it ("core/vypack_p.h"), and only core/ and
  streams/ may be named: the core uses nothing beside it, streams/ only the
  core, a format both and no other format; open/, which chooses a format by
  content, is the one part that may use every other.
"""
import pathlib
import re
import sys

INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.M)
MAY_USE = {'core': {'core'}, 'streams': {'core', 'streams'}}
USES_EVERY_PART = {'open'}


def header_list(text, variable):
    block = re.search(r'set\(' + variable + r'(.*?)\)', text, re.S)
    if not block:
        return []
    names = [re.sub(r'#.*', '', line).strip() for line in block.group(1).splitlines()]
    return [n for n in names if n]


def public_headers(src):
    # Generated headers count as the installed headers they become.
    text = (src / 'CMakeLists.txt').read_text()
    names = header_list(text, 'VYPACK_PUBLIC_HEADERS') + header_list(text, 'VYPACK_GENERATED_HEADERS')
    return {src / n for n in names}


def main():
    src = pathlib.Path(sys.argv[1]).resolve()
    public = public_headers(src)
    public_names = {p.name for p in public}
    problems = []
    for path in sorted(src.iterdir()):
        if path.is_file() and path.name != 'CMakeLists.txt':
            problems.append(f'{path.name}: outside a part folder')
    for path in sorted(src.rglob('*')):
        if path.suffix not in ('.cpp', '.h') or path.parent == src:
            continue
        part = path.parent.relative_to(src).parts[0]
        parts = {p.name for p in src.iterdir() if p.is_dir()}
        allowed = parts if part in USES_EVERY_PART else MAY_USE.get(part, {'core', 'streams', part})
        where = path.relative_to(src)
        for name in INCLUDE.findall(path.read_text(encoding='utf-8')):
            if '/' not in name:
                if (path.parent / name).is_file():
                    continue
                if path in public and name in public_names:
                    continue
                problems.append(f'{where}: "{name}" is not in {part}/; name its part')
                continue
            other = name.split('/')[0]
            if other == part:
                problems.append(f'{where}: "{name}" is in its own folder; include it as "{name.split("/", 1)[1]}"')
            elif other not in allowed:
                problems.append(f'{where}: {part}/ may not use {other}/ ("{name}")')
            elif not (src / name).is_file():
                problems.append(f'{where}: "{name}" does not exist')
    for p in problems:
        print(p)
    return 1 if problems else 0


if __name__ == '__main__':
    sys.exit(main())
