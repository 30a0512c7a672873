#ifndef VY7ZIP_H
#define VY7ZIP_H

#include "vypack.h"

class Vy7ZipPrivate;

/// 7z archives. Opening decodes all file data into memory at once (LZMA,
/// LZMA2, bzip2, stored, and the x86 BCJ and BCJ2 filters); reading a member
/// afterwards is a copy out of that block. Writing collects every member in
/// memory and writes the archive, one LZMA2 block, when it is closed.
class VYPACK_EXPORT Vy7Zip : public Vypack
{
public:
    /// A 7z archive in the named file.
    explicit Vy7Zip(const QString &filename);
    /// A 7z archive on the caller's device (not owned).
    explicit Vy7Zip(QIODevice *dev);
    /// Closes the archive if it is still open.
    ~Vy7Zip() override;

    /// Appends to the member begun by prepareWriting(); kept in memory until close().
    bool writeData(const char *data, qint64 size) override;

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
