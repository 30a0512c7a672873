#ifndef VYTAR_H
#define VYTAR_H

#include "vypack.h"

/// Tar archives, plain or compressed with gzip, bzip2, xz, lzma or zstd.
///
/// A compressed archive opened for reading is listed from its decoded stream
/// and its members decoded again as they are read (in archive order, that
/// decodes the file once more; a small archive is kept in a temporary copy
/// instead); one opened for updating is decompressed into a temporary file;
/// a new compressed archive is compressed on the fly. What does not start
/// with a tar header (once decompressed) does not open, for reading or for
/// updating, and stays as it is; an empty file is an empty archive. Opened
/// for reading and writing, remove(), rename() and writing a name the
/// archive holds rewrite it at close(). A sequential device cannot be opened
/// for reading: VypackReader reads one.
class VYPACK_EXPORT VyTar : public Vypack
{
public:
    /// @p mimetype chooses the compression; empty means: detect it at open,
    /// from the content when reading and from the name when writing.
    explicit VyTar(const QString &fileName, const QString &mimetype = QString());
    /// An uncompressed tar stream on the caller's device (not owned).
    explicit VyTar(QIODevice *dev);
    /// Closes the archive if it is still open and removes the temporary copy.
    ~VyTar() override;

    /// The name recorded in a gzip header; only while open for writing.
    void setOrigFileName(const QByteArray &fileName);

    /// Threads that compress the archive from the next open (and decode it,
    /// for xz files of several blocks), as VyCompressionDevice::setThreadCount.
    void setThreadCount(int threads);
    /// The level a compressed archive is written with from the next open for writing (a new archive or the write-back
    /// of an update), as VyCompressionDevice::setCompressionLevel(); -1, the default, is the codec's own.
    void setCompressionLevel(int level);

protected:
    bool doWriteSymLink(const QString &name, const QString &target, const QString &user, const QString &group,
        mode_t perm, const QDateTime &atime, const QDateTime &mtime, const QDateTime &ctime) override;
    bool doWriteDir(const QString &name, const QString &user, const QString &group, mode_t perm, const QDateTime &atime,
        const QDateTime &mtime, const QDateTime &ctime) override;
    bool doPrepareWriting(const QString &name, const QString &user, const QString &group, qint64 size, mode_t perm,
        const QDateTime &atime, const QDateTime &mtime, const QDateTime &ctime) override;
    bool doFinishWriting(qint64 size) override;

    bool openArchive(QIODevice::OpenMode mode) override;
    bool closeArchive() override;
    bool createDevice(QIODevice::OpenMode mode) override;
    void virtual_hook(int id, void *data) override;

private:
    bool readArchive(QIODevice::OpenMode mode);

    class VyTarPrivate;
    VyTarPrivate *const d;
};

#endif
