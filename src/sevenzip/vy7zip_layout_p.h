#ifndef VY7ZIP_LAYOUT_P_H
#define VY7ZIP_LAYOUT_P_H

// The vocabulary of 7z files: the signature header's fields, the property
// ids of header records and the coder method ids. Reader and writer both
// use these names, so a record is spelled the same on either side.

#include <QtGlobal>

namespace Vy7z {

/// 37 7A BC AF 27 1C, then the major and minor version bytes.
constexpr char Signature[6] = { '7', 'z', char(0xBC), char(0xAF), 0x27, 0x1C };
constexpr int SignatureSize = 6;
constexpr quint8 WrittenMajor = 0;
constexpr quint8 WrittenMinor = 3;

/// The fixed header at the start of every file.
namespace Start {
constexpr int Size = 32;
constexpr int Major = 6; // u8
constexpr int Minor = 7; // u8
constexpr int StartHeaderCrc = 8; // u32, CRC-32 of the 20 bytes from NextHeaderOffset
constexpr int NextHeaderOffset = 12; // i64, counted from byte 32
constexpr int NextHeaderSize = 20; // u64
constexpr int NextHeaderCrc = 28; // u32
constexpr int CrcCoveredSize = 20;
} // namespace Start

/// Property ids: the first byte of every header record.
enum HeaderType {
    kEnd = 0,
    kHeader = 1,
    kArchiveProperties = 2,
    kAdditionalStreamsInfo = 3,
    kMainStreamsInfo = 4,
    kFilesInfo = 5,
    kPackInfo = 6,
    kUnpackInfo = 7,
    kSubStreamsInfo = 8,
    kSize = 9,
    kCRC = 10,
    kFolder = 11,
    kCodersUnpackSize = 12,
    kNumUnpackStream = 13,
    kEmptyStream = 14,
    kEmptyFile = 15,
    kAnti = 16,
    kName = 17,
    kCTime = 18,
    kATime = 19,
    kMTime = 20,
    kAttributes = 21,
    kComment = 22,
    kEncodedHeader = 23,
    kStartPos = 24,
    kDummy = 25,
};

/// Coder method ids, the id bytes read as one big-endian number.
constexpr quint64 k_Copy = 0x00;
constexpr quint64 k_LZMA2 = 0x21;
constexpr quint64 k_LZMA = 0x030101;
constexpr quint64 k_BCJ = 0x03030103;
constexpr quint64 k_BCJ2 = 0x0303011B;
constexpr quint64 k_PPMD = 0x030401;
constexpr quint64 k_BZip2 = 0x040202;
constexpr quint64 k_AES = 0x06F10701;
// Without a decoder here; named in messages.
constexpr quint64 k_Delta = 0x03;
constexpr quint64 k_ARM64 = 0x0A;
constexpr quint64 k_RISCV = 0x0B;
constexpr quint64 k_PPC = 0x03030205;
constexpr quint64 k_IA64 = 0x03030401;
constexpr quint64 k_ARM = 0x03030501;
constexpr quint64 k_ARMT = 0x03030701;
constexpr quint64 k_SPARC = 0x03030805;
constexpr quint64 k_Deflate = 0x040108;
constexpr quint64 k_Deflate64 = 0x040109;

/// The names 7-Zip shows for its methods.
struct MethodName
{
    quint64 id;
    const char *name;
};
constexpr MethodName MethodNames[] = {
    { k_Copy, "Copy" },
    { k_Delta, "Delta" },
    { k_ARM64, "ARM64" },
    { k_RISCV, "RISCV" },
    { k_LZMA2, "LZMA2" },
    { k_LZMA, "LZMA" },
    { k_BCJ, "BCJ" },
    { k_BCJ2, "BCJ2" },
    { k_PPC, "PPC" },
    { k_IA64, "IA64" },
    { k_ARM, "ARM" },
    { k_ARMT, "ARMT" },
    { k_SPARC, "SPARC" },
    { k_PPMD, "PPMD" },
    { k_Deflate, "Deflate" },
    { k_Deflate64, "Deflate64" },
    { k_BZip2, "BZip2" },
    { k_AES, "7zAES" },
};

/// Coder flag byte of a folder record.
namespace CoderFlag {
constexpr quint8 IdSizeMask = 0x0F;
constexpr quint8 Complex = 0x10;
constexpr quint8 HasProperties = 0x20;
constexpr quint8 AlternativeMethods = 0x80;
} // namespace CoderFlag

/// Attribute word of an item: the low half holds file attributes, the high
/// half a Unix mode word when UnixExtension is set.
namespace Attribute {
constexpr quint32 Directory = 0x10;
constexpr quint32 Archive = 0x20;
constexpr quint32 UnixExtension = 0x8000;
} // namespace Attribute

/// Windows file time (100 ns since 1601) of 1970-01-01 00:00:00 UTC.
constexpr quint64 UnixEpochFileTime = 116444736000000000ULL;
constexpr quint64 FileTimeTicksPerSecond = 10000000ULL;

/// Smallest dictionary the writer declares, whatever the data size.
constexpr quint64 kMinReduceSize = 1 << 16;

} // namespace Vy7z

#endif
