// Opens arbitrary bytes as a plain tar stream and reads everything it lists;
// then updates the same bytes (a member removed, one renamed, one replaced),
// and what the update wrote must open again.

#include "fuzzarchive.h"
#include "vytar.h"

namespace {

void update(const uint8_t *data, size_t size)
{
    QBuffer buffer;
    buffer.setData(reinterpret_cast<const char *>(data), int(size));
    buffer.open(QIODevice::ReadWrite);
    VyTar tar(&buffer);
    if (!tar.open(QIODevice::ReadWrite))
        return;
    const QVector<VypackPathEntry> all = tar.directory()->allEntries();
    if (!all.isEmpty())
        tar.remove(all.first().path);
    if (all.size() > 1)
        tar.rename(all.at(1).path, QStringLiteral("renamed/") + QString(120, QLatin1Char('r')));
    // Looked up again: the calls before may have removed it.
    if (all.size() > 2 && tar.directory()->file(all.at(2).path))
        tar.writeFile(all.at(2).path, "new");
    if (!tar.close())
        return;
    buffer.close();
    buffer.open(QIODevice::ReadOnly);
    VyTar again(&buffer);
    if (!again.open(QIODevice::ReadOnly))
        __builtin_trap();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    VyFuzz::openAndRead<VyTar>(data, size);
    update(data, size);
    return 0;
}
