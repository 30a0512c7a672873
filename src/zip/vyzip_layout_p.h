#ifndef VYZIP_LAYOUT_P_H
#define VYZIP_LAYOUT_P_H

// Zip records as this library reads and writes them: every number is
// little-endian; offsets are from the record's first byte. The reader takes
// fields through VyByteReader, the writer builds them with VyByteWriter.

#include "core/vybytes_p.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QtGlobal>

#include <sys/types.h>

namespace VyZipLayout {

constexpr quint32 LocalHeaderSignature = 0x04034b50;
constexpr quint32 CentralHeaderSignature = 0x02014b50;
constexpr quint32 EndOfCentralDirSignature = 0x06054b50;
constexpr quint32 DataDescriptorSignature = 0x08074b50;
constexpr quint32 Zip64EndSignature = 0x06064b50;
constexpr quint32 Zip64LocatorSignature = 0x07064b50;

constexpr int LocalHeaderSize = 30;
constexpr int CentralHeaderSize = 46;
constexpr int EndOfCentralDirSize = 22;
constexpr int Zip64EndSize = 56; // without its extensible data
constexpr int Zip64LocatorSize = 20;

/// A field of a record: where it starts and how many bytes it has.
struct Field
{
    int offset;
    int length;
};

constexpr int SignatureSize = 4;

// The local file header.
namespace Local {
constexpr Field VersionNeeded { 4, 2 };
constexpr Field Flags { 6, 2 };
constexpr Field Method { 8, 2 };
constexpr Field DosTime { 10, 2 };
constexpr Field DosDate { 12, 2 };
constexpr Field Crc { 14, 4 };
constexpr Field CompressedSize { 18, 4 };
constexpr Field UncompressedSize { 22, 4 };
constexpr Field NameLength { 26, 2 };
constexpr Field ExtraLength { 28, 2 };
/// CRC and both sizes, which a writer fills in once the data is written.
constexpr Field Sizes { 14, 12 };
} // namespace Local

// The central directory header.
namespace Central {
constexpr Field VersionMadeBy { 4, 1 }; ///< the format version of the writer
constexpr Field HostSystem { 5, 1 };
constexpr Field VersionNeeded { 6, 2 };
constexpr Field Flags { 8, 2 };
constexpr Field Method { 10, 2 };
constexpr Field DosTime { 12, 2 };
constexpr Field DosDate { 14, 2 };
constexpr Field Crc { 16, 4 };
constexpr Field CompressedSize { 20, 4 };
constexpr Field UncompressedSize { 24, 4 };
constexpr Field NameLength { 28, 2 };
constexpr Field ExtraLength { 30, 2 };
constexpr Field CommentLength { 32, 2 };
constexpr Field DiskNumberStart { 34, 2 };
constexpr Field InternalAttributes { 36, 2 };
constexpr Field ExternalAttributesLow { 38, 2 };
constexpr Field ExternalAttributesHigh { 40, 2 }; ///< the Unix mode when the host is Unix
constexpr Field LocalHeaderOffset { 42, 4 };
} // namespace Central

// The end of central directory record.
namespace End {
constexpr Field DiskNumber { 4, 2 };
constexpr Field CentralDirDisk { 6, 2 };
constexpr Field RecordsOnDisk { 8, 2 };
constexpr Field RecordsTotal { 10, 2 };
constexpr Field CentralDirSize { 12, 4 };
constexpr Field CentralDirOffset { 16, 4 };
constexpr Field CommentLength { 20, 2 };
} // namespace End

// The ZIP64 end of central directory record: what the end record holds, in
// 64 bits, for archives past its limits.
namespace Zip64End {
constexpr Field RecordSize { 4, 8 }; ///< of the record after this field
constexpr Field VersionMadeBy { 12, 2 };
constexpr Field VersionNeeded { 14, 2 };
constexpr Field DiskNumber { 16, 4 };
constexpr Field CentralDirDisk { 20, 4 };
constexpr Field RecordsOnDisk { 24, 8 };
constexpr Field RecordsTotal { 32, 8 };
constexpr Field CentralDirSize { 40, 8 };
constexpr Field CentralDirOffset { 48, 8 };
} // namespace Zip64End

// The ZIP64 locator, right before the end record: where the ZIP64 end record is.
namespace Zip64Locator {
constexpr Field EndDisk { 4, 4 };
constexpr Field EndOffset { 8, 8 };
constexpr Field DiskCount { 16, 4 };
} // namespace Zip64Locator

// The data descriptor after a member: CRC and both sizes, the signature
// optional; the sizes take 8 bytes each when the local header has a ZIP64 field.
constexpr int DescriptorSize = 12;
constexpr int Zip64DescriptorSize = 20;

// General purpose flag bits.
constexpr quint16 FlagEncrypted = 0x0001;
// LZMA members: the stream ends with an end marker.
constexpr quint16 FlagLzmaEndMarker = 0x0002;
constexpr quint16 FlagDataDescriptor = 0x0008;
constexpr quint16 FlagUtf8Names = 0x0800;

constexpr quint16 MethodStored = 0;
constexpr quint16 MethodDeflated = 8;
constexpr quint16 MethodDeflate64 = 9;
constexpr quint16 MethodBzip2 = 12;
constexpr quint16 MethodLzma = 14;
constexpr quint16 MethodZstd = 93;
constexpr quint16 MethodXz = 95;
constexpr quint16 MethodPpmd = 98;
/// WinZip AES: the real method is in the AES extra field.
constexpr quint16 MethodAes = 99;

/// The name of zip method @p method for messages ("implode", "bzip2"); null
/// for a number no method has.
const char *methodName(quint16 method);

// The version needed to extract what a member uses, as PKWARE's APPNOTE
// numbers them; the highest one a member needs is written.
constexpr quint8 VersionZip64 = 45;
constexpr quint8 VersionBzip2 = 46;
constexpr quint8 VersionAes = 51;
constexpr quint8 VersionLzma = 63; // also zstd and xz

constexpr quint8 HostMsDos = 0;
constexpr quint8 HostUnix = 3;
constexpr quint8 HostOs2Hpfs = 6;
constexpr quint8 HostNtfs = 10;
constexpr quint8 HostVfat = 14;
constexpr quint8 VersionWritten = 20;
// MS-DOS directory attribute in the low half of the external attributes.
constexpr quint16 DosDirectoryAttribute = 0x10;

/// A host whose external attributes are MS-DOS attributes.
constexpr bool isDosHost(quint8 host)
{
    return host == HostMsDos || host == HostOs2Hpfs || host == HostNtfs || host == HostVfat;
}

// An extra field's record: a 2-byte tag and a 2-byte size, then the data.
constexpr int ExtraFieldHeaderSize = 4;

// Extra-field tags.
constexpr quint16 ExtendedTimestampTag = 0x5455;
constexpr quint16 InfoZipUnixOldTag = 0x5855;
constexpr quint16 UnicodePathTag = 0x7075;
constexpr quint16 Zip64ExtraTag = 0x0001;
constexpr quint16 AesExtraTag = 0x9901;

// The WinZip AES field: the vendor's version (AE-1 checks the CRC, AE-2
// leaves it 0), the vendor "AE", the key strength, the method under it.
constexpr int AesExtraDataSize = 7;
constexpr quint16 AesVendorId = 0x4541; // "AE"
constexpr quint16 AesVersion1 = 1;
constexpr quint16 AesVersion2 = 2;
// LZMA members start with the encoder's version and the size of the
// properties that follow (5 for LZMA).
constexpr int LzmaHeaderSize = 4;

// The Unicode Path field: a version byte, the CRC-32 of the header's name
// bytes, then the name in UTF-8.
constexpr quint8 UnicodePathVersion = 1;
constexpr int UnicodePathHeaderSize = 5;

// Extended timestamp flags: which times follow.
constexpr quint8 TimestampModification = 1;
constexpr quint8 TimestampAccess = 2;
constexpr quint8 TimestampCreation = 4;

// The extended timestamp as written: all three times locally, the
// modification time alone in the central directory.
constexpr int LocalTimestampFieldSize = 4 + 13;
constexpr int CentralTimestampFieldSize = 4 + 5;

// The reader looks at no more of a local extra field than this.
constexpr int MaxExtraFieldExamined = 47;
// Stored members up to this size may be link targets; their bytes are read.
constexpr int MaxGuessedSymlinkSize = 4095;
// A deflated target of that size takes no more than this.
constexpr int MaxDeflatedSymlinkSize = 2 * MaxGuessedSymlinkSize;
// The end record sits in the last 22 bytes plus a comment of at most 64 KiB.
constexpr int MaxEndRecordSearch = EndOfCentralDirSize + 0xffff;

// Unix mode bits, as the high half of the external attributes holds them.
constexpr quint32 UnixTypeMask = 0170000;
constexpr quint32 UnixDirectory = 040000;
constexpr quint32 UnixSymlink = 0120000;
constexpr quint32 UnixRegular = 0100000;
// A directory record from a Unix host is at least readable and searchable by its owner.
constexpr quint32 UnixDirectoryOwnerBits = 040700;
constexpr quint32 DefaultFileMode = 0100644;
constexpr quint32 DefaultDirectoryMode = 040755;

// Values that mark a ZIP64 archive in the end record.
constexpr quint16 Zip64Count = 0xffff;
constexpr quint32 Zip64Value = 0xffffffff;
constexpr quint16 Zip64Disk = 0xffff;
// The largest size or offset a record holds without ZIP64 extensions.
constexpr qint64 Max32 = qint64(Zip64Value) - 1;
// ZIP64 values are taken as at most this: no archive is that large, and
// sums of offsets and sizes stay far inside 64 bits.
constexpr quint64 MaxValue64 = quint64(1) << 60;
// The most records a directory holds without ZIP64 extensions.
constexpr qint64 MaxRecords16 = Zip64Count - 1;

// Deflate expands at most about 1032 times; a larger declared size is a lie.
constexpr qint64 MaxDeflateRatio = 1032;

/// What only a local header tells about a member, gathered while opening.
struct ParseFileInfo
{
    mode_t perm = DefaultFileMode;
    uint atime = 0;
    uint mtime = 0;
    uint ctime = 0;
    int uid = -1;
    int gid = -1;
    QByteArray guessed_symlink;
    int extralen = 0;
    bool exttimestamp_seen = false;
    bool newinfounix_seen = false;

    // Where the header was actually found and where its data starts: the
    // central record's offset is wrong in archives with a stub in front.
    qint64 headerStart = -1;
    qint64 dataStart = -1;
    // An extra field gave the modification time.
    bool mtimeFromExtra = false;
};

/// Parses the start of a local extra field into @p info: the extended
/// timestamp and the old Info-ZIP Unix field. False for a broken field.
bool parseExtraField(const QByteArray &extra, ParseFileInfo &info);

/// A record's sizes and offset, which a ZIP64 extra field extends.
struct Zip64Values
{
    quint64 size = 0;
    quint64 compressedSize = 0;
    quint64 offset = 0;
    quint32 disk = 0;
};

/// Takes the 64-bit values of the ZIP64 field in @p extra for those of
/// @p values that hold the 32-bit marker (0xffffffff; 0xffff for @p disk,
/// which local headers do not have: pass null there), in the field's order.
/// False when a marked value is not in the field (the marker then stays).
bool readZip64Extra(const char *extra, int length, Zip64Values &values, quint32 *disk);

/// The version needed to extract a member of @p method (as its header
/// gives it: 99 for AES, whose @p aesMethod is the one under it), with
/// ZIP64 fields or not.
quint8 versionNeeded(quint16 method, quint16 aesMethod, bool zip64);

/// A ZIP64 field holding, in this order, those of @p size,
/// @p compressedSize and @p offset that are at least 0xffffffff (the ones
/// a record must mark); empty when none is.
QByteArray zip64Extra(quint64 size, quint64 compressedSize, quint64 offset);
/// A local header's ZIP64 field: both sizes, always (16 bytes of data).
QByteArray localZip64Extra(quint64 size, quint64 compressedSize);
/// Where a local ZIP64 field's sizes are, from the start of the extra field.
constexpr int LocalZip64SizesAt = ExtraFieldHeaderSize;
constexpr int LocalZip64ExtraSize = ExtraFieldHeaderSize + 16;
/// The AES field written with a member: AE-2, AES-256, @p method under it.
QByteArray aesExtra(quint16 method, quint8 strength);
constexpr int AesExtraSize = ExtraFieldHeaderSize + AesExtraDataSize;

/// The central record @p record (whole: its fixed part, name, extra field
/// and comment) under the name @p rawName, its UTF-8 flag as @p utf8 says,
/// its local header at @p offset; its ZIP64 field made anew for what its
/// sizes and the offset need, a Unicode Path field of the old name dropped.
/// Empty when @p record does not parse.
QByteArray renamedCentralRecord(const QByteArray &record, const QByteArray &rawName, bool utf8, quint64 offset);
/// The local header @p header (fixed part, name, extra field) under the
/// name @p rawName, its UTF-8 flag as @p utf8 says, without a Unicode Path
/// field; @p zip64 tells whether it has a ZIP64 field (a descriptor after the
/// data then has 8-byte sizes). Empty when @p header does not parse.
QByteArray renamedLocalHeader(const QByteArray &header, const QByteArray &rawName, bool utf8, bool *zip64);

/// The WinZip AES field of a record.
struct AesExtra
{
    quint16 version = 0; ///< AesVersion1 or AesVersion2
    quint8 strength = 0; ///< 1, 2, 3: AES-128, -192, -256
    quint16 method = 0; ///< the compression under the encryption
};

/// The AES field in @p extra; false when there is none or it is broken.
bool readAesExtra(const char *extra, int length, AesExtra &aes);

/// The modification time of an extended timestamp or old Info-ZIP Unix
/// field in a central record's @p extra (which holds no other time); false
/// when it has none.
bool centralModificationTime(const char *extra, int length, uint *mtime);

/// The UTF-8 name of a Unicode Path field in @p extra that belongs to
/// @p rawName (its CRC-32 matches: a field left over from a renaming does
/// not), or a null string.
QString unicodePathName(const QByteArray &extra, const QByteArray &rawName);

/// The calendar date of a DOS date word; invalid for one that does not exist.
QDate dosDateOf(quint16 date);
/// The clock time of a DOS time word; invalid for one that does not exist.
QTime dosTimeOf(quint16 time);
/// DOS time and date words, read as local time, to Unix seconds; all bits
/// set (no time) for a date that does not exist.
uint dosToUnix(quint16 time, quint16 date);
/// Local time of @p dateTime (the current time when invalid) as DOS time and
/// date words; dates before 1980 and after 2107 are clamped to the range.
void unixToDos(const QDateTime &dateTime, quint16 *time, quint16 *date);
/// Seconds for the extended timestamp; the current time when invalid.
uint timestampSeconds(const QDateTime &dateTime);

/// A name as written: ASCII as it is, anything else as UTF-8 with the flag
/// that says so in @p flags.
void encodeName(const QString &name, QByteArray *raw, quint16 *flags);
/// A stored name, up to its first NUL: UTF-8 when @p flags says so, else the
/// local 8-bit encoding.
QString decodeName(const QByteArray &raw, quint16 flags);

} // namespace VyZipLayout

#endif
