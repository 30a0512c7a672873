// The records of a 7z header as the writer lays them out: primitive
// encodings, streams information for any folders (copied from an old
// archive or made now), files information, and the start header.

#include "vy7zip_layout_p.h"
#include "vy7zip_p.h"
#include "vy7zipwriter_p.h"

#include "core/vycrc32_p.h"

#include <algorithm>

using namespace Vy7z;

// ---- primitive encodings

int Vy7zWrite::byte(QByteArray &h, unsigned char b)
{
    h.append(char(b));
    return 1;
}

// Appends the 7z variable-length integer in its shortest form and returns the bytes used, one to
// nine. 0x1234 is below 0x4000, so k is 1, the marker is 0x80 and the high bits 0x12 join it: the
// bytes are 92 34.
int Vy7zWrite::number(QByteArray &h, quint64 value)
{
    // k leading one bits in the first byte announce k more bytes, which hold
    // the low 8k bits; the first byte's remaining bits are the high ones.
    int k = 0;
    while (k < 8 && value >= (quint64(1) << (7 * (k + 1))))
        ++k;
    char bytes[9];
    // From 2^56 up the first byte has no room for value bits. The other branch would then shift a
    // 64-bit value by 64, which C++ leaves undefined.
    if (k == 8) {
        bytes[0] = char(0xFF);
    } else {
        const unsigned marker = (0xFF00u >> k) & 0xFFu;
        bytes[0] = char(marker | unsigned(value >> (8 * k)));
    }
    for (int i = 0; i < k; ++i)
        bytes[1 + i] = char(value >> (8 * i));
    h.append(bytes, k + 1);
    return k + 1;
}

// Packs the flags eight to a byte, first flag in the highest bit; {true, false, true} becomes
// 0xA0. No length is written, so a reader must already know how many flags there are.
int Vy7zWrite::boolVector(QByteArray &h, const QVector<bool> &v)
{
    const int start = h.size();
    unsigned char current = 0;
    unsigned char mask = 0x80;
    for (bool bit : v) {
        if (bit)
            current |= mask;
        mask >>= 1;
        if (mask == 0) {
            h.append(char(current));
            current = 0;
            mask = 0x80;
        }
    }
    // The mask is back at 0x80 only on a byte boundary, so a partial last byte is written with its
    // low bits zero and an empty vector writes nothing.
    if (mask != 0x80)
        h.append(char(current));
    return h.size() - start;
}

// Fixed width, low byte first whatever the host's byte order.
int Vy7zWrite::uint32(QByteArray &h, quint32 value)
{
    for (int i = 0; i < 4; ++i)
        h.append(char(value >> (8 * i)));
    return 4;
}

int Vy7zWrite::uint64(QByteArray &h, quint64 value)
{
    for (int i = 0; i < 8; ++i)
        h.append(char(value >> (8 * i)));
    return 8;
}

// Starts a property whose values the caller appends. The size written here already counts them, so
// exactly numDefined values of itemSize bytes must follow, or a reader loses its place. The return
// value covers the header bytes alone.
int Vy7zWrite::alignedBoolHeader(QByteArray &h, const QVector<bool> &v, int numDefined, int type, unsigned itemSize)
{
    const int start = h.size();
    const bool allDefined = numDefined == v.size();
    // The 2 stands for the all-defined byte and the external byte. Ten items with three defined
    // 8-byte values give 24 + 2, plus 2 bytes of flags: 28.
    quint64 size = quint64(numDefined) * itemSize + 2;
    if (!allDefined)
        size += quint64(v.size() + 7) / 8;
    byte(h, uchar(type));
    number(h, size);
    if (allDefined) {
        byte(h, 1);
    } else {
        byte(h, 0);
        boolVector(h, v);
    }
    byte(h, 0); // not external
    return h.size() - start;
}

int Vy7zWrite::uint64DefVector(QByteArray &h, const QVector<quint64> &v, const QVector<bool> &defined, int type)
{
    // With nothing defined the whole property is left out, and absence tells a reader the same.
    const int numDefined = int(std::count(defined.cbegin(), defined.cend(), true));
    if (numDefined == 0)
        return 0;
    const int start = h.size();
    alignedBoolHeader(h, defined, numDefined, type, 8);
    for (int i = 0; i < defined.size(); ++i) {
        if (defined.at(i))
            uint64(h, v.value(i));
    }
    return h.size() - start;
}

// Unlike the file properties, a digest list carries no byte size: a reader counts the flags to
// know how many CRCs follow. Callers fill both vectors in step, so each defined flag has its CRC.
int Vy7zWrite::hashDigests(QByteArray &h, const QVector<bool> &digestsDefined, const QVector<quint32> &digests)
{
    const int numDefined = int(std::count(digestsDefined.cbegin(), digestsDefined.cend(), true));
    if (numDefined == 0)
        return 0;
    const int start = h.size();
    byte(h, kCRC);
    if (numDefined == digestsDefined.size()) {
        byte(h, 1);
    } else {
        byte(h, 0);
        boolVector(h, digestsDefined);
    }
    for (int i = 0; i < digests.size() && i < digestsDefined.size(); ++i) {
        if (digestsDefined.at(i))
            uint32(h, digests.at(i));
    }
    return h.size() - start;
}

void Vy7zWrite::folder(QByteArray &h, const Vy7zFolder &folder)
{
    number(h, quint64(folder.folderInfos.size()));
    for (const Vy7zCoder &coder : folder.folderInfos) {
        // The shortest id that keeps all significant bytes; an id of 0 still takes one. The length
        // goes into the low bits of the flags byte, and the id follows high byte first, unlike the
        // other integers here: 0x030101 is written as 03 01 01.
        int idSize = 1;
        while (idSize < 8 && (coder.methodID >> (8 * idSize)) != 0)
            ++idSize;
        unsigned char flags = uchar(idSize);
        if (!coder.isSimpleCoder())
            flags |= CoderFlag::Complex;
        if (!coder.properties.isEmpty())
            flags |= CoderFlag::HasProperties;
        byte(h, flags);
        for (int i = idSize - 1; i >= 0; --i)
            byte(h, uchar(coder.methodID >> (8 * i)));
        if (!coder.isSimpleCoder()) {
            number(h, quint64(coder.numInStreams));
            number(h, quint64(coder.numOutStreams));
        }
        if (!coder.properties.isEmpty()) {
            number(h, quint64(coder.properties.size()));
            for (unsigned char b : coder.properties)
                byte(h, b);
        }
    }
    // The bindings carry no count, because a reader derives it from the coders' stream totals.
    for (int i = 0; i < folder.inIndexes.size(); ++i) {
        number(h, folder.inIndexes.at(i));
        number(h, folder.outIndexes.value(i));
    }
    // A single packed stream needs no index: it feeds the one input that no binding names.
    if (folder.packedStreams.size() > 1) {
        for (quint64 index : folder.packedStreams)
            number(h, index);
    }
}

// ---- header records

unsigned char vy7zLzma2PropForSize(quint64 size)
{
    const quint64 wanted = qMax(kMinReduceSize, size);
    for (unsigned p = 0; p < 40; ++p) {
        if ((quint64(2 | (p & 1)) << (p / 2 + 11)) >= wanted)
            return uchar(p);
    }
    return 40;
}

namespace {

using namespace Vy7zWrite;

void writePackInfo(QByteArray &h, quint64 packPos, const QVector<Vy7zWriteFolder> &folders)
{
    QVector<bool> crcDefined;
    QVector<quint32> crcs;
    quint64 count = 0;
    for (const Vy7zWriteFolder &f : folders) {
        count += quint64(f.packSizes.size());
        for (int i = 0; i < f.packSizes.size(); ++i) {
            // value() yields false past the end, so a folder given without pack CRCs, as for the
            // encoded header, counts as having none.
            crcDefined.append(f.packCrcDefined.value(i));
            crcs.append(f.packCrcs.value(i));
        }
    }
    byte(h, kPackInfo);
    number(h, packPos);
    number(h, count);
    byte(h, kSize);
    for (const Vy7zWriteFolder &f : folders) {
        for (quint64 size : f.packSizes)
            number(h, size);
    }
    hashDigests(h, crcDefined, crcs);
    byte(h, kEnd);
}

// Takes pointers so that the archive's folders and the lone header folder go through the same
// code. All coder descriptions come first, then the unpack sizes of all folders in the same order.
void writeUnpackInfo(QByteArray &h, const QVector<const Vy7zFolder *> &folders)
{
    byte(h, kUnpackInfo);
    byte(h, kFolder);
    number(h, quint64(folders.size()));
    byte(h, 0); // not external
    for (const Vy7zFolder *f : folders)
        Vy7zWrite::folder(h, *f);
    byte(h, kCodersUnpackSize);
    QVector<bool> crcDefined;
    QVector<quint32> crcs;
    for (const Vy7zFolder *f : folders) {
        for (quint64 size : f->unpackSizes)
            number(h, size);
        crcDefined.append(f->unpackCRCDefined);
        crcs.append(f->unpackCRC);
    }
    hashDigests(h, crcDefined, crcs);
    byte(h, kEnd);
}

void writeSubStreamsInfo(QByteArray &h, const QVector<Vy7zWriteFolder> &folders)
{
    byte(h, kSubStreamsInfo);
    // One stream per folder is what a reader assumes when the counts are absent.
    const bool counts
        = std::any_of(folders.cbegin(), folders.cend(), [](const Vy7zWriteFolder &f) { return f.sizes.size() != 1; });
    if (counts) {
        byte(h, kNumUnpackStream);
        for (const Vy7zWriteFolder &f : folders)
            number(h, quint64(f.sizes.size()));
    }
    bool sizeWritten = false;
    for (const Vy7zWriteFolder &f : folders) {
        // The last size of each folder is left out, since a reader gets it by subtracting the
        // others from the folder's unpack size. Sizes 10, 20 and 30 are written as 10 and 20.
        for (int i = 0; i + 1 < f.sizes.size(); ++i) {
            if (!sizeWritten)
                byte(h, kSize);
            sizeWritten = true;
            number(h, f.sizes.at(i));
        }
    }
    // A folder of one stream with its own CRC needs no other.
    QVector<bool> crcDefined;
    QVector<quint32> crcs;
    for (const Vy7zWriteFolder &f : folders) {
        // The digest list has no slot for such a folder. A reader skips it by the same test, so a
        // slot here would shift every later CRC.
        if (f.sizes.size() == 1 && f.coders.unpackCRCDefined)
            continue;
        for (int i = 0; i < f.sizes.size(); ++i) {
            crcDefined.append(f.crcDefined.value(i));
            crcs.append(f.crcs.value(i));
        }
    }
    hashDigests(h, crcDefined, crcs);
    byte(h, kEnd);
}

void writeNames(QByteArray &h, const QVector<Vy7zWriteItem> &items)
{
    // Begins at 1 for the external byte; each name adds two bytes per UTF-16 unit and a two-byte
    // terminator, so a lone "ab" gives 7.
    quint64 namesSize = 1;
    for (const Vy7zWriteItem &item : items)
        namesSize += 2 * quint64(item.path.size()) + 2;
    byte(h, kName);
    number(h, namesSize);
    byte(h, 0); // not external
    for (const Vy7zWriteItem &item : items) {
        const ushort *units = item.path.utf16();
        for (int i = 0; i < item.path.size(); ++i) {
            h.append(char(units[i] & 0xFF));
            h.append(char(units[i] >> 8));
        }
        h.append(2, '\0');
    }
}

// The member pointer picks which of the item's times is written; a time that no item has leaves no
// property behind.
void writeTimes(QByteArray &h, const QVector<Vy7zWriteItem> &items, Vy7zOptional Vy7zWriteItem::*time, int type)
{
    QVector<quint64> values(items.size());
    QVector<bool> defined(items.size());
    for (int i = 0; i < items.size(); ++i) {
        values[i] = (items.at(i).*time).value;
        defined[i] = (items.at(i).*time).defined;
    }
    uint64DefVector(h, values, defined, type);
}

void writeAttributes(QByteArray &h, const QVector<Vy7zWriteItem> &items)
{
    QVector<bool> defined(items.size());
    int numDefined = 0;
    for (int i = 0; i < items.size(); ++i) {
        defined[i] = items.at(i).attribDefined;
        numDefined += defined[i] ? 1 : 0;
    }
    if (numDefined == 0)
        return;
    alignedBoolHeader(h, defined, numDefined, kAttributes, 4);
    for (const Vy7zWriteItem &item : items) {
        if (item.attribDefined)
            uint32(h, item.attributes);
    }
}

void writeFilesInfo(QByteArray &h, const QVector<Vy7zWriteItem> &items)
{
    const int count = items.size();
    byte(h, kFilesInfo);
    number(h, quint64(count));

    // emptyStream has a flag per item, emptyFile only one per item without a stream. For a file
    // with data, a directory and an empty file they are 0 1 1 and 0 1, written as 0x60 and 0x40.
    QVector<bool> emptyStream(count);
    QVector<bool> emptyFile;
    for (int i = 0; i < count; ++i) {
        emptyStream[i] = !items.at(i).hasStream;
        if (emptyStream[i])
            emptyFile.append(!items.at(i).isDir);
    }
    // kEmptyStream has to come before kEmptyFile, whose flag count a reader takes from it. When
    // only directories lack a stream, kEmptyFile is omitted, and its absence marks them as
    // directories.
    if (!emptyFile.isEmpty()) {
        byte(h, kEmptyStream);
        number(h, quint64(count + 7) / 8);
        boolVector(h, emptyStream);
        if (emptyFile.contains(true)) {
            byte(h, kEmptyFile);
            number(h, quint64(emptyFile.size() + 7) / 8);
            boolVector(h, emptyFile);
        }
    }
    writeNames(h, items);
    writeTimes(h, items, &Vy7zWriteItem::cTime, kCTime);
    writeTimes(h, items, &Vy7zWriteItem::aTime, kATime);
    writeTimes(h, items, &Vy7zWriteItem::mTime, kMTime);
    writeAttributes(h, items);
    byte(h, kEnd);
}

} // namespace

// Items with a stream are matched to the folders' streams by order alone, so both lists must run
// in the same sequence. Without folders or items the matching section is left out.
QByteArray vy7zBuildHeader(const QVector<Vy7zWriteFolder> &folders, const QVector<Vy7zWriteItem> &items)
{
    QByteArray h;
    byte(h, kHeader);
    if (!folders.isEmpty()) {
        byte(h, kMainStreamsInfo);
        // Position 0 is the first byte after the start header, where the first folder's packed
        // data lies.
        writePackInfo(h, 0, folders);
        QVector<const Vy7zFolder *> coders;
        coders.reserve(folders.size());
        for (const Vy7zWriteFolder &f : folders)
            coders.append(&f.coders);
        writeUnpackInfo(h, coders);
        writeSubStreamsInfo(h, folders);
        byte(h, kEnd);
    }
    if (!items.isEmpty())
        writeFilesInfo(h, items);
    byte(h, kEnd);
    return h;
}

// Describes the packed header as one folder at packPos. There is no substreams record: its single
// stream takes size and CRC from headerFolder, so the caller must set the CRC there first.
QByteArray vy7zBuildEncodedHeader(quint64 packPos, quint64 packSize, const Vy7zFolder &headerFolder)
{
    Vy7zWriteFolder f;
    f.coders = headerFolder;
    f.packSizes = { packSize };
    QByteArray h;
    byte(h, kEncodedHeader);
    writePackInfo(h, packPos, { f });
    writeUnpackInfo(h, { &headerFolder });
    byte(h, kEnd);
    return h;
}

// The offset counts from the end of the start header, not from the start of the archive. An
// archive without items passes three zeros.
QByteArray vy7zBuildStartHeader(quint64 nextHeaderOffset, quint64 nextHeaderSize, quint32 nextHeaderCrc)
{
    QByteArray h(Signature, SignatureSize);
    h.append(char(WrittenMajor));
    h.append(char(WrittenMinor));
    // Built apart because its CRC stands before it in the output and covers exactly these 8 + 8 +
    // 4 = 20 bytes, not the signature or version.
    QByteArray rest;
    uint64(rest, nextHeaderOffset);
    uint64(rest, nextHeaderSize);
    uint32(rest, nextHeaderCrc);
    uint32(h, vyCrc32(0, rest.constData(), rest.size()));
    h.append(rest);
    return h;
}
