// Opens arbitrary bytes as a plain tar stream and reads everything it lists.

#include "vytar.h"

#include <QBuffer>
#include <QByteArray>
#include <QLoggingCategory>

#include <cstddef>
#include <cstdint>
#include <memory>

static void readTree(const VypackDirectory *dir, int depth)
{
    if (depth > 3000)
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
        if (all.size() > file->size())
            __builtin_trap();
        // In pieces: a damaged header may declare far more than the input holds,
        // and readAll() would reserve the declared size up front.
        std::unique_ptr<QIODevice> dev(file->createDevice());
        if (!dev)
            continue;
        QByteArray streamed;
        char chunk[65536];
        for (;;) {
            const qint64 n = dev->read(chunk, sizeof chunk);
            if (n <= 0)
                break;
            streamed.append(chunk, int(n));
            if (streamed.size() > all.size())
                __builtin_trap();
        }
        if (streamed != all)
            __builtin_trap();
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
    VyTar archive(&buffer);
    if (archive.open(QIODevice::ReadOnly))
        readTree(archive.directory(), 0);
    archive.close();
    return 0;
}
