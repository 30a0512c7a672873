// Lists a compiled Qt resource collection one line per entry.

#include "vyrcc.h"

#include <QStringList>

#include <cstdio>

static void recursive_print(const VypackDirectory *dir, const QString &path)
{
    QStringList names = dir->entries();
    names.sort();
    for (const QString &name : qAsConst(names)) {
        const VypackEntry *entry = dir->entry(name);
        qint64 size = 0;
        if (entry->isFile())
            size = static_cast<const VypackFile *>(entry)->size();
        printf("mode=%07o %s %s %s%s %lld isdir=%d\n", entry->permissions(), entry->user().toLatin1().constData(),
            entry->group().toLatin1().constData(), path.toLatin1().constData(), name.toLatin1().constData(),
            static_cast<long long>(size), entry->isDirectory() ? 1 : 0);
        if (!entry->symLinkTarget().isEmpty())
            printf("  (symlink to %s)\n", entry->symLinkTarget().toLocal8Bit().constData());
        if (entry->isDirectory())
            recursive_print(static_cast<const VypackDirectory *>(entry), path + name + QLatin1Char('/'));
    }
}

int main(int argc, char **argv)
{
    if (argc != 2) {
        puts("\n Usage :\n ./rccprobe /path/to/existing_file.rcc       tests listing an existing rcc file");
        return 1;
    }

    VyRcc rcc(QString::fromUtf8(argv[1]));
    if (!rcc.open(QIODevice::ReadOnly)) {
        printf("Could not open %s for reading\n", argv[1]);
        return 1;
    }

    recursive_print(rcc.directory(), QString());
    rcc.close();
    return 0;
}
