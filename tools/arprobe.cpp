// Lists the members of an ar archive, one line each.

#include "vyar.h"

#include <QString>
#include <QStringList>

#include <cstdio>

static void recursive_print(const VypackDirectory *dir, const QString &path)
{
    QStringList names = dir->entries();
    names.sort();
    for (const QString &name : qAsConst(names)) {
        const VypackEntry *entry = dir->entry(name);
        const qint64 size = entry->isFile() ? static_cast<const VypackFile *>(entry)->size() : 0;
        const QByteArray fullPath = QString(path + name).toLocal8Bit();
        printf("mode=%7o path=%s type=%s size=%lld\n", uint(entry->permissions()), fullPath.constData(),
            entry->isFile() ? "file" : "dir", static_cast<long long>(size));
        if (!entry->symLinkTarget().isEmpty())
            printf("  (symlink to %s)\n", entry->symLinkTarget().toLocal8Bit().constData());
        if (entry->isDirectory())
            recursive_print(static_cast<const VypackDirectory *>(entry), path + name + QLatin1Char('/'));
    }
}

int main(int argc, char **argv)
{
    if (argc != 2) {
        puts("\n Usage :\n ./arprobe /path/to/existing_file.a       tests listing an existing archive");
        return 1;
    }

    VyAr archive(QString::fromUtf8(argv[1]));
    if (!archive.open(QIODevice::ReadOnly)) {
        printf("Could not open %s for reading\n", argv[1]);
        return 1;
    }

    recursive_print(archive.directory(), QString());
    archive.close();
    return 0;
}
