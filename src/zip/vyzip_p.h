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
class VyZipDecryptDevice;
class VyZipEncryptDevice;

inline QString vyZipTr(const char *text)
{
    return QCoreApplication::translate("VyZip", text);
}

/// What an archive keeps of a member beside its entry when it may write
/// the central directory again (opened for writing): the stored name and the
/// central record, written back as they were, and the times as the headers
/// hold them. A read-only archive makes one only when path() is asked.
struct VyZipMemberRecord
{
    QString path;
    QByteArray rawName;
    QByteArray centralRecord;
    uint mtime = 0;
    quint16 dosTime = 0;
    quint16 dosDate = 0;
    int localExtraLen = 0;
    quint8 versionNeeded = 0;
    // Renamed: the local header read until the close (the new one may be
    // in a copy that cannot be read back); -1: at headerStart.
    qint64 readHeaderStart = -1;
};

// Kept small: archives list hundreds of thousands of members, and this
// record is one allocation of each.
class VyZipFileEntryPrivate
{
public:
    VyZipFileEntryPrivate() = default;
    ~VyZipFileEntryPrivate()
    {
        if (hasRecord)
            delete record;
    }
    VyZipFileEntryPrivate(const VyZipFileEntryPrivate &) = delete;
    VyZipFileEntryPrivate &operator=(const VyZipFileEntryPrivate &) = delete;

    /// The member's record; null when it has none.
    VyZipMemberRecord *memberRecord() const { return hasRecord ? record : nullptr; }
    /// The member's record, made empty when it has none (dirIndex() is then forgotten).
    VyZipMemberRecord *makeRecord()
    {
        if (!hasRecord) {
            record = new VyZipMemberRecord;
            hasRecord = true;
        }
        return record;
    }
    /// What a read-only archive keeps instead of a record: the index of the
    /// stored path's folder part in VyZipPrivate::dirPaths.
    quint32 dirIndex() const { return hasRecord ? 0 : folder; }
    void setDirIndex(quint32 index)
    {
        if (!hasRecord)
            folder = index;
    }

    qint64 compressedSize = 0;
    qint64 headerStart = 0;
    quint32 crc = 0;
    // The method as the headers give it; for AES members the one under the encryption.
    quint16 encoding = 0;
    quint16 flags = 0;
    // WinZip AES: the key strength (1 to 3: AES-128 to -256; 0 for none)
    // and the vendor version (AE-1 checks the CRC too, AE-2 does not).
    quint8 aesStrength = 0;
    quint8 aesVersion = 0;
    // The local header has been read: position() is the data's.
    bool located = false;
    // Written since this open: the local header still holds placeholders.
    bool written = false;
    // Written with a ZIP64 field in its local header.
    bool zip64Local = false;

private:
    bool hasRecord = false;
    union {
        quint32 folder = 0;
        VyZipMemberRecord *record;
    };
};

/// What the local header of a member being written says.
struct VyZipLocalFields
{
    QByteArray rawName;
    quint16 flags = 0;
    quint16 method = 0; ///< as the header gives it: 99 for AES
    quint16 aesMethod = 0; ///< the method under AES
    quint8 aesStrength = 0;
    quint8 version = 20;
    quint16 dosTime = 0;
    quint16 dosDate = 0;
    uint times[3] = {};
    bool zip64 = false;
    /// Sizes and CRC follow (patched on close); else zeros (a directory, or a
    /// member whose descriptor holds them).
    bool placeholders = true;
};

/// What a central record says of a member, for one built anew.
struct VyZipCentralFields
{
    QByteArray rawName;
    quint16 flags = 0;
    quint16 method = 0;
    quint16 aesMethod = 0;
    quint8 aesStrength = 0;
    quint8 version = 20;
    quint16 dosTime = 0;
    quint16 dosDate = 0;
    quint32 crc = 0;
    qint64 compressedSize = 0;
    qint64 size = 0;
    mode_t perm = 0;
    qint64 headerStart = 0; ///< as written: from the zip data's start
    uint mtime = 0;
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
    qint64 readHeaderStart = -1; // as VyZipMemberRecord's
};

class VyZipPrivate
{
public:
    explicit VyZipPrivate(VyZip *parent);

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
    int level = -1;
    VyZip::Encryption encryption = VyZip::Aes256Encryption;
    // The member being written: its encryption (null: none) and where its data starts.
    VyZipEncryptDevice *m_encrypter = nullptr;
    qint64 m_dataStart = 0;
    // The member is empty and deflated: its stream is written without zlib.
    bool m_emptyDeflate = false;

    VyZip *q;
    QHash<QByteArray, VyZipDirRecord> dirRecords;
    // The folder parts of the stored paths of a read-only archive's members
    // ("" for the top, else with the final '/'): an entry keeps an index
    // here instead of its whole path.
    QVector<QString> dirPaths;
    // Entries keep a record each (the archive may write its directory again).
    bool keepRecords = false;
    // Something was written or replaced since the open.
    bool modified = false;
    // The last open read the whole archive, so members can be added after it.
    bool readOk = false;
    // The last open found the directory damaged (ZipScanner::directoryDamaged()):
    // the old records are not to be written into a new directory.
    bool directoryDamaged = false;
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
    // The old ZIP64 end record, when there is one (-1: none).
    qint64 zip64EndAt = -1;
    QByteArray comment;
    // A stub put in front without adjusting the offsets: the records count
    // from after it, and records written by an update must do the same.
    qint64 offsetDelta = 0;
    // Bytes handed to writeData for the current member.
    qint64 m_written = 0;

    /// @p length bytes at @p pos of the archive's device @p dev; fewer at its end.
    static QByteArray readAt(QIODevice *dev, qint64 pos, qint64 length);
    /// The method's number and name for messages: "6 (implode)".
    static QString methodText(quint16 method);
    /// The member's stored path, without making a record for it.
    QString pathOf(const VyZipFileEntry *entry) const;
    /// Reads the member's local header, which gives its data's position;
    /// false with the reason when it is not there.
    static bool locate(const VyZipFileEntry *entry, QIODevice *dev, VypackError *code, QString *why);
    /// The device that decrypts the member's @p raw bytes (taken), its
    /// password checked; null, with the archive's error set, when there is
    /// no password or a wrong one.
    QIODevice *decryptor(const VyZipFileEntry *entry, QIODevice *raw);
    /// Reads the target of a link whose target is pending (VypackEntryPrivate::linkPending).
    void readLinkTarget(VypackEntry *entry);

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
    /// remove() of @p path, a member or a folder: the records leave the directory.
    bool removeMembers(const QString &path);
    /// rename() of @p from, a member or a folder, to @p to: each member is
    /// copied under its new name after the others.
    bool renameMembers(const QString &from, const QString &to);
    /// Copies the member whose local header is read at @p readFrom and whose
    /// central record is @p record to the end under @p rawName; the new
    /// central record goes to @p record, its local header's place to @p headerStart.
    bool moveRecord(
        qint64 readFrom, qint64 &headerStart, QByteArray &record, const QByteArray &rawName, quint16 nameFlags);
    /// Writes a local header; its extra field's length goes to @p extraLen.
    bool writeLocalHeader(const VyZipLocalFields &fields, int *extraLen);
    QByteArray centralRecord(const VyZipCentralFields &fields) const;
    /// The central record of a file written or kept since the open.
    QByteArray centralRecordOf(const VyZipFileEntry *entry) const;
    /// The member's data chain: encryption (when a password is set) and
    /// compression over out(), for the member just prepared.
    bool startMemberData(VyZipFileEntry *entry, qint64 size, const QByteArray &password);
    bool finishMemberData(VyZipFileEntry *entry);
    bool patchLocalHeader(const VyZipFileEntry *entry);
    bool writeEndRecords(qint64 begin, qint64 count);
    bool writeCentralDirectory();
    void abandonMember();
    bool abort(const QString &message);
    bool abort(VypackError code, const QString &message);
    void forgetEntry(VyZipFileEntry *entry);
    void clearRecords();
    QIODevice *readDevice() const;
    bool fail(VypackError code, const QString &message);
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
    /// A ZIP64 end record at @p zip64EndAt of it (-1: none) and its locator
    /// right before the end record are moved with it.
    VyZipAppendDevice(
        int fd, qint64 oldLength, const QByteArray &oldEnd, qint64 endRecordAt, qint64 zip64EndAt, qint64 offsetDelta);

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
    qint64 m_zip64EndAt; // of the ZIP64 end record in m_copy; -1: none
    qint64 m_locatorAt; // of its locator in m_copy
    qint64 m_offsetDelta;
    qint64 m_gap = 0; // between one copy and the next
    qint64 m_limit; // where the copy stands, which data must not reach
    qint64 m_copyEnd; // the end of the copy (at first, of the old archive)
    qint64 m_end; // the end of what is written
};

/// The reading side of a member: passes the bytes of the stored window or
/// of the decoder through and checks them against the central record. On a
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

    /// Whether the CRC is checked (AE-2 members have none), and whether the
    /// data was decrypted with a password checked by a few bits only
    /// (ZipCrypto), so that damage means a wrong password first.
    void setChecks(bool crc, bool weakPassword, const VyZipDecryptDevice *decryptor);
    /// Why the last read failed.
    VypackError reason() const;
    /// The archive told of a failed read (its error(), and a rejected password).
    void setOwner(Vypack *archive);

    bool isSequential() const override;
    qint64 size() const override;
    bool seek(qint64 pos) override;
    bool atEnd() const override;
    void close() override;

protected:
    qint64 readData(char *data, qint64 maxlen) override;
    qint64 writeData(const char *data, qint64 len) override;

private:
    qint64 failWith(VypackError code, const QString &reason);
    qint64 innerFailed();
    qint64 checkEnd(qint64 got);

    QIODevice *m_inner;
    // Once the archive is closed its device is gone or closed, and nothing
    // more is read, not even what the inner devices hold in their buffers.
    QPointer<QIODevice> m_archive;
    QString m_path;
    quint32 m_expectedCrc;
    qint64 m_size;
    qint64 m_pos = 0;
    quint32 m_crc = 0;
    VypackError m_reason = VypackError::NoError;
    const VyZipDecryptDevice *m_decryptor = nullptr; // in the chain below m_inner
    Vypack *m_owner = nullptr; // alive while m_archive is open
    bool m_checkCrc = true;
    bool m_weakPassword = false;
    // The CRC covers the bytes from the start only while they were read in order.
    bool m_checking = true;
    bool m_failed = false;
    bool m_impossible = false;
};

#endif
