#ifndef VYZIP_P_H
#define VYZIP_P_H

#include "vyzip.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QHash>
#include <QIODevice>
#include <QPointer>
#include <QString>
#include <QVector>

#include <sys/types.h>

class QFile;
class QSaveFile;
class VyZipAppendDevice;

inline QString vyZipTr(const char *text)
{
    return QCoreApplication::translate("VyZip", text);
}

class VyZipFileEntryPrivate
{
public:
    unsigned long crc = 0;
    qint64 compressedSize = 0;
    qint64 headerStart = 0;
    int encoding = 0;
    QString path;

    VyZip *zip = nullptr;
    // The name as it stands in the headers, and the general purpose flags.
    QByteArray rawName;
    quint16 flags = 0;
    // An update writes members read from the old archive back as they were.
    QByteArray centralRecord;
    // Written since this open: the local header still holds placeholders.
    bool written = false;
    // The last modification time, for the extended timestamp field.
    uint mtime = 0;
    quint16 dosTime = 0;
    quint16 dosDate = 0;
    int localExtraLen = 0;
};

/// A directory record of the archive, kept so that writing the central
/// directory again keeps empty directories and their modes and times.
struct VyZipDirRecord
{
    qint64 headerStart = 0;
    QByteArray rawName; // with the final '/'
    QString path; // in the tree, where a later member may have replaced it
    quint16 flags = 0;
    mode_t perm = 040755;
    uint mtime = 0;
    quint16 dosTime = 0;
    quint16 dosDate = 0;
    QByteArray centralRecord; // set for records read from the archive
};

class VyZipPrivate
{
public:
    explicit VyZipPrivate(VyZip *parent)
        : q(parent)
    {
    }

    static VyZipPrivate *get(VyZip *zip) { return zip->d; }
    static VyZipFileEntryPrivate *get(const VyZipFileEntry *entry) { return entry->d; }

    unsigned long m_crc = 0;
    VyZipFileEntry *m_currentFile = nullptr;
    QIODevice *m_currentDev = nullptr;
    // The file records by their stored path: exactly the VyZipFileEntry
    // objects in the tree (an entry leaves it when the tree deletes it).
    QHash<QString, VyZipFileEntry *> m_fileList;
    int m_compression = 8;
    VyZip::ExtraField m_extraField = VyZip::NoExtraField;
    quint64 m_offset = 0;
    int threads = 1;

    VyZip *q;
    QHash<QByteArray, VyZipDirRecord> dirRecords;
    // Something was written or replaced since the open.
    bool modified = false;
    // The last open read the whole archive, so members can be added after it.
    bool readOk = false;
    // An update has begun writing (startUpdate()).
    bool updateStarted = false;
    // Updating a named archive: the old file, read while the new copy is written.
    QFile *oldFile = nullptr;
    // Updating a caller's device: its length before, which a failure
    // restores (-1: not appending), and the file device writes go through.
    qint64 oldLength = -1;
    VyZipAppendDevice *appender = nullptr;
    // The old end record, found by the reader: where it starts and ends, and
    // its comment, which an update keeps.
    qint64 endRecordAt = -1;
    qint64 endRecordEnd = -1;
    QByteArray comment;
    // A stub put in front without adjusting the offsets: the records count
    // from after it, and records written by an update must do the same.
    qint64 offsetDelta = 0;
    // Bytes handed to writeData for the current member.
    qint64 m_written = 0;

    bool checkWritable(const char *what);
    bool startUpdate();
    bool startCopy();
    bool startAppend();
    /// The device members and records are written to.
    QIODevice *out() const;
    /// Ends an update over a caller's device, after the new end record.
    bool finishUpdate();
    /// Gives a caller's device its old length back after a failed update.
    void rollBack();
    bool writeLocalHeader(const QByteArray &rawName, quint16 flags, quint16 method, quint16 dosTime, quint16 dosDate,
        const uint times[3], bool sizesKnown);
    QByteArray centralRecord(const QByteArray &rawName, quint16 flags, quint16 method, quint16 dosTime, quint16 dosDate,
        quint32 crc, qint64 compressedSize, qint64 size, mode_t perm, qint64 headerStart, uint mtime) const;
    bool patchLocalHeader(const VyZipFileEntry *entry);
    bool writeEndRecord(qint64 begin, int count);
    bool writeCentralDirectory();
    void abandonMember();
    bool abort(const QString &message);
    void forgetEntry(VyZipFileEntry *entry);
    void clearRecords();
    QIODevice *readDevice() const;
    bool fail(const QString &message);
};

/// The device an update over a caller's file writes through, straight to the
/// descriptor. Nothing before the file's old length is written. A copy of the
/// old archive's end (its directory and end record) is kept ahead of what is
/// written, at the end of the file, so that a writer killed at any moment
/// leaves the old archive readable to tools that look for the end record in
/// the last 64 KiB only (unzip, Python); commit() cuts the file after the new
/// end record, which makes it the archive's end.
class VyZipAppendDevice : public QIODevice
{
public:
    /// @p oldEnd: the old directory and end record (none: written as they
    /// come), the end record at @p endRecordAt in it.
    VyZipAppendDevice(int fd, qint64 oldLength, const QByteArray &oldEnd, qint64 endRecordAt, qint64 offsetDelta);

    bool isSequential() const override;
    qint64 size() const override;
    bool seek(qint64 pos) override;
    /// Cuts the file after the last byte written.
    bool commit();
    /// Cuts the file back to its old length.
    bool rollBack();

protected:
    qint64 readData(char *data, qint64 maxlen) override;
    qint64 writeData(const char *data, qint64 len) override;

private:
    bool writeAt(qint64 pos, const char *data, qint64 len);
    bool moveCopyAhead();

    int m_fd;
    qint64 m_oldLength;
    QByteArray m_copy;
    qint64 m_dirOffsetAt; // of the end record's directory offset, in m_copy
    qint64 m_offsetDelta;
    qint64 m_gap = 0; // between one copy and the next
    qint64 m_limit; // where the copy stands, which data must not reach
    qint64 m_copyEnd; // the end of the copy (at first, of the old archive)
    qint64 m_end; // the end of what is written
};

/// The reading side of a member: passes the bytes of the stored window or
/// of the inflater through and checks them against the central record. On a
/// mismatch the read that would complete the member fails instead, so the
/// damaged bytes are never handed out as a whole member.
class VyZipMemberDevice : public QIODevice
{
    Q_OBJECT
public:
    /// Takes @p inner, which reads from @p archive. @p declaredSize larger
    /// than @p plausibleSize means the record is damaged: the device fails at once.
    VyZipMemberDevice(QIODevice *inner, QIODevice *archive, const QString &path, quint32 crc, qint64 declaredSize,
        qint64 plausibleSize);
    ~VyZipMemberDevice() override;

    bool isSequential() const override;
    qint64 size() const override;
    bool seek(qint64 pos) override;
    bool atEnd() const override;
    void close() override;

protected:
    qint64 readData(char *data, qint64 maxlen) override;
    qint64 writeData(const char *data, qint64 len) override;

private:
    qint64 failWith(const QString &reason);

    QIODevice *m_inner;
    // Once the archive is closed its device is gone or closed, and nothing
    // more is read, not even what the inner devices hold in their buffers.
    QPointer<QIODevice> m_archive;
    QString m_path;
    quint32 m_expectedCrc;
    qint64 m_size;
    qint64 m_pos = 0;
    quint32 m_crc = 0;
    // The CRC covers the bytes from the start only while they were read in order.
    bool m_checking = true;
    bool m_failed = false;
    bool m_impossible = false;
};

#endif
