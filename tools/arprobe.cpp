// Lists the members of an ar archive, one line each.

#include "probetree.h"
#include "vyar.h"

int main(int argc, char **argv)
{
    return ProbeTree::run<VyAr>(argc, argv,
        "\n Usage :\n ./arprobe /path/to/existing_file.a       tests listing an existing archive",
        [](const ProbeTree::Line &l) {
            printf("mode=%7o path=%s type=%s size=%lld\n", uint(l.entry->permissions()),
                l.path().toLocal8Bit().constData(), l.entry->isFile() ? "file" : "dir", static_cast<long long>(l.size));
        });
}
