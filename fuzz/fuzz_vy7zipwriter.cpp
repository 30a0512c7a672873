// Writes the members an input describes into a 7z archive in memory and
// reads it back: whatever names and bytes a caller hands over, a close that
// succeeds must leave an archive that opens and reads consistently.
//
// Input: records of a kind byte (file, directory, link), a name length byte,
// the name, a 2-byte little-endian data length and the data (a link's target).

#include "fuzzarchive.h"
#include "vy7zip.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static const bool quiet = [] {
        QLoggingCategory::setFilterRules(QStringLiteral("vypack*=false"));
        return true;
    }();
    (void)quiet;
    if (size > (1u << 16))
        return 0;

    QByteArray bytes;
    {
        QBuffer out(&bytes);
        Vy7Zip zip(&out);
        if (!zip.open(QIODevice::WriteOnly))
            __builtin_trap();
        size_t at = 0;
        for (int n = 0; n < 64 && at + 4 <= size; ++n) {
            const uint8_t kind = data[at] % 3;
            const size_t nameLen = data[at + 1];
            at += 2;
            if (at + nameLen + 2 > size)
                break;
            const QString name = QString::fromUtf8(reinterpret_cast<const char *>(data + at), int(nameLen));
            at += nameLen;
            const size_t dataLen = qMin<size_t>(size_t(data[at]) | (size_t(data[at + 1]) << 8), size - at - 2);
            at += 2;
            const QByteArray content(reinterpret_cast<const char *>(data + at), int(dataLen));
            at += dataLen;
            if (kind == 0)
                zip.writeFile(name, content, 0100000 | (data[0] & 0777));
            else if (kind == 1)
                zip.writeDir(name);
            else
                zip.writeSymLink(name, QString::fromUtf8(content));
        }
        if (!zip.close())
            return 0;
    }

    QBuffer in(&bytes);
    Vy7Zip back(&in);
    if (!back.open(QIODevice::ReadOnly))
        __builtin_trap();
    VyFuzz::readTree(back.directory(), 0);
    back.close();
    return 0;
}
