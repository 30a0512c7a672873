// Tar throughput and memory against the real tools. Run by hand:
//
//   bench_tar [--threads N] [work-folder]
//
// Builds about 150 MB of real files (/usr/include and shared libraries) in the
// work folder (default: a fresh folder under /tmp, removed afterwards), packs
// them with GNU tar and the command-line compressors, then times every step in
// a child process of its own so that each peak RSS is measured separately.
// Every figure is the best of three runs. The threaded rows create the
// archives with N threads (default: the cores, at most 8) against the
// threaded command-line compressors.
//
// The child steps run on their own too, for timing them from outside:
//   bench_tar --child create FOLDER OUT.tar.{gz,bz2,xz,zst} [THREADS]
//   bench_tar --child compress FILE OUT TYPE [THREADS]
//   bench_tar --child decompress FILE TYPE [zlib|THREADS]   (zlib: zlib's inflate instead of ISA-L)
//   bench_tar --child read|list ARCHIVE
//   bench_tar --child read ARCHIVE out      (every member's data to stdout, as tar -xO)
//   bench_tar --child stream FILE|- [out]   (VypackReader, from a file or stdin)
//
// With VYBENCH_WATCH=1 in the environment a read, list or stream also prints,
// on stderr, the peak disk of the library's temporary files (sampled every
// 2 ms) and the bytes read by the open and by the whole run (rchar).

#include "vycompressiondevice.h"
#include "vypackreader.h"
#include "vytar.h"

#include "streams/vygzipfilter.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <atomic>
#include <cstdio>
#include <functional>
#include <memory>
#include <thread>

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include "benchharness.h"

using namespace benchharness;

namespace {

qint64 rssKb()
{
    QFile f(QStringLiteral("/proc/self/status"));
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : f.readAll().split('\n')) {
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toLongLong();
    }
    return -1;
}

qint64 g_bytes = 0;
qint64 g_members = 0;
bool g_out = false; // members' data to stdout

void consume(QIODevice *dev)
{
    static char chunk[65536];
    qint64 n;
    while ((n = dev->read(chunk, sizeof chunk)) > 0) {
        g_bytes += n;
        for (qint64 done = 0; g_out && done < n;) {
            const ssize_t w = ::write(STDOUT_FILENO, chunk + done, size_t(n - done));
            if (w <= 0)
                return;
            done += w;
        }
    }
}

// Every member in archive order (allEntries()), as extraction reads them: a
// compressed archive is then decoded once more, front to back.
void readTree(const VypackDirectory *dir)
{
    for (const VypackPathEntry &e : dir->allEntries()) {
        if (!e.entry->isFile())
            continue;
        ++g_members;
        std::unique_ptr<QIODevice> dev(static_cast<const VypackFile *>(e.entry)->createDevice());
        consume(dev.get());
    }
}

// Peak disk (allocated blocks) and size of the library's temporary files,
// sampled on a thread of its own: a copy lives for milliseconds at least.
class TempWatch
{
public:
    TempWatch()
        : m_dir(QFile::encodeName(QDir(QDir::tempPath()).canonicalPath()))
    {
        if (qEnvironmentVariableIntValue("VYBENCH_WATCH"))
            m_thread = std::thread([this] {
                while (!m_stop) {
                    sample();
                    usleep(2000);
                }
            });
    }
    ~TempWatch()
    {
        if (!m_thread.joinable())
            return;
        m_stop = true;
        m_thread.join();
        fprintf(stderr, "temporary files: peak %lld bytes on disk, %lld bytes long\n",
            static_cast<long long>(m_peakDisk), static_cast<long long>(m_peakSize));
    }

private:
    // Temporary files have no name (O_TMPFILE): they are found among the
    // process's descriptors, by the folder their link names.
    void sample()
    {
        DIR *dir = opendir("/proc/self/fd");
        if (!dir)
            return;
        qint64 disk = 0, size = 0;
        char target[4096];
        while (dirent *e = readdir(dir)) {
            const ssize_t n = readlinkat(dirfd(dir), e->d_name, target, sizeof target - 1);
            if (n <= m_dir.size() || qstrncmp(target, m_dir.constData(), uint(m_dir.size())) != 0
                || target[m_dir.size()] != '/')
                continue;
            struct stat st;
            if (fstat(atoi(e->d_name), &st) == 0 && S_ISREG(st.st_mode)) {
                disk += qint64(st.st_blocks) * 512;
                size += st.st_size;
            }
        }
        closedir(dir);
        m_peakDisk = qMax(m_peakDisk, disk);
        m_peakSize = qMax(m_peakSize, size);
    }

    QByteArray m_dir;
    std::thread m_thread;
    std::atomic<bool> m_stop { false };
    qint64 m_peakDisk = 0;
    qint64 m_peakSize = 0;
};

qint64 rchar()
{
    return procValue("/proc/self/io", "rchar:");
}

int child(const QStringList &args)
{
    QElapsedTimer t;
    t.start();
    const QString what = args.value(0);
    qint64 openMs = 0;
    const bool watched = qEnvironmentVariableIntValue("VYBENCH_WATCH");
    const qint64 rcharStart = rchar();
    TempWatch watch;
    if (what == QLatin1String("read") || what == QLatin1String("list")) {
        g_out = args.value(2) == QLatin1String("out");
        VyTar tar(args.value(1));
        if (!tar.open(QIODevice::ReadOnly)) {
            fprintf(stderr, "open failed: %s\n", qPrintable(tar.errorString()));
            return 1;
        }
        openMs = t.elapsed();
        if (watched)
            fprintf(stderr, "open read %lld bytes (rchar), archive %lld bytes\n",
                static_cast<long long>(rchar() - rcharStart), static_cast<long long>(fileSize(args.value(1))));
        if (what == QLatin1String("read")) {
            readTree(tar.directory());
        } else {
            std::function<void(const VypackDirectory *)> walk = [&](const VypackDirectory *d) {
                for (const QString &name : d->entries()) {
                    const VypackEntry *e = d->entry(name);
                    ++g_members;
                    if (e->isDirectory())
                        walk(static_cast<const VypackDirectory *>(e));
                }
            };
            walk(tar.directory());
        }
        tar.close();
    } else if (what == QLatin1String("stream")) {
        // The forward-only reader, as a program reading a pipe uses it.
        g_out = args.value(2) == QLatin1String("out");
        QFile in;
        if (args.value(1) == QLatin1String("-"))
            in.open(STDIN_FILENO, QIODevice::ReadOnly);
        else
            in.setFileName(args.value(1));
        VypackReader reader(&in);
        while (reader.next()) {
            const VypackEntry *e = reader.entry();
            if (!e->isFile() || e->isSymLink() || e->isHardLink())
                continue;
            ++g_members;
            consume(reader.device());
        }
        if (reader.error() != VypackError::NoError) {
            fprintf(stderr, "stream failed: %s\n", qPrintable(reader.errorString()));
            return 1;
        }
    } else if (what == QLatin1String("extract")) {
        VyTar tar(args.value(1));
        if (!tar.open(QIODevice::ReadOnly) || !tar.directory()->copyTo(args.value(2))) {
            fprintf(stderr, "extract failed: %s\n", qPrintable(tar.errorString()));
            return 1;
        }
        openMs = 0;
    } else if (what == QLatin1String("entries")) {
        // Memory held by the tree: RSS after the open minus before it, per
        // entry. The type is given, so the MIME database stays unloaded.
        const qint64 before = rssKb();
        VyTar tar(args.value(1), QStringLiteral("application/x-tar"));
        if (!tar.open(QIODevice::ReadOnly))
            return 1;
        const qint64 after = rssKb();
        std::function<void(const VypackDirectory *)> count = [&](const VypackDirectory *d) {
            for (const QString &name : d->entries()) {
                const VypackEntry *e = d->entry(name);
                ++g_members;
                if (e->isDirectory())
                    count(static_cast<const VypackDirectory *>(e));
            }
        };
        count(tar.directory());
        g_bytes = (after - before) * 1024 / qMax<qint64>(1, g_members); // bytes per entry
    } else if (what == QLatin1String("create")) {
        VyTar tar(args.value(2));
        tar.setThreadCount(args.value(3, QStringLiteral("1")).toInt());
        if (!tar.open(QIODevice::WriteOnly) || !tar.addLocalDirectory(args.value(1), QStringLiteral("data"))
            || !tar.close()) {
            fprintf(stderr, "create failed: %s\n", qPrintable(tar.errorString()));
            return 1;
        }
    } else if (what == QLatin1String("compress")) {
        // The stream alone, to tell codec cost from the cost of adding files.
        QFile in(args.value(1));
        VyCompressionDevice dev(args.value(2), VyCompressionDevice::CompressionType(args.value(3).toInt()));
        dev.setThreadCount(args.value(4, QStringLiteral("1")).toInt());
        if (!in.open(QIODevice::ReadOnly) || !dev.open(QIODevice::WriteOnly))
            return 1;
        static char chunk[65536];
        qint64 n;
        while ((n = in.read(chunk, sizeof chunk)) > 0) {
            if (dev.write(chunk, n) != n)
                return 1;
            g_bytes += n;
        }
        dev.close();
        if (dev.error() != QFileDevice::NoError)
            return 1;
    } else if (what == QLatin1String("decompress")) {
        // The stream alone, to tell codec cost from tar cost.
        if (args.value(3) == QLatin1String("zlib"))
            VyGzipFilter::setDefaultDecoder(VyGzipFilter::ZlibDecoder);
        VyCompressionDevice dev(args.value(1), VyCompressionDevice::CompressionType(args.value(2).toInt()));
        if (args.value(3) != QLatin1String("zlib"))
            dev.setThreadCount(args.value(3, QStringLiteral("1")).toInt());
        if (!dev.open(QIODevice::ReadOnly))
            return 1;
        static char chunk[8192];
        qint64 n;
        while ((n = dev.read(chunk, sizeof chunk)) > 0)
            g_bytes += n;
    } else {
        return 2;
    }
    if (watched)
        fprintf(stderr, "the run read %lld bytes (rchar)\n", static_cast<long long>(rchar() - rcharStart));
    if (g_out) // stdout holds the data
        fprintf(stderr, "%lld %lld %lld %lld %lld\n", static_cast<long long>(t.elapsed()),
            static_cast<long long>(openMs), static_cast<long long>(peakRssKb()), static_cast<long long>(g_members),
            static_cast<long long>(g_bytes));
    else
        printChildResult(t.elapsed(), openMs, g_members, g_bytes);
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QStringList args = app.arguments().mid(1);
    if (args.value(0) == QLatin1String("--child"))
        return child(args.mid(1));

    int threads = qMin(8, QThread::idealThreadCount());
    if (args.value(0) == QLatin1String("--threads")) {
        threads = args.value(1).toInt();
        args = args.mid(2);
    }
    QTemporaryDir tmp(QDir::tempPath() + QStringLiteral("/bench_tar-XXXXXX"));
    const QString work = args.isEmpty() ? tmp.path() : args.value(0);
    QDir().mkpath(work);
    printf("work folder: %s\n", qPrintable(work));

    if (!QFile::exists(work + QStringLiteral("/data"))) {
        const bool ok = sh(realDataScript() + QStringLiteral(R"(
            mkdir -p small
            for i in $(seq 1 200); do mkdir small/d$i; for j in $(seq 1 100); do echo "$i $j" > small/d$i/f$j.txt; done; done
            python3 -c "
import tarfile
t = tarfile.open('empty200k.tar', 'w', format=tarfile.GNU_FORMAT)
for d in range(200):
    i = tarfile.TarInfo('d%03d' % d); i.type = tarfile.DIRTYPE; i.uname = 'builder'; i.gname = 'users'; t.addfile(i)
    for f in range(1000):
        i = tarfile.TarInfo('d%03d/f%06d.txt' % (d, f)); i.uname = 'builder'; i.gname = 'users'; i.mtime = 1700000000 + f
        t.addfile(i)
t.close()
"
            )"),
            work);
        if (!ok)
            return 1;
    }
    sh(QStringLiteral("du -sb data small | sed 's/^/  /'"), work);
    sh(QStringLiteral("set -e; [ -f a.tar.zst ] || { tar -cf a.tar data; gzip -6 -kf a.tar; bzip2 -kf a.tar; "
                      "xz -T1 -kf a.tar; zstd -qf a.tar; tar -cf small.tar small; tar -czf part.tar.gz data/lib; tar "
                      "-czf small.tar.gz small; }; "
                      "ls -l a.tar* part.tar* small.tar | sed 's/^/  /'"),
        work);
    const QString w = work + QLatin1Char('/');

    struct Codec
    {
        const char *suffix;
        int type;
        double goal;
    };
    const Codec codecs[] = { { ".xz", VyCompressionDevice::Xz, 1.2 }, { ".bz2", VyCompressionDevice::BZip2, 1.2 },
        { ".gz", VyCompressionDevice::GZip, 1.5 }, { ".zst", VyCompressionDevice::Zstd, 1.5 } };
    for (const Codec &c : codecs) {
        const QString file = w + QStringLiteral("a.tar") + QString::fromLatin1(c.suffix);
        const Sample lib = best([&] { return runLibrary({ QStringLiteral("read"), file }); });
        const Sample tool = best([&] { return runShell(QStringLiteral("bsdtar -xOf '%1' >/dev/null").arg(file)); });
        report(
            qPrintable(QStringLiteral("read every member of tar") + QString::fromLatin1(c.suffix)), lib, tool, c.goal);
        const Sample stream = best([&] {
            return runLibrary({ QStringLiteral("decompress"), file, QString::number(c.type) });
        });
        const Sample cat = best([&] {
            const char *decoder = c.type == VyCompressionDevice::Xz ? "xz -dc"
                : c.type == VyCompressionDevice::BZip2              ? "bzip2 -dc"
                : c.type == VyCompressionDevice::GZip               ? "gzip -dc"
                                                                    : "zstd -dc";
            return runShell(QStringLiteral("%1 '%2' >/dev/null").arg(QString::fromLatin1(decoder), file));
        });
        report(qPrintable(QStringLiteral("  stream only (device vs CLI)")), stream, cat, c.goal);
    }

    const Sample create = best([&] {
        QFile::remove(w + QStringLiteral("lib.tar.gz"));
        return runLibrary({ QStringLiteral("create"), w + QStringLiteral("data"), w + QStringLiteral("lib.tar.gz") });
    });
    const Sample tarCreate = best([&] { return runShell(QStringLiteral("tar -czf tool.tar.gz data"), work); });
    report("create tar.gz (addLocalDirectory)", create, tarCreate, 1.0);

    // Threaded creation against the threaded tools on the same tree; the
    // sizes must stay within 1 % of the tools'.
    const struct
    {
        const char *suffix;
        QString peer;
    } threaded[] = {
        { ".gz", QStringLiteral("tar -cf - data | pigz -p %1 > tool.tar.gz") },
        { ".xz", QStringLiteral("tar -cf - data | xz -T%1 > tool.tar.xz") },
        { ".zst", QStringLiteral("tar -cf - data | zstd -q -T%1 > tool.tar.zst") },
    };
    for (const auto &t : threaded) {
        const QString out = w + QStringLiteral("lib.tar") + QString::fromLatin1(t.suffix);
        const Sample lib = best([&] {
            QFile::remove(out);
            return runLibrary({ QStringLiteral("create"), w + QStringLiteral("data"), out, QString::number(threads) });
        });
        const Sample peer = best([&] { return runShell(t.peer.arg(threads), work); });
        const QString label
            = QStringLiteral("create tar%1, %2 threads").arg(QString::fromLatin1(t.suffix)).arg(threads);
        report(qPrintable(label), lib, peer, 1.0);
        const qint64 libSize = fileSize(out);
        const qint64 peerSize = fileSize(w + QStringLiteral("tool.tar") + QString::fromLatin1(t.suffix));
        printf("  sizes: lib %lld, tool %lld (%+.2f %%)\n", static_cast<long long>(libSize),
            static_cast<long long>(peerSize),
            peerSize > 0 ? 100.0 * double(libSize - peerSize) / double(peerSize) : 0.0);
        if (qstrcmp(t.suffix, ".gz") == 0)
            report("  against tar -czf (goal 1.5/N)", lib, tarCreate, 1.5 / threads);
    }

    // Inflate alone, ISA-L against zlib, on a 200 MB gzip file.
    sh(QStringLiteral("[ -f big.gz ] || { cat a.tar a.tar | head -c 209715200 | gzip -6 > big.gz; }"), work);
    const Sample isal = best([&] {
        return runLibrary(
            { QStringLiteral("decompress"), w + QStringLiteral("big.gz"), QString::number(VyCompressionDevice::GZip) });
    });
    const Sample zlib = best([&] {
        return runLibrary({ QStringLiteral("decompress"), w + QStringLiteral("big.gz"),
            QString::number(VyCompressionDevice::GZip), QStringLiteral("zlib") });
    });
    report("inflate 200 MB, ISA-L vs zlib", isal, zlib, 0.5);

    const Sample list = best([&] { return runLibrary({ QStringLiteral("list"), w + QStringLiteral("small.tar") }); });
    const Sample bsdList = best(
        [&] { return runShell(QStringLiteral("bsdtar -tf '%1' >/dev/null").arg(w + QStringLiteral("small.tar"))); });
    report("list plain tar of 20000 files", list, bsdList, 2.0);

    // Extraction into a fresh folder each run, against the tools doing the same.
    const auto extract = [&](const QString &archive, const QString &toolCommand, const char *what, double goal) {
        const QString out = w + QStringLiteral("extract-out");
        const Sample lib = best([&] {
            sh(QStringLiteral("rm -rf '%1' && mkdir '%1'").arg(out));
            return runLibrary({ QStringLiteral("extract"), archive, out });
        });
        const Sample tool = best([&] {
            sh(QStringLiteral("rm -rf '%1' && mkdir '%1'").arg(out));
            return runShell(toolCommand.arg(archive, out));
        });
        sh(QStringLiteral("rm -rf '%1'").arg(out));
        report(what, lib, tool, goal);
    };
    extract(w + QStringLiteral("small.tar.gz"), QStringLiteral("tar -xzf '%1' -C '%2'"),
        "extract tar.gz of 20000 files (tar -xzf)", 1.0);
    extract(w + QStringLiteral("a.tar"), QStringLiteral("bsdtar -xf '%1' -C '%2'"),
        "extract the 163 MB tar (bsdtar -xf)", 1.0);

    const Sample entries = runLibrary({ QStringLiteral("entries"), w + QStringLiteral("empty200k.tar") });
    printf("memory per entry, tar of 200 200 empty members: %lld bytes (goal < 200) %s\n",
        static_cast<long long>(entries.bytes), entries.ms >= 0 && entries.bytes < 200 ? "ok" : "MISSED");

    const Sample part = runLibrary({ QStringLiteral("read"), w + QStringLiteral("part.tar.gz") });
    const Sample full = runLibrary({ QStringLiteral("read"), w + QStringLiteral("a.tar.gz") });
    const Sample plain = runLibrary({ QStringLiteral("read"), w + QStringLiteral("a.tar") });
    printf("peak RSS reading: tar.gz of data/lib only %lld KB, full tar.gz %lld KB, full plain tar %lld KB\n",
        static_cast<long long>(part.rssKb), static_cast<long long>(full.rssKb), static_cast<long long>(plain.rssKb));
    return 0;
}
