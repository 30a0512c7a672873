/*
 * Computes and checks tar header checksums, converts header fields to and from numbers and text,
 * and parses or rewrites the pax records before a member. For reading, parsePaxRecords cuts a byte
 * block into keys and values, passes sparse keys to parseSparseRecord and gathers the results in
 * one PaxRecord. For renaming, renamedHeaders splits a member's header bytes into HeaderPart
 * blocks, renameIn edits the names in them, and the parts are joined again. No state outlives a
 * call. A checksum covers the rest of its block, so it must be set after the last change there.
 */
#include "vytar_layout_p.h"

#include "core/vypacklog.h"

#include <cstring>

namespace VyTarLayout {

// Sums the whole block, then swaps the field's own bytes for spaces, so the result is the same
// before and after the checksum is stored. An all-zero block gives 256; the largest sum, 504 * 255
// + 256 = 128776, still fits six octal digits.
uint checksumOf(const char *block)
{
    uint sum = 0;
    for (int i = 0; i < BlockSize; ++i)
        sum += static_cast<unsigned char>(block[i]);
    for (int i = 0; i < Checksum.length; ++i)
        sum -= static_cast<unsigned char>(Checksum.in(block)[i]);
    return sum + uint(Checksum.length) * ' ';
}

// A byte of 0xE9 counts as -23 here and as 233 in checksumOf, so each byte above 127 lowers the
// sum by 256 and the result can be negative.
int signedChecksumOf(const char *block)
{
    int sum = 0;
    for (int i = 0; i < BlockSize; ++i)
        sum += static_cast<signed char>(block[i]);
    for (int i = 0; i < Checksum.length; ++i)
        sum -= static_cast<signed char>(Checksum.in(block)[i]);
    return sum + Checksum.length * ' ';
}

bool checksumMatches(const char *block)
{
    // Only a header with bytes above 127 sums differently; its field is read
    // as a number then, the way the tools compare it.
    const int signedSum = signedChecksumOf(block);
    // A negative sum cannot match an octal field, and equal sums are left to the digit comparison
    // below.
    if (signedSum >= 0 && uint(signedSum) != checksumOf(block)) {
        const char *field = Checksum.in(block);
        int i = 0;
        while (i < Checksum.length && field[i] == ' ')
            ++i;
        // The first character must be an octal digit because parseOctalPrefix gives 0 for a field
        // without digits, which would match a signed sum of 0.
        if (i < Checksum.length && field[i] >= '0' && field[i] <= '7'
            && parseOctalPrefix(field, Checksum.length) == quint64(signedSum))
            return true;
    }
    const QByteArray digits = QByteArray::number(checksumOf(block), 8);
    const int len = digits.size();
    // The digits may end at the sixth, seventh or eighth byte of the field.
    for (int end = Checksum.offset + 6; end <= Checksum.offset + Checksum.length; ++end) {
        // Compares just the significant digits: a sum of 5000 is "11610", sought at the bytes that
        // end at each allowed position. With at most six digits the comparison cannot start before
        // the field.
        if (memcmp(block + end - len, digits.constData(), size_t(len)) == 0)
            return true;
    }
    return false;
}

void setIdField(char *field, quint64 id)
{
    // The limits are octal: ids below 262144 fit six digits, those below 2097152 fit seven. Id
    // 1000 is stored as two spaces, "1750", a space and a NUL.
    if (id < 01000000) {
        memcpy(field, octalText(id, 6, ' ').constData(), 6);
        field[6] = ' ';
        field[7] = '\0';
    } else if (id < 010000000) {
        memcpy(field, octalText(id, 7, '0').constData(), 7);
        field[7] = '\0';
    } else {
        // The first byte is just the base-256 marker; the low 56 bits of the id follow, most
        // significant byte first. Id 3000000 (0x2DC6C0) ends in the bytes 2D C6 C0.
        field[0] = char(0x80);
        for (int i = 7; i > 0; --i, id >>= 8)
            field[i] = char(id & 0xff);
    }
}

qint64 parseBase256(const char *p, int len)
{
    const auto *u = reinterpret_cast<const unsigned char *>(p);
    if (u[0] & 0x40)
        return -1;
    qint64 value = u[0] & 0x3f;
    for (int i = 1; i < len; ++i) {
        // Tested before the shift, so that the value cannot overflow: it is at most 2^44 here and
        // at most 2^52 + 255 afterwards. The final comparison catches that small excess.
        if (value > (MaxMemberSize >> 8))
            return -1;
        value = (value << 8) | u[i];
    }
    return value > MaxMemberSize ? -1 : value;
}

void copyNameField(char *dest, const QByteArray &text, int maxLen)
{
    int n = text.size();
    if (n > maxLen - 1) {
        n = maxLen - 1;
        // The byte at n is the first one dropped. If it is a UTF-8 continuation byte, the cut
        // falls inside a character, so n moves back to the lead byte. With maxLen 32 and a
        // two-byte character at 30 and 31, n goes from 31 to 30 and the character is left out
        // whole.
        while (n > 0 && (static_cast<unsigned char>(text.at(n)) & 0xc0) == 0x80)
            --n;
    }
    memcpy(dest, text.constData(), size_t(n));
    dest[n] = '\0';
}

// The width is a minimum: a longer number is not truncated, so callers that copy a fixed count of
// bytes must keep the value in range.
QByteArray octalText(quint64 value, int width, char pad)
{
    return QByteArray::number(value, 8).rightJustified(width, pad);
}

// With a fraction allowed, "1700000000.25" gives 1700000000; what follows the point is not
// checked. A sign is not a digit, so "-5" gives -1, the same value PaxRecord uses for a number
// that was not set.
qint64 parsePaxNumber(const QByteArray &value, bool allowFraction)
{
    qint64 n = 0;
    int i = 0;
    if (value.isEmpty())
        return -1;
    for (; i < value.size() && value.at(i) >= '0' && value.at(i) <= '9'; ++i) {
        // Checked before multiplying, which keeps n * 10 + 9 far below the qint64 limit however
        // many digits follow.
        if (n > MaxMemberSize)
            return -1;
        n = n * 10 + (value.at(i) - '0');
    }
    if (i == 0)
        return -1;
    if (i < value.size() && !(allowFraction && value.at(i) == '.'))
        return -1;
    return n > MaxMemberSize ? -1 : n;
}

// Every map of a member costs 16 bytes per fragment in memory; a header
// claiming more than this is not believed.
constexpr int MaxSparseFragments = 1 << 20;

// Takes the key without its "GNU.sparse." prefix. Once sparseMapValid is false, no later record
// sets it back to true.
static void parseSparseRecord(const QByteArray &key, const QByteArray &value, PaxRecord &pax)
{
    if (key == "name") {
        pax.sparseName = QString::fromUtf8(value);
        pax.hasSparseName = true;
    } else if (key == "size" || key == "realsize") {
        pax.sparseRealSize = parsePaxNumber(value, false);
        pax.sparseMapValid = pax.sparseMapValid && pax.sparseRealSize >= 0;
    } else if (key == "major") {
        // The clamp makes the 64-bit number fit an int; an invalid one stays -1, which isSparse()
        // counts as absent.
        pax.sparseMajor = int(qBound<qint64>(-1, parsePaxNumber(value, false), 1000));
    } else if (key == "minor") {
        pax.sparseMinor = int(qBound<qint64>(-1, parsePaxNumber(value, false), 1000));
    } else if (key == "offset" || key == "numbytes") {
        // 0.0: the pairs come one record at a time, offset first.
        const bool wantOffset = pax.sparseMap.size() % 2 == 0;
        const qint64 n = parsePaxNumber(value, false);
        // An even count of values means that an offset is due. A record out of turn is not stored,
        // since it would shift each later pair.
        if (n < 0 || wantOffset != (key == "offset") || pax.sparseMap.size() >= 2 * MaxSparseFragments)
            pax.sparseMapValid = false;
        else
            pax.sparseMap.append(n);
    } else if (key == "map") {
        // The list replaces pairs collected so far: "0,512,4096,512" is two fragments of 512
        // bytes. An empty value splits into one empty part and so makes the map invalid.
        pax.sparseMap.clear();
        for (const QByteArray &part : value.split(',')) {
            const qint64 n = parsePaxNumber(part, false);
            if (n < 0 || pax.sparseMap.size() >= 2 * MaxSparseFragments) {
                pax.sparseMapValid = false;
                break;
            }
            pax.sparseMap.append(n);
        }
    }
}

// For "18 path=dir/a.txt\n" the length 18 covers the digits, the space and the newline, and the
// text between them is 14 bytes. If a key such as path is repeated, the last record wins.
void parsePaxRecords(const QByteArray &data, PaxRecord &pax)
{
    int pos = 0;
    while (pos < data.size()) {
        // "<length> <keyword>=<value>\n", the length counting the whole record
        int p = pos;
        qint64 len = 0;
        while (p < data.size() && data.at(p) >= '0' && data.at(p) <= '9' && len <= data.size()) {
            len = len * 10 + (data.at(p) - '0');
            ++p;
        }
        // The order matters: the earlier tests keep the data.at() calls within bounds. A length
        // must cover at least its digits, the space and the newline, so pos always advances and
        // the text length is never negative.
        if (p == pos || p >= data.size() || data.at(p) != ' ' || len <= p - pos + 1 || pos + len > data.size()
            || data.at(int(pos + len - 1)) != '\n') {
            // A NUL where a record should start is taken as padding and ends the parse without a
            // warning.
            if (data.at(pos) != '\0')
                qCWarning(VypackLog) << "Malformed pax header record at offset" << pos;
            return;
        }
        const QByteArray record = data.mid(p + 1, int(pos + len - 1 - (p + 1)));
        pos += int(len);
        const int eq = record.indexOf('=');
        // A record without '=' or with an empty key is skipped, and parsing goes on after it.
        if (eq <= 0)
            continue;
        const QByteArray key = record.left(eq);
        const QByteArray value = record.mid(eq + 1);
        if (key == "path") {
            pax.path = QString::fromUtf8(value);
            pax.hasPath = true;
        } else if (key == "linkpath") {
            pax.linkpath = QString::fromUtf8(value);
            pax.hasLinkpath = true;
        } else if (key == "size") {
            pax.size = parsePaxNumber(value, false);
        } else if (key == "mtime") {
            pax.mtime = parsePaxNumber(value, true);
        } else if (key == "uid") {
            pax.uid = parsePaxNumber(value, false);
        } else if (key == "gid") {
            pax.gid = parsePaxNumber(value, false);
        } else if (key == "uname") {
            pax.uname = QString::fromUtf8(value);
            pax.hasUname = true;
        } else if (key == "gname") {
            pax.gname = QString::fromUtf8(value);
            pax.hasGname = true;
        } else if (key.startsWith("GNU.sparse.")) {
            parseSparseRecord(key.mid(11), value, pax);
        }
    }
}

} // namespace VyTarLayout

namespace VyTarLayout {

namespace {

// The length field of a pax record counts itself.
QByteArray paxRecordText(const QByteArray &key, const QByteArray &value)
{
    const QByteArray body = ' ' + key + '=' + value + '\n';
    // Adding digits can lengthen the number itself, so the length is raised until it agrees. Key
    // path with value abc has a body of 10 bytes: 11 fails, as two digits make 12, and 12 fits.
    int length = body.size() + 1;
    while (QByteArray::number(length).size() + body.size() != length)
        ++length;
    return QByteArray::number(length) + body;
}

// @p data with the value of each record named @p key replaced; false (data
// unchanged) when there is none. A malformed rest is kept as it is.
bool replacePaxValue(QByteArray &data, const QByteArray &key, const QByteArray &value)
{
    QByteArray out;
    bool found = false;
    int pos = 0;
    while (pos < data.size()) {
        int p = pos;
        qint64 len = 0;
        while (p < data.size() && data.at(p) >= '0' && data.at(p) <= '9' && len <= data.size())
            len = len * 10 + (data.at(p++) - '0');
        if (p == pos || p >= data.size() || data.at(p) != ' ' || len <= p - pos + 1 || pos + len > data.size())
            break;
        const QByteArray record = data.mid(p + 1, int(pos + len - 1 - (p + 1)));
        // Including the '=' keeps a longer key that merely begins with this one from matching.
        if (record.startsWith(key + '=')) {
            out += paxRecordText(key, value);
            found = true;
        } else {
            out += data.mid(pos, int(len));
        }
        pos += int(len);
    }
    if (found)
        data = out + data.mid(pos);
    return found;
}

// The old field content does not affect the sum, so it need not be cleared first. Call this after
// every other change to the block.
void setChecksum(char *block)
{
    memcpy(Checksum.in(block), octalText(checksumOf(block), 6, '0').constData(), 6);
    Checksum.in(block)[6] = '\0';
    Checksum.in(block)[7] = ' ';
}

// One piece of a member's header blocks: a long link or pax header with its
// data, or the member's own header block (empty data).
struct HeaderPart
{
    char block[BlockSize];
    QByteArray data;
    char type() const { return typeFlag(block); }
    bool isLongLink() const { return strncmp(Name.in(block), LongLinkName, size_t(Name.length)) == 0; }
    QByteArray bytes() const
    {
        // The data is padded with zeros to a full block: 600 bytes get 424 more, to reach 1024.
        QByteArray out = QByteArray(block, int(BlockSize)) + data;
        out.append(QByteArray(int(roundUpToBlock(data.size()) - data.size()), '\0'));
        return out;
    }
    void setData(const QByteArray &d)
    {
        data = d;
        // Eleven octal digits and a space fill the 12-byte field exactly; 600 bytes give
        // "00000001130 ". The size excludes the padding. Name and type must be set before this
        // call, as it ends with the checksum.
        const QByteArray field = octalText(quint64(d.size()), Size.length - 1, '0') + ' ';
        memcpy(Size.in(block), field.constData(), size_t(Size.length));
        setChecksum(block);
    }
};

// Sets one of the two names (the member's or its link target) in @p parts.
void renameIn(QVector<HeaderPart> &parts, bool link, const QByteArray &localText, const QByteArray &utf8)
{
    // Readers take a pax record first, then a GNU long link, then the field.
    bool done = false;
    // Every pax header is visited, since more than one may hold the name.
    for (HeaderPart &part : parts) {
        if (part.type() != TypePaxExtended && part.type() != TypeSolarisExtended)
            continue;
        QByteArray records = part.data;
        bool replaced = replacePaxValue(records, link ? "linkpath" : "path", utf8);
        // The replacement stands before the || so that it runs even if "path" was already
        // replaced.
        if (!link)
            replaced = replacePaxValue(records, "GNU.sparse.name", utf8) || replaced;
        if (replaced) {
            part.setData(records);
            done = true;
        }
    }
    const char longType = link ? TypeLongLinkTarget : TypeLongName;
    for (int i = 0; !done && i + 1 < parts.size(); ++i) {
        if (parts[i].isLongLink() && parts[i].type() == longType) {
            parts[i].setData(localText + '\0');
            done = true;
        }
    }
    // This reference is into the vector, so the insert below has to remain the last step.
    HeaderPart &own = parts.last();
    char *block = own.block;
    const Field field = link ? LinkName : Name;
    memset(field.in(block), 0, size_t(field.length));
    // One byte less than the field is copied, so the cleared last byte ends the text.
    memcpy(field.in(block), localText.constData(), size_t(qMin(localText.size(), field.length - 1)));
    // A prefix left in place would put the old directory in front of the new name.
    if (!link && usesPrefix(block))
        memset(Prefix.in(block), 0, size_t(Prefix.length));
    setChecksum(block);
    // Needed only if no pax record or long link took the name: 120 bytes do not fit the 99 usable
    // ones. The new part copies the member's header and goes directly before it.
    if (!done && localText.size() > field.length - 1) {
        HeaderPart longLink;
        memcpy(longLink.block, own.block, size_t(BlockSize));
        memset(Name.in(longLink.block), 0, size_t(Name.length));
        strcpy(Name.in(longLink.block), LongLinkName);
        memset(LinkName.in(longLink.block), 0, size_t(LinkName.length));
        memset(Prefix.in(longLink.block), 0, size_t(Prefix.length));
        *TypeFlag.in(longLink.block) = longType;
        longLink.setData(localText + '\0');
        parts.insert(parts.size() - 1, longLink);
    }
}

} // namespace

QByteArray renamedHeaders(const QByteArray &headers, const QString *name, const QString *link)
{
    QVector<HeaderPart> parts;
    int at = 0;
    while (at + BlockSize <= headers.size()) {
        HeaderPart part;
        memcpy(part.block, headers.constData() + at, size_t(BlockSize));
        at += int(BlockSize);
        const char type = part.type();
        const bool carriesData = (part.isLongLink() && (type == TypeLongName || type == TypeLongLinkTarget))
            || type == TypePaxExtended || type == TypeSolarisExtended;
        // The first block that carries no name data is taken as the member's own header and ends
        // the list, where renameIn expects it.
        if (!carriesData) {
            parts.append(part);
            break;
        }
        // A negative size counts as 0, and the qMin calls below keep a size that is too large
        // within the input.
        const qint64 size = qMax<qint64>(0, parseSizeField(Size.in(part.block), Size.length));
        part.data = headers.mid(at, int(qMin<qint64>(size, headers.size() - at)));
        at += int(qMin<qint64>(roundUpToBlock(size), headers.size() - at));
        parts.append(part);
    }
    // Bytes left over mean that the headers did not split as expected, so the input is returned
    // unchanged.
    if (parts.isEmpty() || at != headers.size())
        return headers;
    if (name)
        renameIn(parts, false, name->toLocal8Bit(), name->toUtf8());
    if (link)
        renameIn(parts, true, link->toLocal8Bit(), link->toUtf8());
    QByteArray out;
    for (const HeaderPart &part : parts)
        out += part.bytes();
    return out;
}

} // namespace VyTarLayout
