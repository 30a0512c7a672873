// vypack test and vypack cat: every member read through its own device, which
// checks what the format can check (CRC-32s, sizes, the codec's own checks).

#include "archives.h"
#include "console.h"
#include "vypacktool.h"

#include <QDir>

#include <memory>

namespace VypackTool {

namespace {

constexpr qint64 ReadBufferSize = 256 * 1024;

enum class ReadResult { Intact, Damaged, Encrypted, WrongPassword, Cancelled };

// What a failed read of a member with the message @p why comes to. The
// archive tells the reason of the failure it recorded last, which is this
// one when its message is the same.
ReadResult failureOf(const ReadArchive &in, const QString &why)
{
    if (interrupted() || in.error() == VypackError::Cancelled)
        return ReadResult::Cancelled;
    if (in.errorString() != why)
        return ReadResult::Damaged;
    switch (in.error()) {
    case VypackError::Encrypted:
        return ReadResult::Encrypted;
    case VypackError::WrongPassword:
        return ReadResult::WrongPassword;
    default:
        return ReadResult::Damaged;
    }
}

// Reads @p file through, handing each piece to @p sink (which may be empty);
// @p why says what went wrong.
template<typename Sink>
ReadResult readMemberThrough(const ReadArchive &in, const VypackFile *file, const QString &path, ProgressBar &bar,
    qint64 &done, qint64 total, QString *why, Sink sink)
{
    std::unique_ptr<QIODevice> dev(file->createDevice());
    if (!dev) {
        *why = in.errorString().isEmpty() ? tr("no data") : in.errorString();
        return failureOf(in, in.errorString());
    }
    QByteArray buffer(int(qMin(ReadBufferSize, qMax<qint64>(file->size(), 1))), Qt::Uninitialized);
    qint64 got = 0;
    for (;;) {
        const qint64 n = dev->read(buffer.data(), buffer.size());
        if (n < 0) {
            *why = dev->errorString();
            return failureOf(in, *why);
        }
        if (n == 0)
            break;
        sink(buffer.constData(), n);
        got += n;
        done += n;
        // A reader reports its own progress, in bytes of the archive read.
        if (in.archive ? !bar.update(done, total, path) : interrupted())
            return ReadResult::Cancelled;
    }
    if (got != file->size()) {
        *why = tr("%1 of its %2 bytes are there").arg(got).arg(file->size());
        return ReadResult::Damaged;
    }
    return ReadResult::Intact;
}

// What the library would log of a member's failure is told through the result.
template<typename Sink>
ReadResult readMember(const ReadArchive &in, const VypackFile *file, const QString &path, ProgressBar &bar,
    qint64 &done, qint64 total, QString *why, Sink sink)
{
    countLibraryWarnings(false);
    const ReadResult r = readMemberThrough(in, file, path, bar, done, total, why, sink);
    countLibraryWarnings(true);
    return r;
}

// The members test reads: every file but links, which have no data of their own.
bool hasOwnData(const VypackEntry *e)
{
    return e->isFile() && !e->isSymLink() && !e->isHardLink();
}

} // namespace

// Reads every file the selection takes as it comes, in the archive's order.
int runTest(const Options &o)
{
    ProgressBar bar(!o.quiet);
    ReadArchive in;
    if (!openForReading(o, bar, in, Streaming::PipesAndCompressed))
        return interrupted() ? ExitInterrupted : ExitFatal;
    Selection selection(o.names, o.excludes);
    const qint64 total = in.archive ? in.archive->directory()->totalSize() : -1;
    bar.setLabel(tr("Testing"));
    qint64 done = 0;
    int checked = 0;
    int damaged = 0;
    bool cancelled = false;
    bool broken = false;
    QStringList intact;
    const bool whole = in.forEachEntry([&](const VypackPathEntry &e) {
        if (!hasOwnData(e.entry) || !(selection.selectsAll() || selection.selects(e.path)))
            return true;
        QString why;
        const ReadResult r = readMember(
            in, static_cast<const VypackFile *>(e.entry), e.path, bar, done, total, &why, [](const char *, qint64) {});
        if (r == ReadResult::Cancelled) {
            cancelled = true;
            return false;
        }
        // Read as it comes, a stream that breaks is told once, for all of it.
        if (r == ReadResult::Damaged && in.decodingFailed()) {
            broken = true;
            return false;
        }
        ++checked;
        if (r == ReadResult::Damaged)
            printError(tr("%1: damaged: %2").arg(e.path, why));
        else if (r != ReadResult::Intact)
            printError(tr("%1: not checked: %2").arg(e.path, why));
        else if (o.verbose && in.archive)
            printNote(tr("%1: intact").arg(e.path));
        else if (o.verbose)
            intact.append(e.path);
        if (r == ReadResult::Encrypted)
            tellPasswordNeeded();
        damaged += r == ReadResult::Intact ? 0 : 1;
        return true;
    });
    bar.clear();
    if (cancelled || in.error() == VypackError::Cancelled)
        return ExitInterrupted;
    // Read as it comes, a member is known intact only once the stream's own
    // check at its end (gzip's CRC) has passed.
    if (!whole || broken) {
        printError(in.errorString());
        return ExitFatal;
    }
    for (const QString &path : qAsConst(intact))
        printNote(tr("%1: intact").arg(path));
    int code = damaged ? ExitPartial : ExitOk;
    for (const QString &name : selection.unmatched()) {
        printError(tr("%1: not found in the archive").arg(name));
        code = ExitPartial;
    }
    if (damaged)
        printNote(tr("%1: %2 of %3 files damaged or not checked").arg(in.displayName).arg(damaged).arg(checked));
    else
        printNote(tr("%1: %2 files intact").arg(in.displayName).arg(checked));
    return code;
}

// Writes the members named, in the order named; from a pipe, in the order they come.
int runCat(const Options &o)
{
    ProgressBar bar(!o.quiet);
    ReadArchive in;
    if (!openForReading(o, bar, in, Streaming::Pipes))
        return interrupted() ? ExitInterrupted : ExitFatal;
    bar.setLabel(tr("Reading"));
    QStringList wanted;
    for (const QString &name : o.names)
        wanted.append(QDir::cleanPath(name));
    QVector<const VypackEntry *> found(wanted.size(), nullptr);
    int code = ExitOk;
    bool cancelled = false;
    auto write = [&](const QString &name, const VypackEntry *e) {
        if (!e->isFile() || e->isSymLink()) {
            printError(e->isDirectory() ? tr("%1: is a folder").arg(name) : tr("%1: is a symbolic link").arg(name));
            code = ExitPartial;
            return;
        }
        const VypackFile *file = static_cast<const VypackFile *>(e);
        qint64 done = 0;
        QString why;
        const ReadResult r = readMember(
            in, file, name, bar, done, file->size(), &why, [](const char *data, qint64 size) { writeOut(data, size); });
        cancelled = r == ReadResult::Cancelled;
        if (r == ReadResult::Damaged) {
            printError(tr("%1: damaged: %2").arg(name, why));
            code = ExitPartial;
        } else if (r == ReadResult::Encrypted || r == ReadResult::WrongPassword) {
            printError(tr("%1: not read: %2").arg(name, why));
            code = ExitPartial;
        }
        if (r == ReadResult::Encrypted)
            tellPasswordNeeded();
    };
    bool whole = true;
    if (in.archive) {
        for (int i = 0; i < wanted.size() && !cancelled; ++i)
            found[i] = in.archive->directory()->entry(wanted.at(i));
        for (int i = 0; i < wanted.size() && !cancelled; ++i) {
            if (found[i])
                write(o.names.at(i), found[i]);
        }
    } else {
        whole = in.forEachEntry([&](const VypackPathEntry &e) {
            const int i = wanted.indexOf(e.path);
            if (i >= 0 && !found[i]) {
                found[i] = e.entry;
                write(o.names.at(i), e.entry);
            }
            return !cancelled;
        });
    }
    if (!flushOutput()) {
        printError(tr("Cannot write to standard output"));
        return ExitFatal;
    }
    if (cancelled || in.error() == VypackError::Cancelled)
        return ExitInterrupted;
    if (!whole) {
        printError(in.errorString());
        return ExitFatal;
    }
    for (int i = 0; i < wanted.size(); ++i) {
        if (!found[i]) {
            printError(tr("%1: not found in the archive").arg(o.names.at(i)));
            code = ExitPartial;
        }
    }
    return code;
}

} // namespace VypackTool
