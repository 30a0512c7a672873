// 7z throughput and memory against 7-Zip itself. Run by hand:
//
//   bench_7z [work-folder]
//
// Builds about 150 MB of real files (/usr/include and shared libraries) in the
// work folder (default: a fresh folder under /tmp, removed afterwards), packs
// them with 7zz, then times every step in a child process of its own so that
// each peak RSS is measured separately. Every figure is the best of three runs.
//
// Writing packs the same files with addLocalDirectory and closes; its floor is
// the same bytes, read the same way, through liblzma's raw LZMA2 encoder at
// preset 6 on one thread and thrown away. The same write with a password
// (AES-256) is timed against it unencrypted; `7zz a -mx=6 -mmt=1` is shown
// beside.
// Then: adding one file to a.7z against `7zz a`; 400 MiB of the same data (20
// files of 20 MiB) packed on 4 threads against `7zz a -mmt=4`; and a session
// of 3 GiB (zeros, then 16 MiB that do not compress) at the default level and
// stored, with its peak memory, tested by 7zz. The child jobs also run alone, for an
// outside timer:
//
//   bench_7z --child write DIR OUT.7z [LEVEL THREADS [PASSWORD]] | lzma-floor DIR | read ARCHIVE [PASSWORD]
//            | list ARCHIVE | one ARCHIVE PATH | entries ARCHIVE | empty-files OUT.7z
//            | add ARCHIVE | big OUT.7z GIB [LEVEL]
//
// Reading: "read" reads every member in the archive's order, "list" opens and
// walks the tree, "one" reads a single member with data(), "entries" prints the
// memory the opened tree holds per entry, of an archive "empty-files" makes by
// hand (1000 folders of 1000 empty files, names like d123/f000456.txt).

#include "vy7zip.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <lzma.h>
#include <zlib.h>

#include <cstdio>
#include <functional>
#include <memory>

#include <unistd.h>

#include "benchharness.h"

using namespace benchharness;

namespace {

qint64 g_bytes = 0;
qint64 g_members = 0;

// In the archive's order, as extraction reads: a solid folder is decoded once.
void readTree(const VypackDirectory *dir)
{
    static char chunk[65536];
    for (const VypackPathEntry &p : dir->allEntries()) {
        if (!p.entry->isFile() || p.entry->isSymLink())
            continue;
        ++g_members;
        std::unique_ptr<QIODevice> dev(static_cast<const VypackFile *>(p.entry)->createDevice());
        if (!dev)
            continue;
        qint64 n;
        while ((n = dev->read(chunk, sizeof chunk)) > 0)
            g_bytes += n;
    }
}

// The floor for writing: every file of @p dir through a raw LZMA2 encoder.
bool lzmaFloor(const QString &dir)
{
    lzma_options_lzma options;
    if (lzma_lzma_preset(&options, LZMA_PRESET_DEFAULT))
        return false;
    const lzma_filter chain[] = { { LZMA_FILTER_LZMA2, &options }, { LZMA_VLI_UNKNOWN, nullptr } };
    lzma_stream strm = LZMA_STREAM_INIT;
    if (lzma_raw_encoder(&strm, chain) != LZMA_OK)
        return false;
    static uint8_t outBuf[1 << 20];
    QByteArray inBuf(1 << 20, Qt::Uninitialized);
    auto run = [&](lzma_action action) {
        for (;;) {
            strm.next_out = outBuf;
            strm.avail_out = sizeof outBuf;
            const lzma_ret r = lzma_code(&strm, action);
            g_bytes += qint64(sizeof outBuf - strm.avail_out);
            if (r == LZMA_STREAM_END)
                return true;
            if (r != LZMA_OK)
                return false;
            if (action == LZMA_RUN && strm.avail_in == 0)
                return true;
        }
    };
    // The bytes the archive holds, in its order: names sorted, a directory's
    // contents where its name sorts, a link's target text instead of a file.
    bool ok = true;
    std::function<void(const QString &)> feed = [&](const QString &path) {
        QStringList names
            = QDir(path).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::NoSort);
        names.sort();
        for (const QString &name : qAsConst(names)) {
            if (!ok)
                return;
            const QString full = path + QLatin1Char('/') + name;
            const QFileInfo info(full);
            if (info.isSymLink()) {
                char target[4096];
                const ssize_t len = ::readlink(QFile::encodeName(full).constData(), target, sizeof target);
                strm.next_in = reinterpret_cast<const uint8_t *>(target);
                strm.avail_in = size_t(qMax<ssize_t>(len, 0));
                ok = run(LZMA_RUN);
                continue;
            }
            if (info.isDir()) {
                feed(full);
                continue;
            }
            QFile f(full);
            if (!f.open(QIODevice::ReadOnly))
                continue;
            ++g_members;
            qint64 n;
            while (ok && (n = f.read(inBuf.data(), inBuf.size())) > 0) {
                strm.next_in = reinterpret_cast<const uint8_t *>(inBuf.constData());
                strm.avail_in = size_t(n);
                ok = run(LZMA_RUN);
            }
        }
    };
    feed(dir);
    ok = ok && run(LZMA_FINISH);
    lzma_end(&strm);
    return ok;
}

/// A 7z number: the smallest form, its first byte's leading ones counting the bytes after it.
QByteArray number(quint64 v)
{
    int extra = 0;
    while (extra < 8 && v >= (quint64(1) << (7 * (extra + 1))))
        ++extra;
    QByteArray out(1, extra == 8 ? char(0xFF) : char(quint8(0xFF00 >> extra) | quint8(v >> (8 * extra))));
    for (int i = 0; i < extra; ++i)
        out.append(char(quint8(v >> (8 * i))));
    return out;
}

QByteArray le(quint64 v, int bytes)
{
    QByteArray out;
    for (int i = 0; i < bytes; ++i)
        out.append(char(quint8(v >> (8 * i))));
    return out;
}

/// A 7z of @p dirs folders of @p perDir empty files each, a plain header of
/// names, modes and times and no data, as a million-file backup lists.
bool emptyFilesArchive(const QString &file, int dirs, int perDir)
{
    const int n = dirs * (perDir + 1);
    QByteArray names(1, '\0');
    QByteArray emptyFile((n + 7) / 8, '\0');
    QByteArray attributes("\x01\x00", 2);
    QByteArray times("\x01\x00", 2);
    int item = 0;
    auto add = [&](const QString &path, bool isFile) {
        for (QChar c : path)
            names += le(c.unicode(), 2);
        names += le(0, 2);
        if (isFile)
            emptyFile[item / 8] = char(emptyFile.at(item / 8) | (0x80 >> (item % 8)));
        attributes += le(isFile ? 0x81A48020u : 0x41ED8010u, 4);
        times += le(132000000000000000ULL + quint64(item) * 10000000ULL, 8);
        ++item;
    };
    for (int d = 0; d < dirs; ++d) {
        add(QStringLiteral("d%1").arg(d, 3, 10, QLatin1Char('0')), false);
        for (int f = 0; f < perDir; ++f)
            add(QStringLiteral("d%1/f%2.txt").arg(d, 3, 10, QLatin1Char('0')).arg(f, 6, 10, QLatin1Char('0')), true);
    }
    const QByteArray emptyStream((n + 7) / 8, char(0xFF));
    QByteArray h("\x01\x05", 2);
    h += number(quint64(n));
    for (const auto &record : { qMakePair(14, emptyStream), qMakePair(15, emptyFile), qMakePair(17, names),
             qMakePair(20, times), qMakePair(21, attributes) })
        h += char(record.first) + number(quint64(record.second.size())) + record.second;
    h += QByteArray(2, '\0');
    QByteArray tail = le(0, 8) + le(quint64(h.size()), 8)
        + le(crc32(0, reinterpret_cast<const Bytef *>(h.constData()), uInt(h.size())), 4);
    QByteArray start("7z\xBC\xAF\x27\x1C\x00\x04", 8);
    start += le(crc32(0, reinterpret_cast<const Bytef *>(tail.constData()), uInt(tail.size())), 4) + tail;
    QFile out(file);
    return out.open(QIODevice::WriteOnly) && out.write(start + h) == start.size() + h.size();
}

/// The job of one archive being read; false with the reason printed.
bool readJob(const QString &what, const QStringList &args, qint64 *openMs, const QElapsedTimer &t)
{
    const qint64 before = procValue("/proc/self/status", "VmRSS:");
    Vy7Zip zip(args.value(1));
    if (what == QLatin1String("read") && args.size() > 2)
        zip.setPassword(args.value(2));
    if (!zip.open(QIODevice::ReadOnly)) {
        fprintf(stderr, "open failed: %s\n", qPrintable(zip.errorString()));
        return false;
    }
    *openMs = t.elapsed();
    if (what == QLatin1String("read")) {
        readTree(zip.directory());
    } else if (what == QLatin1String("one")) {
        const VypackFile *file = zip.directory()->file(args.value(2));
        g_members = 1;
        g_bytes = file ? file->data().size() : -1;
        if (!file || g_bytes != file->size()) {
            fprintf(stderr, "reading %s failed: %s\n", qPrintable(args.value(2)), qPrintable(zip.errorString()));
            return false;
        }
    } else {
        // Every entry visited, as a listing does; "entries" prints the
        // memory the tree holds per entry in place of the bytes.
        for (const VypackPathEntry &p : zip.directory()->allEntries()) {
            ++g_members;
            if (p.entry->isFile())
                g_bytes += static_cast<const VypackFile *>(p.entry)->size();
        }
        if (what == QLatin1String("entries"))
            g_bytes = (procValue("/proc/self/status", "VmRSS:") - before) * 1024 / qMax<qint64>(g_members, 1);
    }
    zip.close();
    return true;
}

// A session of @p size bytes: zeros, then 16 MiB of bytes that do not compress.
bool writeBig(const QString &out, qint64 size, int level)
{
    QByteArray chunk(1 << 20, '\0');
    Vy7Zip zip(out);
    zip.setCompressionLevel(level);
    if (!zip.open(QIODevice::WriteOnly) || !zip.prepareWriting(QStringLiteral("zeros"), QString(), QString(), size))
        return false;
    for (qint64 at = 0; at < size; at += chunk.size()) {
        if (!zip.writeData(chunk.constData(), qMin<qint64>(chunk.size(), size - at)))
            return false;
    }
    quint32 seed = 1;
    QByteArray noise(16 << 20, Qt::Uninitialized);
    for (char &c : noise) {
        seed = seed * 1103515245u + 12345u;
        c = char(seed >> 23);
    }
    const bool ok = zip.finishWriting(size) && zip.writeFile(QStringLiteral("noise"), noise) && zip.close();
    if (!ok)
        fprintf(stderr, "big failed: %s\n", qPrintable(zip.errorString()));
    g_bytes = QFileInfo(out).size();
    return ok;
}

// One job in this process; prints "total-ms open-ms peak-KB members bytes".
int child(const QStringList &args)
{
    QElapsedTimer t;
    t.start();
    const QString what = args.value(0);
    qint64 openMs = 0;
    if (what == QLatin1String("read") || what == QLatin1String("list") || what == QLatin1String("one")
        || what == QLatin1String("entries")) {
        if (!readJob(what, args, &openMs, t))
            return 1;
    } else if (what == QLatin1String("empty-files")) {
        if (!emptyFilesArchive(args.value(1), 1000, 1000))
            return 1;
    } else if (what == QLatin1String("write")) {
        Vy7Zip zip(args.value(2));
        zip.setCompressionLevel(args.value(3, QStringLiteral("-1")).toInt());
        zip.setThreadCount(args.value(4, QStringLiteral("1")).toInt());
        if (args.size() > 5)
            zip.setPassword(args.value(5));
        if (!zip.open(QIODevice::WriteOnly) || !zip.addLocalDirectory(args.value(1), QStringLiteral("data"))
            || !zip.close()) {
            fprintf(stderr, "write failed: %s\n", qPrintable(zip.errorString()));
            return 1;
        }
        g_bytes = QFileInfo(args.value(2)).size();
    } else if (what == QLatin1String("add")) {
        Vy7Zip zip(args.value(1));
        if (!zip.open(QIODevice::ReadWrite) || !zip.writeFile(QStringLiteral("added.txt"), QByteArray(1000, 'a'))
            || !zip.close()) {
            fprintf(stderr, "add failed: %s\n", qPrintable(zip.errorString()));
            return 1;
        }
        g_bytes = QFileInfo(args.value(1)).size();
    } else if (what == QLatin1String("big")) {
        if (!writeBig(args.value(1), args.value(2).toLongLong() << 30, args.value(3, QStringLiteral("-1")).toInt()))
            return 1;
    } else if (what == QLatin1String("lzma-floor")) {
        if (!lzmaFloor(args.value(1)))
            return 1;
    } else {
        return 2;
    }
    printChildResult(t.elapsed(), openMs, g_members, g_bytes);
    return 0;
}

/// Peak memory of @p lib within @p goalKb, said as ok or MISSED.
void reportPeak(const char *what, const Sample &lib, qint64 goalKb)
{
    printf("%-36s peak %7lld KB, goal <= %lld KB %s\n", what, static_cast<long long>(lib.rssKb),
        static_cast<long long>(goalKb), lib.ms >= 0 && lib.rssKb <= goalKb ? "ok" : "MISSED");
}

// The reading goals: each job against 7-Zip doing the same. Archives made
// here: the data tree in LZMA2 (also encrypted), PPMd and Deflate64; 4.5 GiB
// of zeros; a 416 MB archive whose last member is 6 bytes; a million empty
// files.
void readingBenchmarks(const QString &work)
{
    const QString w = work + QLatin1Char('/');
    sh(QStringLiteral("set -e; [ -f aes.7z ] || 7zz a -bd -bso0 -snl -m0=lzma2 -mx=6 -psecret -mhe=on aes.7z data; "
                      "[ -f ppmd.7z ] || 7zz a -bd -bso0 -snl -m0=PPMd ppmd.7z data; "
                      "[ -f deflate64.7z ] || 7zz a -bd -bso0 -snl -m0=Deflate64 deflate64.7z data; "
                      "[ -f zeros.7z ] || head -c 4831838208 /dev/zero | 7zz a -bd -bso0 -mx=1 -sizeros zeros.7z; "
                      "[ -f big.7z ] || (mkdir -p big && head -c 400000000 /dev/urandom > big/random.bin "
                      "&& cp -a data big/ && printf 'tiny!\\n' > big/zz-last && cd big "
                      "&& 7zz a -bd -bso0 -snl -mx=6 -mqs=off ../big.7z random.bin data zz-last)"),
        work);
    if (!QFile::exists(w + QStringLiteral("empty1m.7z")))
        runLibrary({ QStringLiteral("empty-files"), w + QStringLiteral("empty1m.7z") });
    const QString archive = w + QStringLiteral("a.7z");
    auto lib = [&](const QStringList &args) { return best([&] { return runLibrary(args); }); };
    auto tool = [&](const QString &command) { return best([&] { return runShell(command, work); }); };

    const Sample list = lib({ QStringLiteral("list"), archive });
    report("list a.7z", list, tool(QStringLiteral("7zz l a.7z")), 2.0);
    reportPeak("  listing it", list, 30 * 1024);
    const Sample zeros = lib({ QStringLiteral("list"), w + QStringLiteral("zeros.7z") });
    reportPeak("list 4.5 GiB of zeros", zeros, 50 * 1024);
    const Sample read = lib({ QStringLiteral("read"), archive });
    const Sample sevenZip = tool(QStringLiteral("7zz x -so a.7z >/dev/null"));
    report("read every file of a.7z", read, sevenZip, 1.0);
    reportPeak("  reading it, 1.2 x 7zz's", read, sevenZip.rssKb * 12 / 10);
    // 7zz keeps its 64 MiB dictionary (LZMA2:26) for the one member too.
    const Sample one = lib({ QStringLiteral("one"), w + QStringLiteral("big.7z"), QStringLiteral("zz-last") });
    report("one 6-byte member of big.7z", one, tool(QStringLiteral("7zz x -so big.7z zz-last >/dev/null")), 1.0);
    reportPeak("  its peak, dictionary + 16 MiB", one, (64 + 16) * 1024);
    for (const char *method : { "ppmd", "deflate64" }) {
        const QString name = QLatin1String(method) + QStringLiteral(".7z");
        report(qPrintable(QStringLiteral("read every file of ") + name), lib({ QStringLiteral("read"), w + name }),
            tool(QStringLiteral("7zz x -so -mmt=1 %1 >/dev/null").arg(name)), 1.2);
    }
    report("read aes.7z against a.7z",
        lib({ QStringLiteral("read"), w + QStringLiteral("aes.7z"), QStringLiteral("secret") }), read, 1.1);
    const Sample entries = lib({ QStringLiteral("entries"), w + QStringLiteral("empty1m.7z") });
    printf("memory per entry, 1 001 000 empty items: %lld bytes (goal <= 200) %s\n",
        static_cast<long long>(entries.bytes), entries.ms >= 0 && entries.bytes <= 200 ? "ok" : "MISSED");
}

// Adding to a.7z, threads on 400 MiB, and the 3 GiB session.
int benchUpdates(const QString &work)
{
    const QString w = work + QLatin1Char('/');
    const Sample add = best([&] {
        QFile::remove(w + QStringLiteral("b.7z"));
        QFile::copy(w + QStringLiteral("a.7z"), w + QStringLiteral("b.7z"));
        return runLibrary({ QStringLiteral("add"), w + QStringLiteral("b.7z") });
    });
    const Sample addTool = best([&] {
        return runShell(QStringLiteral("cp a.7z c.7z && head -c 1000 /dev/zero | tr '\\0' a > added.txt && "
                                       "7zz a -bd -bso0 c.7z added.txt"),
            work);
    });
    report("add one file to a.7z (a copy each run)", add, addTool, 1.0);
    printf("  goal: at most 2000 ms: %s\n", add.ms >= 0 && add.ms <= 2000 ? "met" : "MISSED");

    // 400 MiB of real files, in 20 files of 20 MiB.
    // The tree twice, with the system's documentation and Python library between: distinct at any dictionary.
    sh(QStringLiteral("set -e; [ -d big400 ] || { mkdir big400 && { tar cf - data; tar cf - -C / usr/share/doc "
                      "usr/lib/python3 2>/dev/null; tar cf - data; } | head -c 419430400 | "
                      "split -b 20971520 - big400/part.; }"),
        work);
    const Sample threaded = best([&] {
        QFile::remove(w + QStringLiteral("t.7z"));
        return runLibrary({ QStringLiteral("write"), w + QStringLiteral("big400"), w + QStringLiteral("t.7z"),
            QStringLiteral("-1"), QStringLiteral("4") });
    });
    const Sample threadedTool = best([&] {
        QFile::remove(w + QStringLiteral("tt.7z"));
        return runShell(QStringLiteral("7zz a -bd -bso0 -mmt=4 -mx=6 -m0=LZMA2:d=8m tt.7z big400"), work);
    });
    report("pack 400 MiB on 4 threads (7zz: -mx=6, 8 MiB dictionary)", threaded, threadedTool, 1.0);
    printf("  sizes: library %lld, 7zz %lld bytes\n", static_cast<long long>(fileSize(w + QStringLiteral("t.7z"))),
        static_cast<long long>(fileSize(w + QStringLiteral("tt.7z"))));

    // At the default level, and stored: an archive of 3 GiB.
    bool tested = true;
    for (const QString &level : { QStringLiteral("-1"), QStringLiteral("0") }) {
        QFile::remove(w + QStringLiteral("big3g.7z"));
        const Sample big
            = runLibrary({ QStringLiteral("big"), w + QStringLiteral("big3g.7z"), QStringLiteral("3"), level });
        const qint64 size = fileSize(w + QStringLiteral("big3g.7z"));
        const bool ok = sh(QStringLiteral("7zz t -bd -bso0 big3g.7z"), work);
        QFile::remove(w + QStringLiteral("big3g.7z"));
        printf("3 GiB session at level %s: %lld ms, archive %lld bytes, peak %lld KB, 7zz t %s; goal peak at most "
               "300 MB: %s\n",
            qPrintable(level), static_cast<long long>(big.ms), static_cast<long long>(size),
            static_cast<long long>(big.rssKb), ok ? "ok" : "FAILED",
            big.rssKb > 0 && big.rssKb <= 300 * 1000 ? "met" : "MISSED");
        tested = tested && ok;
    }
    return tested ? 0 : 1;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QStringList args = app.arguments().mid(1);
    if (args.value(0) == QLatin1String("--child"))
        return child(args.mid(1));

    QTemporaryDir tmp(QDir::tempPath() + QStringLiteral("/bench_7z-XXXXXX"));
    const QString work = args.isEmpty() ? tmp.path() : args.value(0);
    QDir().mkpath(work);
    printf("work folder: %s\n", qPrintable(work));

    if (!QFile::exists(work + QStringLiteral("/data"))) {
        const bool ok = sh(realDataScript(), work);
        if (!ok)
            return 1;
    }
    sh(QStringLiteral("du -sb data | sed 's/^/  /'"), work);
    // -snl keeps the links of /usr/include as links, as a backup would.
    sh(QStringLiteral("set -e; [ -f a.7z ] || 7zz a -bd -bso0 -snl -m0=lzma2 -mx=6 a.7z data; "
                      "ls -l a.7z | sed 's/^/  /'"),
        work);
    const QString w = work + QLatin1Char('/');
    readingBenchmarks(work);
    const Sample write = best([&] {
        QFile::remove(w + QStringLiteral("lib.7z"));
        return runLibrary({ QStringLiteral("write"), w + QStringLiteral("data"), w + QStringLiteral("lib.7z") });
    });
    const Sample floor = best([&] { return runLibrary({ QStringLiteral("lzma-floor"), w + QStringLiteral("data") }); });
    report("write data with addLocalDirectory", write, floor, 1.0);
    const Sample encrypted = best([&] {
        QFile::remove(w + QStringLiteral("aes-lib.7z"));
        return runLibrary({ QStringLiteral("write"), w + QStringLiteral("data"), w + QStringLiteral("aes-lib.7z"),
            QStringLiteral("-1"), QStringLiteral("1"), QStringLiteral("secret") });
    });
    report("  the same with a password (AES-256)", encrypted, write, 1.1);
    const Sample sevenZip = best([&] {
        QFile::remove(w + QStringLiteral("tool.7z"));
        return runShell(QStringLiteral("7zz a -bd -bso0 -snl -mx=6 -mmt=1 tool.7z data"), work);
    });
    printf("  beside it: 7zz a -mx=6 -mmt=1 %lld ms (peak %lld KB); sizes: library %lld, 7zz %lld bytes\n",
        static_cast<long long>(sevenZip.ms), static_cast<long long>(sevenZip.rssKb),
        static_cast<long long>(fileSize(w + QStringLiteral("lib.7z"))),
        static_cast<long long>(fileSize(w + QStringLiteral("tool.7z"))));
    return benchUpdates(work);
}
