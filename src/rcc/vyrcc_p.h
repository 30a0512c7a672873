#ifndef VYRCC_P_H
#define VYRCC_P_H

#include "core/vypack.h"

#include <QByteArray>

#include <QString>

class QDir;
class VyRcc;
class VypackTreeBuilder;

/// A file of a registered collection; reads go through Qt's resource system.
class VyRccFileEntry : public VypackFile
{
public:
    VyRccFileEntry(Vypack *archive, const QString &name, int access, const QDateTime &date, const QString &user,
        const QString &group, qint64 size, const QString &resourcePath);
    ~VyRccFileEntry() override;

    bool isFile() const override;
    bool isDirectory() const override;
    QByteArray data() const override;
    QIODevice *createDevice() const override;

private:
    QString m_resourcePath;
};

/// Private record of VyRcc.
class VyRccPrivate
{
public:
    void createEntries(const QDir &dir, VypackDirectory *parentDir, const QString &pathInCollection, int depth);
    void release(QIODevice *dev);

    VyRcc *q = nullptr;
    VypackTreeBuilder *builder = nullptr;
    QString m_prefix;
    // The bytes that were checked are the bytes registered: a mapping of the
    // file, or a copy where it cannot be mapped. Registering by file name
    // would let Qt read the file again, unchecked.
    const uchar *registered = nullptr;
    uchar *mapped = nullptr;
    QByteArray copy;
};

#endif
