#ifndef VYTAR_H
#define VYTAR_H

#include "vypack.h"

/// Tar archives, plain or compressed with gzip, bzip2, xz, lzma or zstd.
///
/// A compressed archive opened for reading or updating is decompressed into a
/// temporary file first; a new compressed archive is compressed on the fly.
/// What does not start with a tar header (once decompressed) does not open,
/// for reading or for updating, and stays as it is; an empty file is an
/// empty archive.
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
