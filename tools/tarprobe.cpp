// Lists a tar archive (plain or compressed) one line per entry.

#include "probetree.h"
#include "vytar.h"

// Gives the shared walk a VyTar and a callback that prints metadata alone; the walk itself adds a
// symlink's target on a line below.
int main(int argc, char **argv)
{
    return ProbeTree::run<VyTar>(argc, argv,
        "\n Usage :\n ./tarprobe /path/to/existing_file.tar.gz       tests listing an existing tar.gz",
        [](const ProbeTree::Line &l) {
            // Zero-padded to seven octal digits: 0644 prints as 0000644.
            printf("mode=%07o %s %s %s%s %lld isdir=%d\n", l.entry->permissions(),
                l.entry->user().toLatin1().constData(), l.entry->group().toLatin1().constData(),
                l.prefix.toLatin1().constData(), l.name.toLatin1().constData(), static_cast<long long>(l.size),
                l.entry->isDirectory() ? 1 : 0);
        });
}
