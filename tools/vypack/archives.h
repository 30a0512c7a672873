#ifndef VYPACK_ARCHIVES_H
#define VYPACK_ARCHIVES_H

// Opening archives the way every command of vypack needs them (by content,
// from standard input too, with the password and progress set up), and
// choosing the members a command acts on.

#include "decodedstream.h"
#include "vypack.h"
#include "vypackreader.h"

#include <QByteArray>
#include <QFile>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QTemporaryFile>
#include <QVector>

#include <functional>
#include <memory>

namespace VypackTool {

struct Options;
class ProgressBar;

/// An archive opened for reading: the whole tree (archive), or, for a tar or
/// ar archive coming down a pipe to a command that reads it once, the entries
/// one after another as they come (reader), and what keeps standard input
/// readable.
struct ReadArchive
{
    // The devices first: the archive and the reader read them until they go.
    std::unique_ptr<QFile> input;
    std::unique_ptr<QTemporaryFile> copy;
    /// A compressed local file, decoded on a thread of its own for the reader.
    std::unique_ptr<DecodedStream> decoded;
    std::unique_ptr<Vypack> archive;
    std::unique_ptr<VypackReader> reader;
    /// The name to use in messages: the file name, or "standard input".
    QString displayName;

    /// Calls @p visit for every entry in the archive's order, until it returns
    /// false; a file's data may be read (createDevice()) during its visit.
    /// False when the archive could not be read to its end (with error()).
    bool forEachEntry(const std::function<bool(const VypackPathEntry &)> &visit);
    /// The reason and message of the last failure of whichever reads.
    VypackError error() const;
    QString errorString() const;
    /// Whether the reader stopped because decoding the compressed file failed.
    bool decodingFailed() const;
    /// Hands a report of the archive's reads to @p bar; false when the work is to stop.
    bool update(ProgressBar &bar, const VypackProgress &p) const;
};

/// When an archive may be read as it comes (a VypackReader) instead of as a tree.
enum class Streaming {
    /// Always the tree.
    Never,
    /// A tar or ar archive down a pipe; any other pipe goes into a temporary copy.
    Pipes,
    /// Pipes, and compressed local files too: a tree of those decodes them
    /// once to list and again to read, a reader once.
    PipesAndCompressed,
};

/// Opens the archive of @p options for reading (its format from its content),
/// with @p bar's handler, the password (or a prompt) and the threads set; as a
/// reader where @p streaming allows and the format can be read so, else as a
/// tree (a pipe through a temporary copy). Prints why and returns false when
/// it does not open.
bool openForReading(const Options &options, ProgressBar &bar, ReadArchive &out, Streaming streaming = Streaming::Never);

/// Says, once a run, how to give the password an encrypted member or index
/// needs: there was no terminal to ask on, or nothing was typed.
void tellPasswordNeeded();

/// What the library says of a failure of @p archive, or @p fallback when it
/// says nothing.
QString reasonOf(const Vypack &archive, const QString &fallback = QString());

/// The members a command acts on: those named (each with everything below
/// it; all when none is named), less those an --exclude pattern matches.
class Selection
{
public:
    Selection(const QStringList &members, const QStringList &excludes);

    /// Whether the entry at @p path (relative, no trailing '/') is acted on.
    bool selects(const QString &path);
    /// Whether a directory at @p path lies on the way to a member named.
    bool leadsToMember(const QString &path) const;
    /// Whether an --exclude pattern matches @p path, a part of it, or a folder above it.
    bool excluded(const QString &path) const;
    /// The names that matched no member so far.
    QStringList unmatched() const;
    bool selectsAll() const { return m_members.isEmpty() && m_excludes.isEmpty(); }
    bool namesMembers() const { return !m_members.isEmpty(); }

private:
    QStringList m_members;
    QVector<QByteArray> m_excludes;
    QSet<int> m_matched;
};

/// The name a member is listed under: its path, with '/' after a directory.
QString listedPath(const VypackPathEntry &e);

} // namespace VypackTool

#endif
