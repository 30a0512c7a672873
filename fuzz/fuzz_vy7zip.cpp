// Opens arbitrary bytes as a 7z archive and reads everything it lists.
// The header sits behind two CRCs that mutations almost never keep right,
// so each input is also tried with both CRCs made to match: that is what
// reaches the header parser and the decoders. An archive that opens is read
// once more with a password (AES, encrypted headers), backwards (every read
// starts its folder anew) and with every link target asked for, and then
// updated: the update either gives an archive that opens again, or leaves
// the bytes as they were.

#include "fuzzarchive.h"
#include "vy7zip.h"

#include "core/vybytes_p.h"
#include "core/vycrc32_p.h"

#include <cstring>

namespace {

// Where the archive starts: at 0, or behind a stub as in a self-extractor.
constexpr int SignatureSearch = 1 << 16;

void updateAndCheck(const QByteArray &original)
{
    QByteArray bytes(original.constData(), original.size());
    {
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::ReadWrite);
        Vy7Zip zip(&buffer);
        if (!zip.open(QIODevice::ReadWrite))
            return;
        zip.writeFile(QStringLiteral("added"), QByteArray("x"));
        if (!zip.close()) {
            if (bytes != original)
                __builtin_trap();
            return;
        }
    }
    QBuffer in(&bytes);
    Vy7Zip back(&in);
    if (!back.open(QIODevice::ReadOnly))
        __builtin_trap();
    VyFuzz::readTree(back.directory(), 0);
}

// With a password, members in reverse order, each read twice, link targets
// too; the two reads of a member must agree.
void readBackwards(const QByteArray &bytes)
{
    QByteArray copy(bytes.constData(), bytes.size());
    QBuffer buffer(&copy);
    Vy7Zip zip(&buffer);
    zip.setPassword(QStringLiteral("password"));
    if (!zip.open(QIODevice::ReadOnly))
        return;
    const QVector<VypackPathEntry> entries = zip.directory()->allEntries();
    for (int i = entries.size() - 1; i >= 0; --i) {
        const VypackEntry *entry = entries.at(i).entry;
        (void)entry->symLinkTarget();
        if (!entry->isFile())
            continue;
        const auto *file = static_cast<const VypackFile *>(entry);
        if (file->size() > (qint64(16) << 20))
            continue;
        const QByteArray first = file->data();
        if (first != file->data())
            __builtin_trap();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    VyFuzz::openAndRead<Vy7Zip>(data, size);
    QByteArray fixed(reinterpret_cast<const char *>(data), int(size));
    const int base = fixed.left(SignatureSearch).indexOf(QByteArray("7z\xBC\xAF\x27\x1C", 6));
    if (base < 0 || fixed.size() - base < 32)
        return 0;

    char *start = fixed.data() + base;
    const quint64 room = quint64(fixed.size() - base - 32);
    VyByteReader fields(start, 32);
    fields.seek(12);
    const quint64 offset = fields.u64le();
    const quint64 length = fields.u64le();
    if (offset <= room && length <= room - offset)
        VyByteWriter::put32le(start + 28, vyCrc32(0, start + 32 + offset, qsizetype(length)));
    VyByteWriter::put32le(start + 8, vyCrc32(0, start + 12, 20));
    VyFuzz::openAndRead<Vy7Zip>(reinterpret_cast<const uint8_t *>(fixed.constData()), size_t(fixed.size()));
    readBackwards(fixed);
    updateAndCheck(fixed);
    return 0;
}
