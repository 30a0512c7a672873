// vypack extract: into -C, or where the archive's layout says (one top-level
// entry here, several in a new folder named after the archive), through the
// library's contained extraction.

#include "archives.h"
#include "console.h"
#include "vypacktool.h"

#include <QDir>
#include <QFileInfo>
#include <QSet>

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

private:
    bool pass(const QString &dest);
    void tell(const VypackExtractIssue &issue);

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

// One call of extractTo(); false when it stopped at a member it could not
// read, which is then left out of the next pass.
bool Extraction::pass(const QString &dest)
{
    VypackExtractOptions x;
    x.overwrite = m_options.overwrite == Overwrite::Skip ? VypackExtractOptions::Skip
        : m_options.overwrite == Overwrite::Fail         ? VypackExtractOptions::Fail
                                                         : VypackExtractOptions::Replace;
    // As tar does for root: the owners the archive names, the modes exactly.
    x.restoreOwners = ::geteuid() == 0;
    x.stripComponents = m_options.stripComponents;
    x.issueHandler = [this](const VypackExtractIssue &issue) { tell(issue); };
    x.filter = [this](const QString &path, const VypackEntry &entry) { return wanted(path, entry); };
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
    showLibraryWarnings(false);
    const bool ok = m_in.archive->directory()->extractTo(dest, x);
    showLibraryWarnings(true);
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
        m_failed.insert(m_current);
        code = ExitPartial;
    }
    for (const QString &name : m_selection.unmatched()) {
        printError(tr("%1: not found in the archive").arg(name));
        code = ExitPartial;
    }
    return m_partial ? ExitPartial : code;
}

} // namespace

int runExtract(const Options &o)
{
    ProgressBar bar(!o.quiet);
    ReadArchive in;
    if (!openForReading(o, bar, in))
        return interrupted() ? ExitInterrupted : ExitFatal;
    Extraction extraction(o, in, bar);
    const int code = extraction.run(extraction.destination());
    if (!flushOutput())
        return ExitFatal;
    return code;
}

} // namespace VypackTool
