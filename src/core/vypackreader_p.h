#ifndef VYPACKREADER_P_H
#define VYPACKREADER_P_H

// What a format gives VypackReader, the forward-only reader: a walker that
// reads one entry after another from a device that cannot seek. The core
// knows no format; each format registers its walker from its own folder
// (tar in src/tar/vytarstream.cpp, ar in src/ar/vyarstream.cpp, zip in
// src/zip/), with a static initializer:
//
//     static const bool registered = vypackRegisterStreamFormat(
//         { "zip", 10, &recognizesZip, &makeZipWalker });
//
// The reader peeks at the first bytes of the data (StreamHeadSize of them,
// fewer when the data is shorter) and asks the formats in the order of
// their rank whether they are theirs; the first that says yes makes the
// walker, which then reads the data from its start (the peeked bytes
// included) through VypackStreamContext::source().
//
// A walker's life: next() until it returns End or Failed; after an Entry,
// the reader calls readData() for the content as the application asks for
// it, and skipData() before the following next() for whatever the
// application left unread. A walker never reads beyond what it needs to
// find an entry and its data, since the data may be a pipe shared with
// what follows the archive.

#include "vypack.h"

#include <QByteArray>
#include <QIODevice>
#include <QString>

#include <limits>
#include <memory>

/// One entry as a walker found it; the reader makes the entry object.
struct VypackStreamEntry
{
    enum Kind { File, Directory, SymLink, HardLink };

    /// The path from the archive's root, '/'-separated; the reader cleans it
    /// (no ".", "..", leading or doubled '/'). An entry whose path cleans to
    /// nothing is skipped by the reader.
    QString path;
    Kind kind = File;
    /// The link's target (SymLink), or the archive path of the member whose
    /// content a hard link shares (HardLink).
    QString linkTarget;
    /// The mode word as the format's own class gives it (the kind, not the
    /// type bits, tells a directory or a link).
    uint mode = 0;
    /// Seconds since 1970-01-01 UTC; NoTime when the format stores none.
    qint64 mtime = NoTime;
    static constexpr qint64 NoTime = std::numeric_limits<qint64>::min();
    QString user;
    QString group;
    /// Numeric owner and group; -1 when the format stores none.
    qint64 uid = -1;
    qint64 gid = -1;
    /// The content's size; -1 when it is known only once read (a zip member
    /// written with a data descriptor). Directories and links have none.
    qint64 size = 0;
    /// The content is encrypted; readData() decrypts it with the password.
    bool encrypted = false;
};

class VypackReaderPrivate;

/// What the reader lends a walker: the data, failures, the password.
class VypackStreamContext
{
public:
    explicit VypackStreamContext(VypackReaderPrivate *reader)
        : m_reader(reader)
    {
    }

    /// The archive's data from its first byte, read front to back. Reads
    /// block until the bytes asked for have come or the data has ended, so
    /// a short read means the end (or, with -1, a failure of the device).
    QIODevice *source() const;
    /// The first bytes of the data (as the formats were asked about them);
    /// they are still to be read from source().
    QByteArray head() const;
    /// Records why reading failed; the reader's next() and reads then fail.
    /// Returns false, for `return context.fail(...)`.
    bool fail(VypackError code, const QString &message);
    /// The password set on the reader; empty when there is none.
    QString password() const;

private:
    VypackReaderPrivate *m_reader;
};

/// Reads the entries of one archive in one format, front to back.
class VypackStreamWalker
{
public:
    enum class Step {
        Entry, ///< @c entry is filled and its data is next in the stream
        End, ///< the archive has ended as it should
        Failed, ///< VypackStreamContext::fail() has said why
    };

    virtual ~VypackStreamWalker() = default;

    /// Reads up to the next entry (past the data of the one before, which
    /// skipData() has consumed) and fills @p entry.
    virtual Step next(VypackStreamEntry &entry) = 0;
    /// Up to @p maxSize bytes of the current entry's content, decoded; 0 at
    /// its end, -1 on a failure (after VypackStreamContext::fail()). A
    /// content that ends before its size is a failure (Truncated).
    virtual qint64 readData(char *data, qint64 maxSize) = 0;
    /// Consumes what is left of the current entry's data (and what follows
    /// it up to the next header); false on a failure, after fail(). The
    /// default reads it through readData().
    virtual bool skipData();
};

/// A format the forward-only reader knows.
struct VypackStreamFormat
{
    /// Its name, as VypackReader::format() tells it ("tar").
    const char *name;
    /// Formats are asked in ascending rank; tar, which takes what its
    /// header checksum or a codec's magic vouches for, comes last.
    int rank;
    /// Whether the data whose first bytes are @p head (StreamHeadSize of
    /// them, fewer when the data is shorter) is in this format.
    bool (*recognizes)(const QByteArray &head);
    /// A walker for the data of @p context; null after context.fail() when
    /// it cannot start (a codec that does not open).
    std::unique_ptr<VypackStreamWalker> (*create)(VypackStreamContext &context);
};

/// How many leading bytes the formats are shown.
constexpr int StreamHeadSize = 512;

/// Adds @p format to those the reader knows; for a static initializer in the
/// format's folder. Returns true.
bool vypackRegisterStreamFormat(const VypackStreamFormat &format);

#endif
