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

constexpr int LocalHeaderSize = 30;
constexpr int CentralHeaderSize = 46;
constexpr int EndOfCentralDirSize = 22;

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

// The data descriptor after a member: CRC and both sizes, the signature optional.
constexpr int DescriptorSize = 12;

// General purpose flag bits.
constexpr quint16 FlagEncrypted = 0x0001;
constexpr quint16 FlagDataDescriptor = 0x0008;
constexpr quint16 FlagUtf8Names = 0x0800;

constexpr quint16 MethodStored = 0;
constexpr quint16 MethodDeflated = 8;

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
// The largest size or offset a record holds without ZIP64 extensions.
constexpr qint64 Max32 = qint64(Zip64Value) - 1;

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

/// The UTF-8 name of a Unicode Path field in @p extra that belongs to
/// @p rawName (its CRC-32 matches: a field left over from a renaming does
/// not), or a null string.
QString unicodePathName(const QByteArray &extra, const QByteArray &rawName);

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
