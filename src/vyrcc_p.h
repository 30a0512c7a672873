#ifndef VYRCC_P_H
#define VYRCC_P_H

#include "vypack.h"

#include <QString>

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

/// Whether @p size bytes at @p data are a collection that Qt's resource
/// system can map without reading outside them: the header, every offset and
/// count within the file, the tree a tree of single-component names, and
/// every compressed member plausible for its stored size. Qt checks none of
/// this. @p why (may be null) receives the first fault found.
bool vyRccCheckCollection(const char *data, qint64 size, QString *why = nullptr);

#endif
