#ifndef VY7ZIP_H
#define VY7ZIP_H

#include "vypack.h"

class Vy7ZipPrivate;

/// 7z archives. Opening reads the headers only; a member's folder is decoded
/// as the member is read (LZMA, LZMA2, PPMd, bzip2, Deflate, Deflate64,
/// stored, the branch filters, Delta, BCJ2, and AES-256 with a password),
/// in memory bounded by the coders' state. Writing compresses each member as
/// it arrives (LZMA2, or stored), in memory bounded by the encoder's, and
/// encrypts it with AES-256 when a password is set (Vypack::setPassword());
/// closing writes the headers. An archive opened read-write keeps its packed
/// data as it is: closing copies it and adds the new members after it.
class VYPACK_EXPORT Vy7Zip : public Vypack
{
public:
    /// A 7z archive in the named file.
    explicit Vy7Zip(const QString &filename);
    /// A 7z archive on the caller's device (not owned).
    explicit Vy7Zip(QIODevice *dev);
    /// Closes the archive if it is still open.
    ~Vy7Zip() override;

    /// Appends to the member begun by prepareWriting(), compressing it on the way.
    bool writeData(const char *data, qint64 size) override;

    /// The compression of the members written from now on (from the next folder begun): 0 stores them (7-Zip's
    /// Copy method, as `7zz a -mx0`), 1 to 9 compress with LZMA2 at liblzma's presets (dictionaries of 1 MiB at 1
    /// to 64 MiB at 9, as `xz -1` to `xz -9`); -1, the default, is 6 (8 MiB).
    void setCompressionLevel(int level);
    /// The level set by setCompressionLevel(); -1 for the default.
    int compressionLevel() const;
    /// Threads that compress the members written from now on: LZMA2 is written in blocks of three dictionaries, each
    /// compressed on a thread of its own, so that the archive is the same for any number; 1, the default, compresses
    /// on the calling thread, 0 means one per processor core. Each thread needs the encoder's memory (about 100 MB
    /// at level 6) and two blocks.
    void setThreadCount(int threads);
    /// The number of threads set by setThreadCount() (0 resolved to the cores).
    int threadCount() const;
    /// Whether closing encrypts the headers too (the names, sizes and times of the members, as `7zz a -mhe=on`) with
    /// the password; off by default. Without a password closing then fails. An update of an archive whose headers
    /// were encrypted keeps them encrypted.
    void setHeaderEncryption(bool on);
    /// The value set by setHeaderEncryption().
    bool headerEncryption() const;

protected:
    bool openArchive(QIODevice::OpenMode mode) override;
    bool closeArchive() override;
    bool doWriteDir(const QString &name, const QString &user, const QString &group, mode_t perm, const QDateTime &atime,
        const QDateTime &mtime, const QDateTime &ctime) override;
    bool doWriteSymLink(const QString &name, const QString &target, const QString &user, const QString &group,
        mode_t perm, const QDateTime &atime, const QDateTime &mtime, const QDateTime &ctime) override;
    bool doPrepareWriting(const QString &name, const QString &user, const QString &group, qint64 size, mode_t perm,
        const QDateTime &atime, const QDateTime &mtime, const QDateTime &ctime) override;
    bool doFinishWriting(qint64 size) override;
    void virtual_hook(int id, void *data) override;

private:
    friend class Vy7ZipPrivate;
    Vy7ZipPrivate *const d;
};

#endif
