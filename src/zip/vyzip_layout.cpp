/*
 * Converts between the raw bytes of zip records and usable values: extra fields, ZIP64 sizes and
 * offsets, member names, and DOS or Unix times. Extra fields are walked through VyByteReader, with
 * each field's declared size checked against the bytes that remain. Several readers share
 * findExtra(), while the two renaming functions take an existing header apart and reassemble it
 * around a new name, passing unaffected fields through. The functions keep no state between calls
 * and report unusable input through false, an empty array, a null string or a marker value.
 */
#include "vyzip_layout_p.h"

#include "core/vycrc32_p.h"

#include <cstring>
#include <ctime>

namespace VyZipLayout {

namespace {

// The flags byte says which times follow, in the fixed order modification, access, creation. With
// flags 3 and only four more bytes, the modification time is set, the access time is left alone
// and the result is still true.
bool parseExtTimestamp(VyByteReader f, ParseFileInfo &info)
{
    if (f.size() == 0)
        return false;
    const quint8 flags = f.u8();
    if (flags & TimestampModification) {
        // Unlike the later times, a modification time that is announced but absent makes the field
        // invalid.
        if (f.remaining() < 4)
            return false;
        info.mtime = f.u32le();
        info.mtimeFromExtra = true;
    }
    // Writers leave later times out of the central copy of the field while
    // keeping their flags: a missing one ends the field, it does not break it.
    if (flags & TimestampAccess) {
        if (f.remaining() < 4)
            return true;
        info.atime = f.u32le();
    }
    if (flags & TimestampCreation) {
        if (f.remaining() < 4)
            return true;
        info.ctime = f.u32le();
    }
    info.exttimestamp_seen = true;
    return true;
}

bool parseInfoZipUnixOld(VyByteReader f, ParseFileInfo &info)
{
    // An earlier extended timestamp wins.
    if (info.exttimestamp_seen || info.newinfounix_seen)
        return true;
    if (f.size() < 8)
        return false;
    // The access time comes first here, the reverse of the extended timestamp's order.
    info.atime = f.u32le();
    info.mtime = f.u32le();
    info.mtimeFromExtra = true;
    // The owner ids are optional: a field of 8 bytes carries the two times only.
    if (f.size() >= 12) {
        info.uid = f.u16le();
        info.gid = f.u16le();
    }
    return true;
}

// The data of the first field tagged @p tag in an extra-field block; an
// empty reader that is not ok() when there is none.
VyByteReader findExtra(const char *extra, int length, quint16 tag)
{
    VyByteReader r(extra, length);
    while (r.remaining() >= ExtraFieldHeaderSize) {
        const quint16 t = r.u16le();
        const quint16 size = r.u16le();
        // A size that runs past the block leaves no reliable start for a next field, so the search
        // ends as not found.
        if (size > r.remaining())
            break;
        const VyByteReader field = r.sub(size);
        if (t == tag)
            return field;
    }
    // Skipping past the end of an empty reader makes ok() false. That tells a missing field from
    // one that is present with no data.
    VyByteReader none;
    none.skip(1); // marks it as not found
    return none;
}

} // namespace

// Gives null for a number it has no name for, so a caller must test the result before putting it
// into a message.
const char *methodName(quint16 method)
{
    switch (method) {
    case MethodStored:
        return "stored";
    case 1:
        return "shrink";
    case 2:
    case 3:
    case 4:
    case 5:
        return "reduce";
    case 6:
        return "implode";
    case 7:
        return "tokenize";
    case MethodDeflated:
        return "deflate";
    case MethodDeflate64:
        return "deflate64";
    case 10:
        return "PKWARE DCL implode";
    case MethodBzip2:
        return "bzip2";
    case MethodLzma:
        return "LZMA";
    case 16:
        return "IBM z/OS CMPSC";
    case 18:
        return "IBM TERSE";
    case 19:
        return "IBM LZ77 z";
    case 20:
    case MethodZstd:
        return "zstd";
    case 94:
        return "MP3";
    case MethodXz:
        return "xz";
    case 96:
        return "JPEG";
    case 97:
        return "WavPack";
    case MethodPpmd:
        return "PPMd";
    case MethodAes:
        return "AES";
    default:
        return nullptr;
    }
}

// Takes the highest version that a used feature asks for. For AES members the method under the
// encryption counts too: bzip2 inside AES gives the larger of VersionBzip2 and VersionAes, raised
// further if ZIP64 asks for more.
quint8 versionNeeded(quint16 method, quint16 aesMethod, bool zip64)
{
    quint8 version = zip64 ? VersionZip64 : VersionWritten;
    const quint16 m = method == MethodAes ? aesMethod : method;
    if (m == MethodBzip2)
        version = qMax(version, VersionBzip2);
    else if (m == MethodLzma || m == MethodZstd || m == MethodXz || m == MethodPpmd)
        version = qMax(version, VersionLzma);
    if (method == MethodAes)
        version = qMax(version, VersionAes);
    return version;
}

// Builds the central directory's ZIP64 field from just the values that do not fit 32 bits. A size
// of 5368709120, a compressed size of 1000 and an offset of 0 give 8 data bytes, 12 with the
// field's header. The value 0xffffffff itself counts as too large, since in a 32-bit field it is
// the marker.
QByteArray zip64Extra(quint64 size, quint64 compressedSize, quint64 offset)
{
    QByteArray data;
    VyByteWriter d(&data);
    for (const quint64 v : { size, compressedSize, offset })
        if (v >= Zip64Value)
            d.u64le(v);
    // With nothing to widen there is no field at all, rather than one of length 0.
    if (data.isEmpty())
        return data;
    QByteArray field;
    VyByteWriter w(&field);
    w.u16le(Zip64ExtraTag);
    w.u16le(quint16(data.size()));
    w.bytes(data);
    return field;
}

// Unlike the central form, this holds both sizes whatever their values. The field is therefore 20
// bytes long in every case, and its length can be known before the sizes are.
QByteArray localZip64Extra(quint64 size, quint64 compressedSize)
{
    QByteArray field;
    VyByteWriter w(&field);
    w.u16le(Zip64ExtraTag);
    w.u16le(16);
    w.u64le(size);
    w.u64le(compressedSize);
    return field;
}

// Records the compression method hidden by the encryption, because the header's own method field
// says MethodAes. The order of the writes must match the reads in readAesExtra().
QByteArray aesExtra(quint16 method, quint8 strength)
{
    QByteArray field;
    VyByteWriter w(&field);
    w.u16le(AesExtraTag);
    w.u16le(AesExtraDataSize);
    w.u16le(AesVersion2);
    w.u16le(AesVendorId);
    w.u8(strength);
    w.u16le(method);
    return field;
}

namespace {

// @p extra without the fields tagged @p a or @p b.
QByteArray withoutFields(const QByteArray &extra, quint16 a, quint16 b)
{
    // Copies whole fields, header included, in their original order. Bytes at the end that do not
    // form a complete field are not copied. Passing the same tag twice removes a single kind of
    // field.
    QByteArray out;
    VyByteReader r(extra);
    while (r.remaining() >= ExtraFieldHeaderSize) {
        // Taken before the tag and size are read, so that the copy below includes the field's
        // header.
        const char *start = r.current();
        const quint16 tag = r.u16le();
        const quint16 size = r.u16le();
        if (size > r.remaining())
            break;
        r.skip(size);
        if (tag != a && tag != b)
            out.append(start, ExtraFieldHeaderSize + size);
    }
    return out;
}

// Uses the same threshold as zip64Extra(): 4294967294 is stored as it is, while 4294967295 and
// above become the marker and have their real value in the ZIP64 field.
quint32 saturated(quint64 value)
{
    return value >= Zip64Value ? Zip64Value : quint32(value);
}

// The bit is cleared as well as set, because the old name may have been UTF-8 while the new one is
// not; the other flag bits are kept.
quint16 withUtf8Flag(quint16 flags, bool utf8)
{
    return utf8 ? quint16(flags | FlagUtf8Names) : quint16(flags & ~FlagUtf8Names);
}

} // namespace

// Rebuilds a central directory record for a new name and local header offset. CRC, times,
// attributes and comment are carried over; lengths, flags, sizes and the ZIP64 field are worked
// out again. An empty result means that the record is malformed or that the name or extra field
// would exceed its 16-bit length.
QByteArray renamedCentralRecord(const QByteArray &record, const QByteArray &rawName, bool utf8, quint64 offset)
{
    VyByteReader r(record);
    if (record.size() < CentralHeaderSize || r.u32le() != CentralHeaderSignature)
        return QByteArray();
    // The three lengths lie next to each other, so one seek serves all three reads.
    r.seek(Central::NameLength.offset);
    const quint16 nameLen = r.u16le();
    const quint16 extraLen = r.u16le();
    const quint16 commentLen = r.u16le();
    if (record.size() < CentralHeaderSize + nameLen + extraLen + commentLen)
        return QByteArray();
    const QByteArray oldExtra = record.mid(CentralHeaderSize + nameLen, extraLen);
    Zip64Values v;
    // The two sizes are adjacent, compressed first. The old offset is not loaded, since the new
    // one replaces it, and in the ZIP64 field it comes after the sizes, so leaving it out does not
    // shift them.
    r.seek(Central::CompressedSize.offset);
    v.compressedSize = r.u32le();
    v.size = r.u32le();
    readZip64Extra(oldExtra.constData(), oldExtra.size(), v, nullptr);
    // Made afresh because the new offset may cross the 32-bit limit in either direction, which
    // adds or removes eight bytes.
    const QByteArray zip64 = zip64Extra(v.size, v.compressedSize, offset);
    // The Unicode path field repeats the old name and a checksum of it, so it must not survive the
    // rename.
    const QByteArray extra = zip64 + withoutFields(oldExtra, Zip64ExtraTag, UnicodePathTag);
    if (extra.size() > 0xffff || rawName.size() > 0xffff)
        return QByteArray();
    // Patched on the stack: gcc cannot see that a QByteArray's data() is
    // the record's size and warns of overflows under the sanitizers.
    char h[CentralHeaderSize];
    memcpy(h, record.constData(), CentralHeaderSize);
    r.seek(Central::Flags.offset);
    VyByteWriter::put16le(h + Central::Flags.offset, withUtf8Flag(r.u16le(), utf8));
    VyByteWriter::put32le(h + Central::CompressedSize.offset, saturated(v.compressedSize));
    VyByteWriter::put32le(h + Central::UncompressedSize.offset, saturated(v.size));
    VyByteWriter::put32le(h + Central::LocalHeaderOffset.offset, saturated(offset));
    VyByteWriter::put16le(h + Central::NameLength.offset, quint16(rawName.size()));
    VyByteWriter::put16le(h + Central::ExtraLength.offset, quint16(extra.size()));
    // One disk: the new ZIP64 field has no disk number for 0xffff to point to.
    VyByteWriter::put16le(h + Central::DiskNumberStart.offset, 0);
    // A ZIP64 field needs the version that knows it.
    for (const Field f : { Central::VersionMadeBy, Central::VersionNeeded }) {
        // Only the low byte is read and raised: the byte after VersionMadeBy names the host system
        // and has to stay.
        if (!zip64.isEmpty() && VyByteReader(h + f.offset, 1).u8() < VersionZip64)
            h[f.offset] = char(VersionZip64);
    }
    return QByteArray(h, CentralHeaderSize) + rawName + extra
        + record.mid(CentralHeaderSize + nameLen + extraLen, commentLen);
}

// Needs the complete header, with name and extra field, as input. A rename changes neither size,
// so an existing ZIP64 field is kept, and zip64 tells the caller whether there is one. When the
// result is empty, zip64 has not been written.
QByteArray renamedLocalHeader(const QByteArray &header, const QByteArray &rawName, bool utf8, bool *zip64)
{
    VyByteReader r(header);
    if (header.size() < LocalHeaderSize || r.u32le() != LocalHeaderSignature)
        return QByteArray();
    r.seek(Local::NameLength.offset);
    const quint16 nameLen = r.u16le();
    const quint16 extraLen = r.u16le();
    if (header.size() < LocalHeaderSize + nameLen + extraLen)
        return QByteArray();
    const QByteArray oldExtra = header.mid(LocalHeaderSize + nameLen, extraLen);
    const QByteArray extra = withoutFields(oldExtra, UnicodePathTag, UnicodePathTag);
    *zip64 = withoutFields(oldExtra, Zip64ExtraTag, Zip64ExtraTag).size() != oldExtra.size();
    r.seek(Local::Flags.offset);
    const quint16 flags = withUtf8Flag(r.u16le(), utf8);
    char h[LocalHeaderSize];
    memcpy(h, header.constData(), LocalHeaderSize);
    VyByteWriter::put16le(h + Local::Flags.offset, flags);
    VyByteWriter::put16le(h + Local::NameLength.offset, quint16(rawName.size()));
    VyByteWriter::put16le(h + Local::ExtraLength.offset, quint16(extra.size()));
    return QByteArray(h, LocalHeaderSize) + rawName + extra;
}

// On entry the values hold the 32-bit fields, and only those equal to the marker are replaced.
// With size 0xffffffff and compressedSize 1000, the field's first eight bytes are the size and
// compressedSize stays 1000. A null disk means that the disk number is not wanted. When the result
// is false, values read before the missing one have already been replaced.
bool readZip64Extra(const char *extra, int length, Zip64Values &values, quint32 *disk)
{
    const bool wantSize = values.size == Zip64Value;
    const bool wantCompressed = values.compressedSize == Zip64Value;
    const bool wantOffset = values.offset == Zip64Value;
    const bool wantDisk = disk && *disk == Zip64Disk;
    // Without a marker the field is not needed, so its absence or damage does not matter.
    if (!wantSize && !wantCompressed && !wantOffset && !wantDisk)
        return true;
    VyByteReader f = findExtra(extra, length, Zip64ExtraTag);
    // Only the marked values are there, in this order.
    if (wantSize && f.remaining() >= 8)
        values.size = f.u64le();
    else if (wantSize)
        return false;
    if (wantCompressed && f.remaining() >= 8)
        values.compressedSize = f.u64le();
    else if (wantCompressed)
        return false;
    if (wantOffset && f.remaining() >= 8)
        values.offset = f.u64le();
    else if (wantOffset)
        return false;
    if (wantDisk && f.remaining() >= 4)
        *disk = f.u32le();
    else if (wantDisk)
        return false;
    return true;
}

bool readAesExtra(const char *extra, int length, AesExtra &aes)
{
    VyByteReader f = findExtra(extra, length, AesExtraTag);
    if (!f.ok() || f.size() < AesExtraDataSize)
        return false;
    aes.version = f.u16le();
    const quint16 vendor = f.u16le();
    aes.strength = f.u8();
    aes.method = f.u16le();
    // Strengths 1, 2 and 3 stand for AES keys of 128, 192 and 256 bits. The structure is already
    // filled in when this check fails, so callers must go by the result.
    return vendor == AesVendorId && (aes.version == AesVersion1 || aes.version == AesVersion2) && aes.strength >= 1
        && aes.strength <= 3;
}

// Prefers the extended timestamp wherever it stands in the block, and turns to the older Unix
// field only if the first gives no modification time. When neither does, mtime is left untouched.
bool centralModificationTime(const char *extra, int length, uint *mtime)
{
    VyByteReader t = findExtra(extra, length, ExtendedTimestampTag);
    // The order of the tests matters: u8() consumes the flags byte and leaves the reader at the
    // time. Five bytes are the flags and one 32-bit time.
    if (t.ok() && t.size() >= 5 && (t.u8() & TimestampModification)) {
        *mtime = t.u32le();
        return true;
    }
    VyByteReader u = findExtra(extra, length, InfoZipUnixOldTag);
    if (u.ok() && u.size() >= 8) {
        u.skip(4); // the access time
        *mtime = u.u32le();
        return true;
    }
    return false;
}

// Fields with other tags are stepped over, as sub() has already moved the reader past them. False
// means that one of the two known fields is too short for what it must contain.
bool parseExtraField(const QByteArray &extra, ParseFileInfo &info)
{
    VyByteReader r(extra);
    while (r.remaining() >= 4) {
        const quint16 tag = r.u16le();
        const quint16 size = r.u16le();
        // The examined part may end inside a field: the rest is not looked at.
        if (size > r.remaining())
            break;
        const VyByteReader field = r.sub(size);
        if (tag == ExtendedTimestampTag) {
            if (!parseExtTimestamp(field, info))
                return false;
        } else if (tag == InfoZipUnixOldTag) {
            if (!parseInfoZipUnixOld(field, info))
                return false;
        }
    }
    return true;
}

// Returns the UTF-8 name from the Unicode path field, or a null string when there is none to use,
// in which case the caller has to decode the raw name instead.
QString unicodePathName(const QByteArray &extra, const QByteArray &rawName)
{
    VyByteReader r(extra);
    while (r.remaining() >= ExtraFieldHeaderSize) {
        const quint16 tag = r.u16le();
        const quint16 size = r.u16le();
        if (size > r.remaining())
            break;
        VyByteReader field = r.sub(size);
        if (tag != UnicodePathTag || size < UnicodePathHeaderSize)
            continue;
        const quint8 version = field.u8();
        const quint32 crc = field.u32le();
        // The checksum ties the field to the header's raw name. If the name was changed without
        // updating the field, the two disagree and the stale text is ignored.
        if (version != UnicodePathVersion || crc != vyCrc32(0, rawName.constData(), rawName.size()))
            return QString();
        const QByteArray name = field.bytes(field.remaining());
        // Cuts at the first NUL, as decodeName() does, so both sources of a name follow the same
        // rule.
        const int nul = name.indexOf('\0');
        return QString::fromUtf8(nul >= 0 ? name.left(nul) : name);
    }
    return QString();
}

// Seven bits of years since 1980, four of month, five of day: 0x5a21 gives 45, 1 and 1, which is
// 2025-01-01. A month or day of 0 yields an invalid QDate.
QDate dosDateOf(quint16 date)
{
    return QDate((date >> 9) + 1980, (date >> 5) & 15, date & 31);
}

// Five bits of hours, six of minutes, five of seconds in steps of two: 0x6cb5 gives 13, 37 and 21,
// which is 13:37:42.
QTime dosTimeOf(quint16 time)
{
    return QTime(time >> 11, (time >> 5) & 63, (time & 31) * 2);
}

// Reads the DOS fields as local time, since they carry no time zone. uint(-1) is the answer for no
// usable time.
uint dosToUnix(quint16 time, quint16 date)
{
    struct tm t = {};
    // tm_year counts from 1900 and DOS years from 1980, hence 80; tm_mon starts at 0, hence the
    // subtraction below.
    t.tm_year = (date >> 9) + 80;
    t.tm_mon = ((date >> 5) & 15) - 1;
    t.tm_mday = date & 31;
    t.tm_hour = time >> 11;
    t.tm_min = (time >> 5) & 63;
    t.tm_sec = (time & 31) * 2;
    // Lets mktime() work out whether daylight saving time applied on that date.
    t.tm_isdst = -1;
    // A date that does not exist (month 0, day 0, hour 25) is no time at all.
    if (t.tm_mon < 0 || t.tm_mon > 11 || t.tm_mday < 1 || t.tm_hour > 23 || t.tm_min > 59 || t.tm_sec > 59)
        return uint(-1);
    const time_t secs = mktime(&t);
    // 0xffffffff is excluded along with larger values, because it would be taken for the failure
    // marker.
    if (secs < 0 || secs >= time_t(0xffffffffLL))
        return uint(-1);
    return uint(secs);
}

// Writes local time in DOS form, with the current time standing in for an invalid one. Years
// outside 1980 to 2107 are clamped to the nearest end. Odd seconds are rounded down: 43 is stored
// as 21 and reads back as 42.
void unixToDos(const QDateTime &dateTime, quint16 *dosTime, quint16 *dosDate)
{
    // localtime_r rather than QDateTime's own fields: Qt looks the time
    // zone up again for every local date it builds.
    const time_t secs = dateTime.isValid() ? time_t(dateTime.toSecsSinceEpoch()) : time(nullptr);
    struct tm t = {};
    localtime_r(&secs, &t);
    int year = t.tm_year + 1900;
    if (year < 1980) {
        *dosTime = 0;
        *dosDate = (1 << 5) | 1; // 1980-01-01
        return;
    }
    // The year has seven bits, so 1980 + 127 = 2107 is the last one. The other fields are set to
    // the last moment that the format can express, 58 being the highest even second.
    if (year > 2107) {
        year = 2107;
        t.tm_mon = 11;
        t.tm_mday = 31;
        t.tm_hour = 23;
        t.tm_min = 59;
        t.tm_sec = 58;
    }
    *dosTime = quint16((t.tm_hour << 11) | (t.tm_min << 5) | (t.tm_sec / 2));
    *dosDate = quint16(((year - 1980) << 9) | ((t.tm_mon + 1) << 5) | t.tm_mday);
}

uint timestampSeconds(const QDateTime &dateTime)
{
    // An invalid time becomes the current one, and times before 1970 become 0, as the stored field
    // is unsigned.
    const qint64 secs = dateTime.isValid() ? dateTime.toSecsSinceEpoch() : qint64(time(nullptr));
    // All bits set would read back as "no time".
    return uint(qBound<qint64>(0, secs, 0xfffffffeLL));
}

// An ASCII name has the same bytes in either encoding and needs no flag. A name with one other
// character, such as é, is written whole in UTF-8 with FlagUtf8Names. The flags are assigned, not
// merged, so other bits must be added after the call.
void encodeName(const QString &name, QByteArray *raw, quint16 *flags)
{
    bool ascii = true;
    for (const QChar c : name) {
        if (c.unicode() >= 0x80) {
            ascii = false;
            break;
        }
    }
    *raw = ascii ? name.toLatin1() : name.toUtf8();
    *flags = ascii ? 0 : FlagUtf8Names;
}

// Without the UTF-8 flag the bytes are read in the system's local encoding, so the same archive
// can give different names under different locales. Anything from the first NUL on is dropped.
QString decodeName(const QByteArray &raw, quint16 flags)
{
    const int nul = raw.indexOf('\0');
    const QByteArray bytes = nul >= 0 ? raw.left(nul) : raw;
    return (flags & FlagUtf8Names) ? QString::fromUtf8(bytes) : QString::fromLocal8Bit(bytes);
}

} // namespace VyZipLayout
