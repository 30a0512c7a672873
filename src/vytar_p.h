#ifndef VYTAR_P_H
#define VYTAR_P_H

#include "vytar.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QStringList>

class QTemporaryFile;
class VyCompressionDevice;

// Values of a pax extended header ('x') that apply to the entry after it.
struct VyTarPaxRecord
{
    QString path;
    QString linkpath;
    QString uname;
    QString gname;
    qint64 size = -1;
    qint64 mtime = -1;
    bool hasPath = false;
    bool hasLinkpath = false;
    bool hasUname = false;
    bool hasGname = false;

    bool isEmpty() const { return !hasPath && !hasLinkpath && !hasUname && !hasGname && size < 0 && mtime < 0; }
};

class VyTar::VyTarPrivate
{
public:
    explicit VyTarPrivate(VyTar *parent)
        : q(parent)
    {
    }

    VyTar *q;
    QStringList dirList;
    qint64 tarEnd = 0;
    QTemporaryFile *tmpFile = nullptr;
    QString mimetype;
    QByteArray origFileName;
    VyCompressionDevice *compressionDevice = nullptr;
    // Size of the device being read, 0 when unknown (sequential devices, compression devices).
    qint64 deviceSize = 0;
    // Bytes the last readRawHeader consumed, so that appending can start at an end block.
    qint64 lastRawRead = 0;
    // Something was appended in read-write mode since the open.
    bool appended = false;
    // The last open read the whole archive (or had nothing to read).
    bool readOk = false;
    // readHeader took the entry's name from an 'L' long link.
    bool nameFromLongLink = false;

    bool fillTempFile(const QString &fileName);
    bool writeBackTempFile(const QString &fileName);
    bool useLzmaContainer(VyCompressionDevice *dev) const;

    void fillBuffer(char *buffer, const char *mode, qint64 size, const QDateTime &mtime, char typeflag,
        const char *uname, const char *gname);
    void writeLonglink(char *buffer, const QByteArray &name, char typeflag, const char *uname, const char *gname);
    qint64 readRawHeader(char *buffer);
    bool readLonglink(char *buffer, QByteArray &longlink);
    qint64 readHeader(char *buffer, QString &name, QString &symlink);

    bool readPaxHeader(qint64 size, VyTarPaxRecord &pax);
    bool skipData(qint64 size);
    bool checkWritable(const char *what);
    bool isReadWrite() const;
    // Seeks to the append position in read-write mode, writes the 'K' and 'L'
    // long links the names need, then the header block itself.
    bool writeEntryHeader(const QByteArray &path, const QByteArray &target, const QByteArray &modeText, qint64 size,
        const QDateTime &mtime, char typeflag, const QString &user, const QString &group);
};

#endif
