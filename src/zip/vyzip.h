#ifndef VYZIP_H
#define VYZIP_H

#include "vypack.h"

class VyZip;
class VyZipPrivate;
class VyZipFileEntryPrivate;

/// A file member of a zip archive (a regular file or a symbolic link).
///
/// Its device checks the member's CRC-32 and size as it is read: a damaged
/// member ends in a read error instead of passing as good.
class VYPACK_EXPORT VyZipFileEntry : public VypackFile
{
public:
    /// A member whose data (of method @p encoding) starts at @p start; made by VyZip while reading.
    VyZipFileEntry(VyZip *zip, const QString &name, int access, const QDateTime &date, const QString &user,
        const QString &group, const QString &symlink, const QString &path, qint64 start, qint64 uncompressedSize,
        int encoding, qint64 compressedSize);
    /// Entries belong to their directory, which destroys them.
    ~VyZipFileEntry() override;

    /// The zip method number (0 stored, 8 deflate, 9 Deflate64, 12 bzip2, 14 LZMA, 93 zstd, 95 xz and 98 PPMd are
    /// read); for a member encrypted with WinZip AES, the method under the encryption.
    int encoding() const;
    /// The size of the member's data as stored.
    qint64 compressedSize() const;
    /// Replaces the stored size; used when a member is written.
    void setCompressedSize(qint64 compressedSize);
    /// Offset of the member's local header in the archive.
    qint64 headerStart() const;
    /// Replaces the local header's offset; used when a member is written.
    void setHeaderStart(qint64 headerstart);
    /// The CRC-32 of the uncompressed content, as the archive records it.
    unsigned long crc32() const;
    /// Replaces the recorded CRC-32; used when a member is written.
    void setCRC32(unsigned long crc32);
    /// The full path as stored in the archive.
    const QString &path() const;

    /// A new device with the member's bytes; null (with the archive's error() and errorString() saying why) for a
    /// method this library does not read, an encrypted member without its password, or a local header that is not
    /// there.
    QIODevice *createDevice() const override;
    /// The whole content; empty when the member is damaged or cannot be read.
    QByteArray data() const override;

protected:
    /// Serves position(): opening reads the central directory only, and a
    /// member's local header, which says where its data starts, is read
    /// when the member is read or its position is asked.
    void virtual_hook(int id, void *data) override;

private:
    friend class VyZipPrivate;
    VyZipFileEntryPrivate *const d;
};

/// Zip archives: read (stored, deflate, Deflate64, bzip2, LZMA, zstd, xz and PPMd members; ZIP64; ZipCrypto and WinZip
/// AES encryption, with the archive's password), written (stored, deflate, bzip2, LZMA, zstd or xz; ZIP64 where a
/// member, an offset or the number of members needs it; AES-256 or ZipCrypto with a password) and updated.
///
/// open() reads the central directory only and reports its progress in bytes of the directory read.
///
/// Updating a named archive writes a new copy beside it and renames it into
/// place on close, so an interrupted update leaves the old archive intact.
/// Over a caller's device the new members and directory follow the old
/// archive, which is never written, and a failed update gives the device
/// (a file or a buffer) its old length back.
class VYPACK_EXPORT VyZip : public Vypack
{
public:
    /// The extra fields written with each member.
    enum ExtraField { NoExtraField = 0, ModificationTime = 1, DefaultExtraField = 1 };
    /// How members are stored: deflate by default, read by every tool; bzip2 (method 12) by Info-ZIP's unzip, 7-Zip,
    /// Python and bsdtar; LZMA (14) by 7-Zip, Python and bsdtar; xz (95) by 7-Zip and bsdtar; zstd (93) by few.
    enum Compression {
        NoCompression = 0,
        DeflateCompression = 1,
        BZip2Compression = 2,
        LzmaCompression = 3,
        ZstdCompression = 4,
        XzCompression = 5
    };
    /// How members are encrypted while a password is set (Vypack::setPassword()).
    enum Encryption {
        /// WinZip AES-256 (AE-2): read by 7-Zip, bsdtar, WinZip; the default.
        Aes256Encryption = 0,
        /// PKWARE's traditional encryption, for readers that know nothing else (Python's zipfile, old tools). It is
        /// weak: anyone who knows a few bytes of a member's content can decrypt the archive.
        ZipCryptoEncryption = 1
    };

    /// A zip archive in the named file.
    explicit VyZip(const QString &fileName);
    /// An archive on the caller's device (not owned), which must allow seeking.
    explicit VyZip(QIODevice *dev);
    /// Closes the archive if it is still open.
    ~VyZip() override;

    /// Applies to members prepared after the call; deflate by default.
    void setCompression(Compression c);
    /// The compression set by setCompression().
    Compression compression() const;
    /// The compression level of members prepared after the call, as VyCompressionDevice::setCompressionLevel() takes
    /// it for the codec of compression() (LZMA as xz: 0 to 9); -1, the default, is the codec's own.
    void setCompressionLevel(int level);
    /// The level set by setCompressionLevel().
    int compressionLevel() const;
    /// The encryption of file members prepared after the call while a password is set; links and directories are
    /// never encrypted.
    void setEncryption(Encryption e);
    /// The encryption set by setEncryption().
    Encryption encryption() const;
    /// ModificationTime adds extended timestamp fields; none by default.
    void setExtraField(ExtraField ef);
    /// The extra field set by setExtraField().
    ExtraField extraField() const;
    /// Threads that deflate each large member written after the call, as
    /// VyCompressionDevice::setThreadCount (1, the default: one thread).
    void setThreadCount(int threads);

    /// Appends to the member begun by prepareWriting(), deflating it when it is compressed.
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
    friend class VyZipPrivate;
    friend class VyZipFileEntry;
    VyZipPrivate *const d;
};

#endif
