// Times VyRcc against Qt's resource system used directly, on collections made
// by rcc: what the structure check costs when a collection is opened.
//
//   bench_rcc [work-folder]
//
// The work folder (default: a temporary one) gets a source tree of about
// 60 MB (3000 small text files, 40 large text files, 8 random ones) and its
// collections made by `rcc --binary` with zlib (default threshold), zstd and
// no compression. Each figure is the best of five runs in this process.

#include "vypack.h"
#include "vyrcc.h"

#include "rcc/vyrcc_layout_p.h"

#include <QCoreApplication>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QResource>
#include <QTemporaryDir>

#include <cstdio>
#include <functional>
#include <memory>

namespace {

// Creates the missing parent folders first, since opening a QFile for writing creates the file but
// not its folders. A short write counts as failure, like a failed open.
bool writeFile(const QString &path, const QByteArray &data)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(data) == data.size();
}

// The same size and seed give the same bytes on every run, so figures from separate runs compare.
// The seed steps through a linear congruential generator whose unsigned arithmetic wraps modulo
// 2^32.
QByteArray text(int bytes, quint32 seed)
{
    static const char *const words[] = { "archive", "member", "resource", "collection", "directory", "file", "data",
        "stream", "header", "tree", "open", "read", "close", "error", "size", "name" };
    QByteArray out;
    // The loop can overshoot: from bytes - 1 it may still add "collection" and a separator, ending
    // at bytes + 10. The 16 spare bytes keep that from reallocating.
    out.reserve(bytes + 16);
    while (out.size() < bytes) {
        seed = seed * 1103515245u + 12345u;
        out += words[(seed >> 16) % 16];
        // Ends the line when the remainder is 0, about one word in nine; remainders 1 to 8 give a
        // space.
        out += (seed >> 8) % 9 ? ' ' : '\n';
    }
    out.truncate(bytes);
    return out;
}

// Takes the top byte of each generator step, because the low bits of such a generator repeat after
// short periods and would leave a pattern to compress.
QByteArray noise(int bytes, quint32 seed)
{
    QByteArray out(bytes, '\0');
    for (char &c : out)
        c = char((seed = seed * 1103515245u + 12345u) >> 24);
    return out;
}

// Writes 3000 files of 4 KiB, 40 of 1 MiB and 8 of 2 MiB, 71,008,256 bytes in all, and lists each
// in all.qrc by its path relative to dir.
bool makeSources(const QString &dir)
{
    QByteArray qrc = "<RCC><qresource prefix=\"/\">\n";
    auto add = [&](const QString &rel, const QByteArray &data) {
        qrc += "<file>" + rel.toUtf8() + "</file>\n";
        return writeFile(dir + QLatin1Char('/') + rel, data);
    };
    // Spreads the files over 50 folders of 60, so file 53 becomes small/d3/f53.txt. The seed
    // ranges of the three groups (from 0, 10000 and 20000) do not overlap.
    for (int i = 0; i < 3000; ++i)
        if (!add(QStringLiteral("small/d%1/f%2.txt").arg(i % 50).arg(i), text(4096, quint32(i))))
            return false;
    for (int i = 0; i < 40; ++i)
        if (!add(QStringLiteral("large/t%1.txt").arg(i), text(1 << 20, quint32(10000 + i))))
            return false;
    for (int i = 0; i < 8; ++i)
        if (!add(QStringLiteral("random/r%1.bin").arg(i), noise(2 << 20, quint32(20000 + i))))
            return false;
    qrc += "</qresource></RCC>\n";
    return writeFile(dir + QStringLiteral("/all.qrc"), qrc);
}

// Compares in nanoseconds and converts only at the end, rounding down: 1,999,999 ns returns 1. The
// first failing run ends the series with -1.
qint64 bestOf(int runs, const std::function<bool()> &f)
{
    qint64 best = -1;
    for (int i = 0; i < runs; ++i) {
        QElapsedTimer t;
        t.start();
        if (!f())
            return -1;
        const qint64 ns = t.nsecsElapsed();
        if (best < 0 || ns < best)
            best = ns;
    }
    return best / 1000000;
}

// Every member read in 64 KiB pieces through the archive's devices.
bool readArchive(const VypackDirectory *dir, qint64 *total)
{
    // Each level of recursion has its own 64 KiB buffer on the stack; the tree made here needs
    // three levels (root, small, dN).
    char buf[65536];
    for (const QString &name : dir->entries()) {
        const VypackEntry *e = dir->entry(name);
        if (e->isDirectory()) {
            if (!readArchive(static_cast<const VypackDirectory *>(e), total))
                return false;
            continue;
        }
        std::unique_ptr<QIODevice> dev(static_cast<const VypackFile *>(e)->createDevice());
        if (!dev)
            return false;
        qint64 n;
        // A read error ends this loop just as the end of the member does; a short count then shows
        // in main's comparison of the totals.
        while ((n = dev->read(buf, sizeof buf)) > 0)
            *total += n;
    }
    return true;
}

// The same through Qt alone: register, walk with QDirIterator, read each file.
bool qtDirect(const QString &rcc, bool read, qint64 *total)
{
    const QString root = QStringLiteral("/bench");
    if (!QResource::registerResource(rcc, root))
        return false;
    char buf[65536];
    QDirIterator it(QStringLiteral(":/bench"), QDir::AllEntries | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QFileInfo info(path);
        // Without read, the walk and the file check still run, so the listing figure includes
        // them.
        if (!info.isFile() || !read)
            continue;
        QFile f(path);
        if (!f.open(QIODevice::ReadOnly))
            return false;
        qint64 n;
        while ((n = f.read(buf, sizeof buf)) > 0)
            *total += n;
    }
    // Qt 5.15 reports failure here even though the root goes away.
    QResource::unregisterResource(rcc, root);
    return true;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QTemporaryDir tmp;
    const QString work = argc > 1 ? QString::fromLocal8Bit(argv[1]) : tmp.path();
    if (!makeSources(work)) {
        fprintf(stderr, "bench_rcc: cannot write the sources into %s\n", qPrintable(work));
        return 1;
    }
    struct Variant
    {
        const char *name;
        QStringList options;
    };
    const Variant variants[] = {
        { "zlib", {} },
        { "zstd", { QStringLiteral("--compress-algo"), QStringLiteral("zstd") } },
        { "none", { QStringLiteral("--no-compress") } },
    };
    printf("%-6s %9s | %-28s %9s %9s | %-28s %9s %9s\n", "", "rcc size", "open + list", "VyRcc", "Qt",
        "open + read all", "VyRcc", "Qt");
    for (const Variant &v : variants) {
        const QString rcc = work + QStringLiteral("/%1.rcc").arg(QLatin1String(v.name));
        QProcess p;
        // The source list is passed as a bare file name, which resolves against this folder.
        p.setWorkingDirectory(work);
        p.start(QStringLiteral("rcc"),
            QStringList { QStringLiteral("--binary") } + v.options
                + QStringList { QStringLiteral("-o"), rcc, QStringLiteral("all.qrc") });
        // Also false when rcc cannot be started. Only this variant is then skipped.
        if (!p.waitForFinished(600000) || p.exitCode() != 0) {
            printf("%-6s rcc failed: %s\n", v.name, p.readAllStandardError().constData());
            continue;
        }
        qint64 libRead = 0, qtRead = 0;
        const qint64 libList = bestOf(5, [&] {
            VyRcc a(rcc);
            return a.open(QIODevice::ReadOnly);
        });
        const qint64 qtList = bestOf(5, [&] {
            qint64 t = 0;
            return qtDirect(rcc, false, &t);
        });
        const qint64 libAll = bestOf(5, [&] {
            VyRcc a(rcc);
            // bestOf calls this up to five times; without the reset the total would add up over
            // the runs.
            libRead = 0;
            return a.open(QIODevice::ReadOnly) && readArchive(a.directory(), &libRead);
        });
        const qint64 qtAll = bestOf(5, [&] {
            qtRead = 0;
            return qtDirect(rcc, true, &qtRead);
        });
        QFile f(rcc);
        f.open(QIODevice::ReadOnly);
        // Loaded before the timing starts, so the check's figure holds no file reading.
        const QByteArray bytes = f.readAll();
        const qint64 check = bestOf(5, [&] { return vyRccCheckCollection(bytes.constData(), bytes.size()); });
        // Times take 7 digits plus "ms" to fill the heading's 9 columns. A failed series prints as
        // -1ms. The shift by 20 gives whole MiB, so 71,008,256 bytes show as 67.
        printf("%-6s %8.1fM | %-28s %7lldms %7lldms | %-28s %7lldms %7lldms\n", v.name, bytes.size() / 1048576.0,
            qPrintable(QStringLiteral("(check alone %1 ms)").arg(check)), static_cast<long long>(libList),
            static_cast<long long>(qtList), qPrintable(QStringLiteral("(%1 MB each)").arg(libRead >> 20)),
            static_cast<long long>(libAll), static_cast<long long>(qtAll));
        if (libRead != qtRead)
            printf("       MISMATCH: the library read %lld bytes, Qt %lld\n", static_cast<long long>(libRead),
                static_cast<long long>(qtRead));
    }
    return 0;
}
