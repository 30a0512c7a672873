#ifndef VYRCC_H
#define VYRCC_H

#include "vypack.h"

class VyRccPrivate;

/// Reader for compiled Qt resource collections (".rcc" files made by
/// `rcc --binary`). The file is registered with Qt's resource system under a
/// root of its own while the archive is open; entries read through it. Files
/// report mode 0444 and directories 0555. Nothing can be written.
class VYPACK_EXPORT VyRcc : public Vypack
{
public:
    /// A resource collection in the named file; there is no constructor from
    /// a device, since Qt's resource system is given the file's bytes.
    explicit VyRcc(const QString &filename);
    /// Closes the archive if it is still open, releasing its registration.
    ~VyRcc() override;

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
    VyRccPrivate *const d;
};

#endif
