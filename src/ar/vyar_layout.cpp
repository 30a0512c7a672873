/*
 * Turns the raw bytes of a member header into a Header and works out member names. parseHeader
 * reports no failure of its own: unusable numbers fall back to defaults, and a size of -1 or a
 * cleared terminated flag leaves the rejection to the caller. For a LongNameRef the caller passes
 * rawName through longNameOffset, checks the result against its table, then calls longName, and
 * memberName last.
 */
#include "vyar_layout_p.h"

#include "core/vybytes_p.h"

namespace VyArLayout {

QByteArray fieldText(const char *header, Field field)
{
    VyByteReader r(header, HeaderSize);
    r.seek(field.offset);
    return r.bytes(field.length).trimmed();
}

uint parseTime(const QByteArray &text)
{
    bool ok = false;
    const qint64 secs = text.toLongLong(&ok, 10);
    if (!ok)
        return 0;
    if (secs < 0 || secs > 0xFFFFFFFFLL)
        return 0xFFFFFFFFu;
    return uint(secs);
}

Header parseHeader(const char *header)
{
    Header h;
    VyByteReader r(header, HeaderSize);
    h.rawName = r.bytes(Name.length);
    h.mtime = parseTime(fieldText(header, Mtime));
    bool ok = false;
    h.mode = fieldText(header, Mode).toUInt(&ok, 8);
    if (!ok)
        h.mode = 0;
    const uint uid = fieldText(header, Uid).toUInt(&ok, 10);
    if (ok)
        h.uid = uid;
    const uint gid = fieldText(header, Gid).toUInt(&ok, 10);
    if (ok)
        h.gid = gid;
    // A size that is not a number would make the member's data read as the
    // next header, so it is as invalid as a negative one.
    const qint64 size = fieldText(header, Size).toLongLong(&ok, 10);
    h.size = ok && size >= 0 && size <= MaxMemberSize ? size : -1;
    r.seek(Terminator.offset);
    h.terminated = r.bytes(Terminator.length) == "`\n";

    // The order matters: "//" and "/SYM64/" also start with '/', so the bare test comes last and
    // is left with references such as "/123".
    if (h.rawName.startsWith("//"))
        h.kind = Kind::LongNameTable;
    // "/SYM64/" is the symbol table of archives beyond 4 GiB.
    else if (h.rawName.startsWith("/ ") || h.rawName.startsWith("/SYM64/"))
        h.kind = Kind::SymbolTable;
    else if (h.rawName.startsWith('/'))
        h.kind = Kind::LongNameRef;
    return h;
}

qint64 longNameOffset(const QByteArray &rawName)
{
    bool ok = false;
    const qint64 at = rawName.mid(1).trimmed().toLongLong(&ok, 10);
    return ok && at >= 0 ? at : -1;
}

QByteArray longName(const QByteArray &table, int offset)
{
    // The caller keeps offset inside the table. With "foo.o/\nbar.o/\n", offset 7 stops at the
    // second '/' and gives "bar.o".
    int end = offset;
    while (end < table.size() && table.at(end) != '/' && table.at(end) != '\n' && table.at(end) != '\0')
        ++end;
    return table.mid(offset, end - offset);
}

QByteArray memberName(const QByteArray &name)
{
    QByteArray n = name.trimmed();
    n.replace('/', QByteArray());
    return n;
}

} // namespace VyArLayout
