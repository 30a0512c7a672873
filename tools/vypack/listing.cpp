// vypack list: names, the long form of tar -tv, or one JSON object a line.

#include "archives.h"
#include "console.h"
#include "vypacktool.h"

#include <cstdio>
#include <ctime>
#include <sys/stat.h>

namespace VypackTool {

namespace {

// runList opens the archive, walks its entries once and writes a line for each selected one as it
// goes. The line comes from jsonLine, from LongFormat::line or from the path alone, and the small
// helpers turn type, mode, owner, size and time into text. typeName and modeString test in the
// same order, directory, hard link, symbolic link, so both outputs agree on an entry's kind.
// LongFormat alone carries state from entry to entry, so one object has to serve the whole
// listing. The exit code is settled after the walk.
const char *typeName(const VypackEntry *e)
{
    if (e->isDirectory())
        return "directory";
    if (e->isHardLink())
        return "hardlink";
    if (e->isSymLink())
        return "symlink";
    return "file";
}

// "drwxr-xr-x" as ls and tar show the mode word.
QByteArray modeString(const VypackEntry *e)
{
    // The file type bits are still in m: the S_IS tests below need them, while jsonLine masks them
    // off.
    const mode_t m = e->permissions();
    char s[11];
    if (e->isDirectory())
        s[0] = 'd';
    else if (e->isHardLink())
        s[0] = 'h';
    else if (e->isSymLink())
        s[0] = 'l';
    else if (S_ISCHR(m))
        s[0] = 'c';
    else if (S_ISBLK(m))
        s[0] = 'b';
    else if (S_ISFIFO(m))
        s[0] = 'p';
    else
        s[0] = '-';
    const char rwx[] = "rwxrwxrwx";
    // Goes from the owner's read bit down to the others' execute bit: 0750 gives rwxr-x---.
    for (int i = 0; i < 9; ++i)
        s[1 + i] = (m & (0400u >> i)) ? rwx[i] : '-';
    // The special bits share the execute columns, so they are written after the loop. Upper case
    // marks a missing execute bit: 04755 gives rwsr-xr-x, 04644 gives rwSr--r--.
    if (m & 04000)
        s[3] = (m & 0100) ? 's' : 'S';
    if (m & 02000)
        s[6] = (m & 010) ? 's' : 'S';
    if (m & 01000)
        s[9] = (m & 01) ? 't' : 'T';
    s[10] = '\0';
    return QByteArray(s, 10);
}

// Links count as 0 even if they answer to isFile, which must hold before the cast to VypackFile.
qint64 listedSize(const VypackEntry *e)
{
    if (!e->isFile() || e->isHardLink() || e->isSymLink())
        return 0;
    return static_cast<const VypackFile *>(e)->size();
}

// Falls back from the name to the number, and to "?" when the id is negative.
QByteArray owner(const QString &name, qint64 id)
{
    if (!name.isEmpty())
        return printable(name);
    return id >= 0 ? QByteArray::number(id) : QByteArray("?");
}

// A missing or unconvertible time becomes 16 blanks, the width of YYYY-MM-DD HH:MM, so the paths
// stay aligned.
QByteArray localTime(qint64 secs)
{
    if (secs == VypackEntry::NoTime)
        return QByteArray(16, ' ');
    const time_t t = time_t(secs);
    struct tm tm;
    if (!localtime_r(&t, &tm))
        return QByteArray(16, ' ');
    char buf[64];
    const size_t n = strftime(buf, sizeof buf, "%Y-%m-%d %H:%M", &tm);
    return QByteArray(buf, int(n));
}

// One line as GNU tar's -tv lays it out: the owner, group and size share a
// column that widens as wider values come.
class LongFormat
{
public:
    QByteArray line(const VypackPathEntry &e)
    {
        const VypackEntry *entry = e.entry;
        const QByteArray user = owner(entry->user(), entry->userId());
        const QByteArray group = owner(entry->group(), entry->groupId());
        const QByteArray size = QByteArray::number(listedSize(entry));
        const int pad = user.size() + 1 + group.size() + 1 + size.size();
        // Widening first keeps m_width - pad from going negative. For root/root and size 1234, pad
        // is 4+1+4+1+4 = 14, so at width 19 five blanks precede the size.
        m_width = qMax(m_width, pad);
        QByteArray out = modeString(entry) + ' ' + user + '/' + group + ' ';
        out += QByteArray(m_width - pad, ' ') + size + ' ' + localTime(entry->dateSecsSinceEpoch()) + ' ';
        out += printable(listedPath(e));
        if (entry->isHardLink())
            out += " link to " + printable(entry->hardLinkTarget());
        else if (entry->isSymLink())
            out += " -> " + printable(entry->symLinkTarget());
        out += '\n';
        return out;
    }

private:
    int m_width = 19;
};

void appendJsonString(QByteArray &out, const QString &text)
{
    out += '"';
    const QByteArray utf8 = text.toUtf8();
    // Works on UTF-8 bytes; those from 0x80 up pass unchanged. Without the uchar cast a signed
    // char would make them negative and escape them as control characters.
    for (const char c : utf8) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (uchar(c) < 0x20 || c == 0x7f) {
            char esc[8];
            snprintf(esc, sizeof esc, "\\u%04x", uint(uchar(c)));
            out += esc;
        } else {
            out += c;
        }
    }
    out += '"';
}

// The schema of vypack(1): every key on every line, null where the archive
// has no value.
QByteArray jsonLine(const VypackPathEntry &e)
{
    const VypackEntry *entry = e.entry;
    QByteArray out = "{\"path\":";
    appendJsonString(out, e.path);
    out += ",\"type\":\"";
    out += typeName(entry);
    out += "\",\"size\":" + QByteArray::number(listedSize(entry));
    // Written in decimal, as JSON has no octal: 0755 becomes 493.
    out += ",\"mode\":" + QByteArray::number(uint(entry->permissions() & 07777));
    const qint64 secs = entry->dateSecsSinceEpoch();
    out += ",\"mtime\":" + (secs == VypackEntry::NoTime ? QByteArray("null") : QByteArray::number(secs));
    out += ",\"user\":";
    appendJsonString(out, entry->user());
    out += ",\"group\":";
    appendJsonString(out, entry->group());
    out += ",\"uid\":" + (entry->userId() >= 0 ? QByteArray::number(entry->userId()) : QByteArray("null"));
    out += ",\"gid\":" + (entry->groupId() >= 0 ? QByteArray::number(entry->groupId()) : QByteArray("null"));
    out += ",\"target\":";
    if (entry->isHardLink())
        appendJsonString(out, entry->hardLinkTarget());
    else if (entry->isSymLink())
        appendJsonString(out, entry->symLinkTarget());
    else
        out += "null";
    const bool encrypted = entry->isFile() && static_cast<const VypackFile *>(entry)->isEncrypted();
    out += encrypted ? ",\"encrypted\":true}\n" : ",\"encrypted\":false}\n";
    return out;
}

} // namespace

int runList(const Options &o)
{
    ProgressBar bar(!o.quiet);
    ReadArchive in;
    if (!openForReading(o, bar, in, Streaming::Pipes))
        return interrupted() ? ExitInterrupted : ExitFatal;
    // The bar is cleared before the first line goes out, so the two do not mix on a terminal.
    bar.clear();
    Selection selection(o.names, o.excludes);
    LongFormat longFormat;
    const bool whole = in.forEachEntry([&](const VypackPathEntry &e) {
        if (!selection.selectsAll() && !selection.selects(e.path))
            return true;
        if (o.json)
            writeOut(jsonLine(e));
        else if (o.verbose)
            writeOut(longFormat.line(e));
        else
            writeOut(printable(listedPath(e)) + '\n');
        return true;
    });
    // A failed write is reported ahead of a failed walk.
    if (!flushOutput()) {
        printError(tr("Cannot write to standard output"));
        return ExitFatal;
    }
    if (!whole) {
        if (in.error() == VypackError::Cancelled)
            return ExitInterrupted;
        printError(in.errorString());
        return ExitFatal;
    }
    int code = ExitOk;
    // Asked after a complete walk, since even the last entry may match a name.
    for (const QString &name : selection.unmatched()) {
        printError(tr("%1: not found in the archive").arg(name));
        code = ExitPartial;
    }
    return code;
}

} // namespace VypackTool
