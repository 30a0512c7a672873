// vypack extract: into -C, or where the archive's layout says (one top-level
// entry here, several in a new folder named after the archive), through the
// library's contained extraction.

#include "archives.h"
#include "console.h"
#include "vypacktool.h"

#include <QDir>
#include <QFileInfo>
#include <QSet>
#include <QTemporaryDir>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace VypackTool {

namespace {

const char *const archiveSuffixes[] = { ".tar.gz", ".tar.bz2", ".tar.xz", ".tar.lzma", ".tar.zst", ".tgz", ".tbz2",
    ".tbz", ".txz", ".tzst", ".tar", ".zip", ".7z", ".rcc" };

// The folder an archive of several top-level entries goes into: its name
// less the archive's suffix, made unique.
QString folderFor(const QString &archiveName)
{
    QString base = archiveName == QLatin1String("-") ? QStringLiteral("archive") : QFileInfo(archiveName).fileName();
    bool stripped = false;
    for (const char *suffix : archiveSuffixes) {
        if (base.endsWith(QLatin1String(suffix), Qt::CaseInsensitive) && base.size() > int(qstrlen(suffix))) {
            base.chop(int(qstrlen(suffix)));
            stripped = true;
            break;
        }
    }
    const int dot = base.lastIndexOf(QLatin1Char('.'));
    if (!stripped && dot > 0)
        base.truncate(dot);
    if (base.isEmpty() || base == QLatin1String(".") || base == QLatin1String(".."))
        base = QStringLiteral("archive");
    QString name = base;
    for (int i = 1; QFileInfo::exists(name) || QFileInfo(name).isSymLink(); ++i)
        name = QStringLiteral("%1-%2").arg(base).arg(i);
    return name;
}

bool lexists(const QString &path, struct stat *st)
{
    return ::lstat(QFile::encodeName(path).constData(), st) == 0;
}

bool renamed(const QString &from, const QString &to)
{
    if (::rename(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) == 0)
        return true;
    printError(tr("Cannot move %1 to %2: %3").arg(from, to, qt_error_string(errno)));
    return false;
}

// The first name below @p from that the Fail policy does not let replace what is at @p to.
QString firstConflict(const QString &from, const QString &to)
{
    struct stat a, b;
    if (!lexists(to, &b))
        return QString();
    if (!lexists(from, &a) || !S_ISDIR(a.st_mode) || !S_ISDIR(b.st_mode))
        return to;
    for (const QString &name :
        QDir(from).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System)) {
        const QString conflict = firstConflict(from + QLatin1Char('/') + name, to + QLatin1Char('/') + name);
        if (!conflict.isEmpty())
            return conflict;
    }
    return QString();
}

// Moves @p from onto @p to, folder into folder, never through a link: what
// is there already is replaced or kept as @p policy says, as an extraction
// into it would have done.
int merge(const QString &from, const QString &to, VypackExtractOptions::Overwrite policy)
{
    struct stat a, b;
    if (!lexists(from, &a))
        return ExitOk;
    if (!lexists(to, &b))
        return renamed(from, to) ? ExitOk : ExitPartial;
    if (S_ISDIR(a.st_mode) && S_ISDIR(b.st_mode)) {
        int code = ExitOk;
        const QStringList names
            = QDir(from).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System);
        for (const QString &name : names)
            code = qMax(code, merge(from + QLatin1Char('/') + name, to + QLatin1Char('/') + name, policy));
        // The folder as the archive gives it, once what goes into it is there.
        const QByteArray native = QFile::encodeName(to);
        ::chmod(native.constData(), a.st_mode & 07777);
        const struct timespec times[2] = { a.st_atim, a.st_mtim };
        ::utimensat(AT_FDCWD, native.constData(), times, AT_SYMLINK_NOFOLLOW);
        return code;
    }
    if (S_ISDIR(b.st_mode)) {
        printError(tr("%1: a folder stands in its place; kept").arg(to));
        return ExitPartial;
    }
    if (policy == VypackExtractOptions::Skip)
        return ExitOk;
    if (::unlink(QFile::encodeName(to).constData()) != 0 && errno != ENOENT) {
        printError(tr("Cannot replace %1: %2").arg(to, qt_error_string(errno)));
        return ExitPartial;
    }
    return renamed(from, to) ? ExitOk : ExitPartial;
}

// What a streamed extraction put into the new folder @p temp goes where the
// archive's layout says: one top-level entry here (merged with what is here
// already of that name), several in @p several, which the folder becomes.
int placeExtracted(const QString &temp, const QString &several, VypackExtractOptions::Overwrite policy)
{
    const QStringList top = QDir(temp).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System);
    if (top.size() > 1) {
        if (!renamed(temp, several))
            return ExitFatal;
        // Made as a new folder is, not as private as a temporary one.
        const mode_t mask = ::umask(022);
        ::umask(mask);
        ::chmod(QFile::encodeName(several).constData(), 0777 & ~mask);
        printNote(tr("Extracted into %1").arg(several));
        return ExitOk;
    }
    int code = ExitOk;
    if (top.size() == 1) {
        const QString from = temp + QLatin1Char('/') + top.first();
        const QString conflict = policy == VypackExtractOptions::Fail ? firstConflict(from, top.first()) : QString();
        if (!conflict.isEmpty()) {
            printError(tr("Refusing to replace %1, which exists").arg(conflict));
            code = ExitFatal;
        } else {
            code = merge(from, top.first(), policy);
        }
    }
    QDir(temp).removeRecursively();
    return code;
}

// One run of the extraction, and what it learnt: the members it wrote or
// could not read, the names it refused.
class Extraction
{
public:
    Extraction(const Options &o, ReadArchive &in, ProgressBar &bar)
        : m_options(o)
        , m_in(in)
        , m_bar(bar)
        , m_selection(o.names, o.excludes)
    {
    }

    bool wanted(const QString &path, const VypackEntry &entry);
    QString destination();
    int run(const QString &dest);
    int stream();

private:
    bool pass(const QString &dest);
    void tell(const VypackExtractIssue &issue);
    VypackExtractOptions libraryOptions();
    int finishStream(const QString &folder, bool ok);

    const Options &m_options;
    ReadArchive &m_in;
    ProgressBar &m_bar;
    Selection m_selection;
    // Members written by an earlier pass, and those that could not be read.
    QSet<QString> m_done;
    QSet<QString> m_failed;
    QString m_current;
    // What was said already: a second pass meets the same names again.
    QSet<QString> m_told;
    bool m_partial = false;
};

bool Extraction::wanted(const QString &path, const VypackEntry &entry)
{
    if (!entry.isDirectory() && (m_done.contains(path) || m_failed.contains(path)))
        return false;
    if (m_selection.selectsAll())
        return true;
    if (entry.isDirectory() && m_selection.leadsToMember(path))
        return !m_selection.excluded(path);
    return m_selection.selects(path);
}

// Where the archive goes: -C, or here when what would be extracted has one
// top-level entry, or a new folder named after the archive.
QString Extraction::destination()
{
    if (!m_options.directory.isEmpty())
        return m_options.directory;
    QSet<QString> top;
    for (const VypackPathEntry &e : m_in.archive->directory()->allEntries()) {
        const QStringList parts = e.path.split(QLatin1Char('/'));
        if (parts.size() <= m_options.stripComponents || !wanted(e.path, *e.entry))
            continue;
        // A folder that is stripped or only leads to what is wanted is not written itself.
        if (e.entry->isDirectory() && parts.size() == m_options.stripComponents + 1 && !m_selection.selectsAll()
            && !m_selection.selects(e.path))
            continue;
        top.insert(parts.at(m_options.stripComponents));
        if (top.size() > 1)
            break;
    }
    if (top.size() <= 1)
        return QStringLiteral(".");
    const QString folder = folderFor(m_options.archive);
    printNote(tr("Extracting into %1").arg(folder));
    return folder;
}

void Extraction::tell(const VypackExtractIssue &issue)
{
    const QString key = QString::number(int(issue.kind)) + issue.path;
    if (m_told.contains(key))
        return;
    m_told.insert(key);
    switch (issue.kind) {
    case VypackExtractIssue::Relocated:
        printError(tr("%1: written into %2: %3").arg(issue.path, issue.target, issue.reason));
        break;
    case VypackExtractIssue::Refused:
        printError(tr("%1: refused: %2").arg(issue.path, issue.reason));
        m_partial = true;
        break;
    case VypackExtractIssue::Skipped:
        if (m_options.verbose)
            printNote(tr("%1: exists, kept").arg(issue.path));
        break;
    }
}

VypackExtractOptions::Overwrite overwriteOf(const Options &o)
{
    return o.overwrite == Overwrite::Skip ? VypackExtractOptions::Skip
        : o.overwrite == Overwrite::Fail  ? VypackExtractOptions::Fail
                                          : VypackExtractOptions::Replace;
}

VypackExtractOptions Extraction::libraryOptions()
{
    VypackExtractOptions x;
    x.overwrite = overwriteOf(m_options);
    // As tar does for root: the owners the archive names, the modes exactly.
    x.restoreOwners = ::geteuid() == 0;
    x.stripComponents = m_options.stripComponents;
    x.issueHandler = [this](const VypackExtractIssue &issue) { tell(issue); };
    x.filter = [this](const QString &path, const VypackEntry &entry) { return wanted(path, entry); };
    return x;
}

// One call of extractTo(); false when it stopped at a member it could not
// read, which is then left out of the next pass.
bool Extraction::pass(const QString &dest)
{
    const VypackExtractOptions x = libraryOptions();
    m_current.clear();
    QSet<QString> started;
    m_in.archive->setProgressHandler([&](const VypackProgress &p) {
        if (!p.entry.isEmpty() && p.entry != m_current) {
            if (!m_current.isEmpty())
                started.insert(m_current);
            m_current = p.entry;
            if (m_options.verbose) {
                const VypackEntry *e = m_in.archive->directory()->entry(p.entry);
                writeOut(printable(p.entry) + (e && e->isDirectory() ? "/\n" : "\n"));
            }
        }
        return m_bar.update(p.done, p.total, p.entry);
    });
    // What it would log is told through the issues and the error.
    countLibraryWarnings(false);
    const bool ok = m_in.archive->directory()->extractTo(dest, x);
    countLibraryWarnings(true);
    m_done += started;
    return ok;
}

int Extraction::run(const QString &dest)
{
    m_bar.setLabel(tr("Extracting"));
    int code = ExitOk;
    for (;;) {
        if (pass(dest))
            break;
        const VypackError error = m_in.archive->error();
        if (error == VypackError::Cancelled || interrupted())
            return ExitInterrupted;
        if (error == VypackError::OutsideRoot) {
            code = ExitPartial;
            break;
        }
        const bool damaged = error == VypackError::Corrupt || error == VypackError::Truncated
            || error == VypackError::Encrypted || error == VypackError::WrongPassword
            || error == VypackError::UnsupportedMethod || error == VypackError::ReadFailed;
        if (!damaged || m_current.isEmpty() || m_failed.contains(m_current)) {
            printError(reasonOf(*m_in.archive, tr("Extraction failed")));
            return ExitFatal;
        }
        // The rest of the archive is still worth having: once more without it.
        printError(tr("%1: not extracted: %2").arg(m_current, reasonOf(*m_in.archive, tr("damaged"))));
        if (error == VypackError::Encrypted)
            tellPasswordNeeded();
        m_failed.insert(m_current);
        code = ExitPartial;
    }
    for (const QString &name : m_selection.unmatched()) {
        printError(tr("%1: not found in the archive").arg(name));
        code = ExitPartial;
    }
    return m_partial ? ExitPartial : code;
}

// A read as it comes, which tells the layout only at its end: into a new
// folder beside where it goes, which then takes its place.
int Extraction::stream()
{
    m_bar.setLabel(tr("Extracting"));
    VypackExtractOptions x = libraryOptions();
    QString folder = m_options.directory;
    if (folder.isEmpty()) {
        QTemporaryDir temporary(QStringLiteral(".vypack-XXXXXX"));
        temporary.setAutoRemove(false);
        if (!temporary.isValid()) {
            printError(tr("Cannot make a folder here: %1").arg(temporary.errorString()));
            return ExitFatal;
        }
        folder = temporary.path();
    }
    m_in.reader->setProgressHandler([&](const VypackProgress &p) {
        if (m_options.verbose && !p.entry.isEmpty() && p.entry != m_current) {
            const VypackEntry *e = m_in.reader->path() == p.entry ? m_in.reader->entry() : nullptr;
            writeOut(printable(p.entry) + (e && e->isDirectory() ? "/\n" : "\n"));
        }
        m_current = p.entry;
        return m_in.update(m_bar, p);
    });
    countLibraryWarnings(false);
    const bool ok = m_in.reader->extractTo(folder, x);
    countLibraryWarnings(true);
    return finishStream(folder, ok);
}

int Extraction::finishStream(const QString &folder, bool ok)
{
    int code = ExitOk;
    if (!ok) {
        const VypackError error = m_in.error();
        if (error == VypackError::Cancelled || interrupted())
            code = ExitInterrupted;
        else if (error == VypackError::OutsideRoot)
            code = ExitPartial;
        else {
            printError(m_in.errorString().isEmpty() ? tr("Extraction failed") : m_in.errorString());
            code = ExitFatal;
        }
    }
    if (m_options.directory.isEmpty()) {
        // What was extracted stays, as an extraction that stops keeps what it wrote.
        const int moved = placeExtracted(folder, folderFor(m_options.archive), overwriteOf(m_options));
        code = qMax(code, moved);
    }
    for (const QString &name : m_selection.unmatched()) {
        printError(tr("%1: not found in the archive").arg(name));
        code = qMax(code, int(ExitPartial));
    }
    return m_partial ? qMax(code, int(ExitPartial)) : code;
}

} // namespace

int runExtract(const Options &o)
{
    ProgressBar bar(!o.quiet);
    ReadArchive in;
    if (!openForReading(o, bar, in, Streaming::PipesAndCompressed))
        return interrupted() ? ExitInterrupted : ExitFatal;
    Extraction extraction(o, in, bar);
    const int code = in.reader ? extraction.stream() : extraction.run(extraction.destination());
    if (!flushOutput())
        return ExitFatal;
    return code;
}

} // namespace VypackTool
