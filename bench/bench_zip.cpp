// Zip throughput and memory against the real tools. Run by hand:
//
//   bench_zip [work-folder]
//
// Builds about 150 MB of real files (/usr/include and shared libraries) and a
// folder of 20 000 small files in the work folder (default: a fresh folder
// under /tmp, removed afterwards), packs them with Info-ZIP, then times every
// step in a child process of its own so that each peak RSS is measured
// separately. Every figure is the best of three runs.

#include "vyzip.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <cstdio>
#include <functional>
#include <memory>

#include "benchharness.h"

using namespace benchharness;

namespace {

// Bytes this process has asked the kernel to read so far.
qint64 bytesRead()
{
    // rchar counts bytes returned by read calls, including those served from the page cache, so
    // the figure does not depend on whether the archive is already in memory. Callers use it as a
    // difference between two moments.
    return procValue("/proc/self/io", "rchar:");
}

// Totals of a single job. They are never reset, because every job is a fresh process. After "read"
// g_bytes holds unpacked bytes, after "open" the bytes that opening read; "create" and "update"
// leave both at 0.
qint64 g_bytes = 0;
qint64 g_members = 0;

// Unpacks every file below dir, depth first, and throws the data away. Only files are counted
// here, whereas countTree() counts folders too, so the two give different numbers for an archive
// with folder entries.
void readTree(const VypackDirectory *dir)
{
    // Static, so the recursion does not put 64 KB on the stack at each level. Sharing it is fine
    // because no level recurses while it is reading a member.
    static char chunk[65536];
    for (const QString &name : dir->entries()) {
        const VypackEntry *e = dir->entry(name);
        if (e->isDirectory()) {
            readTree(static_cast<const VypackDirectory *>(e));
            continue;
        }
        ++g_members;
        std::unique_ptr<QIODevice> dev(static_cast<const VypackFile *>(e)->createDevice());
        if (!dev)
            continue;
        qint64 n;
        while ((n = dev->read(chunk, sizeof chunk)) > 0)
            g_bytes += n;
        // The loop ends on 0 at the end of the data and on a negative value for an error. A
        // non-zero exit makes runLibrary() return a sample with ms = -1, so a broken read cannot
        // pass for a fast one.
        if (n < 0) {
            fprintf(stderr, "%s\n", qPrintable(dev->errorString()));
            exit(1);
        }
    }
}

// Walks the listing without creating any device, so no member is unpacked.
void countTree(const VypackDirectory *dir)
{
    for (const QString &name : dir->entries()) {
        const VypackEntry *e = dir->entry(name);
        ++g_members;
        if (e->isDirectory())
            countTree(static_cast<const VypackDirectory *>(e));
    }
}

// Runs the job named by the first argument and returns 0, 1 when the job failed or 2 for an
// unknown name. Standard output must carry nothing but the result line, since runLibrary() picks
// the numbers out by position.
int child(const QStringList &args)
{
    QElapsedTimer t;
    t.start();
    const QString what = args.value(0);
    qint64 openMs = 0;
    if (what == QLatin1String("read") || what == QLatin1String("open")) {
        const qint64 before = bytesRead();
        VyZip zip(args.value(1));
        if (!zip.open(QIODevice::ReadOnly)) {
            fprintf(stderr, "open failed: %s\n", qPrintable(zip.errorString()));
            return 1;
        }
        // Part of the total, not in addition to it: the same timer runs on until the result is
        // printed.
        openMs = t.elapsed();
        if (what == QLatin1String("read")) {
            readTree(zip.directory());
        } else {
            // Taken before the walk, so only the opening is counted. The walk is still part of the
            // job's total time.
            g_bytes = bytesRead() - before; // what opening read
            countTree(zip.directory());
        }
        zip.close();
    } else if (what == QLatin1String("create")) {
        VyZip zip(args.value(2));
        if (args.size() > 3)
            zip.setThreadCount(args.value(3).toInt());
        // close() belongs to the job: its time is measured and its failure fails the run.
        if (!zip.open(QIODevice::WriteOnly) || !zip.addLocalDirectory(args.value(1), QStringLiteral("data"))
            || !zip.close()) {
            fprintf(stderr, "create failed: %s\n", qPrintable(zip.errorString()));
            return 1;
        }
    } else if (what == QLatin1String("update") || what == QLatin1String("update-in-place")) {
        // On a device of the caller's the update writes in place: what an
        // update cost before it wrote a new copy.
        QFile file(args.value(1));
        // file is declared first and so destroyed last, which keeps the device alive for as long
        // as the VyZip that points to it.
        std::unique_ptr<VyZip> zipPtr(what == QLatin1String("update") ? new VyZip(args.value(1)) : new VyZip(&file));
        VyZip &zip = *zipPtr;
        if (!zip.open(QIODevice::ReadWrite) || !zip.addLocalFile(args.value(2), QStringLiteral("added.txt"))
            || !zip.close()) {
            fprintf(stderr, "update failed: %s\n", qPrintable(zip.errorString()));
            return 1;
        }
    } else {
        return 2;
    }
    printChildResult(t.elapsed(), openMs, g_members, g_bytes);
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QStringList args = app.arguments().mid(1);
    // Must come before any folder is set up, or each child would start the whole benchmark again.
    if (args.value(0) == QLatin1String("--child"))
        return child(args.mid(1));

    // Created even when a work folder is given; its destructor removes it when main() returns. A
    // folder given by name stays, and its data is used again by the next run.
    QTemporaryDir tmp(QDir::tempPath() + QStringLiteral("/bench_zip-XXXXXX"));
    const QString work = args.isEmpty() ? tmp.path() : args.value(0);
    QDir().mkpath(work);
    printf("work folder: %s\n", qPrintable(work));

    if (!QFile::exists(work + QStringLiteral("/data"))) {
        const bool ok = sh(realDataScript() + QStringLiteral(R"(
            mkdir -p small
            for i in $(seq 1 200); do mkdir small/d$i; for j in $(seq 1 100); do echo "$i $j" > small/d$i/f$j.txt; done; done
            )"),
            work);
        if (!ok)
            return 1;
    }
    sh(QStringLiteral("du -sb data small | sed 's/^/  /'"), work);
    // a.zip: Info-ZIP; dd.zip: the same written to a pipe, so every deflated
    // member has a data descriptor; s.zip: stored, as large as the data;
    // part.zip: the libraries only, for memory.
    sh(QStringLiteral("set -e; [ -f s.zip ] || { zip -qry -6 a.zip data; zip -qry small.zip small; "
                      "zip -qr - data | cat > dd.zip; zip -qry part.zip data/lib; zip -qry0 s.zip data; }; "
                      "ls -l a.zip dd.zip part.zip s.zip small.zip | sed 's/^/  /'"),
        work);
    const QString w = work + QLatin1Char('/');

    // best() keeps the whole sample of the fastest run, so the peak memory shown is that run's,
    // not the lowest of the three.
    const Sample read = best([&] { return runLibrary({ QStringLiteral("read"), w + QStringLiteral("a.zip") }); });
    // -O sends the contents to standard output, so like readTree() the tool unpacks without
    // writing files.
    const Sample bsdRead = best(
        [&] { return runShell(QStringLiteral("bsdtar -xOf '%1' >/dev/null").arg(w + QStringLiteral("a.zip"))); });
    // The goal is the highest allowed ratio of library to tool time: 900 ms against 1000 ms gives
    // 0.90 and "ok", 1100 ms gives 1.10 and "MISSED".
    report("read every member (CRC checked)", read, bsdRead, 1.0);

    const Sample create = best([&] {
        QFile::remove(w + QStringLiteral("lib.zip"));
        return runLibrary({ QStringLiteral("create"), w + QStringLiteral("data"), w + QStringLiteral("lib.zip") });
    });
    // zip adds to an archive that exists, so the old one has to go before each run.
    const Sample zipCreate
        = best([&] { return runShell(QStringLiteral("rm -f tool.zip; zip -r -6 -q tool.zip data"), work); });
    report("create (addLocalDirectory, deflate)", create, zipCreate, 1.0);
    const Sample threaded = best([&] {
        QFile::remove(w + QStringLiteral("lib.zip"));
        return runLibrary({ QStringLiteral("create"), w + QStringLiteral("data"), w + QStringLiteral("lib.zip"),
            QStringLiteral("0") });
    });
    printf("create with a thread per core for members of 1 MiB and more: %lld ms (one thread %lld ms)\n",
        static_cast<long long>(threaded.ms), static_cast<long long>(create.ms));

    const Sample open = best([&] { return runLibrary({ QStringLiteral("open"), w + QStringLiteral("small.zip") }); });
    const Sample unzipList = best(
        [&] { return runShell(QStringLiteral("unzip -l '%1' >/dev/null").arg(w + QStringLiteral("small.zip"))); });
    report("open a zip of 20000 members", open, unzipList, 1.0);

    // Here bytes is what opening read, to be set against the archive size: a small share means the
    // members were not read through.
    const Sample dd = best([&] { return runLibrary({ QStringLiteral("open"), w + QStringLiteral("dd.zip") }); });
    printf("open the data-descriptor zip (%lld entries): %lld ms, read %lld bytes of a %lld-byte archive\n",
        static_cast<long long>(dd.members), static_cast<long long>(dd.ms), static_cast<long long>(dd.bytes),
        static_cast<long long>(QFileInfo(w + QStringLiteral("dd.zip")).size()));

    // The update writes a new copy beside the archive and renames it.
    sh(QStringLiteral("echo added > added.txt"), work);
    // Each run needs a fresh copy, since the update changes the archive. The copying is not timed,
    // because the child starts its own clock.
    const Sample update = best([&] {
        sh(QStringLiteral("cp s.zip u.zip"), work);
        return runLibrary({ QStringLiteral("update"), w + QStringLiteral("u.zip"), w + QStringLiteral("added.txt") });
    });
    const Sample inPlace = best([&] {
        sh(QStringLiteral("cp s.zip u.zip"), work);
        return runLibrary(
            { QStringLiteral("update-in-place"), w + QStringLiteral("u.zip"), w + QStringLiteral("added.txt") });
    });
    const Sample zipUpdate = best([&] {
        sh(QStringLiteral("cp s.zip v.zip"), work);
        return runShell(QStringLiteral("zip -q v.zip added.txt"), work);
    });
    printf("update, add one small file to the %lld-byte s.zip: new copy %lld ms, in place %lld ms, zip -q %lld ms\n",
        static_cast<long long>(QFileInfo(w + QStringLiteral("s.zip")).size()), static_cast<long long>(update.ms),
        static_cast<long long>(inPlace.ms), static_cast<long long>(zipUpdate.ms));

    // One run is enough, as only the peak memory is used. part.zip holds a subset of a.zip, so
    // comparing the two shows whether memory grows with the archive.
    const Sample part = runLibrary({ QStringLiteral("read"), w + QStringLiteral("part.zip") });
    printf("peak RSS reading: part.zip %lld KB, a.zip %lld KB; creating %lld KB; opening 20000 members %lld KB\n",
        static_cast<long long>(part.rssKb), static_cast<long long>(read.rssKb), static_cast<long long>(create.rssKb),
        static_cast<long long>(open.rssKb));
    return 0;
}
