// What the core's long calls cost with and without a progress handler:
// listing, reading every member, extraction, adding a folder, and a stream
// through the compression device. Each step runs alone, in a process of its
// own, for paired timings of two builds from outside:
//
//   bench_core --child list|read|extract|add|stream TARGET [count]
//
// TARGET is an archive (list, read, extract), a folder (add: into a new
// tar in the temporary folder) or a compressed file (stream). "count" sets a
// handler that counts its calls and never cancels. The child prints
// "ms openMs peakKb calls bytes".
//
// bench_core [work-folder] makes the 150 MB tree and its archives there
// and prints the commands to time.
#include "benchharness.h"

#include "vycompressiondevice.h"
#include "vypack.h"
#include "vytar.h"
#include "vyzip.h"

#include <QDir>
#include <QElapsedTimer>
#include <QTemporaryDir>

#include <memory>
#include <vector>

namespace {

std::unique_ptr<Vypack> openArchive(const QString &name)
{
    std::unique_ptr<Vypack> a;
    if (name.endsWith(QLatin1String(".zip")))
        a.reset(new VyZip(name));
    else
        a.reset(new VyTar(name));
    return a;
}

// The tree, walked as applications did before allEntries(): what every
// build has.
void walk(const VypackDirectory *dir, std::vector<const VypackFile *> &files, qint64 &entries)
{
    for (const QString &name : dir->entries()) {
        const VypackEntry *e = dir->entry(name);
        ++entries;
        if (e->isDirectory())
            walk(static_cast<const VypackDirectory *>(e), files, entries);
        else if (e->isFile() && e->symLinkTarget().isEmpty())
            files.push_back(static_cast<const VypackFile *>(e));
    }
}

int child(const QStringList &args)
{
    const QString step = args.value(0);
    const QString target = args.value(1);
    qint64 calls = 0;
    const bool count = args.value(2) == QLatin1String("count");
    const VypackProgressHandler handler = [&calls](const VypackProgress &) {
        ++calls;
        return true;
    };
    QElapsedTimer t;
    t.start();
    qint64 openMs = 0;
    qint64 bytes = 0;
    if (step == QLatin1String("stream")) {
        VyCompressionDevice dev(target);
#if __has_include("vypack_version.h") // the builds before it had no handler here
        if (count)
            dev.setProgressHandler(handler);
#endif
        if (!dev.open(QIODevice::ReadOnly))
            return 1;
        QByteArray buf(64 * 1024, Qt::Uninitialized);
        qint64 n;
        while ((n = dev.read(buf.data(), buf.size())) > 0)
            bytes += n;
    } else if (step == QLatin1String("add")) {
        QTemporaryDir tmp;
        VyTar tar(tmp.filePath(QStringLiteral("added.tar")));
        if (count)
            tar.setProgressHandler(handler);
        if (!tar.open(QIODevice::WriteOnly) || !tar.addLocalDirectory(target, QStringLiteral("data")) || !tar.close())
            return 1;
        bytes = QFileInfo(tmp.filePath(QStringLiteral("added.tar"))).size();
    } else {
        std::unique_ptr<Vypack> a = openArchive(target);
        if (count)
            a->setProgressHandler(handler);
        if (!a->open(QIODevice::ReadOnly))
            return 1;
        openMs = t.elapsed();
        std::vector<const VypackFile *> files;
        qint64 entries = 0;
        walk(a->directory(), files, entries);
        bytes = entries;
        if (step == QLatin1String("read")) {
            QByteArray buf(64 * 1024, Qt::Uninitialized);
            bytes = 0;
            for (const VypackFile *f : files) {
                std::unique_ptr<QIODevice> dev(f->createDevice());
                qint64 n;
                while (dev && (n = dev->read(buf.data(), buf.size())) > 0)
                    bytes += n;
            }
        } else if (step == QLatin1String("extract")) {
            QTemporaryDir out;
            if (!a->directory()->copyTo(out.path()))
                return 1;
            bytes = a->directory()->entries().size();
        }
    }
    benchharness::printChildResult(t.elapsed(), openMs, calls, bytes);
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments().mid(1);
    if (args.value(0) == QLatin1String("--child"))
        return child(args.mid(1));

    const QString work = args.isEmpty() ? QDir::tempPath() + QStringLiteral("/bench_core") : args.at(0);
    QDir().mkpath(work);
    if (!QFileInfo::exists(work + QStringLiteral("/data")) && !benchharness::sh(benchharness::realDataScript(), work))
        return 1;
    const QString make = QStringLiteral(
        "set -e; [ -f data.tar ] || tar -cf data.tar data; [ -f data.tar.gz ] || gzip -kc data.tar > data.tar.gz;"
        "[ -f data.tar.zst ] || zstd -q -k data.tar -o data.tar.zst; [ -f data.zip ] || zip -qry data.zip data");
    if (!benchharness::sh(make, work))
        return 1;
    const QString self = QCoreApplication::applicationFilePath();
    for (const char *line : { "list data.tar", "list data.zip", "read data.tar", "read data.tar.gz", "read data.zip",
             "extract data.tar", "extract data.zip", "add data", "stream data.tar.gz", "stream data.tar.zst" }) {
        const QStringList words = QString::fromLatin1(line).split(QLatin1Char(' '));
        printf("%s --child %s %s/%s [count]\n", qPrintable(self), qPrintable(words.at(0)), qPrintable(work),
            qPrintable(words.at(1)));
    }
    return 0;
}
