// Lists a 7z archive one line per entry and reads every file both ways.

#include "vy7zip.h"

#include <QDebug>
#include <QStringList>

#include <cstdio>
#include <memory>

static void recursive_print(const VypackDirectory *dir, const QString &path)
{
    QStringList names = dir->entries();
    names.sort();
    for (const QString &name : qAsConst(names)) {
        const VypackEntry *entry = dir->entry(name);
        qint64 size = 0;
        if (entry->isFile())
            size = static_cast<const VypackFile *>(entry)->size();
        printf("mode=%07o %s %s %s %s%s %lld isdir=%d\n", entry->permissions(),
            entry->date().toString(QStringLiteral("yyyy-MM-dd hh:mm:ss")).toLatin1().constData(),
            entry->user().toLatin1().constData(), entry->group().toLatin1().constData(), path.toLatin1().constData(),
            name.toLatin1().constData(), static_cast<long long>(size), entry->isDirectory() ? 1 : 0);
        if (!entry->symLinkTarget().isEmpty())
            printf("  (symlink to %s)\n", entry->symLinkTarget().toLocal8Bit().constData());
        if (entry->isDirectory()) {
            recursive_print(static_cast<const VypackDirectory *>(entry), path + name + QLatin1Char('/'));
        } else if (entry->isFile()) {
            const auto *file = static_cast<const VypackFile *>(entry);
            qDebug() << "data" << file->data();
            std::unique_ptr<QIODevice> dev(file->createDevice());
            qDebug() << "contents" << (dev ? dev->readAll() : QByteArray());
        }
    }
}

int main(int argc, char **argv)
{
    if (argc != 2) {
        puts("\n Usage :\n ./sevenzipprobe /path/to/existing_file.7z       tests listing an existing .7z");
        return 1;
    }

    Vy7Zip archive(QString::fromUtf8(argv[1]));
    if (!archive.open(QIODevice::ReadOnly)) {
        printf("Could not open %s for reading\n", argv[1]);
        return 1;
    }

    recursive_print(archive.directory(), QString());
    archive.close();
    return 0;
}
