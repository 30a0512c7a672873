// Lists a compiled Qt resource collection one line per entry.

#include "probetree.h"
#include "vyrcc.h"

// Hands the shared walk a VyRcc and one print callback; the exit status is 1 for a wrong argument
// count or a failed open, else 0.
int main(int argc, char **argv)
{
    return ProbeTree::run<VyRcc>(argc, argv,
        "\n Usage :\n ./rccprobe /path/to/existing_file.rcc       tests listing an existing rcc file",
        [](const ProbeTree::Line &l) {
            // Characters outside Latin-1 do not survive this conversion.
            printf("mode=%07o %s %s %s%s %lld isdir=%d\n", l.entry->permissions(),
                l.entry->user().toLatin1().constData(), l.entry->group().toLatin1().constData(),
                l.prefix.toLatin1().constData(), l.name.toLatin1().constData(), static_cast<long long>(l.size),
                l.entry->isDirectory() ? 1 : 0);
        });
}
