#ifndef VYPACKREADER_H
#define VYPACKREADER_H

#include "vypack.h"
#include "vypack_export.h"

#include <QIODevice>
#include <QString>

class VypackReaderPrivate;

/// Reads an archive front to back, one entry after another, from any device
/// that can be read (a pipe, a socket, a process's output or a file): a tar
/// archive, plain or compressed with gzip, bzip2, xz, lzma or zstd, a zip
/// archive by its local headers, or an ar archive, each told by its content.
///
/// Every entry comes with a device for its data before the reader moves on;
/// nothing is kept of the entries gone by, so an archive of any size costs
/// the same little memory. A reader cannot go back: reading an entry twice,
/// or after the next one, needs a Vypack of the format on a device that can
/// seek.
///
/// @code
/// VypackReader reader(&process);
/// while (reader.next()) {
///     if (reader.entry()->isFile() && !reader.entry()->isSymLink() && !reader.entry()->isHardLink())
///         consume(reader.path(), reader.device());
/// }
/// if (reader.error() != VypackError::NoError)
///     qWarning() << reader.errorString();
/// @endcode
class VYPACK_EXPORT VypackReader
{
public:
    /// Reads from @p device (not owned) where it stands, opening it for reading if it is not open.
    explicit VypackReader(QIODevice *device);
    /// Reads the file @p fileName, which the reader opens and closes itself.
    explicit VypackReader(const QString &fileName);
    /// Leaves the caller's device where reading stopped.
    ~VypackReader();

    VypackReader(const VypackReader &) = delete;
    VypackReader &operator=(const VypackReader &) = delete;

    /// Moves to the next entry, skipping what is left of the current one's data; false at the end of the archive
    /// (error() is then NoError; an empty device is an empty archive) and when reading fails (error() says why).
    bool next();
    /// The current entry: a VypackFile (for files, symbolic links and hard links) or a VypackDirectory without
    /// children; null before the first next() and once next() returned false. Valid until the next call of next().
    const VypackEntry *entry() const;
    /// The current entry's path from the archive's root: '/'-separated, without a leading or trailing '/'.
    QString path() const;
    /// The current entry's data, forward only (no seek); empty for directories and links. The reader owns it; it
    /// stays valid until next(), and reads fail once the reader has moved on.
    QIODevice *device() const;
    /// The format found by the first next(): "tar", "zip" or "ar"; empty before it, for an empty device, and for
    /// data that is no archive the reader knows.
    QString format() const;

    /// Why the last next() or read of device() failed: NotAnArchive, Truncated, Corrupt, UnsupportedMethod,
    /// Encrypted, ReadFailed, Cancelled, ...; NoError while nothing failed.
    VypackError error() const;
    /// The message of the last failure, translated.
    QString errorString() const;

    /// Sets (or, with an empty function, removes) the handler told of every entry (@c entry its path) and at least
    /// every 64 KiB of the device read (@c done those bytes, @c total the device's size or -1 for a pipe); returning
    /// false fails the call that reported with VypackError::Cancelled, and every one after it.
    void setProgressHandler(VypackProgressHandler handler);
    /// The password encrypted entries are read with, where the format has encryption; empty means none.
    void setPassword(const QString &password);

    /// Extracts every entry still to come (all of them before the first next()) into @p dest, made if missing, as
    /// VypackDirectory::extractTo() extracts a tree with @p options, reading the archive once: files are written as
    /// they come, links and hard links after the last entry, folders' times and modes at the end. The filter sees
    /// each entry's path as path() gives it. One difference: the Fail policy stops at the first file whose name
    /// exists, once the files before it are written. False with error() and errorString() set
    /// (VypackError::OutsideRoot when everything else was written but a name was refused); progress and cancel go
    /// through the progress handler, and a file being written when it cancels is removed.
    bool extractTo(const QString &dest, const VypackExtractOptions &options = VypackExtractOptions());

private:
    VypackReaderPrivate *const d;
};

#endif
