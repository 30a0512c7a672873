#!/usr/bin/env python3
"""The library's translatable messages, and whether the catalogs hold them.

    messages.py list SRC_DIR...          print every message: context, text
    messages.py noop SRC_DIR... OUT.cpp  write them as QT_TRANSLATE_NOOP3 lines,
                                         the input lupdate merges into the catalogs
    messages.py check SRC_DIR... TS...   fail unless every message has a finished
                                         translation in each catalog, with the same
                                         placeholders, and no catalog holds a
                                         message the code no longer has

Several source folders (the library's src/ and a program's folder) share the
catalogs; the helpers a folder's headers define serve that folder alone.

lupdate alone cannot read the sources: the files bind their messages to a
context through small helpers (`tr("...")` calling
`QCoreApplication::translate("VyTar", text)`), which lupdate attributes to the
enclosing class instead. Recognised: QCoreApplication::translate with literal
arguments, QT_TRANSLATE_NOOP / QT_TRANSLATE_NOOP3, and calls of such helpers.
"""

import pathlib
import re
import sys
import xml.etree.ElementTree as ET

TOKEN = re.compile(
    r'//[^\n]*'
    r'|/\*.*?\*/'
    r'|R"(?P<delim>[^(\s]*)\((?P<raw>.*?)\)(?P=delim)"'
    r'|"(?:\\.|[^"\\\n])*"'
    r"|'(?:\\.|[^'\\\n])*'"
    r'|[A-Za-z_]\w*'
    r'|::|->'
    r'|\S',
    re.S)

ESCAPES = {'n': '\n', 't': '\t', 'r': '\r', '0': '\0', '\\': '\\', '"': '"', "'": "'", 'a': '\a',
           'b': '\b', 'f': '\f', 'v': '\v', '?': '?'}


class Token:
    def __init__(self, kind, text, line):
        self.kind, self.text, self.line = kind, text, line


def unescape(body):
    out = bytearray()
    i = 0
    raw = body.encode('utf-8')
    while i < len(raw):
        c = raw[i:i + 1]
        if c != b'\\':
            out += c
            i += 1
            continue
        n = chr(raw[i + 1])
        if n == 'x':
            m = re.match(rb'[0-9A-Fa-f]+', raw[i + 2:])
            out.append(int(m.group(0), 16) & 0xff)
            i += 2 + len(m.group(0))
        elif n in '01234567':
            m = re.match(rb'[0-7]{1,3}', raw[i + 1:])
            out.append(int(m.group(0), 8) & 0xff)
            i += 1 + len(m.group(0))
        else:
            out += ESCAPES.get(n, n).encode('utf-8')
            i += 2
    return out.decode('utf-8', errors='replace')


def tokens(text):
    line = 1
    pos = 0
    for m in TOKEN.finditer(text):
        line += text.count('\n', pos, m.start())
        pos = m.start()
        t = m.group(0)
        if t.startswith('//') or t.startswith('/*'):
            continue
        if m.group('raw') is not None:
            yield Token('str', m.group('raw'), line)
        elif t.startswith('"'):
            yield Token('str', unescape(t[1:-1]), line)
        elif t.startswith("'"):
            yield Token('char', t, line)
        elif re.match(r'[A-Za-z_]', t):
            yield Token('id', t, line)
        else:
            yield Token('punct', t, line)
        # Preprocessor lines are tokens like any other; nothing here needs them apart.


def literal(toks, i):
    """Adjacent string literals from toks[i]: (text, index after) or (None, i)."""
    if i >= len(toks) or toks[i].kind != 'str':
        return None, i
    parts = []
    while i < len(toks) and toks[i].kind == 'str':
        parts.append(toks[i].text)
        i += 1
    return ''.join(parts), i


def call_args(toks, i):
    """toks[i] is '(' of a call: the argument token ranges and the index after ')'."""
    depth = 0
    args, start = [], i + 1
    j = i
    while j < len(toks):
        t = toks[j].text if toks[j].kind == 'punct' else None
        if t in ('(', '[', '{'):
            depth += 1
        elif t in (')', ']', '}'):
            depth -= 1
            if depth == 0:
                args.append((start, j))
                return args, j + 1
        elif t == ',' and depth == 1:
            args.append((start, j))
            start = j + 1
        j += 1
    return args, j


def literal_arg(toks, rng):
    text, end = literal(toks, rng[0])
    return text if text is not None and end == rng[1] else None


def enclosing_function(toks, i):
    """Name of the function whose body holds toks[i]: the identifier before the
    parameter list that precedes the nearest unclosed '{'."""
    depth = 0
    j = i
    while j >= 0:
        t = toks[j].text if toks[j].kind == 'punct' else None
        if t == '}':
            depth += 1
        elif t == '{':
            if depth == 0:
                k = j - 1
                while k >= 0 and toks[k].kind == 'id' and toks[k].text in ('const', 'noexcept', 'override'):
                    k -= 1
                if k >= 0 and toks[k].text == ')':
                    level = 0
                    while k >= 0:
                        if toks[k].text == ')':
                            level += 1
                        elif toks[k].text == '(':
                            level -= 1
                            if level == 0:
                                break
                        k -= 1
                    if k > 0 and toks[k - 1].kind == 'id':
                        return toks[k - 1].text
                return None
            depth -= 1
        j -= 1
    return None


def find_helpers(toks, known):
    """Functions that bind a context: their body passes their parameter to
    QCoreApplication::translate("Ctx", ...) or to a helper already known."""
    found = {}
    for i, tok in enumerate(toks):
        if tok.kind != 'id':
            continue
        ctx = None
        if tok.text == 'translate' and i >= 2 and toks[i - 1].text == '::' and toks[i - 2].text == 'QCoreApplication':
            args, _ = call_args(toks, i + 1) if i + 1 < len(toks) and toks[i + 1].text == '(' else ([], i)
            if len(args) >= 2 and args[1][1] - args[1][0] == 1 and toks[args[1][0]].kind == 'id':
                ctx = literal_arg(toks, args[0])
        elif tok.text in known and i + 3 < len(toks) and toks[i + 1].text == '(' and toks[i + 2].kind == 'id' \
                and toks[i + 3].text == ')':
            ctx = known[tok.text]
        if ctx is not None:
            name = enclosing_function(toks, i)
            if name and name != tok.text:
                found[name] = ctx
    return found


def scan_file(path, toks, helpers, messages, problems):
    found = []

    def add(ctx, text, comment, tok):
        found.append((ctx, text, comment or '', f'{path.name}:{tok.line}'))

    for i, tok in enumerate(toks):
        if tok.kind != 'id':
            continue
        if tok.text == 'translate' and i >= 2 and toks[i - 1].text == '::' and toks[i - 2].text == 'QCoreApplication':
            if i + 1 >= len(toks) or toks[i + 1].text != '(':
                continue
            args, _ = call_args(toks, i + 1)
            if len(args) < 2:
                continue
            ctx = literal_arg(toks, args[0])
            text = literal_arg(toks, args[1])
            comment = literal_arg(toks, args[2]) if len(args) > 2 else None
            # Non-literal arguments are helpers or texts marked where they are written.
            if ctx is not None and text is not None:
                add(ctx, text, comment, tok)
        elif tok.text in ('QT_TRANSLATE_NOOP', 'QT_TRANSLATE_NOOP3', 'QT_TRANSLATE_NOOP_UTF8'):
            args, _ = call_args(toks, i + 1)
            ctx = literal_arg(toks, args[0]) if args else None
            text = literal_arg(toks, args[1]) if len(args) > 1 else None
            comment = literal_arg(toks, args[2]) if len(args) > 2 else None
            if ctx is None or text is None:
                if toks[i - 1].text != 'define':
                    problems.append(f'{path.name}:{tok.line}: {tok.text} without literal arguments')
                continue
            add(ctx, text, comment, tok)
        elif tok.text in ('QT_TR_NOOP', 'QT_TR_NOOP_UTF8'):
            problems.append(f'{path.name}:{tok.line}: {tok.text} has no context; use QT_TRANSLATE_NOOP')
        elif i + 2 < len(toks) and toks[i + 1].text == '(' and toks[i + 2].kind == 'str':
            if tok.text in helpers:
                args, _ = call_args(toks, i + 1)
                text = literal_arg(toks, args[0])
                comment = literal_arg(toks, args[1]) if len(args) > 1 else None
                if text is None:
                    problems.append(f'{path.name}:{tok.line}: {tok.text}() with a text that is not a literal')
                    continue
                add(helpers[tok.text], text, comment, tok)
            elif tok.text == 'tr' and (i == 0 or toks[i - 1].text not in ('.', '->', '::')):
                problems.append(f'{path.name}:{tok.line}: tr() without a context this script can tell')
    for ctx, text, comment, where in found:
        messages.setdefault((ctx, text, comment), where)


def scan(src_dirs):
    messages, problems = {}, []
    for src_dir in src_dirs:
        scan_dir(src_dir, messages, problems)
    return messages, problems


def scan_dir(src_dir, messages, problems):
    files = [p for p in sorted(pathlib.Path(src_dir).rglob('*')) if p.suffix in ('.cpp', '.h')]
    toks = {p: list(tokens(p.read_text(encoding='utf-8'))) for p in files}
    # Helpers defined in headers serve every file; a .cpp file's own only itself.
    shared = {}
    for _ in range(3):
        for p in files:
            if p.suffix == '.h':
                shared.update(find_helpers(toks[p], shared))
    for p in files:
        helpers = dict(shared)
        for _ in range(3):
            helpers.update(find_helpers(toks[p], helpers))
        scan_file(p, toks[p], helpers, messages, problems)


def c_string(s):
    out = []
    for ch in s:
        if ch in '\\"':
            out.append('\\' + ch)
        elif ch == '\n':
            out.append('\\n')
        elif ch == '\t':
            out.append('\\t')
        elif ord(ch) < 0x20:
            out.append('\\%03o' % ord(ch))
        else:
            out.append(ch)
    return '"' + ''.join(out) + '"'


PLACEHOLDER = re.compile(r'%(\d+)')


def read_catalog(ts_path):
    entries = {}
    root = ET.parse(ts_path).getroot()
    for context in root.iter('context'):
        ctx = context.findtext('name') or ''
        for message in context.iter('message'):
            source = message.findtext('source') or ''
            comment = message.findtext('comment') or ''
            tr = message.find('translation')
            kind = tr.get('type', '') if tr is not None else 'missing'
            if tr is not None and message.get('numerus') == 'yes':
                text = ' '.join(n.text or '' for n in tr.iter('numerusform'))
            else:
                text = (tr.text or '') if tr is not None else ''
            entries[(ctx, source, comment)] = (kind, text)
    return entries


def check(src_dirs, catalogs):
    messages, problems = scan(src_dirs)
    for ts in catalogs:
        name = pathlib.Path(ts).name
        entries = read_catalog(ts)
        for key, where in sorted(messages.items()):
            ctx, text, _ = key
            if key not in entries:
                problems.append(f'{name}: {ctx}: {text!r} ({where}) has no entry; run the lupdate target')
                continue
            kind, translation = entries[key]
            if kind in ('unfinished', 'vanished', 'obsolete', 'missing') or not translation.strip():
                problems.append(f'{name}: {ctx}: {text!r} ({where}) is not translated')
            elif sorted(PLACEHOLDER.findall(translation)) != sorted(PLACEHOLDER.findall(text)):
                problems.append(f'{name}: {ctx}: {text!r}: the translation has other placeholders: {translation!r}')
        for key in sorted(set(entries) - set(messages)):
            problems.append(f'{name}: {key[0]}: {key[1]!r} is no longer in the code; run the lupdate target')
    for p in problems:
        print(p)
    print(f'{len(messages)} messages, {len(catalogs)} catalogs, {len(problems)} problems')
    return 1 if problems else 0


def main(argv):
    if len(argv) >= 2 and argv[0] == 'list':
        messages, problems = scan(argv[1:])
        for (ctx, text, comment), where in sorted(messages.items()):
            print(f'{where}\t{ctx}\t{text!r}' + (f'\t({comment})' if comment else ''))
        for p in problems:
            print(p, file=sys.stderr)
        return 1 if problems else 0
    if len(argv) >= 3 and argv[0] == 'noop':
        messages, problems = scan(argv[1:-1])
        for p in problems:
            print(p, file=sys.stderr)
        lines = ['// Generated by translations/messages.py for lupdate; not compiled.']
        for (ctx, text, comment) in sorted(messages):
            if comment:
                lines.append(f"QT_TRANSLATE_NOOP3({c_string(ctx)}, {c_string(text)}, {c_string(comment)})")
            else:
                lines.append(f"QT_TRANSLATE_NOOP({c_string(ctx)}, {c_string(text)})")
        pathlib.Path(argv[-1]).write_text('\n'.join(lines) + '\n', encoding='utf-8')
        return 1 if problems else 0
    if len(argv) >= 3 and argv[0] == 'check':
        sources = [a for a in argv[1:] if not a.endswith('.ts')]
        return check(sources, [a for a in argv[1:] if a.endswith('.ts')])
    print(__doc__.strip(), file=sys.stderr)
    return 2


if __name__ == '__main__':
    sys.exit(main(sys.argv[1:]))
