#ifndef VY7ZIPTESTUTIL_H
#define VY7ZIPTESTUTIL_H

// 7z archives built by hand for the tests: the header's encodings, a
// signature header around a next header, folders and files information; and
// the trees that 7-Zip and the library extract, in terms to compare.

#include "vy7zip.h"
#include "vytestutil.h"

#include "core/vybytes_p.h"
#include "core/vycrc32_p.h"
#include "sevenzip/vy7zipwriter_p.h"
#include "streams/vyxzfilter.h"

#include <QBuffer>
#include <QByteArray>
#include <QDirIterator>
#include <QMap>
#include <QStringList>

#include <random>

#include <sys/stat.h>
#include <unistd.h>

namespace Vy7zTest {

inline QByteArray num(quint64 v)
{
    // The smallest form: k leading one bits, then the low 8k bits little-endian.
    int k = 0;
    while (k < 8 && v >= (quint64(1) << (7 * (k + 1))))
        ++k;
    QByteArray out;
    if (k == 8) {
        out.append(char(0xFF));
    } else {
        const quint8 high = quint8(v >> (8 * k));
        out.append(char(quint8(0xFF00 >> k) | high));
    }
    for (int i = 0; i < k; ++i)
        out.append(char(quint8(v >> (8 * i))));
    return out;
}

/// A literal with its zero bytes.
template<int N> inline QByteArray bytesOf(const char (&s)[N])
{
    return QByteArray(s, N - 1);
}

inline QByteArray le32(quint32 v)
{
    QByteArray b(4, '\0');
    VyByteWriter::put32le(b.data(), v);
    return b;
}

inline QByteArray le64(quint64 v)
{
    QByteArray b(8, '\0');
    VyByteWriter::put64le(b.data(), v);
    return b;
}

inline QByteArray utf16z(const QString &s)
{
    QByteArray out;
    for (QChar c : s) {
        out.append(char(c.unicode() & 0xFF));
        out.append(char(c.unicode() >> 8));
    }
    out.append(2, '\0');
    return out;
}

/// A whole file: signature header, @p packed from byte 32, then @p next.
inline QByteArray archive(
    const QByteArray &packed, const QByteArray &next, quint8 minor = 4, quint64 offset = ~0ULL, quint64 size = ~0ULL)
{
    QByteArray rest;
    rest += le64(offset == ~0ULL ? quint64(packed.size()) : offset);
    rest += le64(size == ~0ULL ? quint64(next.size()) : size);
    rest += le32(vyCrc32(0, next.constData(), next.size()));
    QByteArray out("7z\xBC\xAF\x27\x1C", 6);
    out += char(0);
    out += char(minor);
    out += le32(vyCrc32(0, rest.constData(), rest.size()));
    out += rest;
    out += packed;
    out += next;
    return out;
}

/// Main streams information for one folder: @p folder its record from the
/// coder count on, one packed stream of @p packed bytes, @p unpackSizes the
/// coders' output sizes, and the substreams of @p sizes.
inline QByteArray folderStreams(const QByteArray &folder, quint64 packed, const QList<quint64> &unpackSizes,
    const QList<quint64> &sizes, const QByteArray &folderCrcs = QByteArray())
{
    QByteArray h;
    h += char(0x04); // kMainStreamsInfo
    h += char(0x06) + num(0) + num(1) + char(0x09) + num(packed) + char(0x00);
    h += char(0x07) + QByteArray(1, 0x0B) + num(1) + char(0) + folder;
    h += char(0x0C);
    for (quint64 u : unpackSizes)
        h += num(u);
    h += folderCrcs;
    h += char(0x00);
    h += char(0x08) + QByteArray(1, 0x0D) + num(quint64(sizes.size()));
    if (sizes.size() > 1) {
        h += char(0x09);
        for (int i = 0; i + 1 < sizes.size(); ++i)
            h += num(sizes.at(i));
    }
    h += char(0x00);
    h += char(0x00);
    return h;
}

/// Main streams information for one stored (copy) folder holding @p sizes.
inline QByteArray copyStreams(const QList<int> &sizes)
{
    quint64 total = 0;
    QList<quint64> list;
    for (int s : sizes) {
        total += quint64(s);
        list << quint64(s);
    }
    return folderStreams(num(1) + char(0x01) + char(0x00), total, { total }, list);
}

/// @p data as a raw LZMA2 stream, with a dictionary of at most what property 16 declares.
inline QByteArray lzma2(const QByteArray &data)
{
    VyXzFilter encoder;
    if (!encoder.init(QIODevice::WriteOnly, VyXzFilter::LZMA2, { 16 }))
        return QByteArray();
    QByteArray out(data.size() + 65536, Qt::Uninitialized);
    encoder.setInBuffer(data.constData(), uint(data.size()));
    encoder.setOutBuffer(out.data(), uint(out.size()));
    const VyFilterBase::Result r = encoder.compress(true);
    out.resize(out.size() - encoder.outBufferAvailable());
    encoder.terminate();
    return r == VyFilterBase::End ? out : QByteArray();
}

/// A files-information record (after kFilesInfo) naming @p names, then @p extra records.
inline QByteArray filesInfo(const QStringList &names, const QByteArray &extra = QByteArray())
{
    QByteArray namesData(1, '\0');
    for (const QString &n : names)
        namesData += utf16z(n);
    QByteArray h;
    h += char(0x05) + num(quint64(names.size()));
    h += char(0x11) + num(quint64(namesData.size())) + namesData;
    h += extra;
    h += char(0x00);
    return h;
}

/// Bytes that do not compress, the same for the same seed.
inline QByteArray pseudoRandom(int size, quint32 seed)
{
    QByteArray out(size, Qt::Uninitialized);
    for (int i = 0; i < size; ++i) {
        seed = seed * 1103515245u + 12345u;
        out[i] = char(seed >> 23);
    }
    return out;
}

/// Bytes that do not compress, from a seeded generator.
inline QByteArray randomBytes(int size, quint32 seed)
{
    std::mt19937 rng(seed);
    QByteArray b(size, Qt::Uninitialized);
    for (char &c : b)
        c = char(rng());
    return b;
}

// What one extracted tree holds: path -> type, mode bits, bytes or link target.
struct Node
{
    char type = '?';
    uint mode = 0;
    QByteArray content;
    bool operator==(const Node &o) const { return type == o.type && mode == o.mode && content == o.content; }
};

inline QMap<QString, Node> scanTree(const QString &root)
{
    QMap<QString, Node> tree;
    QDirIterator it(
        root, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        struct stat st;
        if (lstat(QFile::encodeName(path).constData(), &st) != 0)
            continue;
        Node n;
        n.mode = st.st_mode & 07777;
        if (S_ISLNK(st.st_mode)) {
            n.type = 'l';
            char buf[4096];
            const ssize_t len = readlink(QFile::encodeName(path).constData(), buf, sizeof buf);
            n.content = QByteArray(buf, int(qMax<ssize_t>(len, 0)));
            n.mode = 0; // link modes are not kept by every file system
        } else if (S_ISDIR(st.st_mode)) {
            n.type = 'd';
        } else {
            n.type = 'f';
            n.content = VyTest::readFile(path);
        }
        tree.insert(QDir(root).relativeFilePath(path), n);
    }
    return tree;
}

inline QString describe(const QMap<QString, Node> &tree)
{
    QStringList lines;
    for (auto it = tree.cbegin(); it != tree.cend(); ++it)
        lines << QStringLiteral("%1 %2 %3 %4")
                     .arg(it.key(), QString(QChar::fromLatin1(it->type)), QString::number(it->mode, 8))
                     .arg(it->content.size());
    return lines.join(QLatin1Char('\n'));
}

// 7zz applies the process's umask to the modes it restores.
inline QMap<QString, Node> masked(QMap<QString, Node> tree)
{
    const mode_t mask = umask(0);
    umask(mask);
    for (Node &n : tree)
        n.mode &= ~uint(mask);
    return tree;
}

/// What 7zz extracts from @p archive into @p outDir; empty, with its output in @p log, when it fails.
inline QMap<QString, Node> extractWith7zz(
    const QString &archive, const QString &outDir, QString *log, const QString &password = QString())
{
    QStringList args { QStringLiteral("x"), QStringLiteral("-snld"), QStringLiteral("-o") + outDir };
    if (!password.isEmpty())
        args << QStringLiteral("-p") + password;
    const VyTest::RunResult x = VyTest::run(QStringLiteral("7zz"), args << archive);
    if (x.exitCode != 0) {
        *log = QString::fromLocal8Bit(x.out + x.err);
        return {};
    }
    return scanTree(outDir);
}

// The tree that the library reads from an archive, in the same terms.
inline QMap<QString, Node> readWithLibrary(const QString &archive, QString *error)
{
    Vy7Zip zip(archive);
    if (!zip.open(QIODevice::ReadOnly)) {
        *error = zip.errorString();
        return {};
    }
    QMap<QString, Node> tree;
    const QMap<QString, const VypackEntry *> all = VyTest::entriesOf(zip);
    for (auto it = all.cbegin(); it != all.cend(); ++it) {
        const VypackEntry *e = it.value();
        Node n;
        n.mode = e->permissions() & 07777;
        if (e->isDirectory()) {
            n.type = 'd';
        } else if (!e->symLinkTarget().isEmpty()) {
            n.type = 'l';
            n.mode = 0;
            n.content = e->symLinkTarget().toUtf8();
        } else {
            n.type = 'f';
            n.content = static_cast<const VypackFile *>(e)->data();
        }
        tree.insert(it.key(), n);
    }
    return tree;
}

} // namespace Vy7zTest

#endif
