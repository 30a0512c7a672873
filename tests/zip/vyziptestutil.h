#ifndef VYZIPTESTUTIL_H
#define VYZIPTESTUTIL_H

// Zip records built by hand for crafted archives, and the content tree that
// the tool archives are made from. The offsets are spelled out here on
// purpose: a fixture that took them from the library's own layout could not
// catch a wrong offset there.

#include "vytestutil.h"
#include "vyzip.h"

#include "core/vybytes_p.h"
#include "core/vycrc32_p.h"

#include <QDirIterator>
#include <QTest>

#include <sys/stat.h>

namespace VyTest {

// Reads a device to its end; false if a read failed.
inline bool drain(QIODevice *dev, QByteArray *out)
{
    char chunk[4096];
    for (;;) {
        const qint64 n = dev->read(chunk, sizeof chunk);
        if (n < 0)
            return false;
        if (n == 0)
            return true;
        out->append(chunk, int(n));
    }
}

// Hand-made records for crafted archives.
struct Member
{
    Member(const QByteArray &n, const QByteArray &d)
        : name(n)
        , data(d)
    {
    }
    QByteArray name;
    QByteArray data; // as stored
    quint16 method = 0;
    quint16 flags = 0;
    QByteArray localExtra;
    quint16 mode = 0100644;
    quint8 host = 3;
    QByteArray content; // uncompressed, when it differs from data
    QByteArray trailer; // bytes between the data and the next header

    const QByteArray &plain() const { return method == 0 ? data : content; }
};

inline QByteArray localHeader(const Member &m)
{
    QByteArray out;
    VyByteWriter w(&out);
    w.u32le(0x04034b50);
    w.u16le(20);
    w.u16le(m.flags);
    w.u16le(m.method);
    w.u16le(0x6000); // 12:00:00
    w.u16le(0x5821); // 2024-01-01
    w.u32le(vyCrc32(0, m.plain().constData(), m.plain().size()));
    w.u32le(quint32(m.data.size()));
    w.u32le(quint32(m.plain().size()));
    w.u16le(quint16(m.name.size()));
    w.u16le(quint16(m.localExtra.size()));
    w.bytes(m.name);
    w.bytes(m.localExtra);
    return out;
}

inline QByteArray centralHeader(const Member &m, quint32 offset, const QByteArray &name)
{
    QByteArray out;
    VyByteWriter w(&out);
    w.u32le(0x02014b50);
    w.u8(20);
    w.u8(m.host);
    w.u16le(20);
    w.u16le(m.flags);
    w.u16le(m.method);
    w.u16le(0x6000);
    w.u16le(0x5821);
    w.u32le(vyCrc32(0, m.plain().constData(), m.plain().size()));
    w.u32le(quint32(m.data.size()));
    w.u32le(quint32(m.plain().size()));
    w.u16le(quint16(name.size()));
    w.u16le(0);
    w.u16le(0);
    w.u16le(0);
    w.u16le(0);
    w.u16le(0);
    w.u16le(m.mode);
    w.u32le(offset);
    w.bytes(name);
    return out;
}

inline QByteArray endRecord(int count, qint64 cdSize, qint64 cdOffset)
{
    QByteArray out;
    VyByteWriter w(&out);
    w.u32le(0x06054b50);
    w.u32le(0);
    w.u16le(quint16(count));
    w.u16le(quint16(count));
    w.u32le(quint32(cdSize));
    w.u32le(quint32(cdOffset));
    w.u16le(0);
    return out;
}

// A whole stored archive; @p centralNames may differ from the local names.
inline QByteArray craftZip(const QList<Member> &members, const QList<QByteArray> &centralNames = {})
{
    QByteArray out;
    QList<quint32> offsets;
    for (const Member &m : members) {
        offsets << quint32(out.size());
        out += localHeader(m) + m.data + m.trailer;
    }
    const qint64 cdStart = out.size();
    for (int i = 0; i < members.size(); ++i)
        out += centralHeader(members[i], offsets[i], i < centralNames.size() ? centralNames[i] : members[i].name);
    return out + endRecord(members.size(), out.size() - cdStart, cdStart);
}

// Raw deflate data, as zip members hold it.
inline QByteArray deflated(const QByteArray &plain)
{
    const QByteArray z = qCompress(plain);
    return z.mid(4 + 2, z.size() - 4 - 2 - 4); // length prefix, zlib header, Adler-32
}

// Offset of the central record of the @p index-th member.
inline int centralAt(const QByteArray &zip, int index)
{
    int at = -1;
    for (int i = 0; i <= index; ++i)
        at = zip.indexOf(QByteArray("PK\x01\x02", 4), at + 1);
    return at;
}

/// Points the @p index-th central record of @p zip one byte beside its local
/// header.
inline void misplaceRecord(QByteArray &zip, int index)
{
    char *offset = zip.data() + centralAt(zip, index) + 42;
    VyByteWriter::put32le(offset, VyByteReader(offset, 4).u32le() + 1);
}

/// Makes the end record of @p zip count one record more than its directory
/// holds: the directory cannot be read on its own, the forward scan takes over.
inline void miscountDirectory(QByteArray &zip)
{
    const int end = zip.lastIndexOf(QByteArray("PK\x05\x06", 4));
    for (const int at : { end + 8, end + 10 })
        VyByteWriter::put16le(zip.data() + at, quint16(VyByteReader(zip.constData() + at, 2).u16le() + 1));
}

/// Makes the content tree "src" in @p work: files, an empty folder of mode
/// 0700, a script, a non-ASCII name, a link; fixed times.
inline bool makeContentTree(const QString &work)
{
    QDir().mkpath(work);
    const RunResult r = sh(QStringLiteral(R"(set -e
        mkdir -p src/dir/sub src/emptydir
        chmod 0700 src/emptydir
        printf 'hello\n' > src/a.txt
        : > src/empty.dat
        printf '#!/bin/sh\necho hi\n' > src/run.sh; chmod 0755 src/run.sh
        head -c 70000 /dev/urandom > src/dir/random.bin
        seq 1 40000 > src/dir/numbers.txt
        printf 'unicode\n' > 'src/dir/résumé-日本語.txt'
        printf 'deep\n' > src/dir/sub/deep.txt
        ln -s dir/sub/deep.txt src/link
        find src -exec touch -h -d '2023-11-14 22:13:20 UTC' {} +
        touch -d '2021-01-02 03:04:05 UTC' src/run.sh
        )"),
        work);
    if (r.exitCode != 0)
        qWarning("%s", r.err.constData());
    return r.exitCode == 0;
}

/// Every file, link and directory of the content tree in @p work is in the
/// archive under "src/".
inline void compareWithTree(const VyZip &zip, const QString &work, bool links, bool modes, bool emptyDir)
{
    const QMap<QString, const VypackEntry *> entries = entriesOf(zip);
    QDirIterator it(work + QStringLiteral("/src"), QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System,
        QDirIterator::Subdirectories);
    int seen = 0;
    while (it.hasNext()) {
        const QString local = it.next();
        const QString path = local.mid(work.size() + 1);
        const QFileInfo info(local);
        if (info.isDir() && !info.isSymLink() && path == QLatin1String("src/emptydir") && !emptyDir)
            continue;
        const VypackEntry *e = entries.value(path);
        QVERIFY2(e, qPrintable(path));
        ++seen;
        struct stat st;
        QCOMPARE(lstat(local.toLocal8Bit().constData(), &st), 0);
        if (info.isSymLink() && links) {
            QCOMPARE(e->symLinkTarget(), info.symLinkTarget().mid(info.absolutePath().size() + 1));
            QCOMPARE(e->permissions() & 0170000, 0120000u);
            continue;
        }
        if (info.isDir()) {
            QVERIFY2(e->isDirectory(), qPrintable(path));
            if (modes && path == QLatin1String("src/emptydir"))
                QCOMPARE(e->permissions() & 0777, 0700u);
            continue;
        }
        QVERIFY2(e->isFile() && e->symLinkTarget().isEmpty(), qPrintable(path));
        const auto *f = static_cast<const VypackFile *>(e);
        const QByteArray content = readFile(local);
        QCOMPARE(f->size(), qint64(content.size()));
        QCOMPARE(f->data(), content);
        if (modes && !info.isSymLink())
            QCOMPARE(e->permissions() & 0777, st.st_mode & 0777);
    }
    QVERIFY(seen >= 9);
}

} // namespace VyTest

#endif
