// Lists a 7z archive one line per entry and reads every file both ways.

#include "probetree.h"
#include "vy7zip.h"

#include <QDebug>

#include <memory>

// Supplies two callbacks to the shared walk: the first prints an entry's line, the second runs
// after it, before any children, and dumps a file's content twice, through data() and through a
// device.
int main(int argc, char **argv)
{
    return ProbeTree::run<Vy7Zip>(
        argc, argv, "\n Usage :\n ./sevenzipprobe /path/to/existing_file.7z       tests listing an existing .7z",
        [](const ProbeTree::Line &l) {
            printf("mode=%07o %s %s %s %s%s %lld isdir=%d\n", l.entry->permissions(),
                l.entry->date().toString(QStringLiteral("yyyy-MM-dd hh:mm:ss")).toLatin1().constData(),
                l.entry->user().toLatin1().constData(), l.entry->group().toLatin1().constData(),
                l.prefix.toLatin1().constData(), l.name.toLatin1().constData(), static_cast<long long>(l.size),
                l.entry->isDirectory() ? 1 : 0);
        },
        [](const ProbeTree::Line &l) {
            // Only a file may be cast to VypackFile below.
            if (!l.entry->isFile())
                return;
            const auto *file = static_cast<const VypackFile *>(l.entry);
            qDebug() << "data" << file->data();
            // Owned here, so deleted before the walk goes on; a null device prints as empty.
            std::unique_ptr<QIODevice> dev(file->createDevice());
            qDebug() << "contents" << (dev ? dev->readAll() : QByteArray());
        });
}
