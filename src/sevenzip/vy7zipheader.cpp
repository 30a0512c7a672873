// Reading 7z headers: the primitive encodings at the header cursor, the
// folder model, and the streams information records.

#include "vy7zip_layout_p.h"
#include "vy7zip_p.h"

#include "core/vylimitediodevice.h"
#include "core/vypacklog.h"

#include <QDateTime>

#include <cstring>
#include <limits>

using namespace Vy7z;

namespace {

// More coders or streams than any writer puts in one folder; bounds the work
// a crafted folder record can cause.
constexpr quint64 MaxFolderStreams = 64;

// Sizes are positions and lengths in files and memory: one that does not
// fit a signed 64-bit number cannot be true, and would turn negative.
constexpr quint64 MaxStreamSize = quint64(std::numeric_limits<qint64>::max());

} // namespace

// ---------------------------------------------------------------- times

qint64 vy7zToTimeT(quint64 fileTime)
{
    // Whole seconds on the Windows scale; the fraction is dropped.
    return qint64(fileTime / FileTimeTicksPerSecond) - qint64(UnixEpochFileTime / FileTimeTicksPerSecond);
}

quint64 vy7zRtlSecondsSince1970ToSpecTime(uint seconds)
{
    // Seconds are widened to 64 bits before the multiplication, so the product isn't cut to 32
    // bits. The epoch constant then moves the zero point from 1970 to the start of the Windows
    // scale.
    return quint64(seconds) * FileTimeTicksPerSecond + UnixEpochFileTime;
}

// The lowest bit of p picks a mantissa of 2 or 3 and the other bits pick the shift: 0 gives 2 <<
// 11 = 4096, 1 gives 3 << 11 = 6144, 2 gives 2 << 12 = 8192, and 39 gives 3 << 30. A p outside 0
// to 39 gives 0, which no accepted p can produce.
quint64 vy7zLzma2DicSizeFromProp(int p)
{
    if (p < 0 || p > 39)
        return 0;
    return quint64(2 | (p & 1)) << (p / 2 + 11);
}

// ---------------------------------------------------------------- folders

int Vy7zFolder::mainOutStream() const
{
    // The stream wanted is the one no bind pair passes on to another coder, so it leaves the
    // folder as its result. The loop runs over unpackSizes, which readUnpackInfo fills after the
    // folder records: before that, the answer is -1.
    for (int i = 0; i < unpackSizes.size(); ++i) {
        if (findBindPairForOutStream(quint64(i)) < 0)
            return i;
    }
    return -1;
}

quint64 Vy7zFolder::getUnpackSize() const
{
    if (unpackSizes.isEmpty())
        return 0;
    // This searches from the end while mainOutStream searches from the start. Both reach the same
    // stream for a folder read by folderItem, which binds one output fewer than there are and
    // refuses to bind an output twice, leaving exactly one free.
    for (int i = unpackSizes.size() - 1; i >= 0; --i) {
        if (findBindPairForOutStream(quint64(i)) < 0)
            return unpackSizes.at(i);
    }
    return 0;
}

int Vy7zFolder::getNumInStreams() const
{
    int n = 0;
    for (const Vy7zCoder &c : folderInfos)
        n += c.numInStreams;
    return n;
}

int Vy7zFolder::getNumOutStreams() const
{
    int n = 0;
    for (const Vy7zCoder &c : folderInfos)
        n += c.numOutStreams;
    return n;
}

// Streams are numbered through the whole folder, coder after coder, so a coder's first input is
// the sum of the inputs before it. With coders of 1, 4 and 1 inputs, coder 2 starts at 5. An index
// past the last coder gives the total.
quint32 Vy7zFolder::getCoderInStreamIndex(int coderIndex) const
{
    quint32 n = 0;
    for (int i = 0; i < coderIndex && i < folderInfos.size(); ++i)
        n += quint32(folderInfos.at(i).numInStreams);
    return n;
}

quint32 Vy7zFolder::getCoderOutStreamIndex(int coderIndex) const
{
    quint32 n = 0;
    for (int i = 0; i < coderIndex && i < folderInfos.size(); ++i)
        n += quint32(folderInfos.at(i).numOutStreams);
    return n;
}

// The result is a position in inIndexes, and the same position in outIndexes holds the output that
// feeds this input. It is -1 when no pair feeds it, meaning the input takes a packed stream.
int Vy7zFolder::findBindPairForInStream(quint64 inStreamIndex) const
{
    return int(inIndexes.indexOf(inStreamIndex));
}

int Vy7zFolder::findBindPairForOutStream(quint64 outStreamIndex) const
{
    return int(outIndexes.indexOf(outStreamIndex));
}

// Turns a folder-wide input number back into a coder and its own input, the reverse of
// getCoderInStreamIndex. With coders of 1 and 4 inputs, number 3 loses 1 at the first coder and
// becomes input 2 of coder 1. On false, the two results are left unwritten.
bool Vy7zFolder::findInStream(quint64 streamIndex, int *coderIndex, int *coderStreamIndex) const
{
    for (int i = 0; i < folderInfos.size(); ++i) {
        const quint64 n = quint64(folderInfos.at(i).numInStreams);
        if (streamIndex < n) {
            *coderIndex = i;
            *coderStreamIndex = int(streamIndex);
            return true;
        }
        streamIndex -= n;
    }
    return false;
}

bool Vy7zFolder::findOutStream(quint64 streamIndex, int *coderIndex, int *coderStreamIndex) const
{
    for (int i = 0; i < folderInfos.size(); ++i) {
        const quint64 n = quint64(folderInfos.at(i).numOutStreams);
        if (streamIndex < n) {
            *coderIndex = i;
            *coderStreamIndex = int(streamIndex);
            return true;
        }
        streamIndex -= n;
    }
    return false;
}

// ---------------------------------------------------------------- primitives

void Vy7ZipPrivate::setHeader(const QByteArray &bytes)
{
    // The bytes and the cursor must change together: skipString hands out cursor positions that
    // stringAt later applies to headerBytes.
    headerBytes = bytes;
    cursor = VyByteReader(bytes);
}

int Vy7ZipPrivate::readByte()
{
    if (cursor.atEnd()) {
        // Skipping past the end puts the cursor in its failed state. The reading loops test that
        // with ok(), so a truncated header ends them even where the -1 itself is not looked at.
        cursor.skip(1);
        return -1;
    }
    return cursor.u8();
}

quint32 Vy7ZipPrivate::readUInt32()
{
    // Too few bytes give 0 and a failed cursor. Since 0 is also a valid value, only cursor.ok()
    // tells the two apart.
    if (cursor.remaining() < 4) {
        qCDebug(VypackLog) << "error size";
        cursor.skip(4);
        return 0;
    }
    return cursor.u32le();
}

quint64 Vy7ZipPrivate::readUInt64()
{
    if (cursor.remaining() < 8) {
        qCDebug(VypackLog) << "error size";
        cursor.skip(8);
        return 0;
    }
    return cursor.u64le();
}

// The leading one bits of the first byte count the bytes that follow. Those hold the low part,
// least significant first, and the bits left in the first byte go on top. For 81 34 (hex) there is
// one extra byte: 0x34 | (1 << 8) = 0x134 = 308.
quint64 Vy7ZipPrivate::readNumber()
{
    if (cursor.atEnd()) {
        cursor.skip(1);
        return 0;
    }
    const quint8 first = quint8(*cursor.current());
    int extra = 0;
    while (extra < 8 && (first & (0x80 >> extra)))
        ++extra;
    // Only the number's own bytes must be there: a short number near the
    // end of the header is as valid as anywhere else.
    if (cursor.remaining() < 1 + extra) {
        // This skip is longer than what remains, so the cursor fails and the 0 returned can be
        // told from a real zero.
        cursor.skip(1 + extra);
        return 0;
    }
    cursor.skip(1);
    quint64 value = 0;
    for (int i = 0; i < extra; ++i)
        value |= quint64(cursor.u8()) << (8 * i);
    // With eight extra bytes the first byte carries no value bits, and a shift by 64 would be
    // undefined.
    if (extra < 8)
        value |= quint64(first & (0x7F >> extra)) << (8 * extra);
    return value;
}

QString Vy7ZipPrivate::readString()
{
    // An odd last byte cannot be half of a UTF-16 unit, so it is left out of the search.
    const qsizetype rem = cursor.remaining() & ~qsizetype(1);
    const uchar *p = reinterpret_cast<const uchar *>(cursor.current());
    qsizetype units = -1;
    // The search moves in whole units, so two zero bytes that belong to neighbouring characters
    // don't end the string: 41 00 00 01 is U+0041 followed by U+0100.
    for (qsizetype i = 0; i + 1 < rem; i += 2) {
        if (p[i] == 0 && p[i + 1] == 0) {
            units = i / 2;
            break;
        }
    }
    if (units < 0) {
        qCDebug(VypackLog) << "read string error";
        cursor.skip(cursor.remaining() + 1);
        return QString();
    }
    QString s(int(units), Qt::Uninitialized);
    QChar *out = s.data();
    for (qsizetype i = 0; i < units; ++i)
        out[i] = QChar(ushort(p[2 * i] | (p[2 * i + 1] << 8)));
    // The two extra bytes are the terminator, which is not part of the returned string.
    cursor.skip(2 * units + 2);
    return s;
}

// Does the walk of readString without building the string: it returns the byte offset of the text
// in the header and its length in UTF-16 units, for stringAt to decode later. Without a terminator
// it returns -1 with 0 units and fails the cursor.
int Vy7ZipPrivate::skipString(int *units)
{
    const qsizetype rem = cursor.remaining() & ~qsizetype(1);
    const uchar *p = reinterpret_cast<const uchar *>(cursor.current());
    for (qsizetype i = 0; i + 1 < rem; i += 2) {
        if (p[i] == 0 && p[i + 1] == 0) {
            // The position must be taken before the skip, which moves past the text and its
            // terminator.
            const qsizetype at = cursor.pos();
            *units = int(i / 2);
            cursor.skip(i + 2);
            return int(at);
        }
    }
    qCDebug(VypackLog) << "read string error";
    cursor.skip(cursor.remaining() + 1);
    *units = 0;
    return -1;
}

QString Vy7ZipPrivate::stringAt(int at, int units) const
{
    // The -1 of a failed skipString ends up here as an empty string. The length is widened before
    // doubling, so the product isn't computed in int.
    if (at < 0 || qsizetype(at) + 2 * qsizetype(units) > headerBytes.size())
        return QString();
    const uchar *p = reinterpret_cast<const uchar *>(headerBytes.constData()) + at;
    QString s(units, Qt::Uninitialized);
    QChar *out = s.data();
    for (int i = 0; i < units; ++i)
        out[i] = QChar(ushort(p[2 * i] | (p[2 * i + 1] << 8)));
    return s;
}

void Vy7ZipPrivate::skipData(quint64 size)
{
    // The comparison is made unsigned, before the conversion: a huge size would otherwise turn
    // into a negative skip.
    if (size > quint64(cursor.remaining())) {
        cursor.skip(cursor.remaining() + 1);
        return;
    }
    cursor.skip(qsizetype(size));
}

// On success the cursor stands just behind the id, at the attribute's own data. Other attributes
// on the way are passed over by the size that follows their id. Reaching kEnd consumes it and
// gives false with the cursor still good, so callers must go by the result.
bool Vy7ZipPrivate::findAttribute(int attribute)
{
    // Every step consumes at least one byte, and a failed cursor stops it.
    while (cursor.ok()) {
        const int id = readByte();
        if (id < 0)
            return false;
        if (id == attribute)
            return true;
        if (id == kEnd)
            return false;
        skipData(readNumber());
    }
    return false;
}

// Refuses a count that the rest of the header could not describe, before anything is reserved for
// it. itemsPerByte is how many items fit in one byte: with 10 bytes left and 8 per byte, up to 80
// pass. The limit to int makes the callers' later casts lossless.
bool Vy7ZipPrivate::plausibleCount(quint64 count, int itemsPerByte)
{
    if (count > quint64(cursor.remaining()) * quint64(itemsPerByte)
        || count > quint64(std::numeric_limits<int>::max())) {
        qCDebug(VypackLog) << "count" << count << "cannot be described by the" << cursor.remaining()
                           << "header bytes left";
        cursor.skip(cursor.remaining() + 1);
        return false;
    }
    return true;
}

void Vy7ZipPrivate::readBoolVector(int numItems, QVector<bool> &v)
{
    if (numItems <= 0)
        return;
    // Bits are packed from the highest down and the last byte is padded: 10 items take 2 bytes,
    // and item 9 is bit 0x40 of the second.
    const qsizetype bytes = (qsizetype(numItems) + 7) / 8;
    const char *p = cursor.raw(bytes);
    // Nothing is appended here, so v may be shorter than the caller expects. Check cursor.ok()
    // before indexing it.
    if (!p)
        return;
    v.reserve(v.size() + numItems);
    for (int i = 0; i < numItems; ++i)
        v.append((uchar(p[i / 8]) & (0x80 >> (i % 8))) != 0);
}

void Vy7ZipPrivate::readBoolVector2(int numItems, QVector<bool> &v)
{
    const int allDefined = readByte();
    if (allDefined < 0)
        return;
    // A zero byte announces a bit for each item. Any other value means that all are defined, and
    // no bits follow.
    if (allDefined == 0) {
        readBoolVector(numItems, v);
        return;
    }
    v.reserve(v.size() + numItems);
    for (int i = 0; i < numItems; ++i)
        v.append(true);
}

void Vy7ZipPrivate::readHashDigests(int numItems, QVector<bool> &defined, QVector<quint32> &crcs)
{
    // The flags are appended behind what the vector already holds, so this call's items start at
    // base.
    const int base = defined.size();
    readBoolVector2(numItems, defined);
    // After a failed read the flags may be missing, and defined.at() below would run out of range.
    if (!cursor.ok())
        return;
    // Only defined items have a CRC in the header. The others get a 0, which keeps both lists at
    // the same index for the same item.
    crcs.reserve(crcs.size() + numItems);
    for (int i = 0; i < numItems; ++i)
        crcs.append(defined.at(base + i) ? readUInt32() : 0);
}

bool Vy7ZipPrivate::readUInt64DefVector(int numFiles, QVector<quint64> &values, QVector<bool> &defined)
{
    const int base = defined.size();
    readBoolVector2(numFiles, defined);
    const int external = readByte();
    if (external != 0) {
        const quint64 dataIndex = readNumber();
        if (qint32(dataIndex) < 0) {
            qCDebug(VypackLog) << "wrong data index";
            return false;
        }
    }
    if (!cursor.ok())
        return false;
    // As with the CRCs, only defined items take their eight bytes from the header, and undefined
    // ones get a 0 to hold their place.
    values.reserve(values.size() + numFiles);
    for (int i = 0; i < numFiles; ++i)
        values.append(defined.at(base + i) ? readUInt64() : 0);
    return cursor.ok();
}

// ---------------------------------------------------------------- streams information

bool Vy7ZipPrivate::readMainStreamsInfo()
{
    // Runs through the sections until kEnd, each reader leaving the cursor behind its own kEnd.
    // Substreams are read against the folders known at that point, so the unpack section has to
    // come before them.
    for (;;) {
        const int type = readByte();
        if (type < 0 || type >= 0x80) {
            qCDebug(VypackLog) << "type error";
            return false;
        }
        switch (type) {
        case kEnd:
            // Without substreams information every folder holds one file.
            if (numUnpackStreamsInFolders.isEmpty() && !folders.isEmpty()) {
                // The four lists get one entry per folder, so the folder's size and CRC serve as
                // those of its single file.
                for (const Vy7zFolder &folder : qAsConst(folders)) {
                    numUnpackStreamsInFolders.append(1);
                    unpackSizes.append(folder.getUnpackSize());
                    digestsDefined.append(folder.unpackCRCDefined);
                    digests.append(folder.unpackCRC);
                }
            }
            // Placing waits for the end because it combines the pack sizes, the folders and the
            // substream counts, which come from different sections.
            return placeFolders();
        case kPackInfo:
        case kUnpackInfo:
            if (!(type == kPackInfo ? readPackInfo() : readUnpackInfo())) {
                qCDebug(VypackLog) << "error during read pack information";
                return false;
            }
            break;
        case kSubStreamsInfo:
            if (!readSubStreamsInfo()) {
                qCDebug(VypackLog) << "error during read substreams information";
                return false;
            }
            break;
        default:
            qCDebug(VypackLog) << "Wrong type";
            return false;
        }
    }
}

bool Vy7ZipPrivate::readPackInfo()
{
    packPos = readNumber();
    numPackStreams = readNumber();
    packSizes.clear();
    packCRCsDefined.clear();
    packCRCs.clear();
    // Each pack size takes at least one byte, so the count can be held against the bytes left.
    // This also covers the int casts of numPackStreams below.
    if (!plausibleCount(numPackStreams))
        return false;

    if (!findAttribute(kSize)) {
        qCDebug(VypackLog) << "kSize not found";
        return false;
    }
    packSizes.reserve(int(numPackStreams));
    for (quint64 i = 0; i < numPackStreams; ++i) {
        packSizes.append(readNumber());
        if (packSizes.last() > MaxStreamSize) {
            qCDebug(VypackLog) << "pack size" << packSizes.last() << "cannot be";
            return false;
        }
    }

    while (cursor.ok()) {
        const int type = readByte();
        if (type == kEnd) {
            // Without a CRC record the lists are still filled, marked as undefined, so that they
            // match packSizes in length.
            if (packCRCs.isEmpty() && numPackStreams != 0) {
                packCRCsDefined.fill(false, int(numPackStreams));
                packCRCs.fill(0, int(numPackStreams));
            }
            return true;
        }
        if (type == kCRC)
            readHashDigests(int(numPackStreams), packCRCsDefined, packCRCs);
        else
            skipData(readNumber());
    }
    return false;
}

// The records of all folders come first, then the sizes of all their outputs in one run, then
// optional CRCs. Sizes therefore need a second pass over the folders, once their coders are known.
bool Vy7ZipPrivate::readUnpackInfo()
{
    if (!findAttribute(kFolder)) {
        qCDebug(VypackLog) << "kFolder not found";
        return false;
    }
    const quint64 numFolders = readNumber();
    folders.clear();
    if (!plausibleCount(numFolders))
        return false;

    const int external = readByte();
    if (external != 0) {
        // Folder records stored elsewhere: there is nothing to fill the
        // sizes and CRCs that follow into.
        qCDebug(VypackLog) << "external error";
        return false;
    }

    folders.reserve(int(numFolders));
    for (quint64 i = 0; i < numFolders; ++i) {
        Vy7zFolder folder;
        if (!folderItem(&folder))
            return false;
        folders.append(folder);
    }

    if (!findAttribute(kCodersUnpackSize)) {
        qCDebug(VypackLog) << "kCodersUnpackSize not found";
        return false;
    }
    for (Vy7zFolder &folder : folders) {
        // Each output stream has a size, including those that only feed another coder.
        // getUnpackSize picks the one that leaves the folder.
        const int n = folder.getNumOutStreams();
        for (int j = 0; j < n; ++j) {
            folder.unpackSizes.append(readNumber());
            if (folder.unpackSizes.last() > MaxStreamSize) {
                qCDebug(VypackLog) << "unpack size" << folder.unpackSizes.last() << "cannot be";
                return false;
            }
        }
    }

    while (cursor.ok()) {
        const int type = readByte();
        if (type == kEnd)
            return true;
        if (type == kCRC) {
            QVector<bool> defined;
            QVector<quint32> crcs;
            readHashDigests(int(numFolders), defined, crcs);
            // A short read leaves the local lists incomplete, and they are indexed by folder
            // below.
            if (!cursor.ok())
                return false;
            for (int i = 0; i < folders.size(); ++i) {
                folders[i].unpackCRCDefined = defined.at(i);
                folders[i].unpackCRC = crcs.at(i);
            }
        } else {
            skipData(readNumber());
        }
    }
    return false;
}

// The first byte holds the length of the method id in its low bits and, above them, flags for the
// optional parts, which follow in the order they are tested here.
bool Vy7ZipPrivate::readCoder(Vy7zCoder *coder)
{
    const int flag = readByte();
    if (flag < 0 || (flag & CoderFlag::IdSizeMask) > 8) {
        qCDebug(VypackLog) << "unsupported codec id size";
        return false;
    }
    const int idSize = flag & CoderFlag::IdSizeMask;
    // The id is stored with its highest byte first: 03 01 01 becomes 0x030101. At most eight bytes
    // fit methodID. A missing byte is shifted in as 0xFF, but the cursor has then failed and the
    // final ok() rejects the coder.
    for (int j = 0; j < idSize; ++j)
        coder->methodID = (coder->methodID << 8) | quint64(quint8(readByte()));
    if (flag & CoderFlag::Complex) {
        const quint64 in = readNumber();
        const quint64 out = readNumber();
        if (in == 0 || out == 0 || in > MaxFolderStreams || out > MaxFolderStreams) {
            qCDebug(VypackLog) << "coder with" << in << "inputs and" << out << "outputs";
            return false;
        }
        coder->numInStreams = int(in);
        coder->numOutStreams = int(out);
    }
    if (flag & CoderFlag::HasProperties) {
        const quint64 propertiesSize = readNumber();
        // The size is compared before it is narrowed to qsizetype. Passing this test also bounds
        // the resize below by the header's own length.
        const char *p = propertiesSize > quint64(cursor.remaining()) ? nullptr : cursor.raw(qsizetype(propertiesSize));
        if (!p) {
            cursor.skip(cursor.remaining() + 1);
            return false;
        }
        coder->properties.resize(int(propertiesSize));
        memcpy(coder->properties.data(), p, size_t(propertiesSize));
    }
    if (flag & CoderFlag::AlternativeMethods) {
        qCDebug(VypackLog) << "unsupported";
        return false;
    }
    return cursor.ok();
}

bool Vy7ZipPrivate::folderItem(Vy7zFolder *folder)
{
    const quint64 numCoders = readNumber();
    if (numCoders == 0 || numCoders > MaxFolderStreams || !cursor.ok())
        return false;

    quint64 numInStreamsTotal = 0;
    quint64 numOutStreamsTotal = 0;
    for (quint64 i = 0; i < numCoders; ++i) {
        Vy7zCoder coder;
        if (!readCoder(&coder))
            return false;
        numInStreamsTotal += quint64(coder.numInStreams);
        numOutStreamsTotal += quint64(coder.numOutStreams);
        // Checked after each coder, when both totals are still small, so the sums cannot overflow
        // and the loops below stay short.
        if (numInStreamsTotal > MaxFolderStreams || numOutStreamsTotal > MaxFolderStreams)
            return false;
        folder->folderInfos.append(coder);
    }

    // One output is the folder's result, and each of the others feeds an input. Four coders with 4
    // + 1 + 1 + 1 = 7 inputs and 4 outputs have 3 pairs, which leaves 7 - 3 = 4 inputs for packed
    // streams.
    const quint64 numBindPairs = numOutStreamsTotal - 1;
    for (quint64 i = 0; i < numBindPairs; ++i) {
        const quint64 in = readNumber();
        const quint64 out = readNumber();
        // A pair naming a stream that does not exist, or feeding one input
        // twice, leaves nothing sound to decode.
        if (in >= numInStreamsTotal || out >= numOutStreamsTotal || folder->inIndexes.contains(in)
            || folder->outIndexes.contains(out)) {
            qCDebug(VypackLog) << "bad bind pair" << in << out;
            return false;
        }
        folder->inIndexes.append(in);
        folder->outIndexes.append(out);
    }
    // Keeps the unsigned subtraction that follows from wrapping.
    if (numInStreamsTotal < numBindPairs)
        return false;
    const quint64 numPackedStreams = numInStreamsTotal - numBindPairs;
    // Several packed streams are listed by input number. An input that a pair already feeds, or
    // one listed before, is refused.
    if (numPackedStreams > 1) {
        for (quint64 i = 0; i < numPackedStreams; ++i) {
            const quint64 index = readNumber();
            if (index >= numInStreamsTotal || folder->inIndexes.contains(index)
                || folder->packedStreams.contains(index))
                return false;
            folder->packedStreams.append(index);
        }
    } else if (numPackedStreams == 1) {
        // A single packed stream isn't listed in the record: it belongs to the one input that no
        // pair feeds.
        for (quint64 i = 0; i < numInStreamsTotal; ++i) {
            if (folder->findBindPairForInStream(i) < 0) {
                folder->packedStreams.append(i);
                break;
            }
        }
        if (folder->packedStreams.isEmpty())
            return false;
    }
    return cursor.ok();
}

// The id that ends one step decides the next. readNumUnpackStreams returns the id it stopped at.
// If that is kSize, the sizes use it up and a new id is read for the digests, otherwise the same
// id is handed on.
bool Vy7ZipPrivate::readSubStreamsInfo()
{
    const int type = readNumUnpackStreams();
    if (type < 0)
        return false;
    // Without a count record each folder holds one substream. The steps below index this list by
    // folder, so it needs an entry for each.
    if (numUnpackStreamsInFolders.isEmpty())
        numUnpackStreamsInFolders.fill(1, folders.size());
    if (!readSubStreamSizes(type))
        return false;
    return readSubStreamDigests(type == kSize ? readByte() : type);
}

int Vy7ZipPrivate::readNumUnpackStreams()
{
    numUnpackStreamsInFolders.clear();
    const int numFolders = folders.size();
    // Every substream is a file of the archive, and each file has a name of
    // two bytes at least in this header: more than its bytes could name is a
    // damaged count.
    const quint64 maxSubStreams = quint64(cursor.size());
    quint64 totalSubStreams = 0;

    for (;;) {
        const int type = readByte();
        if (type < 0)
            return -1;
        if (type == kNumUnpackStream) {
            // A repeated record replaces the earlier counts instead of adding to them.
            numUnpackStreamsInFolders.clear();
            totalSubStreams = 0;
            for (int i = 0; i < numFolders; ++i) {
                const quint64 n = readNumber();
                totalSubStreams += n;
                // n is tested on its own as well, because a huge n could wrap the total back to a
                // small number.
                if (n > maxSubStreams || totalSubStreams > maxSubStreams) {
                    qCDebug(VypackLog) << "too many substreams:" << n;
                    return -1;
                }
                numUnpackStreamsInFolders.append(n);
            }
            continue;
        }
        if (type == kCRC || type == kSize || type == kEnd)
            return type;
        skipData(readNumber());
        if (!cursor.ok())
            return -1;
    }
}

// The header leaves out the last size of each folder, since it is what remains: a folder of 100
// with three substreams stores 30 and 50, and the last gets 20. Folders without substreams add no
// entry, so unpackSizes is indexed by substream, not by folder.
bool Vy7ZipPrivate::readSubStreamSizes(int type)
{
    for (int i = 0; i < folders.size(); ++i) {
        const quint64 n = numUnpackStreamsInFolders.at(i);
        if (n == 0)
            continue;
        const quint64 folderSize = folders.at(i).getUnpackSize();
        quint64 sum = 0;
        // Without sizes only a single substream can be placed.
        if (n > 1 && type != kSize) {
            qCDebug(VypackLog) << "no sizes for" << n << "substreams";
            return false;
        }
        if (type == kSize) {
            for (quint64 j = 1; j < n; ++j) {
                const quint64 size = readNumber();
                if (!cursor.ok())
                    return false;
                sum += size;
                // Sizes that wrap or exceed the folder would place files
                // outside its data.
                if (sum < size || sum > folderSize) {
                    qCDebug(VypackLog) << "substream sizes exceed their folder";
                    return false;
                }
                unpackSizes.append(size);
            }
        }
        // The sum was held to folderSize, so this cannot go below zero. With one substream the sum
        // is 0 and it gets the whole folder.
        unpackSizes.append(folderSize - sum);
    }
    return true;
}

bool Vy7ZipPrivate::readSubStreamDigests(int type)
{
    const int numFolders = folders.size();
    quint64 numDigestsTotal = 0;
    quint64 numDigests = 0;
    for (int i = 0; i < numFolders; ++i) {
        const quint64 n = numUnpackStreamsInFolders.at(i);
        numDigestsTotal += n;
        // A folder with one substream and a known CRC needs no digest here, as both cover the same
        // data. With counts 1 (CRC known), 3 and 1 (no CRC), the total is 5 but the header lists
        // 4.
        if (n != 1 || !folders.at(i).unpackCRCDefined)
            numDigests += n;
    }

    while (cursor.ok()) {
        if (type == kEnd) {
            if (digestsDefined.isEmpty()) {
                digestsDefined.fill(false, int(numDigestsTotal));
                digests.fill(0, int(numDigestsTotal));
            }
            return true;
        }
        if (type == kCRC) {
            QVector<bool> defined;
            QVector<quint32> crcs;
            readHashDigests(int(numDigests), defined, crcs);
            if (!cursor.ok())
                return false;
            // Counts only the digests listed in the header. Substreams that take their folder's
            // CRC do not advance it, so it runs apart from the output lists.
            int next = 0;
            for (int i = 0; i < numFolders; ++i) {
                const quint64 n = numUnpackStreamsInFolders.at(i);
                if (n == 1 && folders.at(i).unpackCRCDefined) {
                    digestsDefined.append(true);
                    digests.append(folders.at(i).unpackCRC);
                    continue;
                }
                for (quint64 j = 0; j < n; ++j, ++next) {
                    digestsDefined.append(defined.at(next));
                    digests.append(crcs.at(next));
                }
            }
        } else {
            skipData(readNumber());
        }
        // Read at the end of the loop because the first id came in as the argument. A missing id
        // fails the cursor and so ends the loop with false.
        type = readByte();
    }
    return false;
}

// Gives each folder its first packed stream, its place in the archive, its first substream and its
// start in the unpacked data, as running totals in folder order. Bad positions only mark a folder,
// while too few packed streams refuse the header.
bool Vy7ZipPrivate::placeFolders()
{
    QIODevice *dev = q->device();
    // Without a device, or with a sequential one, the size counts as 0. Each folder then ends up
    // with packOffset -1, but its stream numbers are still set.
    const quint64 devSize = dev && !dev->isSequential() ? quint64(dev->size()) : 0;
    // Packed streams lie back to back from byte 32 + packPos.
    quint64 next = packPos > devSize ? ~quint64(0) : quint64(headerBase) + Start::Size + packPos;
    int pack = 0;
    int substream = 0;
    quint64 unpackStart = 0;
    for (int i = 0; i < folders.size(); ++i) {
        Vy7zFolder &folder = folders[i];
        // Guarantees that the pack indexes used below, and later in folderPackedSize, lie within
        // packSizes.
        if (folder.packedStreams.size() > packSizes.size() - pack) {
            qCDebug(VypackLog) << "folder" << i << "needs more packed streams than the header lists";
            return false;
        }
        folder.firstPackStream = pack;
        folder.packOffset = next > devSize ? -1 : qint64(next);
        for (int j = 0; j < folder.packedStreams.size(); ++j, ++pack) {
            const quint64 size = packSizes.at(pack);
            // An offset past the end becomes the largest 64-bit number and stays there, so later
            // folders are marked too. Comparing with the room left avoids an overflowing sum: at
            // 900 of 1000 bytes, a size of 200 exceeds the 100 left.
            next = next > devSize || size > devSize - next ? ~quint64(0) : next + size;
        }
        if (next > devSize) {
            // Caught when the folder is read: only its files lose their data.
            qCDebug(VypackLog) << "the packed streams of folder" << i << "run past the end of the archive";
            folder.packOffset = -1;
        }
        folder.firstSubstream = substream;
        substream += int(numUnpackStreamsInFolders.value(i));
        folder.unpackStart = unpackStart;
        // Sizes are below 2^63 each (readUnpackInfo): the sum of a few stays in range.
        const quint64 size = folder.getUnpackSize();
        // The running start stops at MaxStreamSize instead of overflowing. It is never above that
        // limit, so the subtraction cannot wrap.
        unpackStart = size > MaxStreamSize - unpackStart ? MaxStreamSize : unpackStart + size;
    }
    return true;
}

// Relies on placeFolders having set firstPackStream and checked the count. The index is not
// checked here.
quint64 Vy7ZipPrivate::folderPackedSize(int index) const
{
    const Vy7zFolder &folder = folders.at(index);
    quint64 size = 0;
    for (int j = 0; j < folder.packedStreams.size(); ++j)
        size += packSizes.at(folder.firstPackStream + j);
    return size;
}

QIODevice *Vy7ZipPrivate::folderPackedData(int index) const
{
    // A packOffset of -1 marks a folder whose packed data does not lie within the archive, so
    // there is nothing to open.
    if (index < 0 || index >= folders.size() || folders.at(index).packOffset < 0 || !q->device())
        return nullptr;
    // One window covers all packed streams of the folder, as they lie back to back. The cast of
    // the size is sound because placeFolders kept an offset only when the streams end within the
    // device.
    return new VyLimitedIODevice(q->device(), folders.at(index).packOffset, qint64(folderPackedSize(index)));
}
