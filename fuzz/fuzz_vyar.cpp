// Opens arbitrary bytes as an ar archive and reads everything it lists.

#include "vyar.h"

#include <QBuffer>
#include <QByteArray>
#include <QLoggingCategory>

#include <cstddef>
#include <cstdint>
#include <memory>

static void readTree(const VypackDirectory *dir, int depth)
{
    if (depth > 64)
        return;
    const QStringList names = dir->entries();
    for (const QString &name : names) {
        const VypackEntry *entry = dir->entry(name);
        if (!entry)
            continue;
        if (entry->isDirectory()) {
            readTree(static_cast<const VypackDirectory *>(entry), depth + 1);
            continue;
        }
        const VypackFile *file = static_cast<const VypackFile *>(entry);
        const QByteArray all = file->data();
        std::unique_ptr<QIODevice> dev(file->createDevice());
        if (dev) {
            const QByteArray streamed = dev->readAll();
            if (streamed != all)
                __builtin_trap();
        }
    }
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static const bool quiet = [] {
        QLoggingCategory::setFilterRules(QStringLiteral("vypack*=false"));
        return true;
    }();
    (void)quiet;

    QByteArray bytes = QByteArray::fromRawData(reinterpret_cast<const char *>(data), int(size));
    QBuffer buffer(&bytes);
    VyAr archive(&buffer);
    if (archive.open(QIODevice::ReadOnly))
        readTree(archive.directory(), 0);
    archive.close();
    return 0;
}
