#ifndef VYAR_H
#define VYAR_H

#include "vypack.h"

class VyArPrivate;

/// Reader for Unix ar archives (static libraries), GNU variant with its
/// long-name and symbol tables. Every member becomes a file directly under
/// the root; nothing can be written.
class VYPACK_EXPORT VyAr : public Vypack
{
public:
    /// An ar archive in the named file.
    explicit VyAr(const QString &filename);
    /// An ar archive on the caller's device (not owned); it may be sequential.
    explicit VyAr(QIODevice *dev);
    /// Closes the archive if it is still open.
    ~VyAr() override;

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
    VyArPrivate *const d;
};

#endif
