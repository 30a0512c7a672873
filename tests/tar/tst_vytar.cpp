// VyTar against archives of GNU tar, bsdtar and Python's tarfile, and the
// archives VyTar writes against those tools.

#include "vycompressiondevice.h"
#include "vytar.h"
#include "vytartestutil.h"
#include "vytestutil.h"

#include <QBuffer>
#include <QDirIterator>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <memory>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace VyTest;

namespace {

// One codec that a tar can be wrapped in. The rows of the table below feed the tests for reading,
// writing and cutting short alike, so a new row adds cases to each of them, and its tools must be
// installed.
struct Compression
{
    // Also part of the data row names, and the key by which truncatedCompressed() finds its row
    // again, so no two rows may share a suffix.
    const char *suffix; // appended to ".tar"
    // The path of A.tar is put behind it. The force flag lets it replace an output left from
    // before, and the plain tar has to stay because the callers name only the compressed result.
    const char *command; // compresses A.tar into A.tar<suffix>, keeping A.tar
    const char *check; // integrity check of the compressed file ("" for none)
};

// The plain row runs "true", which ignores the path put behind it and succeeds, so that callers
// need no special case for a tar without a codec. writeForTools() refers to the rows by index.
const Compression compressions[] = {
    { "", "true", "" },
    { ".gz", "gzip -kf", "gzip -t" },
    { ".bz2", "bzip2 -kf", "bzip2 -t" },
    { ".xz", "xz -kf", "xz -t" },
    { ".lzma", "xz --format=lzma -kf", "xz --format=lzma -t" },
    { ".zst", "zstd -qf", "zstd -qt" },
};

// One line of `tar -tv --full-time --utc`.
struct TarLine
{
    // First character of the mode column: '-' for a file, 'd' for a directory, 'l' for a symbolic
    // link and 'h' for a hard link. compareWithTar() fails on other letters.
    char type = '?';
    // The twelve low mode bits only, without the file type, as permsFromText() returns them.
    uint perms = 0;
    qint64 size = 0;
    qint64 mtime = 0;
    // Without a trailing slash or leading "./", so that it can be looked up among the paths the
    // library reports.
    QString path;
    // Target of a symbolic or hard link as tar prints it; empty for the other types.
    QString link;
};

// Turns the ten characters of a mode column into mode bits. For "-rwsr-x--T" the letters give
// 0750, the 's' adds 04000 and the 'T' adds 01000, together 05750. The text must have at least ten
// characters, since positions 1 to 9 are read without a check.
uint permsFromText(const QByteArray &t)
{
    uint m = 0;
    static const uint bits[9] = { 0400, 0200, 0100, 040, 020, 010, 04, 02, 01 };
    for (int i = 0; i < 9; ++i) {
        const char c = t.at(i + 1);
        // A capital S or T stands for the special bit without the execute bit, so it must not
        // count as execute. The small letters mean both: they pass here and set their special bit
        // below.
        if (c != '-' && c != 'S' && c != 'T')
            m |= bits[i];
        if (i == 2 && (c == 's' || c == 'S'))
            m |= 04000;
        if (i == 5 && (c == 's' || c == 'S'))
            m |= 02000;
        if (i == 8 && (c == 't' || c == 'T'))
            m |= 01000;
    }
    return m;
}

// Lists an archive with GNU tar, as an independent opinion for compareWithTar(). A failing tar
// gives an empty list and a warning, which the caller treats as an error. The path goes into
// single quotes in a shell command, so it must not hold one itself.
QList<TarLine> gnuTarListing(const QString &archive)
{
    QList<TarLine> lines;
    const RunResult r = sh(QStringLiteral("TZ=UTC tar --full-time --utc -tvf '%1'").arg(archive));
    if (r.exitCode != 0) {
        qWarning() << "tar -tv failed" << r.err;
        return lines;
    }
    for (const QByteArray &raw : r.out.split('\n')) {
        if (raw.isEmpty())
            continue;
        // perms owner/group size date time name...
        QList<QByteArray> f;
        // Takes the five columns before the name. tar pads the columns with a varying number of
        // spaces, so runs of them are skipped in front of each column, but not behind the last
        // one: pos ends on the single space before the name, and a name that starts with spaces
        // stays whole.
        int pos = 0;
        for (int i = 0; i < 5; ++i) {
            while (pos < raw.size() && raw.at(pos) == ' ')
                ++pos;
            const int end = raw.indexOf(' ', pos);
            f.append(raw.mid(pos, end - pos));
            pos = end;
        }
        TarLine l;
        l.type = f[0].at(0);
        l.perms = permsFromText(f[0]);
        l.size = f[2].toLongLong();
        QDateTime t
            = QDateTime::fromString(QString::fromLatin1(f[3] + ' ' + f[4]), QStringLiteral("yyyy-MM-dd HH:mm:ss"));
        // The parsed text carries no zone and counts as local time. This relabels the same clock
        // reading as UTC, the zone tar was told to print in; without it the seconds would be off
        // by the local offset.
        t.setTimeSpec(Qt::UTC);
        l.mtime = t.toSecsSinceEpoch();
        // The rest of the line is the name and perhaps a link target, so names with spaces are
        // kept in one piece.
        QByteArray rest = raw.mid(pos + 1);
        const int arrow = rest.indexOf(" -> ");
        const int hard = rest.indexOf(" link to ");
        // The separators count only for the matching type, so an ordinary file may have " -> " in
        // its name. For "t/link -> dir/sub/deep/file.txt" the arrow is at 6: the target starts at
        // 10 and the path is cut to "t/link".
        if (l.type == 'l' && arrow >= 0) {
            l.link = QString::fromUtf8(rest.mid(arrow + 4));
            rest.truncate(arrow);
        } else if (l.type == 'h' && hard >= 0) {
            l.link = QString::fromUtf8(rest.mid(hard + 9));
            rest.truncate(hard);
        }
        l.path = QString::fromUtf8(rest);
        // tar prints directories with a trailing slash. It goes before the leading "./" does, so
        // that the root "./" becomes "." rather than an empty path.
        if (l.path.endsWith(QLatin1Char('/')))
            l.path.chop(1);
        if (l.path.startsWith(QLatin1String("./")))
            l.path.remove(0, 2);
        lines.append(l);
    }
    return lines;
}

// Compares the library's view of @p archive with GNU tar's listing and the
// files of @p source (the folder that was packed); empty on success.
QString compareWithTar(const QString &archive, const QString &source)
{
    // Goes from tar's listing to the library: each listed member must be found with the same mode,
    // time, type, link target, size and bytes. The first difference is returned as text, so that a
    // test can print it. Entries that only the library reports are not looked for here;
    // readCorpus() counts those.
    VyTar tar(archive);
    if (!tar.open(QIODevice::ReadOnly))
        return QStringLiteral("open failed: ") + tar.errorString();
    const QMap<QString, const VypackEntry *> entries = entriesOf(tar);
    const QList<TarLine> lines = gnuTarListing(archive);
    // An empty list also stands for a failed tar run. Without this check the loop would compare
    // nothing and report success.
    if (lines.isEmpty())
        return QStringLiteral("tar listed nothing");
    for (const TarLine &l : lines) {
        const VypackEntry *e = entries.value(l.path);
        if (!e)
            return QStringLiteral("missing ") + l.path;
        // permissions() carries the file type bits as well, such as 0100644, while the listing
        // gives just the low twelve bits, hence the mask.
        if ((e->permissions() & 07777) != l.perms)
            return QStringLiteral("mode of %1: %2 vs %3").arg(l.path).arg(e->permissions(), 0, 8).arg(l.perms, 0, 8);
        if (e->date().toSecsSinceEpoch() != l.mtime)
            return QStringLiteral("mtime of %1: %2 vs %3").arg(l.path).arg(e->date().toSecsSinceEpoch()).arg(l.mtime);
        // The library shows symbolic and hard links alike, as file entries of size 0 whose target
        // is in symLinkTarget(); directories and plain files must have no target.
        switch (l.type) {
        case 'd':
            if (!e->isDirectory() || !e->symLinkTarget().isEmpty())
                return QStringLiteral("not a directory: ") + l.path;
            break;
        case 'l':
        case 'h':
            if (!e->isFile() || e->symLinkTarget() != l.link)
                return QStringLiteral("link of %1: %2 vs %3").arg(l.path, e->symLinkTarget(), l.link);
            if (static_cast<const VypackFile *>(e)->size() != 0)
                return QStringLiteral("link with data: ") + l.path;
            break;
        case '-': {
            if (!e->isFile() || !e->symLinkTarget().isEmpty())
                return QStringLiteral("not a file: ") + l.path;
            const auto *f = static_cast<const VypackFile *>(e);
            if (f->size() != l.size)
                return QStringLiteral("size of %1: %2 vs %3").arg(l.path).arg(f->size()).arg(l.size);
            // The reference is the file on disk that was packed, not tar's output, so the archive
            // path must be relative to source.
            const QByteArray expected = readFile(source + QLatin1Char('/') + l.path);
            if (f->data() != expected)
                return QStringLiteral("data() of ") + l.path;
            // The content is read a second time through a device, since data() and createDevice()
            // are separate ways to the bytes. The caller owns the device, hence the smart pointer.
            std::unique_ptr<QIODevice> dev(f->createDevice());
            if (!dev || dev->readAll() != expected)
                return QStringLiteral("createDevice() of ") + l.path;
            break;
        }
        default:
            return QStringLiteral("unexpected type in listing: ") + l.path;
        }
    }
    return QString();
}

// Byte-for-byte, mode and link comparison of two extracted trees; empty when equal.
QString compareTrees(
    const QString &a, const QString &b, bool compareDirModes = true, const QStringList &skip = QStringList())
{
    // The first pass walks a, compares each entry with its counterpart in b and notes its relative
    // path; the second walks b for paths not noted. Skipped paths are not noted, so one that does
    // turn up in b is reported as extra.
    QStringList seen;
    // Hidden and System are needed for a full walk: without System, Qt leaves out symbolic links
    // whose target does not exist, and writeForTools() makes one. Links to directories are listed
    // but not entered.
    QDirIterator it(
        a, QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString pa = it.next();
        // Works only when a has no trailing slash: for a = "/x/src" and the entry "/x/src/dir/f"
        // it yields "dir/f".
        const QString rel = pa.mid(a.size() + 1);
        if (skip.contains(rel))
            continue;
        const QString pb = b + QLatin1Char('/') + rel;
        seen << rel;
        struct stat sa, sb;
        // lstat looks at a link itself. With stat a dangling link would count as missing, and a
        // link to a file would pass for a file.
        if (lstat(QFile::encodeName(pa).constData(), &sa) != 0 || lstat(QFile::encodeName(pb).constData(), &sb) != 0)
            return QStringLiteral("missing ") + rel;
        // Once the types agree, the branches below need to look at only one of the two modes.
        if ((sa.st_mode & S_IFMT) != (sb.st_mode & S_IFMT))
            return QStringLiteral("type of ") + rel;
        if (S_ISLNK(sa.st_mode)) {
            // readlink writes no terminating zero, so the lengths are compared first and then just
            // that many bytes.
            char ta[4096], tb[4096];
            const ssize_t na = readlink(QFile::encodeName(pa).constData(), ta, sizeof ta);
            const ssize_t nb = readlink(QFile::encodeName(pb).constData(), tb, sizeof tb);
            if (na != nb || memcmp(ta, tb, size_t(na)) != 0)
                return QStringLiteral("link text ") + rel;
            continue;
        }
        if (S_ISDIR(sa.st_mode)) {
            // Optional because copyTo() does not restore directory modes; extraction() turns this
            // off, while trees unpacked by tar with -p are compared in full.
            if (compareDirModes && (sa.st_mode & 07777) != (sb.st_mode & 07777))
                return QStringLiteral("dir mode of ") + rel;
            continue;
        }
        // Only the execute bits are compared: the source files that writeForTools() creates get
        // their read and write bits from the process, not from the mode stored in the archive.
        if ((sa.st_mode & 0111) != (sb.st_mode & 0111))
            return QStringLiteral("exec bits of ") + rel;
        if (readFile(pa) != readFile(pb))
            return QStringLiteral("content of ") + rel;
    }
    QDirIterator it2(
        b, QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot | QDir::System, QDirIterator::Subdirectories);
    while (it2.hasNext()) {
        const QString rel = it2.next().mid(b.size() + 1);
        if (!seen.contains(rel))
            return QStringLiteral("extra ") + rel;
    }
    return QString();
}

} // namespace

// Runs the library against archives from other tools, and other tools against its archives.
// initTestCase() runs first and builds one source tree; the test functions pack it, compare with
// it and have to leave it unchanged for those after them. What they create goes under the
// temporary folder, with names that keep functions and data rows apart.
class TestVyTar : public QObject
{
    Q_OBJECT

    QTemporaryDir m_tmp;
    QString m_tree; // folder holding the test tree "t"
    // Paths of the files below t/long, relative to m_tree and so beginning with "t/long/", which
    // is also their name inside an archive of "t".
    QStringList m_longNames;

    // Path of a scratch file. Nothing is created here, not even parent folders; the whole folder
    // goes away with m_tmp.
    QString tmp(const QString &rel) const { return m_tmp.path() + QLatin1Char('/') + rel; }

private Q_SLOTS:
    void initTestCase();

    void readToolArchives_data();
    void readToolArchives();
    void readCorpus_data();
    void readCorpus();

    void headerFields();
    void longNames();
    void writeForTools_data();
    void writeForTools();
    void writeErrors();
    void localFileTimes();

    void update_data();
    void update();

    void updateLeavesFileAlone_data();
    void updateLeavesFileAlone();
    void notATarArchive_data();
    void notATarArchive();
    void paxOverrides();
    void extraction();
    void extractionStaysInside();
    void extractTruncated();
    void craftedInput_data();
    void craftedInput();
    void mimeTypes();
    void largeCompressed_data();
    void largeCompressed();

    void failedWriteOnFullDisk_data();
    void failedWriteOnFullDisk();
    void unsupportedOpenModes_data();
    void unsupportedOpenModes();
    void killedWriter_data();
    void killedWriter();
    void truncatedCompressed_data();
    void truncatedCompressed();
    void trailingGarbageAfterStream_data();
    void trailingGarbageAfterStream();
    void laterMemberReplacesEarlier_data();
    void laterMemberReplacesEarlier();
    void otherWriters_data();
    void otherWriters();
    void craftedHeaders_data();
    void craftedHeaders();
    void emptyMemberName_data();
    void emptyMemberName();
    void pathsAreCleaned();
    void memberBeneathALink();
    void hardLinkMembers_data();
    void hardLinkMembers();

    void tarprobe();
};

// Checks the tools and builds the tree that the other functions pack. It has an empty directory
// with a mode of its own, an empty file, a script, random data, a non-ASCII name, symbolic links,
// a hard link and long paths. Times are fixed to whole seconds, which each tar format can store.
// If this fails, QtTest runs none of the test functions.
void TestVyTar::initTestCase()
{
    QVERIFY(m_tmp.isValid());
    // A missing tool fails the run here instead of skipping single tests, since most functions
    // need several of them.
    for (const char *tool : { "tar", "bsdtar", "python3", "gzip", "bzip2", "xz", "zstd" })
        QVERIFY2(haveTool(QString::fromLatin1(tool)), tool);

    m_tree = tmp(QStringLiteral("src"));
    QDir().mkpath(m_tree);
    // Long paths from 98 to 513 bytes ("t/long/" + components).
    const RunResult r = sh(QStringLiteral(R"(set -e
        mkdir -p t/dir/sub/deep t/emptydir t/long
        chmod 0700 t/emptydir
        printf 'hello\n' > t/dir/sub/deep/file.txt
        : > t/empty.dat
        printf '#!/bin/sh\necho hi\n' > t/run.sh; chmod 0755 t/run.sh
        head -c 70000 /dev/urandom > t/dir/random.bin
        seq 1 20000 > t/dir/numbers.txt
        printf 'unicode\n' > 't/dir/résumé-日本語.txt'
        ln -s dir/sub/deep/file.txt t/link
        ln -s ../../empty.dat t/dir/sub/uplink
        ln t/dir/numbers.txt t/dir/hardlink.txt
        for n in 98 99 100 101 155 156 255 256 511 512 513; do
          p=t/long; rest=$((n - 7))
          while [ $rest -gt 120 ]; do c=$(printf 'd%.0s' $(seq 1 99)); p=$p/$c; mkdir -p $p; rest=$((rest - 100)); done
          f=$(printf 'f%.0s' $(seq 1 $((rest - 1)))); printf "$n" > $p/$f
          echo ${#p}/${#f} >/dev/null
        done
        find t -exec touch -h -d '2023-11-14 22:13:20 UTC' {} +
        touch -d '2021-01-02 03:04:05 UTC' t/run.sh
        )"),
        m_tree);
    QVERIFY2(r.exitCode == 0, r.err.constData());
    // The long names are read back from disk instead of being built a second time. The count below
    // matches the eleven numbers in the shell loop, so a file that was not made shows up here.
    QDirIterator it(m_tree + QStringLiteral("/t/long"), QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext())
        m_longNames << it.next().mid(m_tree.size() + 1);
    QCOMPARE(m_longNames.size(), 11);
}

// Crosses eight packers with six compressions into 48 rows. The row "gnu.gz" runs "tar
// --format=gnu -cf $A.tar t && gzip -kf $A.tar" and then reads $A.tar.gz.
void TestVyTar::readToolArchives_data()
{
    QTest::addColumn<QString>("command"); // writes $A.tar from folder "t" in the tree folder
    QTest::addColumn<QString>("suffix");
    struct Packer
    {
        const char *name;
        const char *command;
    };
    // ustar and v7 cannot hold every long name: those pack the tree without t/long.
    const Packer packers[] = {
        { "gnu", "tar --format=gnu -cf $A.tar t" },
        { "gnu-ustar", "tar --format=ustar --exclude=t/long -cf $A.tar t" },
        { "gnu-pax", "tar --format=pax -cf $A.tar t" },
        { "gnu-v7", "tar --format=v7 --exclude=t/long -cf $A.tar t" },
        { "bsdtar", "bsdtar -cf $A.tar t" },
        { "bsdtar-ustar", "bsdtar --format=ustar --exclude t/long -cf $A.tar t" },
        { "python", "python3 -c \"import tarfile; t=tarfile.open('$A.tar','w'); t.add('t'); t.close()\"" },
        { "python-gnu",
            "python3 -c \"import tarfile; t=tarfile.open('$A.tar','w',format=tarfile.GNU_FORMAT); t.add('t'); "
            "t.close()\"" },
    };
    for (const Packer &p : packers) {
        for (const Compression &c : compressions) {
            QTest::newRow(qPrintable(QString::fromLatin1(p.name) + QString::fromLatin1(c.suffix)))
                << QString::fromLatin1(p.command) + QStringLiteral(" && ") + QString::fromLatin1(c.command)
                    + QStringLiteral(" $A.tar")
                << QStringLiteral(".tar") + QString::fromLatin1(c.suffix);
        }
    }
}

void TestVyTar::readToolArchives()
{
    QFETCH(QString, command);
    QFETCH(QString, suffix);
    // The row name gives each row its own archive: "gnu.gz" becomes "gnu_gz" and the file read is
    // "gnu_gz.tar.gz".
    const QString archive
        = tmp(QString::fromLatin1(QTest::currentDataTag()).replace(QLatin1Char('.'), QLatin1Char('_')));
    // The commands refer to the archive as $A, so the variable is set in the same shell. Running
    // in m_tree makes the member names start with "t/".
    const RunResult r = sh(QStringLiteral("A='%1'; ").arg(archive) + command, m_tree);
    QVERIFY2(r.exitCode == 0, r.err.constData());
    const QString file = archive + suffix;
    const QString problem = compareWithTar(file, m_tree);
    QVERIFY2(problem.isEmpty(), qPrintable(problem));
    // Every long name arrived.
    if (command.contains(QLatin1String("exclude")))
        return;
    // Opened again to look the long names up step by step through the directory tree, where
    // compareWithTar() used the flat map of paths.
    VyTar tar(file);
    QVERIFY(tar.open(QIODevice::ReadOnly));
    for (const QString &n : qAsConst(m_longNames)) {
        const VypackFile *f = tar.directory()->file(n);
        QVERIFY2(f, qPrintable(n));
        QCOMPARE(f->data(), readFile(m_tree + QLatin1Char('/') + n));
    }
}

// One row per tar archive in the corpus, each carrying its JSON description. The skip sits in the
// data function, so without a corpus the test function does not run at all.
void TestVyTar::readCorpus_data()
{
    QTest::addColumn<QJsonObject>("archive");
    if (!haveCorpus())
        QSKIP("no corpus");
    for (const QJsonObject &a : corpusArchives(QStringLiteral("tar")))
        QTest::newRow(qPrintable(a.value(QLatin1String("file")).toString())) << a;
}

void TestVyTar::readCorpus()
{
    QFETCH(QJsonObject, archive);
    const QString file = corpusPath(archive.value(QLatin1String("file")).toString());
    const QString expect = archive.value(QLatin1String("expect")).toString();
    VyTar tar(file);
    const bool opened = tar.open(QIODevice::ReadOnly);
    // For an archive that is not expected to be good, neither outcome of open() is an error. If it
    // opens, its files are read through, so that a crash in the data path shows as well as one in
    // the header parser.
    if (expect != QLatin1String("ok")) {
        // Must not crash; whatever opens must be readable.
        if (opened) {
            for (const VypackEntry *e : entriesOf(tar))
                if (e->isFile())
                    static_cast<const VypackFile *>(e)->data();
        }
        return;
    }
    QVERIFY2(opened, qPrintable(tar.errorString()));
    const QMap<QString, const VypackEntry *> entries = entriesOf(tar);
    const QJsonArray list = archive.value(QLatin1String("entries")).toArray();
    int stored = 0;
    for (const QJsonValue &v : list) {
        const QJsonObject m = v.toObject();
        // The description keeps member names as stored, such as "./a" or "d/". Cleaning brings
        // them to the form in which the library lists them.
        const QString path = QDir::cleanPath(m.value(QLatin1String("path")).toString());
        const QString type = m.value(QLatin1String("type")).toString();
        // The member "./" is the root directory itself and has no path in the map, so it is not
        // counted as stored either.
        if (path == QLatin1String(".")) {
            QVERIFY(tar.directory()->isDirectory());
            continue;
        }
        const VypackEntry *e = entries.value(path);
        QVERIFY2(e, qPrintable(path));
        ++stored;
        const uint mode = m.value(QLatin1String("mode")).toString().toUInt(nullptr, 8);
        QCOMPARE(e->permissions() & 07777, mode & 07777);
        QCOMPARE(e->date().toSecsSinceEpoch(), qint64(m.value(QLatin1String("mtime")).toDouble()));
        if (m.contains(QLatin1String("uname")))
            QCOMPARE(e->user(), m.value(QLatin1String("uname")).toString());
        if (m.contains(QLatin1String("gname")))
            QCOMPARE(e->group(), m.value(QLatin1String("gname")).toString());
        if (type == QLatin1String("dir")) {
            QVERIFY2(e->isDirectory(), qPrintable(path));
            // The type bits of a directory must be there whatever the header's mode field holds,
            // because callers tell entries apart by them.
            QCOMPARE(e->permissions() & 0170000, 040000u);
        } else if (type == QLatin1String("symlink") || type == QLatin1String("hardlink")) {
            QVERIFY(e->isFile());
            QCOMPARE(e->symLinkTarget(), m.value(QLatin1String("link")).toString());
        } else {
            QCOMPARE(type, QStringLiteral("file"));
            QVERIFY(e->isFile() && e->symLinkTarget().isEmpty());
            const auto *f = static_cast<const VypackFile *>(e);
            QCOMPARE(f->size(), qint64(m.value(QLatin1String("size")).toDouble()));
            QCOMPARE(QString::fromLatin1(sha256Hex(f->data())), m.value(QLatin1String("sha256")).toString());
        }
    }
    // Nothing more than the archive holds, apart from directories it implies.
    const int implied = archive.value(QLatin1String("implied_dirs")).toArray().size();
    // Catches entries the library invented. Each description line found counts once, and parents
    // without a header of their own are listed separately; any further entry makes the map too
    // large.
    QCOMPARE(entries.size(), stored + implied);
}

// Checks written headers byte by byte at the offsets of the ustar format, where the tools of the
// other tests would accept several spellings of a field. The second part covers values that do not
// fit their field.
void TestVyTar::headerFields()
{
    QBuffer buf;
    VyTar tar(&buf);
    QVERIFY(tar.open(QIODevice::WriteOnly));
    const QDateTime t = QDateTime::fromSecsSinceEpoch(1700000000, Qt::UTC);
    QVERIFY(tar.writeFile(
        QStringLiteral("abc"), "xyz", 0100644, QStringLiteral("someone"), QStringLiteral("grp"), QDateTime(), t));
    QVERIFY(tar.writeDir(QStringLiteral("d"), QString(), QString(), 040755, QDateTime(), t));
    QVERIFY(tar.writeDir(QStringLiteral("d/"), QString(), QString(), 040755, QDateTime(), t)); // once per open
    QVERIFY(tar.close());
    const QByteArray a = buf.data();
    // The blocks begin at 0 for the header of "abc", at 512 for its three bytes with padding and
    // at 1024 for the header of "d/". The offsets below count from these: mode at 100, ids at 108
    // and 116, size at 124, time at 136, checksum at 148, type at 156.
    QCOMPARE(a.size(), 3 * 512); // header, padded data, one directory header; no end blocks
    QCOMPARE(a.mid(100, 8), QByteArray("100644 \0", 8));
    // A member from memory gets the writing process's ids.
    const auto idField
        = [](uint id) { return QByteArray::number(id, 8).rightJustified(6, ' ') + QByteArray(" \0", 2); };
    // Each id takes eight bytes: octal digits padded with spaces to six, a space and a zero byte.
    // Id 1000 is 1750 in octal and is stored as two spaces, "1750", a space and the zero.
    QCOMPARE(a.mid(108, 16), idField(getuid()) + idField(getgid()));
    QCOMPARE(a.mid(124, 12), QByteArray("00000000003 "));
    // Eleven octal digits and a space: 1700000000 is 14524770400 in octal and fills the field
    // exactly.
    QCOMPARE(a.mid(136, 12), QByteArray::number(1700000000, 8).rightJustified(11, '0') + ' ');
    QCOMPARE(a.mid(257, 8),
        QByteArray("ustar\0"
                   "00",
            8));
    QCOMPARE(a.mid(265, 8), QByteArray("someone\0", 8));
    // The checksum is the sum of the 512 header bytes as unsigned values, with its own eight bytes
    // counted as spaces because it is not known while summing. It is stored as six octal digits, a
    // zero byte and a space.
    uint sum = 0;
    for (int i = 0; i < 512; ++i)
        sum += (i >= 148 && i < 156) ? ' ' : static_cast<unsigned char>(a.at(i));
    QCOMPARE(a.mid(148, 8), QByteArray::number(sum, 8).rightJustified(6, '0') + QByteArray("\0 ", 2));
    // The directory's header: its mode has five digits and gets a space in front. The name is
    // stored with a slash although it was passed as "d".
    QCOMPARE(a.mid(1024 + 100, 8), QByteArray(" 40755 \0", 8));
    QCOMPARE(a.at(1024 + 156), '5');
    QCOMPARE(a.mid(1024, 3), QByteArray("d/\0", 3));

    // Values the fields cannot hold: names cut to 31 bytes (not inside a UTF-8
    // sequence), times outside 1970..2242 clamped to the field's range.
    QBuffer buf2;
    VyTar tar2(&buf2);
    QVERIFY(tar2.open(QIODevice::WriteOnly));
    // Thirty letters and a two-byte character make 32 bytes, while the field of 32 holds 31 and a
    // zero. A cut at 31 would leave half a character, so the whole character goes and two zero
    // bytes follow the thirty letters.
    const QString longUser = QString(30, QLatin1Char('u')) + QString::fromUtf8("é");
    QVERIFY(tar2.writeFile(QStringLiteral("old"), "", 0100644, longUser, QStringLiteral("g"), QDateTime(),
        QDateTime(QDate(1960, 1, 1), QTime(0, 0), Qt::UTC)));
    QVERIFY(tar2.writeFile(QStringLiteral("future"), "", 0100644, QString(), QString(), QDateTime(),
        QDateTime(QDate(2300, 1, 1), QTime(0, 0), Qt::UTC)));
    QVERIFY(tar2.close());
    const QByteArray b = buf2.data();
    QCOMPARE(b.mid(265, 32), QByteArray(30, 'u') + QByteArray(2, '\0'));
    // Both members are empty and take one block each, so the second header starts at 512. A time
    // before 1970 becomes 0, and one too large becomes eleven sevens, the highest value of the
    // field.
    QCOMPARE(b.mid(136, 12), QByteArray("00000000000 "));
    QCOMPARE(b.mid(512 + 136, 12), QByteArray("77777777777 "));
}

void TestVyTar::longNames()
{
    // 98 to 513 bytes through a gzip archive, and where the 'L' blocks appear.
    const QString file = tmp(QStringLiteral("longnames.tar.gz"));
    QStringList names;
    // One name for each length from 98 to 513, filled with letters up to the length. The number in
    // the directory part keeps the names apart and gives each its own top directory, which the
    // entry count further down relies on.
    for (int n = 98; n <= 513; ++n) {
        QString name = QStringLiteral("dir%1/").arg(n);
        while (name.size() < n)
            name += QLatin1Char(char('a' + name.size() % 26));
        names << name;
    }
    // 70 characters, but more than 100 bytes once encoded. It comes back whole only if the writer
    // measures the encoded name and not the string.
    names << QStringLiteral("кириллица/") + QString(60, QChar(0x0416)); // 140 bytes of UTF-8
    {
        VyTar tar(file);
        QVERIFY(tar.open(QIODevice::WriteOnly));
        for (const QString &n : qAsConst(names))
            QVERIFY(tar.writeFile(n, "abc"));
        // Both the name, 122 bytes, and the target, 150 bytes, are too long for their 100-byte
        // header fields, so the link needs long records for both.
        QVERIFY(
            tar.writeSymLink(QStringLiteral("l/") + QString(120, QLatin1Char('n')), QString(150, QLatin1Char('t'))));
        QVERIFY(tar.close());
    }
    VyTar tar(file);
    QVERIFY(tar.open(QIODevice::ReadOnly));
    for (const QString &n : qAsConst(names)) {
        const VypackFile *f = tar.directory()->file(n);
        QVERIFY2(f, qPrintable(n));
        QCOMPARE(f->permissions(), mode_t(0100644));
        QCOMPARE(f->data(), QByteArray("abc"));
    }
    const VypackEntry *l = tar.directory()->entry(QStringLiteral("l/") + QString(120, QLatin1Char('n')));
    QVERIFY(l);
    QCOMPARE(l->symLinkTarget(), QString(150, QLatin1Char('t')));
    // Each file name has a top directory of its own and the link adds "l", hence one more than the
    // number of names.
    QCOMPARE(tar.directory()->entries().size(), names.size() + 1);

    // Block layout: 99 bytes fit the header; 511 need one data block, 512 two.
    for (int n : { 99, 100, 511, 512 }) {
        QBuffer buf;
        VyTar w(&buf);
        QVERIFY(w.open(QIODevice::WriteOnly));
        QVERIFY(w.writeFile(QString(n, QLatin1Char('x')), QByteArray()));
        QVERIFY(w.close());
        // A long name costs a header for the long record, its data blocks and the member's own
        // header, and its zero byte is stored too. For 511 that is 2 + (511 + 1 + 511) / 512 = 3
        // blocks, for 512 it is 4. A name of 100 already needs a record, since 99 bytes and the
        // zero fill the field.
        const int expected = n < 100 ? 1 : 2 + (n + 1 + 511) / 512;
        QCOMPARE(int(buf.data().size() / 512), expected);
        if (n >= 100)
            QCOMPARE(buf.data().left(14), QByteArray("././@LongLink\0", 14));
    }
}

// Each codec is tried with members written from memory and with a folder from disk; compressed
// ones also with three threads, which a plain tar has no use for. The row holds an index into
// compressions.
void TestVyTar::writeForTools_data()
{
    QTest::addColumn<int>("compression");
    QTest::addColumn<bool>("fromDisk");
    QTest::addColumn<int>("threads");
    for (int c = 0; c < int(sizeof compressions / sizeof *compressions); ++c) {
        const QString suffix = QString::fromLatin1(compressions[c].suffix);
        QTest::newRow(qPrintable(QStringLiteral("memory") + suffix)) << c << false << 1;
        QTest::newRow(qPrintable(QStringLiteral("addLocalDirectory") + suffix)) << c << true << 1;
        // The threaded encoders, with the big member spanning several blocks.
        if (!suffix.isEmpty())
            QTest::newRow(qPrintable(QStringLiteral("memory, 3 threads") + suffix)) << c << false << 3;
    }
}

// Writes an archive in one of two ways, then lets the codec's own check, two listers and GNU tar's
// extraction judge it, and last the library itself. Each route needs a folder with the same
// content to compare with: the prepared tree, or one built here by hand.
void TestVyTar::writeForTools()
{
    QFETCH(int, compression);
    QFETCH(bool, fromDisk);
    QFETCH(int, threads);
    const Compression &c = compressions[compression];
    // Index, source and thread count make the name unique, as in "w-1-0-3", so the rows do not
    // extract over one another.
    const QString base = tmp(QStringLiteral("w-%1-%2-%3").arg(compression).arg(fromDisk).arg(threads));
    const QString file = base + QStringLiteral(".tar") + QString::fromLatin1(c.suffix);
    QString source = base + QStringLiteral("-src");
    if (fromDisk) {
        source = m_tree + QStringLiteral("/t");
    } else {
        // The same members written from memory, then also made on disk to compare with.
        const QDateTime t = QDateTime::fromSecsSinceEpoch(1600000000);
        VyTar tar(file);
        // Set before open(), ahead of the first byte written.
        tar.setThreadCount(threads);
        QVERIFY(tar.open(QIODevice::WriteOnly));
        QVERIFY(tar.writeDir(QStringLiteral("emptydir"), QString(), QString(), 0700, t, t, t));
        QVERIFY(tar.writeFile(QStringLiteral("a/b/file.txt"), "content\n", 0100644, QString(), QString(), t, t, t));
        QVERIFY(tar.writeFile(QStringLiteral("a/run.sh"), "#!/bin/sh\n", 0100755, QString(), QString(), t, t, t));
        QVERIFY(tar.writeFile(QStringLiteral("empty"), QByteArray(), 0100644, QString(), QString(), t, t, t));
        // Larger for the threaded rows, so that there is more than one block of work to share out.
        QByteArray big(threads > 1 ? 1200000 : 300000, '\0');
        for (int i = 0; i < big.size(); ++i)
            big[i] = char((uint(i) * 7919u) >> 5);
        // The header goes out before the data, so the size is promised here, and the writeData()
        // calls must add up to it. The first piece of 100000 bytes ends inside a 512-byte block,
        // and the total of 300000 leaves 480 bytes in the last one, so the padding has to come
        // from finishWriting().
        QVERIFY(tar.prepareWriting(QStringLiteral("big.bin"), QString(), QString(), big.size()));
        QVERIFY(tar.writeData(big.constData(), 100000));
        QVERIFY(tar.writeData(big.constData() + 100000, big.size() - 100000));
        QVERIFY(tar.finishWriting(big.size()));
        const QString longPath = QString(80, QLatin1Char('p')) + QLatin1Char('/') + QString(90, QLatin1Char('q'));
        QVERIFY(tar.writeFile(longPath, "long\n"));
        QVERIFY(tar.writeSymLink(QStringLiteral("a/link"), QStringLiteral("b/file.txt")));
        QVERIFY(
            tar.writeSymLink(QString(120, QLatin1Char('s')), QStringLiteral("a/") + QString(110, QLatin1Char('.'))));
        // Closing finishes the compressed stream, so the file is complete only from here on and a
        // late write error would appear here.
        QVERIFY2(tar.close(), qPrintable(tar.errorString()));

        // Rebuilds the members on disk for compareTrees(). The mode of emptydir is set explicitly
        // because it was stored as 0700 and directory modes are compared. The directories a and
        // a/b have no member of their own and get default modes on both sides.
        QDir().mkpath(source + QStringLiteral("/emptydir"));
        QFile::setPermissions(source + QStringLiteral("/emptydir"),
            QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        QVERIFY(writeFile(source + QStringLiteral("/a/b/file.txt"), "content\n"));
        QVERIFY(writeFile(source + QStringLiteral("/a/run.sh"), "#!/bin/sh\n"));
        QFile::setPermissions(source + QStringLiteral("/a/run.sh"),
            QFile::permissions(source + QStringLiteral("/a/b/file.txt")) | QFileDevice::ExeOwner | QFileDevice::ExeGroup
                | QFileDevice::ExeOther);
        QVERIFY(writeFile(source + QStringLiteral("/empty"), QByteArray()));
        QVERIFY(writeFile(source + QStringLiteral("/big.bin"), big));
        QVERIFY(writeFile(source + QLatin1Char('/') + longPath, "long\n"));
        QVERIFY(QFile::link(QStringLiteral("b/file.txt"), source + QStringLiteral("/a/link")));
        // The target does not exist, on disk or in the archive; the link is there for its long
        // name and long target. compareTrees() compares its text without following it.
        QVERIFY(QFile::link(QStringLiteral("a/") + QString(110, QLatin1Char('.')),
            source + QLatin1Char('/') + QString(120, QLatin1Char('s'))));
    }
    if (fromDisk) {
        VyTar tar(file);
        QVERIFY(tar.open(QIODevice::WriteOnly));
        // With an empty destination the folder's content lands at the root of the archive, without
        // the leading "t/", so the extracted tree lines up with source directly.
        QVERIFY(tar.addLocalDirectory(source, QString()));
        QVERIFY2(tar.close(), qPrintable(tar.errorString()));
    }

    if (*c.check) {
        const RunResult r = sh(QString::fromLatin1(c.check) + QStringLiteral(" '%1'").arg(file));
        QVERIFY2(r.exitCode == 0, r.err.constData());
    }
    for (const char *lister : { "tar -tvf", "bsdtar -tvf" }) {
        const RunResult r = sh(QString::fromLatin1(lister) + QStringLiteral(" '%1'").arg(file));
        // A lister can complain about an archive and still exit with 0, so its error output has to
        // be empty too.
        QVERIFY2(r.exitCode == 0 && r.err.isEmpty(),
            qPrintable(QString::fromLatin1(lister) + QLatin1Char(' ') + QString::fromUtf8(r.err)));
        QVERIFY(!r.out.isEmpty());
    }
    const QString out = base + QStringLiteral("-x");
    QDir().mkpath(out);
    // -p restores the stored modes regardless of the umask, as the directory mode comparison
    // needs. --no-same-owner keeps a run as root from trying to give the files away.
    const RunResult x = sh(QStringLiteral("tar --no-same-owner -xpf '%1' -C '%2'").arg(file, out));
    QVERIFY2(x.exitCode == 0 && x.err.isEmpty(), x.err.constData());
    const QString diff = compareTrees(source, out);
    QVERIFY2(diff.isEmpty(), qPrintable(diff));
    // And the library reads its own archive.
    const QString problem = compareWithTar(file, source);
    QVERIFY2(problem.isEmpty(), qPrintable(problem));
}

// Three ways a write is refused: the archive was not opened, it was opened for reading, or the
// member is too large for the format. Each must return false with its own message.
void TestVyTar::writeErrors()
{
    {
        VyTar tar(tmp(QStringLiteral("notopen.tar")));
        QVERIFY(!tar.writeFile(QStringLiteral("x"), "y"));
        QCOMPARE(
            tar.errorString(), QStringLiteral("Application error: TAR file must be open before being written into"));
        QVERIFY(!tar.writeDir(QStringLiteral("x")));
        QCOMPARE(
            tar.errorString(), QStringLiteral("Application error: TAR file must be open before being written into"));
    }
    {
        const QString file = tmp(QStringLiteral("ro.tar"));
        QVERIFY(writeFile(file, member("a", "b")));
        VyTar tar(file);
        QVERIFY(tar.open(QIODevice::ReadOnly));
        QVERIFY(!tar.writeSymLink(QStringLiteral("x"), QStringLiteral("y")));
        QCOMPARE(tar.errorString(), QStringLiteral("Application error: attempted to write into non-writable TAR file"));
    }
    {
        // A member refused before its header is written fails that call
        // alone: the archive gets the others.
        const QString file = tmp(QStringLiteral("keep.tar"));
        QVERIFY(writeFile(file, member("a", "b")));
        VyTar tar(file);
        QVERIFY(tar.open(QIODevice::WriteOnly));
        // The size field holds eleven octal digits, so 8589934591 is the largest value and this is
        // one more. The size is refused from the announcement alone; no data is needed.
        QVERIFY(!tar.prepareWriting(QStringLiteral("huge"), QString(), QString(), 8589934592LL));
        QCOMPARE(
            tar.errorString(), QStringLiteral("Application limitation: Can not add file larger than 8589934591 bytes"));
        QVERIFY(tar.writeFile(QStringLiteral("later"), "x"));
        QVERIFY(tar.close());
        const RunResult listed = sh(QStringLiteral("tar -tf '%1'").arg(file));
        QVERIFY2(listed.exitCode == 0, listed.err.constData());
        // The listing shows both rules at once: the refused member left no trace in front of the
        // next one, and opening for writing replaced the old content with its member "a".
        QCOMPARE(listed.out, QByteArray("later\n"));
    }
}

// The file, the link and the directory get three different times, so taking the time of the target
// or of the moment of packing would show. touch needs -h to set the link itself rather than the
// file behind it.
void TestVyTar::localFileTimes()
{
    // A symbolic link keeps its own time, not its target's (as GNU tar stores it).
    const QString dir = tmp(QStringLiteral("times"));
    QVERIFY(QDir().mkpath(dir));
    const RunResult made = sh(QStringLiteral("echo data > f && ln -sf f l && touch -d @1000000000 f && "
                                             "touch -h -d @1200000000 l && mkdir -p d && touch -d @1100000000 d"),
        dir);
    QVERIFY2(made.exitCode == 0, made.err.constData());
    const QString file = tmp(QStringLiteral("times.tar"));
    {
        VyTar tar(file);
        QVERIFY(tar.open(QIODevice::WriteOnly));
        QVERIFY(tar.addLocalDirectory(dir, QStringLiteral("t")));
        QVERIFY(tar.close());
    }
    VyTar tar(file);
    QVERIFY(tar.open(QIODevice::ReadOnly));
    QCOMPARE(tar.directory()->entry(QStringLiteral("t/f"))->date().toSecsSinceEpoch(), qint64(1000000000));
    QCOMPARE(tar.directory()->entry(QStringLiteral("t/l"))->date().toSecsSinceEpoch(), qint64(1200000000));
    QCOMPARE(tar.directory()->entry(QStringLiteral("t/d"))->date().toSecsSinceEpoch(), qint64(1100000000));
    QCOMPARE(tar.directory()->entry(QStringLiteral("t/l"))->symLinkTarget(), QStringLiteral("f"));
}

// One row per container that an update has to append to. The magic bytes show that the file is
// written back in the format it had; for a plain tar they are empty, and that comparison then
// holds trivially.
void TestVyTar::update_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("command"); // makes $A from folder t
    QTest::addColumn<QByteArray>("magic"); // of the file after the update
    QTest::newRow("plain") << "u.tar"
                           << "tar -cf $A t" << QByteArray("");
    // A blocking factor of 1 means no padding up to a large record: the archive ends right behind
    // its two zero blocks, so the new members soon run past the old end of the file.
    QTest::newRow("plain, two end blocks") << "u2.tar"
                                           << "tar -b1 -cf $A t/dir" << QByteArray("");
    QTest::newRow("bsdtar") << "u3.tar"
                            << "bsdtar -cf $A t/dir" << QByteArray("");
    QTest::newRow("gzip") << "u.tar.gz"
                          << "tar -czf $A t" << QByteArray("\x1f\x8b");
    QTest::newRow("gzip named tgz") << "u.tgz"
                                    << "tar -czf $A t" << QByteArray("\x1f\x8b");
    // The name says nothing here, so the codec for reading and for writing back has to come from
    // the content.
    QTest::newRow("gzip without suffix") << "u.archive"
                                         << "tar -czf $A t" << QByteArray("\x1f\x8b");
    QTest::newRow("bzip2") << "u.tar.bz2"
                           << "tar -cjf $A t/dir" << QByteArray("BZh");
    // The literal is split after \xfd because a hex escape takes in the hex digits that follow,
    // and the 7 is one.
    QTest::newRow("xz") << "u.txz"
                        << "tar -cJf $A t/dir"
                        << QByteArray("\xfd"
                                      "7zXZ");
    // The legacy container: properties byte, then the dictionary size.
    QTest::newRow("lzma") << "u.tar.lzma"
                          << "tar -cf - t/dir | xz --format=lzma > $A" << QByteArray("\x5d\x00\x00", 3);
    QTest::newRow("zstd") << "u.tar.zst"
                          << "tar --zstd -cf $A t/dir" << QByteArray("\x28\xb5\x2f\xfd");
}

// Appends three members, then checks with both tools and the library that the old ones kept their
// order and bytes and the new ones follow them. The listing taken before the update is the
// reference.
void TestVyTar::update()
{
    QFETCH(QString, name);
    QFETCH(QString, command);
    QFETCH(QByteArray, magic);
    const QString file = tmp(name);
    const RunResult made = sh(QStringLiteral("A='%1'; ").arg(file) + command, m_tree);
    QVERIFY2(made.exitCode == 0, made.err.constData());
    const QStringList before = QString::fromUtf8(sh(QStringLiteral("tar -tf '%1'").arg(file)).out)
                                   .split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    QVERIFY(!before.isEmpty());

    // Enough new data to run past the old end blocks.
    const QByteArray payload(20000, 'N');
    {
        VyTar tar(file);
        // Opening for reading and writing loads the existing members; what is written then goes
        // behind the last of them, over the old end blocks.
        QVERIFY2(tar.open(QIODevice::ReadWrite), qPrintable(tar.errorString()));
        QVERIFY(tar.writeFile(QStringLiteral("newfile"), "12345678"));
        QVERIFY(tar.writeDir(QStringLiteral("newdir")));
        QVERIFY(tar.writeFile(QStringLiteral("newdir/payload"), payload));
        QVERIFY2(tar.close(), qPrintable(tar.errorString()));
    }
    QCOMPARE(readFile(file).left(magic.size()), magic);
    const RunResult listed = sh(QStringLiteral("tar -tf '%1'").arg(file));
    QVERIFY2(listed.exitCode == 0 && listed.err.isEmpty(), listed.err.constData());
    const QStringList after = QString::fromUtf8(listed.out).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    // The old list must be an unchanged front part of the new one, and what remains must be just
    // the three additions in the order of the calls.
    QCOMPARE(after.mid(0, before.size()), before);
    QCOMPARE(after.mid(before.size()), QStringList({ "newfile", "newdir/", "newdir/payload" }));
    QVERIFY(sh(QStringLiteral("bsdtar -tf '%1'").arg(file)).err.isEmpty());
    QCOMPARE(sh(QStringLiteral("tar -xOf '%1' newfile").arg(file)).out, QByteArray("12345678"));
    QCOMPARE(sh(QStringLiteral("tar -xOf '%1' newdir/payload").arg(file)).out, payload);
    QCOMPARE(sh(QStringLiteral("tar -xOf '%1' t/dir/random.bin").arg(file)).out,
        readFile(m_tree + QStringLiteral("/t/dir/random.bin")));

    VyTar tar(file);
    QVERIFY(tar.open(QIODevice::ReadOnly));
    QCOMPARE(tar.directory()->file(QStringLiteral("newfile"))->data(), QByteArray("12345678"));
    QCOMPARE(tar.directory()->file(QStringLiteral("newdir/payload"))->data(), payload);
    QCOMPARE(tar.directory()->file(QStringLiteral("t/dir/random.bin"))->data(),
        readFile(m_tree + QStringLiteral("/t/dir/random.bin")));
    tar.close();

    // A second update lands after the first one.
    {
        // Shows that the end left by the first update is one a later update can find: the new
        // member must be the last line of tar's listing.
        VyTar again(file);
        QVERIFY(again.open(QIODevice::ReadWrite));
        QVERIFY(again.writeFile(QStringLiteral("second"), "2"));
        QVERIFY(again.close());
    }
    QCOMPARE(sh(QStringLiteral("tar -tf '%1' | tail -1").arg(file)).out, QByteArray("second\n"));
}

// One good archive that is only opened and closed, and two that cannot be read. The good one is
// packed at the highest xz preset, so that packing it anew would be likely to show in its bytes.
void TestVyTar::updateLeavesFileAlone_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("command"); // makes $A from folder t
    QTest::addColumn<bool>("opens");
    QTest::newRow("unchanged xz -9") << "k.tar.xz"
                                     << "tar -cf - t/dir | xz -9e > $A" << true;
    // The overwritten bytes lie well inside the compressed data, because the random file alone
    // keeps the stream longer than 20000 bytes.
    QTest::newRow("corrupt gzip") << "k.tar.gz"
                                  << "tar -czf $A t/dir && printf 'XXXXXXXXXXXXXXXX' | dd of=$A bs=1 seek=20000 "
                                     "conv=notrunc status=none"
                                  << false;
    // The first member is a directory, which is a header alone, so byte 520 is the ninth character
    // of the second member's name. Its checksum no longer fits, and v7 has no magic that would let
    // the header through.
    QTest::newRow("bad header in plain tar")
        << "k.tar"
        << "tar --format=v7 -cf $A t/dir/sub && printf 'X' | dd of=$A bs=1 seek=520 conv=notrunc status=none" << false;
}

void TestVyTar::updateLeavesFileAlone()
{
    // Opening for update and closing without a change must not rewrite the file,
    // and an archive that could not be read must not be touched at all.
    QFETCH(QString, name);
    QFETCH(QString, command);
    QFETCH(bool, opens);
    const QString file = tmp(name);
    const RunResult made = sh(QStringLiteral("A='%1'; ").arg(file) + command, m_tree);
    QVERIFY2(made.exitCode == 0, made.err.constData());
    const QByteArray before = readFile(file);
    {
        VyTar tar(file);
        QCOMPARE(tar.open(QIODevice::ReadWrite), opens);
        if (!opens) {
            QVERIFY(!tar.writeFile(QStringLiteral("new"), "x"));
            QCOMPARE(tar.errorString(),
                QStringLiteral("Application error: TAR file must be open before being written into"));
        }
        // A refused write is reported again by close().
        QCOMPARE(tar.close(), opens);
    }
    // Compared after the block has ended, so that whatever the destructor does is covered as well
    // as close().
    QVERIFY(readFile(file) == before);
}

// The commands create $A in the tree folder. Two small helpers fill in the expected answer, so
// that the rows read as a list of what is turned away and a list of what is taken. Several rows
// share a file name; the test gives each its own folder.
void TestVyTar::notATarArchive_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("command"); // makes $A, in the tree folder
    QTest::addColumn<bool>("isTar");
    const auto refused = [](const char *tag, const char *name, const char *command) {
        QTest::newRow(tag) << name << command << false;
    };
    refused("line of text", "notes.tar", "printf 'a line of text\\n' > $A");
    refused("longer text", "notes.tar", "seq 1 2000 > $A");
    refused("random bytes", "noise.tar", "head -c 4096 /dev/urandom > $A");
    refused("a few random bytes", "noise.tar", "head -c 100 /dev/urandom > $A");
    // Bytes 0 and 345 are zero, as in an end block, and the rest is not.
    refused("zeros, then random bytes", "noise.tar", "{ head -c 400 /dev/zero; head -c 2000 /dev/urandom; } > $A");
    refused("a program", "prog.tar", "cat /bin/true > $A");
    refused("small zip", "z.tar", "zip -q -X - t/dir/sub/deep/file.txt > $A");
    refused("zip", "z.tar", "zip -q -X -r - t/dir > $A");
    refused("truncated 7z", "s.tar", "7zz a -bd -bso0 $A.7z t/dir && head -c 300 $A.7z > $A");
    refused("7z, encrypted header", "s.tar", "7zz a -bd -bso0 -mhe=on -psecret $A.7z t/dir/sub && mv $A.7z $A");
    refused("7z self-extractor", "s.tar", "7zz a -bd -bso0 $A.7z t/dir/sub && cat /bin/true $A.7z > $A");
    refused("7z, first volume", "s.tar", "7zz a -bd -bso0 -v20k $A.7z t/dir && mv $A.7z.001 $A");
    refused("gzip of text", "notes.tar.gz", "printf 'a line of text\\n' | gzip > $A");
    refused("xz of random bytes", "noise.tar.xz", "head -c 3000 /dev/urandom | xz > $A");
    refused("text named .tar.gz", "notes.tar.gz", "printf 'a line of text\\n' > $A");

    const auto accepted
        = [](const char *tag, const char *name, const char *command) { QTest::newRow(tag) << name << command << true; };
    // A file without a byte counts as an archive without members, unlike a short file that holds
    // something else.
    accepted("zero bytes", "empty.tar", ": > $A");
    accepted("end blocks only", "empty.tar", "tar -cf $A -T /dev/null");
    accepted("v7", "v7.tar", "tar --format=v7 -cf $A t/dir/sub");
    // The pattern reaches files four directories below t/long, whose paths are far longer than a
    // name field. The archive therefore starts with an extended header instead of a member's own;
    // the GNU row below uses the same files to get a long name record first.
    accepted("pax header first", "pax.tar", "tar --format=pax -cf $A t/long/*/*/*/*/f*");
    accepted("pax global header first", "pax.tar",
        "python3 -c \"import tarfile; t=tarfile.open('$A','w',format=tarfile.PAX_FORMAT,pax_headers={'comment':'x'}); "
        "t.add('t/dir/sub'); t.close()\"");
    accepted("GNU long name first", "gnu.tar", "tar --format=gnu -cf $A t/long/*/*/*/*/f*");
    accepted("gzip of a tar", "t.tar.gz", "tar -czf $A t/dir/sub");
}

void TestVyTar::notATarArchive()
{
    // What does not start with a tar header is not an archive to read or to
    // add to: both opens fail and the file keeps its bytes and its time.
    QFETCH(QString, name);
    QFETCH(QString, command);
    QFETCH(bool, isTar);
    if (command.contains(QLatin1String("7zz")) && !haveTool(QStringLiteral("7zz")))
        QSKIP("7zz is needed");
    // Row names become folder names, so runs of other characters are replaced: "7z, encrypted
    // header" gives "7z-encrypted-header".
    const QString tag = QString::fromLatin1(QTest::currentDataTag()).replace(QRegularExpression("\\W+"), "-");
    const QString file = tmp(QStringLiteral("first/%1/").arg(tag) + name);
    QVERIFY(QDir().mkpath(QFileInfo(file).path()));
    // The file is dated back to 2001, so that a write which left the same bytes would still show
    // in the modification time.
    const RunResult made
        = sh(QStringLiteral("A='%1'; (%2) && touch -d '2001-02-03 04:05:06' \"$A\"").arg(file, command), m_tree);
    QVERIFY2(made.exitCode == 0, made.err.constData());
    const QByteArray before = readFile(file);
    const QDateTime mtime = QFileInfo(file).lastModified();

    // Both modes must give the same verdict, and reading and writing in particular must not take a
    // foreign file for an empty archive to fill. The inner block destroys the archive object
    // before the file is looked at.
    for (const QIODevice::OpenMode mode : { QIODevice::ReadOnly, QIODevice::ReadWrite }) {
        {
            VyTar tar(file);
            QCOMPARE(tar.open(mode), isTar);
            if (!isTar) {
                QCOMPARE(tar.errorString(), QStringLiteral("Not a tar archive"));
                QCOMPARE(tar.error(), VypackError::NotAnArchive);
                QVERIFY(!tar.writeFile(QStringLiteral("new"), "x"));
            }
        }
        // Opened and closed without a change, a real archive stays as it is too.
        QVERIFY(readFile(file) == before);
        QCOMPARE(QFileInfo(file).lastModified(), mtime);
    }
    // The same bytes on a caller's device.
    QByteArray bytes = before;
    // The buffer works directly on bytes, a second copy, so a write through the device would show
    // up in the comparison at the end.
    QBuffer buf(&bytes);
    {
        VyTar tar(&buf);
        // A device carries no compression: there, a compressed tar is not a tar either.
        QCOMPARE(tar.open(QIODevice::ReadWrite), isTar && !name.contains(QLatin1String(".tar.")));
    }
    QVERIFY(bytes == before);
}

// Two ways in which the ustar fields are not the whole truth: pax records that override them, and
// a prefix field that holds the front part of the path. Python writes the first archive and GNU
// tar the second.
void TestVyTar::paxOverrides()
{
    // Python writes pax records that disagree with the ustar fields; the records win.
    // The last member's ustar size field is zeroed afterwards, so only the pax size tells where its data ends.
    const QString file = tmp(QStringLiteral("pax-override.tar"));
    const RunResult r = run(QStringLiteral("python3"),
        { QStringLiteral("-c"), QStringLiteral(R"(
import tarfile, io, sys
out = sys.argv[1]
t = tarfile.open(out, 'w', format=tarfile.PAX_FORMAT)
def add(name, data, pax, **kw):
    i = tarfile.TarInfo(name); i.size = len(data); i.mtime = 1000; i.uname = 'plain'; i.gname = 'plaingrp'
    for k, v in kw.items(): setattr(i, k, v)
    i.pax_headers = pax
    t.addfile(i, io.BytesIO(data))
add('short', b'hello', {'path': 'the/real/name-\u00e9\u65e5.txt', 'mtime': '1700000000.75', 'uname': 'paxuser', 'gname': 'paxgroup'})
l = tarfile.TarInfo('lnk'); l.type = tarfile.SYMTYPE; l.linkname = 'short-target'; l.pax_headers = {'linkpath': 'x' * 150}
t.addfile(l)
add('sized', b'12345', {'size': '5'})
add('after', b'ok', {})
t.close()
raw = bytearray(open(out, 'rb').read())
# find the ustar header of 'sized' and zero its size field
off = 0
while off < len(raw):
    h = raw[off:off+512]
    if h[:5] == b'sized' and h[156:157] == b'0':
        raw[off+124:off+136] = b'00000000000\0'
        raw[off+148:off+156] = b'        '
        s = sum(raw[off:off+512])
        raw[off+148:off+156] = ('%06o' % s).encode() + b'\0 '
        break
    off += 512
open(out, 'wb').write(raw)
)"),
            file });
    QVERIFY2(r.exitCode == 0, r.err.constData());
    // A reader that went by the zeroed size field of "sized" would take its data block for the
    // next header and lose "after". The script recomputes that header's checksum, so the size is
    // the only thing wrong with it.
    VyTar tar(file);
    QVERIFY2(tar.open(QIODevice::ReadOnly), qPrintable(tar.errorString()));
    const QMap<QString, const VypackEntry *> e = entriesOf(tar);
    // The map is sorted by path. It also holds "the" and "the/real", which have no member of their
    // own, and the name "short" from the ustar field must not appear.
    QCOMPARE(e.keys(),
        QStringList({ "after", "lnk", "sized", "the", "the/real", QString::fromUtf8("the/real/name-é日.txt") }));
    const VypackEntry *named = e.value(QString::fromUtf8("the/real/name-é日.txt"));
    QCOMPARE(static_cast<const VypackFile *>(named)->data(), QByteArray("hello"));
    // The record says 1700000000.75; the fraction is dropped, not rounded up.
    QCOMPARE(named->date().toSecsSinceEpoch(), qint64(1700000000));
    QCOMPARE(named->user(), QStringLiteral("paxuser"));
    QCOMPARE(named->group(), QStringLiteral("paxgroup"));
    QCOMPARE(e.value(QStringLiteral("lnk"))->symLinkTarget(), QString(150, QLatin1Char('x')));
    QCOMPARE(static_cast<const VypackFile *>(e.value(QStringLiteral("sized")))->data(), QByteArray("12345"));
    QCOMPARE(static_cast<const VypackFile *>(e.value(QStringLiteral("after")))->data(), QByteArray("ok"));
    QCOMPARE(e.value(QStringLiteral("after"))->user(), QStringLiteral("plain")); // records apply to one entry only

    // A ustar prefix field holding UTF-8 is decoded like the name field.
    const QString dir = QStringLiteral("pfx/") + QString(40, QChar(0xe9));
    // The directory part is "pfx/" and forty two-byte characters, 84 bytes; with the slash and the
    // file name it comes to 113. That is too long for the 100-byte name field, so ustar has to
    // split the path at a slash.
    QVERIFY(QDir().mkpath(tmp(QStringLiteral("prefix/")) + dir));
    QVERIFY(
        writeFile(tmp(QStringLiteral("prefix/")) + dir + QStringLiteral("/file-with-a-longish-name.txt"), "prefixed"));
    const RunResult u = sh(QStringLiteral("tar --format=ustar -cf ../prefix.tar pfx"), tmp(QStringLiteral("prefix")));
    QVERIFY2(u.exitCode == 0, u.err.constData());
    // The two directories take one header block each, so the third block is the file's header, and
    // its prefix field is at 345. This makes sure that tar did split the path and the test covers
    // what it is meant to.
    QVERIFY(readFile(tmp(QStringLiteral("prefix.tar"))).mid(512 * 2 + 345, 4) == "pfx/");
    VyTar prefixed(tmp(QStringLiteral("prefix.tar")));
    QVERIFY(prefixed.open(QIODevice::ReadOnly));
    const VypackFile *pf = prefixed.directory()->file(dir + QStringLiteral("/file-with-a-longish-name.txt"));
    QVERIFY(pf);
    QCOMPARE(pf->data(), QByteArray("prefixed"));
}

void TestVyTar::extraction()
{
    const QString file = tmp(QStringLiteral("extract.tar.xz"));
    // One of the two names of numbers.txt is left out, so that the other is stored as an ordinary
    // file whichever of them tar would have met first.
    const RunResult r = sh(QStringLiteral("tar --exclude=t/dir/hardlink.txt -cJf '%1' t").arg(file), m_tree);
    QVERIFY2(r.exitCode == 0, r.err.constData());
    VyTar tar(file);
    QVERIFY(tar.open(QIODevice::ReadOnly));
    const QString out = tmp(QStringLiteral("extracted"));
    QVERIFY(tar.directory()->copyTo(out));
    // Modes of directories and plain files are not restored, only execute bits.
    const QString diff = compareTrees(
        m_tree + QStringLiteral("/t"), out + QStringLiteral("/t"), false, { QStringLiteral("dir/hardlink.txt") });
    QVERIFY2(diff.isEmpty(), qPrintable(diff));
}

// Members whose names climb out of the target or start at the root. The extraction may drop or
// rename them, as long as nothing appears outside and the harmless member arrives. The process id
// in the absolute name keeps parallel runs apart.
void TestVyTar::extractionStaysInside()
{
    const QString file = tmp(QStringLiteral("evil.tar"));
    const RunResult r = run(QStringLiteral("python3"),
        { QStringLiteral("-c"), QStringLiteral(R"(
import tarfile, io, sys
t = tarfile.open(sys.argv[1], 'w', format=tarfile.GNU_FORMAT)
for n in ['../up.txt', '../../up2.txt', '/tmp/vytar-abs-%s.txt' % sys.argv[2], 'ok/../../up3.txt', 'inside.txt']:
    i = tarfile.TarInfo(n); d = n.encode(); i.size = len(d); t.addfile(i, io.BytesIO(d))
t.close()
)"),
            file, QString::number(getpid()) });
    QVERIFY2(r.exitCode == 0, r.err.constData());
    const QString outer = tmp(QStringLiteral("jail"));
    // Two levels below the outer folder, so that "../up.txt" and "../../up2.txt" would land in a/
    // and in the outer folder, both within reach of the walk below.
    const QString target = outer + QStringLiteral("/a/b");
    QVERIFY(QDir().mkpath(target));
    VyTar tar(file);
    QVERIFY(tar.open(QIODevice::ReadOnly));
    // The result is not checked, because the test does not decide whether names of this kind make
    // the whole copy count as failed.
    tar.directory()->copyTo(target);
    QVERIFY(QFile::exists(target + QStringLiteral("/inside.txt")));
    QVERIFY(!QFile::exists(QStringLiteral("/tmp/vytar-abs-%1.txt").arg(getpid())));
    // Nothing landed outside the target.
    QDirIterator it(outer, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString p = it.next();
        QVERIFY2(p == outer + QStringLiteral("/a") || p.startsWith(target), qPrintable(p));
    }
}

// The file ends after 30000 bytes, 512 of header and 29488 of the 70000 announced. The archive
// opens and keeps the announced size, data() returns less, and copyTo() must report failure
// instead of leaving a short file unnoticed.
void TestVyTar::extractTruncated()
{
    const QString file = tmp(QStringLiteral("cut.tar"));
    const RunResult r
        = sh(QStringLiteral("tar -cf '%1.full' t/dir/random.bin && head -c 30000 '%1.full' > '%1'").arg(file), m_tree);
    QVERIFY2(r.exitCode == 0, r.err.constData());
    VyTar tar(file);
    QVERIFY(tar.open(QIODevice::ReadOnly));
    const VypackFile *f = tar.directory()->file(QStringLiteral("t/dir/random.bin"));
    QVERIFY(f);
    QCOMPARE(f->size(), qint64(70000));
    QVERIFY(f->data().size() < 70000);
    QVERIFY(!tar.directory()->copyTo(tmp(QStringLiteral("cut-out"))));
}

void TestVyTar::craftedInput_data()
{
    QTest::addColumn<QByteArray>("archive");
    QTest::addColumn<bool>("opens");
    QTest::addColumn<QStringList>("paths"); // what is listed when it opens

    // Building blocks for the rows: a is one header and one padded data block, 1024 bytes, so the
    // header that follows it starts at a.size(). b has 600 bytes of data and so ends inside its
    // second data block.
    const QByteArray a = member("a", "first");
    const QByteArray b = member("b", QByteArray(600, 'b'));

    QTest::newRow("empty") << QByteArray() << true << QStringList();
    QTest::newRow("truncated header") << a + b.left(300) << true << QStringList { "a" };
    QTest::newRow("truncated after name") << a + b.left(100) << true << QStringList { "a" };

    QByteArray badSum = a + member("b", "x", '0', false);
    // Puts a wrong checksum into the second header. Without the ustar magic the checksum is the
    // one sign of a header, so the archive is refused; the next row has the magic and is read in
    // spite of the same damage.
    memcpy(badSum.data() + a.size() + 148, "000000", 6);
    QTest::newRow("checksum without magic") << badSum << false << QStringList();
    QByteArray badSumUstar = a + b;
    memcpy(badSumUstar.data() + a.size() + 148, "000000", 6);
    QTest::newRow("checksum with magic") << badSumUstar << true << QStringList { "a", "b" };
    QByteArray spaceSum = member("old", "v7", '0', false);
    {
        // The six digits are moved by one place to imitate other writers of the field: first a
        // space, the digits and a space, then a leading zero, the digits and a zero byte. The
        // value stays the same, so both must be accepted.
        QByteArray t = spaceSum;
        const QByteArray digits = t.mid(148, 6);
        memcpy(t.data() + 148, " ", 1);
        memcpy(t.data() + 149, digits.constData(), 6);
        t[155] = ' ';
        QTest::newRow("checksum digits then space") << t << true << QStringList { "old" };
        memcpy(t.data() + 148, "0", 1);
        memcpy(t.data() + 149, digits.constData(), 6);
        t[155] = '\0';
        QTest::newRow("checksum seven digits") << t << true << QStringList { "old" };
    }

    // Long links with sizes that cannot be real.
    QByteArray longlink = header("././@LongLink", 0, 'L');
    // The largest size the octal field can state, on a record with nothing but one small member
    // behind it. The checksum is redone, so that only the size is unusual and the reader cannot
    // turn the header down for another reason.
    memcpy(longlink.data() + 124, "77777777777", 11);
    setChecksum(longlink.data());
    QTest::newRow("absurd long link") << longlink + a << true << QStringList(); // its data would run past the end
    QByteArray longlinkEnd = header("././@LongLink", 5000, 'L') + QByteArray(512, 'n');
    QTest::newRow("long link past the end") << a + longlinkEnd << true << QStringList { "a" };
    // 3 MiB is a multiple of 512, so the name needs no padding and a begins right behind it. The
    // record is stepped over, its name is not used, and a keeps its own.
    QByteArray bigLink = header("././@LongLink", 3 * 1024 * 1024, 'L') + QByteArray(3 * 1024 * 1024, 'n') + a;
    QTest::newRow("oversized long link skipped") << bigLink << true << QStringList { "a" };
    QByteArray zeroLink = header("././@LongLink", 0, 'L') + a;
    QTest::newRow("long link of size 0") << zeroLink << true << QStringList { "a" };

    QTest::newRow("size past the end") << a + header("big", 1000000) + QByteArray(512, 'x') << true
                                       << QStringList { "a", "big" };
    QByteArray base256 = header("b", 0);
    memset(base256.data() + 124, 0, 12);
    // A set top bit marks the size as a binary number in place of octal digits, with the last byte
    // lowest. 600 is 2 * 256 + 88, so the last two bytes are 2 and 88. The data is padded with 424
    // bytes to 1024, and a is found behind it only if the size was read correctly.
    base256[124] = char(0x80);
    base256[134] = char(600 >> 8);
    base256[135] = char(600 & 0xff);
    setChecksum(base256.data());
    QTest::newRow("base-256 size") << base256 + QByteArray(600, 'b') + QByteArray(424, '\0') + a << true
                                   << QStringList { "a", "b" };
    QByteArray negative = base256;
    // A first byte of 0xff makes the binary number negative. Such a size must be refused, since
    // stepping over it would lead backwards in the archive.
    negative[124] = char(0xff);
    setChecksum(negative.data());
    QTest::newRow("negative base-256 size") << a + negative + QByteArray(1024, '\0') << false << QStringList();

    // Announces 2 GiB of records with only one block behind it. The reader has to stop at the end
    // of the data with what it has, and the time limit in craftedInput() catches one that works
    // through the announced size.
    QByteArray pax = header("pax", 2LL * 1024 * 1024 * 1024, 'x');
    QTest::newRow("huge pax header") << a + pax + QByteArray(512, 'p') << true << QStringList { "a" };
    QTest::newRow("garbage after end blocks")
        << a + QByteArray(1024, '\0') + QByteArray(777, 'g') << true << QStringList { "a" };
    // The same kind of bytes is ignored behind the end blocks of the row above. Here they stand
    // where a header is due, so the archive is refused.
    QTest::newRow("garbage without end blocks") << a + QByteArray(512, 'g') << false << QStringList();
    // The number in front counts the whole record including itself: two digits, a space, the 13
    // bytes of "comment=hello" and the line end make 17.
    QByteArray global = "17 comment=hello\n";
    QTest::newRow("pax global header") << member("pax_global_header", global, 'g') + member("d/", "", '5')
            + member("d/f", "") << true << QStringList { "d", "d/f" };
    // A repeated directory header must not replace the directory with an empty one, or d/x from
    // between the two would be lost.
    QTest::newRow("directory twice") << member("d/", "", '5') + member("d/x", "1") + member("d/", "", '5')
            + member("d/y", "2") << true
                                     << QStringList { "d", "d/x", "d/y" };
    QTest::newRow("implied parents") << member("p/q/r", "1") << true << QStringList { "p", "p/q", "p/q/r" };
    QTest::newRow("dot root twice") << member("./", "", '5') + member("./", "", '5') + a << true << QStringList { "a" };
}

void TestVyTar::craftedInput()
{
    QFETCH(QByteArray, archive);
    QFETCH(bool, opens);
    QFETCH(QStringList, paths);
    QBuffer buf(&archive);
    VyTar tar(&buf);
    // The limit is far above what these small archives need; it is there for sizes that are
    // announced but not present.
    QElapsedTimer timer;
    timer.start();
    const bool ok = tar.open(QIODevice::ReadOnly);
    QVERIFY(timer.elapsed() < 2000);
    QCOMPARE(ok, opens);
    if (!ok) {
        QCOMPARE(tar.errorString(), QStringLiteral("Could not read tar header"));
        return;
    }
    const QMap<QString, const VypackEntry *> e = entriesOf(tar);
    // The map returns its keys sorted, so the rows give their paths in sorted order.
    QCOMPARE(e.keys(), paths);
    for (const VypackEntry *entry : e) {
        if (entry->isFile()) {
            const auto *f = static_cast<const VypackFile *>(entry);
            // Less than the announced size is allowed, since some rows end before the data does,
            // but more is not.
            QVERIFY(f->data().size() <= f->size());
        }
    }
    // Rows that list these names expect the same content, so this shows that the reader picked up
    // at the right block after whatever odd header came before.
    if (e.contains(QStringLiteral("a")))
        QCOMPARE(static_cast<const VypackFile *>(e.value(QStringLiteral("a")))->data(), QByteArray("first"));
    if (e.contains(QStringLiteral("b")))
        QCOMPARE(static_cast<const VypackFile *>(e.value(QStringLiteral("b")))->data(), QByteArray(600, 'b'));
}

void TestVyTar::mimeTypes()
{
    // Content first, then the name; an explicit type wins.
    const QString plain = tmp(QStringLiteral("m.tar"));
    QVERIFY(writeFile(plain, member("x", "payload")));
    // m.bin is a gzip file whose name tells nothing, m.tar.bz2 is the same gzip data under a
    // misleading name, and m.tar.lzma has content and name that agree.
    QVERIFY(sh(QStringLiteral("gzip -c '%1' > '%2' && cp '%2' '%3' && xz --format=lzma -c '%1' > '%4'")
                    .arg(plain, tmp(QStringLiteral("m.bin")), tmp(QStringLiteral("m.tar.bz2")),
                        tmp(QStringLiteral("m.tar.lzma"))))
                .exitCode
        == 0);
    for (const QString &name : { QStringLiteral("m.bin"), QStringLiteral("m.tar.bz2"), QStringLiteral("m.tar.lzma") }) {
        VyTar tar(tmp(name));
        QVERIFY2(tar.open(QIODevice::ReadOnly), qPrintable(name));
        QCOMPARE(tar.directory()->file(QStringLiteral("x"))->data(), QByteArray("payload"));
    }
    VyTar explicitGzip(tmp(QStringLiteral("m.bin")), QStringLiteral("application/gzip"));
    QVERIFY(explicitGzip.open(QIODevice::ReadOnly));
    QCOMPARE(explicitGzip.directory()->file(QStringLiteral("x"))->data(), QByteArray("payload"));

    // Writing picks the codec from the name.
    const QString z = tmp(QStringLiteral("new.tar.zst"));
    {
        VyTar tar(z);
        QVERIFY(tar.open(QIODevice::WriteOnly));
        QVERIFY(tar.writeFile(QStringLiteral("f"), "zzz"));
        QVERIFY(tar.close());
    }
    QCOMPARE(readFile(z).left(4), QByteArray("\x28\xb5\x2f\xfd"));
    QCOMPARE(sh(QStringLiteral("zstd -dc '%1' | tar -xOf - f").arg(z)).out, QByteArray("zzz"));

    // A compressed stream on a caller's device goes through a compression device.
    {
        VyCompressionDevice gz(tmp(QStringLiteral("m.bin")), VyCompressionDevice::GZip);
        VyTar onDevice(&gz);
        QVERIFY(onDevice.open(QIODevice::ReadOnly));
        const VypackFile *x = onDevice.directory()->file(QStringLiteral("x"));
        QVERIFY(x);
        // The size comes from the tar header inside the stream. The two reads below fetch the same
        // bytes twice, so the compressed stream has to supply a position it has already passed.
        QCOMPARE(x->size(), qint64(7));
        std::unique_ptr<QIODevice> dev(x->createDevice());
        QCOMPARE(dev->readAll(), QByteArray("payload"));
        QCOMPARE(x->data(), QByteArray("payload"));
    }

    VyTar missing(tmp(QStringLiteral("missing.tar.gz")));
    QVERIFY(!missing.open(QIODevice::ReadOnly));
    QCOMPARE(
        missing.errorString(), QStringLiteral("File %1 does not exist").arg(tmp(QStringLiteral("missing.tar.gz"))));
}

// The MIME type is needed for the shortened copy, whose name ends in ".cut" and so no longer tells
// the codec.
void TestVyTar::largeCompressed_data()
{
    QTest::addColumn<QString>("compressor");
    QTest::addColumn<QString>("suffix");
    QTest::addColumn<QString>("mimetype");
    QTest::newRow("gzip") << QStringLiteral("gzip -1") << QStringLiteral(".gz") << QStringLiteral("application/x-gzip");
    QTest::newRow("bzip2") << QStringLiteral("bzip2 -1") << QStringLiteral(".bz2")
                           << QStringLiteral("application/x-bzip");
    QTest::newRow("xz") << QStringLiteral("xz -0") << QStringLiteral(".xz") << QStringLiteral("application/x-xz");
    QTest::newRow("zstd") << QStringLiteral("zstd -1 -q") << QStringLiteral(".zst")
                          << QStringLiteral("application/zstd");
}

void TestVyTar::largeCompressed()
{
    // Several megabytes decode in many pieces into the temporary copy; a
    // stream cut in the middle fails the open after the data before the cut.
    QFETCH(QString, compressor);
    QFETCH(QString, suffix);
    QFETCH(QString, mimetype);
    const QString dir = tmp(QStringLiteral("large") + suffix);
    const QString archive = dir + QStringLiteral("/a.tar") + suffix;
    // Random data does not compress, so the archive stays several megabytes long for each codec,
    // while the list of numbers compresses well. The second file is the first half of the archive.
    const RunResult r = sh(QStringLiteral("set -e; mkdir -p '%1/in'; cd '%1'; head -c 3000000 /dev/urandom > in/r.bin; "
                                          "seq 1 400000 > in/n.txt; tar -cf - in | %2 > '%3'; "
                                          "head -c $(( $(stat -c %s '%3') / 2 )) '%3' > '%3.cut'")
                               .arg(dir, compressor, archive));
    QVERIFY2(r.exitCode == 0, r.err.constData());

    VyTar tar(archive);
    QVERIFY(tar.open(QIODevice::ReadOnly));
    for (const char *name : { "r.bin", "n.txt" }) {
        const QString path = QStringLiteral("in/") + QLatin1String(name);
        const VypackFile *f = tar.directory()->file(path);
        QVERIFY2(f, name);
        std::unique_ptr<QIODevice> dev(f->createDevice());
        // Hashes are compared rather than the content, which keeps megabytes out of the message
        // when they differ.
        QCOMPARE(sha256Hex(dev->readAll()), sha256Hex(readFile(dir + QLatin1Char('/') + path)));
    }

    const QString cut = archive + QStringLiteral(".cut");
    VyTar truncated(cut, mimetype);
    QVERIFY(!truncated.open(QIODevice::ReadOnly));
    QCOMPARE(truncated.errorString(), QStringLiteral("Archive %1 is corrupt").arg(cut));
}

// The names steer the test: ".gz" decides how the old archive is packed, "inplace" passes an
// explicit tar type, and "device" opens the archive on the caller's own file. Renaming a row's
// file can therefore change what it tests.
void TestVyTar::failedWriteOnFullDisk_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("mode");
    QTest::newRow("new tar") << "full.tar" << int(QIODevice::WriteOnly);
    QTest::newRow("new tar.gz") << "full.tar.gz" << int(QIODevice::WriteOnly);
    QTest::newRow("update tar.gz") << "full-update.tar.gz" << int(QIODevice::ReadWrite);
    QTest::newRow("update tar") << "full-update.tar" << int(QIODevice::ReadWrite);
    QTest::newRow("update tar in place") << "full-inplace-update.tar" << int(QIODevice::ReadWrite);
    QTest::newRow("update on a caller's file") << "full-device-update.tar" << int(QIODevice::ReadWrite);
}

// Lowers the file size limit between open() and the first write, then calls each writing function
// in turn. The first call must fail, the later ones must fail with the same message, and the file
// must end up as it was before.
void TestVyTar::failedWriteOnFullDisk()
{
    // A file size limit makes writes fail as a full disk does. Every writing
    // call after the failure used to reach the dropped device and crash.
    QFETCH(QString, name);
    QFETCH(int, mode);
    const QString file = tmp(name);
    QFile::remove(file);
    const bool update = mode == QIODevice::ReadWrite;
    if (update) {
        const QString plain = tmp(QStringLiteral("full-src.tar"));
        QVERIFY(writeFile(plain, member("old", QByteArray(3000, 'o'))));
        QVERIFY(
            writeFile(file, name.endsWith(QLatin1String(".gz")) ? sh("gzip -c '" + plain + "'").out : readFile(plain)));
    }
    // For the rows that create an archive no file exists at this point, so after the failure the
    // name must read the same as it does now.
    const QByteArray before = readFile(file);
    QByteArray big(1 << 20, Qt::Uninitialized); // incompressible, so the gzip stream hits the limit too
    // fillRange counts 32-bit words, hence the size divided by four. The fixed seed makes each run
    // write the same bytes.
    QRandomGenerator(7).fillRange(reinterpret_cast<quint32 *>(big.data()), big.size() / 4);

    // With the type given, a plain tar is updated in place, not through a copy;
    // on a caller's file (opened buffered, as callers do) as well.
    QFile callers(file);
    const bool onDevice = name.contains(QLatin1String("device"));
    if (onDevice)
        QVERIFY(callers.open(QIODevice::ReadWrite));
    // Declared after the caller's file and so destroyed before it, which keeps the device alive
    // for as long as the archive uses it.
    std::unique_ptr<VyTar> archive(onDevice
            ? new VyTar(&callers)
            : new VyTar(
                file, name.contains(QLatin1String("inplace")) ? QStringLiteral("application/x-tar") : QString()));
    VyTar &tar = *archive;
    QVERIFY(tar.open(QIODevice::OpenMode(mode)));
    FileSizeLimit limit(65536);
    QVERIFY(limit.active());
    // The results are only collected while the limit holds. A failing check here would leave the
    // function before close(), and its own output would be written under the limit.
    const bool wrote = tar.writeFile(QStringLiteral("big"), big);
    const QString first = tar.errorString();
    const bool dir = tar.writeDir(QStringLiteral("d"));
    const bool link = tar.writeSymLink(QStringLiteral("l"), QStringLiteral("big"));
    const bool prepared = tar.prepareWriting(QStringLiteral("p"), QString(), QString(), 1);
    const bool file2 = tar.writeFile(QStringLiteral("small"), "x");
    const QString later = tar.errorString();
    const bool closed = tar.close();
    limit.lift();

    QVERIFY(!wrote);
    QVERIFY(!first.isEmpty());
    QVERIFY(!dir && !link && !prepared && !file2);
    // The first error has to survive the calls that follow, so that close() and a caller who only
    // asks at the end learn the cause and not a consequence.
    QCOMPARE(later, first);
    QVERIFY(!closed);
    QCOMPARE(tar.errorString(), first);
    // Closing writes out what the file object still buffers, so that the comparison sees the final
    // state on disk.
    callers.close();
    // Also the update in place is taken back.
    QVERIFY(readFile(file) == before);
}

void TestVyTar::unsupportedOpenModes_data()
{
    QTest::addColumn<int>("mode");
    QTest::newRow("write+append") << int(QIODevice::WriteOnly | QIODevice::Append);
    QTest::newRow("read-write+append") << int(QIODevice::ReadWrite | QIODevice::Append);
    QTest::newRow("write+truncate") << int(QIODevice::WriteOnly | QIODevice::Truncate);
    QTest::newRow("read+text") << int(QIODevice::ReadOnly | QIODevice::Text);
}

// The modes are combinations beyond plain reading, writing or both. The message shows the flags as
// a decimal number, so writing with append, 2 and 4, reads "Unsupported mode 6".
void TestVyTar::unsupportedOpenModes()
{
    // Used to open, accept writes and write nothing.
    QFETCH(int, mode);
    for (const char *suffix : { "", ".gz" }) {
        const QString file = tmp(QStringLiteral("modes.tar") + QLatin1String(suffix));
        const QByteArray plain = member("a", "b");
        // The compressed file holds no tar at all, yet the error expected below is about the mode,
        // so the mode has to be refused before the content is judged.
        QVERIFY(writeFile(file, *suffix ? sh("printf 'x' | gzip -c").out : plain));
        const QByteArray before = readFile(file);
        VyTar tar(file);
        QVERIFY(!tar.open(QIODevice::OpenMode(mode)));
        QCOMPARE(tar.errorString(), QStringLiteral("Unsupported mode %1").arg(mode));
        QVERIFY(!tar.isOpen());
        QVERIFY(!tar.writeFile(QStringLiteral("new"), "data"));
        QVERIFY(readFile(file) == before);
    }
}

void TestVyTar::killedWriter_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("update");
    QTest::newRow("new tar.gz") << "killed.tar.gz" << false;
    QTest::newRow("new tar") << "killed.tar" << false;
    QTest::newRow("update tar.gz") << "killed-update.tar.gz" << true;
    QTest::newRow("update tar in place") << "killed-update-inplace.tar" << true;
}

// Forks a writer, kills it after a delay and looks at what is left under the target name. A new
// file or a rewrite has to be absent, old or complete; an update in place may end in a cut member,
// but the old members must be whole.
void TestVyTar::killedWriter()
{
    // A writer killed at any moment never leaves a broken archive under the
    // target's name: either the old file (or none) or the complete new one.
    QFETCH(QString, name);
    QFETCH(bool, update);
    const QString file = tmp(name);
    const bool inPlace = name.contains(QLatin1String("inplace"));
    QByteArray original;
    if (update) {
        // The placeholder in the middle of the option becomes "z" or nothing, giving "tar -czf" or
        // "tar -cf".
        const RunResult made = sh(QStringLiteral("tar -c%2f '%1' t/dir").arg(file, inPlace ? "" : "z"), m_tree);
        QVERIFY2(made.exitCode == 0, made.err.constData());
        original = readFile(file);
    }
    QByteArray chunk(200000, Qt::Uninitialized);
    for (int i = 0; i < chunk.size(); ++i)
        chunk[i] = char((i * 40503u) >> 7);
    // Microseconds, from an immediate kill to a fifth of a second, so that the kill can fall
    // before the open, among the thirty members, or after the close, depending on the machine.
    const int delaysUs[] = { 0, 2000, 8000, 20000, 45000, 90000, 200000 };
    int complete = 0;
    for (int delay : delaysUs) {
        if (!update)
            QFile::remove(file);
        // The child leaves with _exit, so it does not run the cleanup of the test program it was
        // copied from, such as removing the temporary folder. Status 2 stands for a failed open
        // and 3 for a failed close.
        const pid_t pid = fork();
        QVERIFY(pid >= 0);
        if (pid == 0) {
            VyTar tar(file, inPlace ? QStringLiteral("application/x-tar") : QString());
            if (!tar.open(update ? QIODevice::ReadWrite : QIODevice::WriteOnly))
                _exit(2);
            for (int i = 0; i < 30; ++i)
                tar.writeFile(QStringLiteral("f%1").arg(i), chunk);
            _exit(tar.close() ? 0 : 3);
        }
        usleep(useconds_t(delay));
        // If the child has already ended, its process id stays reserved until waitpid() collects
        // it, so the signal cannot reach another process.
        kill(pid, SIGKILL);
        int status = 0;
        QCOMPARE(waitpid(pid, &status, 0), pid);
        const bool finished = WIFEXITED(status) && WEXITSTATUS(status) == 0;
        // No file is a valid outcome only for a new archive whose writer did not finish. An update
        // must leave the old file or a new one, and a finished writer must leave something.
        if (!QFileInfo::exists(file)) {
            QVERIFY2(!update && !finished, "the target vanished");
            continue;
        }
        const QByteArray now = readFile(file);
        if (update && now == original)
            continue;
        if (inPlace) {
            // Appended in place: the old members stay whole in front of
            // what was written, the last of it maybe cut short.
            int dataEnd = original.size();
            while (dataEnd > 0 && original.at(dataEnd - 1) == '\0')
                --dataEnd;
            QVERIFY(now.startsWith(original.left((dataEnd + 511) / 512 * 512)));
            VyTar left(file);
            QVERIFY(left.open(QIODevice::ReadOnly));
            QCOMPARE(left.directory()->file(QStringLiteral("t/dir/random.bin"))->data(),
                readFile(m_tree + QStringLiteral("/t/dir/random.bin")));
            // The exit status is left out on purpose: a last member that was cut short makes tar
            // fail after it has listed the ones before.
            const QByteArray listed = run(QStringLiteral("tar"), { QStringLiteral("-tf"), file }).out;
            QVERIFY(listed.contains("t/dir/random.bin"));
            complete += finished && listed.contains("f29") ? 1 : 0;
            // Puts the original back, so that the next delay does not start from an archive that
            // has already been added to.
            QVERIFY(writeFile(file, original));
            continue;
        }
        // Anything else under the name must be the whole new archive.
        const RunResult listed = run(QStringLiteral("tar"), { QStringLiteral("-tf"), file });
        QVERIFY2(listed.exitCode == 0,
            qPrintable(QStringLiteral("delay %1: %2").arg(delay).arg(QString::fromLocal8Bit(listed.err))));
        // f29 is the last of the thirty members, so finding it means that the writer got through
        // all of them.
        QVERIFY2(listed.out.contains("f29"), qPrintable(QStringLiteral("delay %1").arg(delay)));
        ++complete;
        if (update)
            QVERIFY(writeFile(file, original));
    }
    // The leftovers of killed writers are temporary files beside the target.
    qDebug() << complete << "of" << int(sizeof(delaysUs) / sizeof(delaysUs[0])) << "writers finished";
}

// Ten rows per codec. Lengths 1 to 9 end in or shortly after the first bytes of the stream, and 40
// leaves a little more of it.
void TestVyTar::truncatedCompressed_data()
{
    QTest::addColumn<QString>("suffix");
    QTest::addColumn<int>("length");
    for (const Compression &c : compressions) {
        if (!*c.suffix)
            continue;
        for (int n = 1; n <= 9; ++n)
            QTest::addRow("%s cut to %d", c.suffix, n) << QString::fromLatin1(c.suffix) << n;
        QTest::addRow("%s cut to 40", c.suffix) << QString::fromLatin1(c.suffix) << 40;
    }
}

void TestVyTar::truncatedCompressed()
{
    // A few bytes of a compressed archive used to open as an empty archive.
    QFETCH(QString, suffix);
    QFETCH(int, length);
    const QString whole = tmp(QStringLiteral("cut-src.tar") + suffix);
    // The full archive is made once per codec and shared by its ten rows. The lookup finds an
    // entry because the suffixes of the rows come from the same table.
    if (!QFile::exists(whole)) {
        const Compression *c = nullptr;
        for (const Compression &x : compressions)
            if (suffix == QLatin1String(x.suffix))
                c = &x;
        const RunResult made
            = sh(QStringLiteral("tar -cf '%1' t/dir && %2 '%1' && mv '%1%3' '%4'")
                     .arg(tmp(QStringLiteral("cut-src-plain.tar")), QLatin1String(c->command), suffix, whole),
                m_tree);
        QVERIFY2(made.exitCode == 0, made.err.constData());
    }
    const QString file = tmp(QStringLiteral("cut.tar") + suffix);
    QVERIFY(writeFile(file, readFile(whole).left(length)));
    for (bool named : { false, true }) {
        VyTar tar(file, named ? QString() : QString());
        QVERIFY(!tar.open(QIODevice::ReadOnly));
        QCOMPARE(tar.errorString(), QStringLiteral("Archive %1 is corrupt").arg(file));
    }
    // An empty file of that name stays an empty archive.
    QVERIFY(writeFile(file, QByteArray()));
    // The counterpart of the loop above: no bytes at all is an empty archive, while a single byte
    // of a compressed one is a corrupt one, under the same file name.
    VyTar empty(file);
    QVERIFY(empty.open(QIODevice::ReadOnly));
    QVERIFY(empty.directory()->entries().isEmpty());
}

void TestVyTar::trailingGarbageAfterStream_data()
{
    QTest::addColumn<QString>("suffix");
    QTest::addColumn<QString>("command");
    QTest::addColumn<bool>("opens");
    QTest::newRow("tar.gz") << ".gz"
                            << "gzip -c" << true;
    QTest::newRow("tar.lzma") << ".lzma"
                              << "xz --format=lzma -c" << true;
    QTest::newRow("tar.xz") << ".xz"
                            << "xz -c" << true;
    QTest::newRow("tar.bz2") << ".bz2"
                             << "bzip2 -c" << true;
    QTest::newRow("tar.zst") << ".zst"
                             << "zstd -qc" << true;
    // The stream itself damaged near its end: still refused.
    QTest::newRow("damaged tar.gz") << ".gz"
                                    << "gzip -c | head -c -12" << false;
}

void TestVyTar::trailingGarbageAfterStream()
{
    QFETCH(QString, suffix);
    QFETCH(QString, command);
    QFETCH(bool, opens);
    const QString file = tmp(QStringLiteral("garbage.tar") + suffix);
    // The command goes into the pipe, and the foreign bytes are added behind its output. In the
    // damaged row, "head -c -12" takes off gzip's eight-byte trailer and the last four bytes
    // before it, so the added bytes stand where the rest of the stream should be.
    const RunResult made = sh(QStringLiteral("(tar -cf - t/dir | %1; printf '<html>404 Not Found</html>\\n'; "
                                             "head -c 3000 /dev/urandom) > '%2'")
                                  .arg(command, file),
        m_tree);
    QVERIFY2(made.exitCode == 0, made.err.constData());
    // This also demands the warning: QtTest fails a test whose announced message does not come. It
    // has to be set up before open(), which issues it.
    if (opens)
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("Ignoring trailing bytes"));
    VyTar tar(file);
    QCOMPARE(tar.open(QIODevice::ReadOnly), opens);
    if (!opens) {
        QCOMPARE(tar.errorString(), QStringLiteral("Archive %1 is corrupt").arg(file));
        return;
    }
    const VypackFile *f = tar.directory()->file(QStringLiteral("t/dir/sub/deep/file.txt"));
    QVERIFY(f);
    QCOMPARE(f->data(), QByteArray("hello\n"));
    // bsdtar reads the same archive.
    if (haveTool(QStringLiteral("bsdtar"))) {
        const RunResult listed = run(QStringLiteral("bsdtar"), { QStringLiteral("-tf"), file });
        QVERIFY(listed.out.contains("t/dir/sub/deep/file.txt"));
    }
}

void TestVyTar::laterMemberReplacesEarlier_data()
{
    QTest::addColumn<QString>("name");
    QTest::newRow("plain, in place") << "replace.tar";
    QTest::newRow("gzip") << "replace.tar.gz";
}

// An update appends and does not remove, so the file then holds two members "f" and two headers
// for "d". The later one counts, for the library as for the tools, and a repeated directory
// changes its mode without losing d/kept.
void TestVyTar::laterMemberReplacesEarlier()
{
    QFETCH(QString, name);
    const QString file = tmp(name);
    QFile::remove(file);
    {
        VyTar w(file);
        QVERIFY(w.open(QIODevice::WriteOnly));
        QVERIFY(w.writeDir(QStringLiteral("d"), QString(), QString(), 0700));
        QVERIFY(w.writeFile(QStringLiteral("d/kept"), "kept"));
        QVERIFY(w.writeFile(QStringLiteral("f"), "old content"));
        QVERIFY(w.close());
    }
    {
        VyTar u(file);
        QVERIFY(u.open(QIODevice::ReadWrite));
        QVERIFY(u.writeFile(QStringLiteral("f"), "new"));
        QVERIFY(u.writeDir(QStringLiteral("d"), QString(), QString(), 0751));
        QVERIFY(u.close());
    }
    VyTar r(file);
    QVERIFY(r.open(QIODevice::ReadOnly));
    QCOMPARE(r.directory()->file(QStringLiteral("f"))->data(), QByteArray("new"));
    const VypackEntry *d = r.directory()->entry(QStringLiteral("d"));
    QVERIFY(d && d->isDirectory());
    // The mode passed was 0751; the directory type is added to it on the way.
    QCOMPARE(d->permissions(), mode_t(040751));
    QCOMPARE(r.directory()->file(QStringLiteral("d/kept"))->data(), QByteArray("kept"));
    const QString dest = tmp(QStringLiteral("replace-out-") + name);
    QVERIFY(r.directory()->copyTo(dest));
    QCOMPARE(readFile(dest + "/f"), QByteArray("new"));

    // What GNU tar and bsdtar extract.
    for (const char *tool : { "tar", "bsdtar" }) {
        const QString out = tmp(QStringLiteral("replace-%1-").arg(QLatin1String(tool)) + name);
        QDir().mkpath(out);
        const RunResult x = run(QString::fromLatin1(tool), { QStringLiteral("-xf"), file, QStringLiteral("-C"), out });
        QVERIFY2(x.exitCode == 0, x.err.constData());
        QCOMPARE(readFile(out + "/f"), QByteArray("new"));
    }
}

// The same two files in the formats GNU tar knows for sparse files. Each ".bin" in a command is
// one member, and otherWriters() counts them in the text to know how many to expect.
void TestVyTar::otherWriters_data()
{
    QTest::addColumn<QString>("command"); // makes $A from the folder holding the sparse files
    QTest::newRow("old GNU sparse") << "tar --format=gnu --sparse -cf $A sparse.bin";
    QTest::newRow("old GNU sparse with extension blocks") << "tar --format=gnu --sparse -cf $A multi.bin sparse.bin";
    QTest::newRow("pax sparse 0.0") << "tar --format=pax --sparse --sparse-version=0.0 -cf $A multi.bin sparse.bin";
    QTest::newRow("pax sparse 0.1") << "tar --format=pax --sparse --sparse-version=0.1 -cf $A multi.bin sparse.bin";
    QTest::newRow("pax sparse 1.0") << "tar --format=pax --sparse --sparse-version=1.0 -cf $A multi.bin sparse.bin";
    QTest::newRow("pax sparse 1.0, gzip")
        << "tar --format=pax --sparse --sparse-version=1.0 -czf $A multi.bin sparse.bin";
}

void TestVyTar::otherWriters()
{
    // Sparse members read as the files they stand for: real name, real
    // size, zeros in the holes, through data(), createDevice() and extraction.
    QFETCH(QString, command);
    // Made by the first row and used by the others. sparse.bin has two stretches of data in 500000
    // bytes. multi.bin has seven in 600000, more than the four an old GNU header can describe, so
    // it needs the extension blocks.
    const QString src = tmp(QStringLiteral("sparse-src"));
    if (!QFile::exists(src + "/multi.bin")) {
        QDir().mkpath(src);
        const RunResult made = run(QStringLiteral("python3"),
            { QStringLiteral("-c"), QStringLiteral(R"(
import sys, os
os.chdir(sys.argv[1])
with open('sparse.bin', 'wb') as f:
    f.seek(100000); f.write(b'A' * 5000); f.seek(300000); f.write(b'B' * 3000); f.truncate(500000)
with open('multi.bin', 'wb') as f:
    for i in range(7):
        f.seek(i * 70000 + 1000); f.write(bytes([65 + i]) * (3000 + i))
    f.truncate(600000)
)"),
                src });
        QVERIFY2(made.exitCode == 0, made.err.constData());
    }
    // A hash of the command keeps the archives of the rows apart, since the rows differ in nothing
    // else that would suit a file name.
    const QString file = tmp(QStringLiteral("sparse-%1.tar").arg(QString::number(qHash(command))));
    const RunResult made = sh(QStringLiteral("A='%1'; ").arg(file) + command, src);
    QVERIFY2(made.exitCode == 0, made.err.constData());

    VyTar tar(file);
    QVERIFY2(tar.open(QIODevice::ReadOnly), qPrintable(tar.errorString()));
    const QStringList names = tar.directory()->entries();
    const QString dest = tmp(QStringLiteral("sparse-out-%1").arg(qHash(command)));
    QVERIFY(tar.directory()->copyTo(dest));
    for (const QString &name : names) {
        const QByteArray original = readFile(src + QLatin1Char('/') + name);
        const VypackFile *f = tar.directory()->file(name);
        QVERIFY2(f, qPrintable(name));
        QCOMPARE(f->size(), qint64(original.size()));
        QVERIFY2(f->data() == original, qPrintable(name));
        std::unique_ptr<QIODevice> dev(f->createDevice());
        // A third of the way in lies inside a hole in both files: 166666 in sparse.bin and 200000
        // in multi.bin. Reading on from there has to supply zeros and then switch to stored data
        // at the right place.
        QVERIFY(dev->seek(original.size() / 3));
        QVERIFY(dev->readAll() == original.mid(original.size() / 3));
        QVERIFY(readFile(dest + QLatin1Char('/') + name) == original);
    }
    QCOMPARE(names.size(), command.count(QStringLiteral(".bin")));
}

void TestVyTar::craftedHeaders_data()
{
    QTest::addColumn<QByteArray>("archive");
    QTest::addColumn<QString>("path");
    QTest::addColumn<QByteArray>("content");

    // Sun's tar writes its extended header as 'X'.
    QByteArray records = "30 path=solaris/long-name.txt\n";
    // The record counts itself: "30", a space, "path=", the 21 bytes of the name and the line end
    // are 30 bytes. The record must rename the member "x" that follows.
    QTest::newRow("Solaris X header") << member("PaxHeaders.1/x", records, 'X') + member("x", "sun")
                                      << "solaris/long-name.txt" << QByteArray("sun");
    // A v7 header (no magic) whose checksum was summed over signed bytes.
    QByteArray h = header("caf\xc3\xa9.txt", 3, '0', false);
    // The checksum field counts as spaces while the bytes are summed. The two bytes of the
    // accented letter are above 127, so as signed values they lower the sum by 512, and the stored
    // number fits only a reader that also tries the signed sum.
    memset(h.data() + 148, ' ', 8);
    int sum = 0;
    for (int i = 0; i < 512; ++i)
        sum += static_cast<signed char>(h.at(i));
    memcpy(h.data() + 148, QByteArray::number(sum, 8).rightJustified(6, '0').constData(), 6);
    h[154] = '\0';
    QTest::newRow("signed checksum") << h + QByteArray("abc").leftJustified(512, '\0')
                                     << QString::fromUtf8("caf\xc3\xa9.txt") << QByteArray("abc");
}

void TestVyTar::craftedHeaders()
{
    QFETCH(QByteArray, archive);
    QFETCH(QString, path);
    QFETCH(QByteArray, content);
    QBuffer buf(&archive);
    VyTar tar(&buf);
    QVERIFY2(tar.open(QIODevice::ReadOnly), qPrintable(tar.errorString()));
    const auto all = entriesOf(tar);
    // The extended header has a name of its own, "PaxHeaders.1/x", which must not show up as a
    // member.
    QCOMPARE(all.keys().filter(QStringLiteral("PaxHeaders")), QStringList());
    const VypackFile *f = tar.directory()->file(path);
    QVERIFY2(f, qPrintable(QStringList(all.keys()).join(QLatin1Char(' '))));
    QCOMPARE(f->data(), content);
}

// Adding "ln/victim" needs a directory "ln", but that name is already a link. The link has to stay
// as it is, the member beneath it is dropped with a warning, and reading goes on with "after".
void TestVyTar::memberBeneathALink()
{
    // GNU tar and bsdtar keep the link, refuse the member beneath it and
    // extract the rest; a link must not turn into a directory.
    const QString file = tmp(QStringLiteral("beneath-link.tar"));
    const RunResult made = run(QStringLiteral("python3"),
        { QStringLiteral("-c"), QStringLiteral(R"(
import tarfile, io, sys
t = tarfile.open(sys.argv[1], 'w')
i = tarfile.TarInfo('ln'); i.type = tarfile.SYMTYPE; i.linkname = '/elsewhere'; t.addfile(i)
for name in ('ln/victim', 'after'):
    i = tarfile.TarInfo(name); i.size = 2; t.addfile(i, io.BytesIO(b'ok'))
t.close()
)"),
            file });
    QVERIFY2(made.exitCode == 0, made.err.constData());
    VyTar tar(file);
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("ln/victim")));
    QVERIFY(tar.open(QIODevice::ReadOnly));
    const VypackEntry *link = tar.directory()->entry(QStringLiteral("ln"));
    QVERIFY(link && link->isFile());
    QCOMPARE(link->symLinkTarget(), QStringLiteral("/elsewhere"));
    QVERIFY(!tar.directory()->entry(QStringLiteral("ln/victim")));
    QVERIFY(tar.directory()->file(QStringLiteral("after")));
}

void TestVyTar::emptyMemberName_data()
{
    QTest::addColumn<QString>("format"); // Python's tarfile format, or "" for the crafted archive below
    QTest::addColumn<QByteArray>("crafted");
    QTest::newRow("python gnu") << "GNU_FORMAT" << QByteArray();
    QTest::newRow("python pax") << "PAX_FORMAT" << QByteArray();
    QTest::newRow("python ustar") << "USTAR_FORMAT" << QByteArray();
    // Nameless headers of other kinds, one of them the first block; the pax
    // header applies to the member after it.
    const QByteArray pax = "12 path=a/b\n";
    // The first record is "12 path=a/b", twelve bytes with its line end. Its header has no name
    // either, but it must still be applied, so the member stored as "ignored" has to appear as
    // "a/b".
    QTest::newRow("nameless first, directory, pax")
        << "" << member("", "nameless data") + member("", "", '5') + member("", pax, 'x') + member("ignored", "second");
}

void TestVyTar::emptyMemberName()
{
    // A member with an empty name is skipped, as bsdtar does; what follows
    // it is read (GNU tar and bsdtar list it too).
    QFETCH(QString, format);
    QFETCH(QByteArray, crafted);
    const QString file = tmp(QStringLiteral("nameless-%1.tar").arg(qHash(format + QString::fromLatin1(crafted))));
    // Without crafted bytes Python writes the archive in the format named by the row, with the
    // nameless member between two good ones. The crafted blocks are a list of members only, so two
    // end blocks are added.
    if (crafted.isEmpty()) {
        const RunResult r = run(QStringLiteral("python3"),
            { QStringLiteral("-c"), QStringLiteral(R"(
import tarfile, io, sys
t = tarfile.open(sys.argv[1], 'w', format=getattr(tarfile, sys.argv[2]))
for n, d in (('a/first', b'first'), ('', b'nameless data'), ('a/b', b'second')):
    i = tarfile.TarInfo(n); i.size = len(d); t.addfile(i, io.BytesIO(d))
t.close()
)"),
                file, format });
        QVERIFY2(r.exitCode == 0, r.err.constData());
    } else {
        QVERIFY(writeFile(file, crafted + QByteArray(1024, '\0')));
    }
    // Only the listing is looked at, not the exit status: what matters is that both tools get past
    // the nameless member.
    for (const char *tool : { "tar", "bsdtar" })
        QVERIFY2(run(QString::fromLatin1(tool), { QStringLiteral("-tf"), file }).out.contains("a/b\n"), tool);

    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("empty name"));
    VyTar tar(file);
    QVERIFY2(tar.open(QIODevice::ReadOnly), qPrintable(tar.errorString()));
    const QStringList paths = entriesOf(tar).keys();
    QCOMPARE(paths.contains(QStringLiteral("a/b")), true);
    QCOMPARE(tar.directory()->file(QStringLiteral("a/b"))->data(), QByteArray("second"));
    // No entry may have an empty path or one ending in a slash, which is what a nameless member
    // would turn into, and the name overridden by the pax record must be gone.
    QCOMPARE(paths.filter(QRegularExpression("^$|/$|ignored")), QStringList());
}

void TestVyTar::pathsAreCleaned()
{
    // Members with "./", "//" and "dir/../" under parents that have no
    // entry of their own: found at their cleaned paths, and the tree holds
    // no ".", ".." or empty names.
    const QString file = tmp(QStringLiteral("unclean.tar"));
    const RunResult made = run(QStringLiteral("python3"),
        { QStringLiteral("-c"), QStringLiteral(R"(
import tarfile, io, sys
t = tarfile.open(sys.argv[1], 'w', format=tarfile.GNU_FORMAT)
for name, data in [('a/./b/f1', b'1'), ('c//d/f2', b'2'), ('e/x/../g/f3', b'3'), ('./h/./f4', b'4'), ('i/j//', None)]:
    i = tarfile.TarInfo(name)
    if data is None:
        i.type = tarfile.DIRTYPE
        t.addfile(i)
    else:
        i.size = len(data); t.addfile(i, io.BytesIO(data))
t.close()
)"),
            file });
    QVERIFY2(made.exitCode == 0, made.err.constData());
    VyTar tar(file);
    QVERIFY(tar.open(QIODevice::ReadOnly));
    const QMap<QString, QByteArray> expected { { "a/b/f1", "1" }, { "c/d/f2", "2" }, { "e/g/f3", "3" },
        { "h/f4", "4" } };
    for (auto it = expected.cbegin(); it != expected.cend(); ++it) {
        const VypackFile *f = tar.directory()->file(it.key());
        QVERIFY2(f, qPrintable(it.key()));
        QCOMPARE(f->data(), it.value());
    }
    QVERIFY(tar.directory()->entry(QStringLiteral("i/j")));
    // Walks the directories by hand instead of using the map of full paths, since a stray "." or
    // an empty name inside a directory object should show as a name of its own.
    std::vector<const VypackDirectory *> pending { tar.directory() };
    QStringList all;
    while (!pending.empty()) {
        const VypackDirectory *dir = pending.back();
        pending.pop_back();
        for (const QString &name : dir->entries()) {
            QVERIFY2(!name.isEmpty() && name != QLatin1String(".") && name != QLatin1String("..")
                    && !name.contains(QLatin1Char('/')),
                qPrintable(name));
            all << name;
            const VypackEntry *e = dir->entry(name);
            if (e->isDirectory())
                pending.push_back(static_cast<const VypackDirectory *>(e));
        }
    }
    all.sort();
    // Thirteen names. "x" is missing from them because "e/x/../g/f3" cleans to "e/g/f3", so no
    // directory may be made for the part that was cancelled out.
    QCOMPARE(all, (QStringList { "a", "b", "c", "d", "e", "f1", "f2", "f3", "f4", "g", "h", "i", "j" }));
}

// Only a target that is a member of the archive may be linked. The other rows name a path from the
// root, one that leads out of the folder, and one that the archive does not have; each must be
// refused.
void TestVyTar::hardLinkMembers_data()
{
    QTest::addColumn<QString>("link"); // the stored target of member "sub/h"
    QTest::addColumn<bool>("linked");
    QTest::newRow("inside") << "dir/data" << true;
    QTest::newRow("inside, with ./") << "./dir/data" << true;
    QTest::newRow("absolute") << "/etc/passwd" << false;
    QTest::newRow("up and out") << "../../outside/victim" << false;
    QTest::newRow("missing") << "dir/nothing" << false;
}

void TestVyTar::hardLinkMembers()
{
    QFETCH(QString, link);
    QFETCH(bool, linked);
    const QString base = tmp(QStringLiteral("hl-%1").arg(qHash(link)));
    const QString file = base + QStringLiteral("/hl.tar");
    // A file next to the extraction folder: seen from dest/sub, where the link would be,
    // "../../outside/victim" leads here.
    QVERIFY(writeFile(base + "/outside/victim", "precious"));
    // A hard link is a header of type '1' naming its target, without data.
    QByteArray linkHeader = header("sub/h", 0, '1');
    const QByteArray target = link.toUtf8();
    // The link name field starts at 157 and has 100 bytes; at most 99 are copied, so a zero stays
    // at the end. The checksum was computed for the empty field and has to be redone.
    memcpy(linkHeader.data() + 157, target.constData(), size_t(qMin(target.size(), 99)));
    setChecksum(linkHeader.data());
    QVERIFY(writeFile(file, member("dir/data", "body") + linkHeader + QByteArray(1024, '\0')));
    VyTar tar(file);
    QVERIFY(tar.open(QIODevice::ReadOnly));
    // The listing is unchanged: a file of size 0 that names its target.
    const VypackFile *h = tar.directory()->file(QStringLiteral("sub/h"));
    QVERIFY(h);
    QCOMPARE(h->size(), qint64(0));
    QCOMPARE(h->symLinkTarget(), link);

    const QString dest = base + QStringLiteral("/dest");
    if (!linked)
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("Refusing hard link"));
    // A refused link makes the whole copy report failure, while reading and listing the same
    // archive succeed.
    QCOMPARE(tar.directory()->copyTo(dest), linked);
    QCOMPARE(readFile(base + "/outside/victim"), QByteArray("precious"));
    QFileInfo info(dest + "/sub/h");
    // The refused link must not come out as a symbolic link either, which would carry the same
    // target in another form.
    QVERIFY(!info.isSymLink());
    QCOMPARE(info.exists(), linked);
    if (linked) {
        struct stat a, b;
        QCOMPARE(::stat(QFile::encodeName(dest + "/dir/data").constData(), &a), 0);
        QCOMPARE(::stat(QFile::encodeName(dest + "/sub/h").constData(), &b), 0);
        // The same inode number means that the two names are one file and not a copy with equal
        // content.
        QCOMPARE(a.st_ino, b.st_ino);
        QCOMPARE(readFile(dest + "/sub/h"), QByteArray("body"));
    }
}

// Runs the small listing program as a user would. With no argument or with two it prints its usage
// text, with a missing file it says so, and each of these exits with 1; the messages are expected
// on standard output.
void TestVyTar::tarprobe()
{
    const QString probe = binDir() + QStringLiteral("/tarprobe");
    QVERIFY(QFile::exists(probe));
    const QByteArray usage(
        "\n Usage :\n ./tarprobe /path/to/existing_file.tar.gz       tests listing an existing tar.gz\n");
    for (const QStringList &args : { QStringList(), QStringList { "a", "b" } }) {
        const RunResult r = run(probe, args);
        QCOMPARE(r.exitCode, 1);
        QCOMPARE(r.out, usage);
    }
    const RunResult missing = run(probe, { tmp(QStringLiteral("nope.tar")) });
    QCOMPARE(missing.exitCode, 1);
    QCOMPARE(missing.out, QByteArray("Could not open ") + tmp(QStringLiteral("nope.tar")).toUtf8() + " for reading\n");

    const QString file = tmp(QStringLiteral("probe.tar.gz"));
    {
        VyTar tar(file);
        QVERIFY(tar.open(QIODevice::WriteOnly));
        QVERIFY(tar.writeDir(QStringLiteral("d"), QStringLiteral("u"), QStringLiteral("g")));
        QVERIFY(tar.writeFile(QStringLiteral("d/f"), "12345", 0100600, QStringLiteral("u"), QStringLiteral("g")));
        QVERIFY(tar.writeFile(QStringLiteral("Z"), "z", 0100755, QStringLiteral("u"), QStringLiteral("g")));
        QVERIFY(tar.writeSymLink(QStringLiteral("d/l"), QStringLiteral("f"), QStringLiteral("u"), QStringLiteral("g")));
        QVERIFY(tar.close());
    }
    const RunResult r = run(probe, { file });
    QCOMPARE(r.exitCode, 0);
    // Each line gives the mode with its type bits, user, group, path, size and a directory flag.
    // "Z" comes before "d" although it was written later, so the listing is sorted by name with
    // capitals first. The link has size 0, and its target is on a line of its own.
    QCOMPARE(r.out,
        QByteArray("mode=0100755 u g Z 1 isdir=0\n"
                   "mode=0040755 u g d 0 isdir=1\n"
                   "mode=0100600 u g d/f 5 isdir=0\n"
                   "mode=0120755 u g d/l 0 isdir=0\n"
                   "  (symlink to f)\n"));
}

QTEST_GUILESS_MAIN(TestVyTar)
#include "tst_vytar.moc"
