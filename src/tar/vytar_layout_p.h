#ifndef VYTAR_LAYOUT_P_H
#define VYTAR_LAYOUT_P_H

// The tar header block on disk: its fields by name, the type flags, the
// checksum rule and the parsers of single fields. Everything here works on
// bytes alone (no device, no archive), so tests can feed it byte strings.

#include <QByteArray>
#include <QString>
#include <QVector>
#include <QtGlobal>

#include <cstring>

namespace VyTarLayout {

constexpr qint64 BlockSize = 512;

/// A field of the header block: where it starts and how many bytes it has.
struct Field
{
    int offset;
    int length;
    const char *in(const char *block) const { return block + offset; }
    char *in(char *block) const { return block + offset; }
};

constexpr Field Name { 0, 100 };
constexpr Field Mode { 100, 8 };
constexpr Field Uid { 108, 8 };
constexpr Field Gid { 116, 8 };
constexpr Field Size { 124, 12 };
constexpr Field Mtime { 136, 12 };
constexpr Field Checksum { 148, 8 };
constexpr Field TypeFlag { 156, 1 };
constexpr Field LinkName { 157, 100 };
constexpr Field Magic { 257, 6 };
constexpr Field Version { 263, 2 };
constexpr Field Uname { 265, 32 };
constexpr Field Gname { 297, 32 };
constexpr Field DevMajor { 329, 8 };
constexpr Field DevMinor { 337, 8 };
constexpr Field Prefix { 345, 155 };

// Type flags (the byte at TypeFlag).
constexpr char TypeRegular = '0';
constexpr char TypeHardLink = '1';
constexpr char TypeSymLink = '2';
constexpr char TypeDirectory = '5';
constexpr char TypeLongName = 'L'; ///< GNU: the data is the next member's name
constexpr char TypeLongLinkTarget = 'K'; ///< GNU: the data is the next member's link target
constexpr char TypeDumpDir = 'D'; ///< GNU: a directory whose data lists its contents
constexpr char TypePaxGlobal = 'g';
constexpr char TypePaxExtended = 'x';
constexpr char TypeSolarisExtended = 'X'; ///< Sun's tar: a pax extended header under another flag
constexpr char TypeOldGnuSparse = 'S'; ///< old GNU sparse file: the map is in the header

// The old GNU header's sparse map: four (offset, length) pairs of 12-byte
// octal fields, a flag telling that extension blocks follow, the real size.
constexpr int OldGnuSparseMap = 386;
constexpr int OldGnuSparseEntries = 4;
constexpr int SparseEntrySize = 24;
constexpr Field OldGnuIsExtended { 482, 1 };
constexpr Field OldGnuRealSize { 483, 12 };
// An extension block: 21 pairs, then its own flag.
constexpr int SparseExtensionEntries = 21;
constexpr Field SparseExtensionIsExtended { 504, 1 };

/// The name of the GNU pseudo-member that carries a long name or link target.
constexpr char LongLinkName[] = "././@LongLink";
/// POSIX magic with its NUL; old GNU headers have "ustar " and no version.
constexpr char UstarMagic[] = "ustar";

/// 8^11 - 1: the largest value of an 11-digit octal size or time field.
constexpr qint64 MaxOctal11 = 8589934591LL;
/// Sizes beyond this are refused when read: keeps sums of sizes and
/// positions far away from qint64 overflow.
constexpr qint64 MaxMemberSize = qint64(1) << 52;

inline char typeFlag(const char *block)
{
    return *TypeFlag.in(block);
}

inline qint64 roundUpToBlock(qint64 size)
{
    return (size + BlockSize - 1) & ~(BlockSize - 1);
}

/// An end-of-archive block: name and prefix both start with NUL (and the
/// block is not a valid header, which makes it a member without a name).
inline bool isEndBlock(const char *block)
{
    return *Name.in(block) == 0 && *Prefix.in(block) == 0;
}

/// Every byte zero: what tools end an archive with.
inline bool isZeroBlock(const char *block)
{
    static const char zeros[BlockSize] = {};
    return memcmp(block, zeros, size_t(BlockSize)) == 0;
}

/// "ustar" at the magic field, in either the POSIX or the old GNU form.
inline bool hasUstarMagic(const char *block)
{
    return memcmp(Magic.in(block), UstarMagic, 5) == 0;
}
/// The POSIX form ("ustar" and NUL), the only one whose prefix field holds a path prefix.
inline bool hasPosixMagic(const char *block)
{
    return memcmp(Magic.in(block), UstarMagic, 6) == 0;
}

/// Whether the prefix field continues the name: POSIX headers, but for an
/// old GNU sparse member (whatever its magic), whose map lies there.
inline bool usesPrefix(const char *block)
{
    return hasPosixMagic(block) && typeFlag(block) != TypeOldGnuSparse;
}

/// The checksum as written: the unsigned byte sum with the checksum field
/// counted as eight spaces, whatever it holds now.
uint checksumOf(const char *block);
/// The same sum taken over signed bytes, as some old writers computed it.
int signedChecksumOf(const char *block);
/// Whether the checksum field holds checksumOf(block) in octal, ending at
/// offset 153, 154 or 155: six digits with NUL and space, seven digits with
/// NUL, and digits followed by a space all pass, whatever leads them. The
/// sum of signed bytes is accepted too, as GNU tar and bsdtar accept it.
bool checksumMatches(const char *block);

/// A GNU base-256 number (top bit of the first byte set, bit 6 the sign).
/// -1 for negative values and values beyond MaxMemberSize.
qint64 parseBase256(const char *p, int len);

// The parsers below run for every header: inline, so that the field
// lengths fold in (listing an archive of small files spends a fifth of its
// instructions here).

inline bool isOctalSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

/// A size field: octal text with white space around it (or NUL after it),
/// or base 256. Text that does not parse gives 0; -1 is a value that cannot
/// be a size.
inline qint64 parseSizeField(const char *p, int len)
{
    if (static_cast<unsigned char>(p[0]) & 0x80)
        return parseBase256(p, len);
    int i = 0;
    while (i < len && isOctalSpace(p[i]))
        ++i;
    qint64 value = 0;
    int digits = 0;
    for (; i < len && p[i] >= '0' && p[i] <= '7'; ++i, ++digits)
        value = value * 8 + (p[i] - '0'); // at most 12 digits: no overflow
    for (; i < len && p[i] != '\0'; ++i) {
        if (!isOctalSpace(p[i]))
            return 0;
    }
    if (digits == 0)
        return 0;
    return value > MaxMemberSize ? -1 : value;
}

/// Mode and time fields: leading spaces skipped, octal up to the first other character.
inline quint64 parseOctalPrefix(const char *p, int len)
{
    int i = 0;
    while (i < len && p[i] == ' ')
        ++i;
    quint64 value = 0;
    for (; i < len && p[i] >= '0' && p[i] <= '7'; ++i)
        value = value * 8 + quint64(p[i] - '0');
    return value;
}

/// The time field as seconds for time_tToDateTime (all bits set: no time).
inline uint parseMtimeField(const char *block)
{
    const char *p = Mtime.in(block);
    if (static_cast<unsigned char>(p[0]) & 0x80) {
        const qint64 v = parseBase256(p, Mtime.length);
        return (v < 0 || v >= 0xffffffffLL) ? 0xffffffffU : uint(v);
    }
    // The twelfth byte is the terminator.
    return uint(parseOctalPrefix(p, Mtime.length - 1));
}

/// The mode field: up to seven characters, the eighth is ignored.
inline int parseModeField(const char *block)
{
    return int(parseOctalPrefix(Mode.in(block), Mode.length - 1));
}
/// The uid or gid field (@p field): octal, or GNU base-256 for large ids;
/// all bits set when it holds no number or one beyond 32 bits.
inline uint parseIdField(const char *block, Field field)
{
    const char *p = field.in(block);
    if (static_cast<unsigned char>(p[0]) & 0x80) {
        const qint64 v = parseBase256(p, field.length);
        return (v < 0 || v >= 0xffffffffLL) ? 0xffffffffU : uint(v);
    }
    const char *end = p + field.length;
    const char *digit = p;
    while (digit < end && *digit == ' ')
        ++digit;
    if (digit == end || *digit < '0' || *digit > '7')
        return 0xffffffffU;
    const quint64 v = parseOctalPrefix(p, field.length);
    return v >= 0xffffffffULL ? 0xffffffffU : uint(v);
}
/// Text up to the first NUL, at most @p field's length, in the local 8-bit encoding.
inline QString fieldText(const char *block, Field field)
{
    const char *p = field.in(block);
    return QString::fromLocal8Bit(p, int(strnlen(p, size_t(field.length))));
}

/// Writes @p id into the 8-byte uid or gid field at @p field: six octal
/// digits padded with spaces, a space and a NUL where they reach (the form
/// of the size-less fields of old tars), seven zero-padded digits and a NUL
/// beyond, GNU base 256 beyond that.
void setIdField(char *field, quint64 id);
/// Copies at most @p maxLen - 1 bytes and a NUL, without cutting a UTF-8 sequence in two.
void copyNameField(char *dest, const QByteArray &text, int maxLen);
/// @p value in octal, padded on the left with @p pad to @p width characters.
QByteArray octalText(quint64 value, int width, char pad);

/// Values of a pax extended header ('x') that apply to the member after it.
struct PaxRecord
{
    QString path;
    QString linkpath;
    QString uname;
    QString gname;
    qint64 size = -1;
    qint64 mtime = -1;
    qint64 uid = -1;
    qint64 gid = -1;
    bool hasPath = false;
    bool hasLinkpath = false;
    bool hasUname = false;
    bool hasGname = false;

    // GNU sparse files in pax form. 0.0 repeats GNU.sparse.offset and
    // GNU.sparse.numbytes, 0.1 lists them in GNU.sparse.map; both give the
    // real size in GNU.sparse.size. 1.0 (major 1) keeps the map at the start
    // of the data and the real size in GNU.sparse.realsize.
    QString sparseName; ///< GNU.sparse.name: the real name (the header's is made up)
    bool hasSparseName = false;
    qint64 sparseRealSize = -1;
    QVector<qint64> sparseMap; ///< offset, length, offset, length, ...
    bool sparseMapValid = true;
    int sparseMajor = -1;
    int sparseMinor = -1;

    bool isSparse() const { return sparseRealSize >= 0 || sparseMajor >= 0 || !sparseMap.isEmpty(); }
    bool isEmpty() const
    {
        return !hasPath && !hasLinkpath && !hasUname && !hasGname && size < 0 && mtime < 0 && !isSparse()
            && !hasSparseName;
    }
};

/// A decimal pax number; the fraction of a time is dropped. -1 if invalid.
qint64 parsePaxNumber(const QByteArray &value, bool allowFraction);
/// Reads "<length> <keyword>=<value>\n" records into @p pax; stops with a
/// warning at the first malformed one, keeping what came before.
void parsePaxRecords(const QByteArray &data, PaxRecord &pax);

/// The header blocks of one member (its long links and pax headers, then its
/// own header block), renamed: @p name (when not null) becomes the member's
/// name and @p link its link target, wherever readers take them from (a pax
/// record, a GNU long link, or the header's field, with a long link added
/// when the field is too short). Headers that do not parse stay as they are.
QByteArray renamedHeaders(const QByteArray &headers, const QString *name, const QString *link);

} // namespace VyTarLayout

#endif
