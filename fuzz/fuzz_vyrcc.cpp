// Opens arbitrary bytes as a resource collection and reads everything it lists.
// The reader takes only file names, so each input goes through a file.

#include "fuzzarchive.h"
#include "vyrcc.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <unistd.h>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static const bool quiet = [] {
        QLoggingCategory::setFilterRules(QStringLiteral("vypack*=false"));
        return true;
    }();
    (void)quiet;
    // tmpfs where there is one: the file is rewritten for every input.
    static const QString path
        = (QFileInfo(QStringLiteral("/dev/shm")).isWritable() ? QStringLiteral("/dev/shm") : QDir::tempPath())
        + QStringLiteral("/fuzz_vyrcc-%1.rcc").arg(getpid());
    {
        QFile f(path);
        if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
            return 0;
        f.write(reinterpret_cast<const char *>(data), qint64(size));
    }
    {
        VyRcc archive(path);
        if (archive.open(QIODevice::ReadOnly))
            VyFuzz::readTree(archive.directory(), 0);
    }
    QFile::remove(path);
    return 0;
}
