#ifndef FUZZARCHIVE_H
#define FUZZARCHIVE_H

// What every archive fuzz target does: open arbitrary bytes on a buffer, walk
// the whole tree and read each member both ways, which must agree.

#include "vypack.h"

#include <QBuffer>
#include <QByteArray>
#include <QLoggingCategory>

#include <cstddef>
#include <cstdint>
#include <memory>

namespace VyFuzz {

inline void readTree(const VypackDirectory *dir, int depth)
{
    // Deeper than any path the formats accept; only guards the recursion.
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
        // A member may claim far more than the input holds (the holes of a
        // sparse tar member cost nothing in the archive): such a member is
        // only streamed, up to a bound, so that the fuzzer's memory limit
        // measures the library and not the claim.
        const qint64 maxRead = qint64(16) << 20;
        const bool large = file->size() > maxRead;
        const QByteArray all = large ? QByteArray() : file->data();
        if (all.size() > file->size())
            __builtin_trap();
        std::unique_ptr<QIODevice> dev(file->createDevice());
        if (!dev)
            continue;
        QByteArray streamed;
        bool failed = false;
        char chunk[65536];
        for (;;) {
            const qint64 n = dev->read(chunk, sizeof chunk);
            if (n <= 0) {
                failed = n < 0;
                break;
            }
            streamed.append(chunk, int(n));
            if (streamed.size() > file->size())
                __builtin_trap();
            if (streamed.size() >= maxRead)
                break;
        }
        if (large)
            continue;
        // A device that ends in a read error may have handed out the start
        // of a damaged member, which data() can withhold as a whole.
        if (failed ? !(all.isEmpty() || all == streamed) : streamed != all)
            __builtin_trap();
    }
}

/// @p password, when given, is set before the open: encrypted members are
/// decrypted then (the seeds use it).
template<class Archive> int openAndRead(const uint8_t *data, size_t size, const QString &password = QString())
{
    static const bool quiet = [] {
        QLoggingCategory::setFilterRules(QStringLiteral("vypack*=false"));
        return true;
    }();
    (void)quiet;

    QByteArray bytes = QByteArray::fromRawData(reinterpret_cast<const char *>(data), int(size));
    QBuffer buffer(&bytes);
    Archive archive(&buffer);
    if (!password.isEmpty())
        archive.setPassword(password);
    if (archive.open(QIODevice::ReadOnly))
        readTree(archive.directory(), 0);
    archive.close();
    return 0;
}

} // namespace VyFuzz

#endif
