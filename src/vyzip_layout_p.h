#ifndef VYZIP_LAYOUT_P_H
#define VYZIP_LAYOUT_P_H

// Zip records as this library reads and writes them: every number is
// little-endian; offsets are from the record's first byte. The reader takes
// fields through VyByteReader, the writer builds them with VyByteWriter.

#include "vybytes_p.h"

#include <QByteArray>
#include <QtGlobal>

namespace VyZipLayout {

constexpr quint32 LocalHeaderSignature = 0x04034b50;
constexpr quint32 CentralHeaderSignature = 0x02014b50;
constexpr quint32 EndOfCentralDirSignature = 0x06054b50;
constexpr quint32 DataDescriptorSignature = 0x08074b50;

constexpr int LocalHeaderSize = 30;
constexpr int CentralHeaderSize = 46;
constexpr int EndOfCentralDirSize = 22;

// Offsets inside a local file header.
namespace Local {
constexpr int VersionNeeded = 4;
constexpr int Flags = 6;
constexpr int Method = 8;
constexpr int DosTime = 10;
constexpr int DosDate = 12;
constexpr int Crc = 14;
constexpr int CompressedSize = 18;
constexpr int UncompressedSize = 22;
constexpr int NameLength = 26;
constexpr int ExtraLength = 28;
} // namespace Local

// Offsets inside a central directory header.
namespace Central {
constexpr int VersionMadeBy = 4; // low byte: specification version
constexpr int HostSystem = 5;
constexpr int VersionNeeded = 6;
constexpr int Flags = 8;
constexpr int Method = 10;
constexpr int DosTime = 12;
constexpr int DosDate = 14;
constexpr int Crc = 16;
constexpr int CompressedSize = 20;
constexpr int UncompressedSize = 24;
constexpr int NameLength = 28;
constexpr int ExtraLength = 30;
constexpr int CommentLength = 32;
constexpr int DiskNumberStart = 34;
constexpr int InternalAttributes = 36;
constexpr int ExternalAttributesLow = 38;
constexpr int ExternalAttributesHigh = 40;
constexpr int LocalHeaderOffset = 42;
} // namespace Central

// Offsets inside the end of central directory record.
namespace End {
constexpr int DiskNumber = 4;
constexpr int CentralDirDisk = 6;
constexpr int RecordsOnDisk = 8;
constexpr int RecordsTotal = 10;
constexpr int CentralDirSize = 12;
constexpr int CentralDirOffset = 16;
constexpr int CommentLength = 20;
} // namespace End

// General purpose flag bits.
constexpr quint16 FlagDataDescriptor = 0x0008;
constexpr quint16 FlagUtf8Names = 0x0800;

constexpr quint16 MethodStored = 0;
constexpr quint16 MethodDeflated = 8;

constexpr quint8 HostUnix = 3;
constexpr quint8 VersionWritten = 20;
// MS-DOS directory attribute in the low half of the external attributes.
constexpr quint16 DosDirectoryAttribute = 0x10;

// Extra-field tags.
constexpr quint16 ExtendedTimestampTag = 0x5455;
constexpr quint16 InfoZipUnixOldTag = 0x5855;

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
// The end record sits in the last 22 bytes plus a comment of at most 64 KiB.
constexpr int MaxEndRecordSearch = EndOfCentralDirSize + 0xffff;

// Values that mark a ZIP64 archive in the end record.
constexpr quint16 Zip64Count = 0xffff;
constexpr quint32 Zip64Value = 0xffffffff;

// Deflate expands at most about 1032 times; a larger declared size is a lie.
constexpr qint64 MaxDeflateRatio = 1032;

} // namespace VyZipLayout

#endif
