// The decoders of zip's and 7z's own methods (Deflate64, PPMd variants I and
// H) against 7-Zip's, and threaded xz decoding against xz. Run by hand:
//
//   bench_decoders [work-folder]
//
// Builds the same 150 MB of real files as the other benchmarks in the work
// folder (default: a fresh folder under /tmp, removed afterwards) and packs
// them with 7zz (a Deflate64 zip, a PPMd zip, a PPMd 7z) and with
// `tar | xz -T8`. Each job runs in a child process of its own, best of three,
// against `7zz x -so -mmt=1 ARCHIVE` and `xz -T8 -dc FILE`. The library
// decodes every member (every folder of the 7z) and checks its CRC-32, as
// 7zz does; the child jobs also run alone, for an outside timer:
//
//   bench_decoders --child zip ARCHIVE | 7z ARCHIVE | xz FILE THREADS

#include "vy7zztestutil.h"

#include "core/vycrc32_p.h"
#include "core/vylimitediodevice.h"
#include "streams/vycompressiondevice_p.h"
#include "streams/vydeflate64_p.h"
#include "streams/vyppmd_p.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <cstdio>
#include <memory>

#include "benchharness.h"

using namespace benchharness;

namespace {

constexpr int ReadPiece = 65536;
constexpr int FolderPiece = 1 << 20;

QByteArray readAll(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Every member through the device zip reads members with, over a window
// of the archive; false on a decoding error or a CRC that does not match.
bool decodeZip(const QString &path, qint64 *members, qint64 *bytes)
{
    QFile file(path);
    QVector<VyTest::ZipMember> list;
    if (!file.open(QIODevice::ReadOnly) || !VyTest::zipMembers(&file, &list, false))
        return false;
    static char chunk[ReadPiece];
    for (const VyTest::ZipMember &m : qAsConst(list)) {
        auto *window = new VyLimitedIODevice(&file, m.offset, m.packedSize);
        std::unique_ptr<QIODevice> dev;
        if (m.method == 9)
            dev.reset(VyCompressionDevicePrivate::create(window, true, new VyDeflate64Filter));
        else if (m.method == 98)
            dev.reset(VyCompressionDevicePrivate::create(window, true, new VyPpmdFilter(VyPpmdFilter::Zip)));
        else if (m.method == 0)
            dev.reset(window);
        else
            return false;
        if (!dev->open(QIODevice::ReadOnly))
            return false;
        quint32 crc = 0;
        qint64 n;
        while ((n = dev->read(chunk, sizeof chunk)) > 0) {
            crc = vyCrc32(crc, chunk, n);
            *bytes += n;
        }
        if (n < 0 || crc != m.crc) {
            fprintf(stderr, "member %lld: %s\n", static_cast<long long>(*members), qPrintable(dev->errorString()));
            return false;
        }
        ++*members;
    }
    return true;
}

// Every folder through the filter driven directly, as 7z drives its coders.
bool decode7z(const QString &path, qint64 *folders, qint64 *bytes)
{
    QVector<VyTest::SevenZipFolder> list;
    QString why;
    if (!VyTest::SevenZipHeader(readAll(path)).folders(&list, &why)) {
        fprintf(stderr, "%s\n", qPrintable(why));
        return false;
    }
    QByteArray chunk(FolderPiece, Qt::Uninitialized);
    for (const VyTest::SevenZipFolder &f : qAsConst(list)) {
        VyPpmdFilter filter(VyPpmdFilter::SevenZip);
        filter.setProperties(QVector<unsigned char>(f.properties.begin(), f.properties.end()));
        filter.setUncompressedSize(f.unpackSize);
        if (f.method != QByteArray::fromHex("030401") || !filter.init(QIODevice::ReadOnly))
            return false;
        filter.setInBuffer(f.packed.constData(), uint(f.packed.size()));
        quint32 crc = 0;
        qint64 produced = 0;
        VyFilterBase::Result r = VyFilterBase::Ok;
        while (r == VyFilterBase::Ok) {
            filter.setOutBuffer(chunk.data(), uint(chunk.size()));
            r = filter.uncompress();
            const int n = chunk.size() - filter.outBufferAvailable();
            crc = vyCrc32(crc, chunk.constData(), n);
            produced += n;
            if (n == 0 && r == VyFilterBase::Ok)
                return false;
        }
        if (r != VyFilterBase::End || produced != f.unpackSize || (f.crcDefined && crc != f.crc))
            return false;
        *bytes += produced;
        ++*folders;
    }
    return true;
}

bool decodeXz(const QString &path, int threads, qint64 *bytes)
{
    VyCompressionDevice dev(path, VyCompressionDevice::Xz);
    dev.setThreadCount(threads);
    if (!dev.open(QIODevice::ReadOnly))
        return false;
    static char chunk[ReadPiece];
    qint64 n;
    while ((n = dev.read(chunk, sizeof chunk)) > 0)
        *bytes += n;
    return n == 0;
}

int child(const QStringList &args)
{
    QElapsedTimer t;
    t.start();
    qint64 members = 0;
    qint64 bytes = 0;
    bool ok = false;
    if (args.value(0) == QLatin1String("zip"))
        ok = decodeZip(args.value(1), &members, &bytes);
    else if (args.value(0) == QLatin1String("7z"))
        ok = decode7z(args.value(1), &members, &bytes);
    else if (args.value(0) == QLatin1String("xz"))
        ok = decodeXz(args.value(1), args.value(2).toInt(), &bytes);
    if (!ok) {
        fprintf(stderr, "%s failed\n", qPrintable(args.join(QLatin1Char(' '))));
        return 1;
    }
    printChildResult(t.elapsed(), 0, members, bytes);
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QStringList args = app.arguments().mid(1);
    if (args.value(0) == QLatin1String("--child"))
        return child(args.mid(1));

    QTemporaryDir tmp(QDir::tempPath() + QStringLiteral("/bench_decoders-XXXXXX"));
    const QString work = args.isEmpty() ? tmp.path() : args.value(0);
    QDir().mkpath(work);
    printf("work folder: %s\n", qPrintable(work));
    if (!QFile::exists(work + QStringLiteral("/data")) && !sh(realDataScript(), work))
        return 1;
    // 7zz warns (exit code 1) about the dangling links of /usr/include in a
    // zip; -mf=off: it would put the libraries behind its x86 filter.
    const bool packed
        = sh(QStringLiteral("set -e; du -sb data | sed 's/^/  /'\n"
                            "[ -f d64.zip ] || 7zz a -bd -bso0 -bse0 -tzip -mm=Deflate64 d64.zip data || [ $? = 1 ]\n"
                            "[ -f ppmd.zip ] || 7zz a -bd -bso0 -bse0 -tzip -mm=PPMd ppmd.zip data || [ $? = 1 ]\n"
                            "[ -f ppmd.7z ] || 7zz a -bd -bso0 -snl -m0=PPMd -mf=off -mhc=off ppmd.7z data\n"
                            "[ -f data.tar.xz ] || tar -cf - data | xz -T8 > data.tar.xz\n"
                            "ls -l d64.zip ppmd.zip ppmd.7z data.tar.xz | sed 's/^/  /'"),
            work);
    if (!packed)
        return 1;
    const QString w = work + QLatin1Char('/');

    const struct
    {
        const char *what;
        QStringList job;
        QString peer;
        double goal;
    } rows[] = {
        { "Deflate64 zip, every member", { QStringLiteral("zip"), w + QStringLiteral("d64.zip") },
            QStringLiteral("7zz x -so -mmt=1 '%1d64.zip' >/dev/null").arg(w), 1.2 },
        { "PPMd zip (variant I), every member", { QStringLiteral("zip"), w + QStringLiteral("ppmd.zip") },
            QStringLiteral("7zz x -so -mmt=1 '%1ppmd.zip' >/dev/null").arg(w), 1.2 },
        { "PPMd 7z (variant H), every folder", { QStringLiteral("7z"), w + QStringLiteral("ppmd.7z") },
            QStringLiteral("7zz x -so -mmt=1 '%1ppmd.7z' >/dev/null").arg(w), 1.2 },
        { "xz, 8 threads", { QStringLiteral("xz"), w + QStringLiteral("data.tar.xz"), QStringLiteral("8") },
            QStringLiteral("xz -T8 -dc '%1data.tar.xz' >/dev/null").arg(w), 1.1 },
    };
    for (const auto &row : rows) {
        const Sample lib = best([&] { return runLibrary(row.job); });
        const Sample tool = best([&] { return runShell(row.peer); });
        report(row.what, lib, tool, row.goal);
    }
    return 0;
}
