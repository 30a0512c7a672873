// Opens arbitrary bytes as a zip archive and reads everything it lists;
// members encrypted with the password "fuzz" (the seeds') are decrypted.
// An archive that opens read-write then has its first entry renamed, its
// last removed and a member added: a failed update leaves the bytes as they
// were, and what an update wrote opens again and is read (an archive read
// only by the forward scan refuses the update, and stays as it was).

#include "fuzzarchive.h"
#include "vyzip.h"

namespace {

void updateAndCheck(const uint8_t *data, size_t size)
{
    const QByteArray original(reinterpret_cast<const char *>(data), int(size));
    QByteArray bytes = original;
    {
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::ReadWrite);
        VyZip zip(&buffer);
        zip.setPassword(QStringLiteral("fuzz"));
        if (!zip.open(QIODevice::ReadWrite))
            return;
        const QStringList names = zip.directory()->entries();
        if (!names.isEmpty()) {
            (void)zip.directory()->entry(names.first())->symLinkTarget();
            zip.rename(names.first(), QStringLiteral("renamed/") + names.first());
            if (names.size() > 1)
                zip.remove(names.last());
        }
        zip.writeFile(QStringLiteral("added"), QByteArray("x"));
        if (!zip.close()) {
            if (bytes != original)
                __builtin_trap();
            return;
        }
    }
    QBuffer in(&bytes);
    VyZip back(&in);
    back.setPassword(QStringLiteral("fuzz"));
    if (!back.open(QIODevice::ReadOnly))
        __builtin_trap();
    VyFuzz::readTree(back.directory(), 0);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    VyFuzz::openAndRead<VyZip>(data, size, QStringLiteral("fuzz"));
    updateAndCheck(data, size);
    return 0;
}
