#ifndef PROBETREE_H
#define PROBETREE_H

// What the listing programs (tarprobe, arprobe, zipprobe's listing,
// sevenzipprobe, rccprobe) share: the command line, the open, and the walk
// that prints the tree. A program supplies only its archive class, its
// usage text and how one entry's line looks.
//
//     int main(int argc, char **argv)
//     {
//         return ProbeTree::run<VyAr>(argc, argv, "\n Usage :\n ...", [](const ProbeTree::Line &l) {
//             printf("mode=%7o path=%s\n", uint(l.entry->permissions()), l.path().toLocal8Bit().constData());
//         });
//     }

#include "vypack.h"

#include <QString>
#include <QStringList>

#include <cstdio>
#include <functional>

namespace ProbeTree {

/// One entry as the walk reaches it.
struct Line
{
    const VypackEntry *entry;
    const QString &prefix; ///< the path of its directory, with a trailing '/' ("" at the root)
    const QString &name;
    qint64 size; ///< a file's size, 0 for anything else

    QString path() const { return prefix + name; }
};

using PrintLine = std::function<void(const Line &)>;

/// Prints @p dir's entries sorted by name (case-sensitively): @p print's
/// line, then "  (symlink to ...)" for a link, then @p after (if any), then a
/// directory's own contents.
inline void list(
    const VypackDirectory *dir, const QString &prefix, const PrintLine &print, const PrintLine &after = PrintLine())
{
    QStringList names = dir->entries();
    names.sort();
    for (const QString &name : qAsConst(names)) {
        const VypackEntry *entry = dir->entry(name);
        const qint64 size = entry->isFile() ? static_cast<const VypackFile *>(entry)->size() : 0;
        const Line line { entry, prefix, name, size };
        print(line);
        if (!entry->symLinkTarget().isEmpty())
            printf("  (symlink to %s)\n", entry->symLinkTarget().toLocal8Bit().constData());
        if (after)
            after(line);
        if (entry->isDirectory())
            list(static_cast<const VypackDirectory *>(entry), prefix + name + QLatin1Char('/'), print, after);
    }
}

/// The whole program: exactly one argument (else @p usage and status 1),
/// open it read-only as an @p Archive (else "Could not open ..." and 1),
/// list the tree, close, 0.
template<class Archive>
int run(int argc, char **argv, const char *usage, const PrintLine &print, const PrintLine &after = PrintLine())
{
    if (argc != 2) {
        puts(usage);
        return 1;
    }
    Archive archive(QString::fromUtf8(argv[1]));
    if (!archive.open(QIODevice::ReadOnly)) {
        printf("Could not open %s for reading\n", argv[1]);
        return 1;
    }
    list(archive.directory(), QString(), print, after);
    archive.close();
    return 0;
}

} // namespace ProbeTree

#endif
