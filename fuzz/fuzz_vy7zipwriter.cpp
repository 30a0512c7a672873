// Writes the members an input describes into a 7z archive in memory, reads
// it back, updates it (members added, removed, renamed, written again) and
// reads it again: whatever names and bytes a caller hands over, a close that
// succeeds must leave an archive that opens and reads consistently.
//
// Input: a settings byte (compression level, threads), then records of a
// kind byte (file, directory, link, remove, rename; with 0x80 the record
// belongs to the update), a name length byte, the name, a 2-byte
// little-endian data length and the data (a link's target, a new name).

#include "fuzzarchive.h"
#include "vy7zip.h"

namespace {

struct Record
{
    uint8_t kind;
    QString name;
    QByteArray data;
};

void apply(Vy7Zip &zip, const Record &r, uint8_t modeBits)
{
    const QString other = QString::fromUtf8(r.data);
    switch (r.kind % 5) {
    case 0:
        zip.writeFile(r.name, r.data, 0100000 | modeBits);
        break;
    case 1:
        zip.writeDir(r.name);
        break;
    case 2:
        zip.writeSymLink(r.name, other);
        break;
    case 3:
        zip.remove(r.name);
        break;
    default:
        zip.rename(r.name, other);
        break;
    }
}

bool readsBack(QByteArray *bytes)
{
    QBuffer in(bytes);
    Vy7Zip back(&in);
    if (!back.open(QIODevice::ReadOnly))
        return false;
    VyFuzz::readTree(back.directory(), 0);
    back.close();
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static const bool quiet = [] {
        QLoggingCategory::setFilterRules(QStringLiteral("vypack*=false"));
        return true;
    }();
    (void)quiet;
    if (size < 1 || size > (1u << 16))
        return 0;

    // Levels 0 (stored) and 1 keep the runs short; threads cut blocks of a MiB at least.
    const int level = data[0] & 1;
    const int threads = 1 + ((data[0] >> 1) & 1);
    QVector<Record> records;
    for (size_t at = 1; records.size() < 64 && at + 4 <= size;) {
        const uint8_t kind = data[at];
        const size_t nameLen = data[at + 1];
        at += 2;
        if (at + nameLen + 2 > size)
            break;
        const QString name = QString::fromUtf8(reinterpret_cast<const char *>(data + at), int(nameLen));
        at += nameLen;
        const size_t dataLen = qMin<size_t>(size_t(data[at]) | (size_t(data[at + 1]) << 8), size - at - 2);
        at += 2;
        records.append({ kind, name, QByteArray(reinterpret_cast<const char *>(data + at), int(dataLen)) });
        at += dataLen;
    }

    QByteArray bytes;
    for (bool update : { false, true }) {
        QBuffer out(&bytes);
        if (!out.open(update ? QIODevice::ReadWrite : QIODevice::WriteOnly))
            __builtin_trap();
        Vy7Zip zip(&out);
        zip.setCompressionLevel(level);
        zip.setThreadCount(threads);
        if (!zip.open(update ? QIODevice::ReadWrite : QIODevice::WriteOnly))
            __builtin_trap();
        for (const Record &r : qAsConst(records)) {
            if (bool(r.kind & 0x80) == update)
                apply(zip, r, data[0] & 0777);
        }
        if (!zip.close())
            return 0;
        out.close();
        if (!readsBack(&bytes))
            __builtin_trap();
    }
    return 0;
}
