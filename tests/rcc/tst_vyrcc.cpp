/*
 * Runs real resource collections through VyRcc and compares what it reads with independent
 * sources: Qt's own resource system, the files given to rcc, or recorded corpus data. Sources are
 * written once into a shared temporary directory, rcc packs them with the options of each row, and
 * the archive's tree is flattened into a Listing that can be compared key by key. The damage tests
 * take a good collection, change a few bytes located through Layout, and expect open() to fail.
 * Resource registrations are global to the process, so the tests also check that no root stays
 * behind after a close, a failed open or a destruction. Tests that need rcc or the corpus skip
 * themselves when it is not there.
 */
#include "vyrcc.h"
#include "vytestutil.h"

#include "rcc/vyrcc_layout_p.h"

#include <QDirIterator>
#include <QHashFunctions>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QResource>
#include <QTemporaryDir>
#include <QtEndian>
#include <QtTest>

#include <functional>
#include <memory>
#include <unistd.h>

namespace {

// One entry of a tree in a form that both the resource system and VyRcc can fill. Directories keep
// size 0 and empty bytes, so a comparison of all three fields works for them too.
struct Member
{
    bool isDir = false;
    qint64 size = 0;
    QByteArray bytes;
};
using Listing = QMap<QString, Member>;

// What Qt's resource system itself shows for a collection, registered under
// a root of the test's own.
Listing resourceListing(const QString &rccFile)
{
    // The root keeps these files apart from the "{uuid}" roots of the archives, so
    // registeredRoots() never counts this registration.
    const QString root = QStringLiteral("/oracle");
    Listing out;
    // An empty listing stands for a failed registration. An oracle without entries would let a
    // loop over it pass unnoticed, which is why collections() checks that it is not empty.
    if (!QResource::registerResource(rccFile, root))
        return out;
    const QString base = QStringLiteral(":/oracle");
    // Directories are listed as well as files, because the archive's tree has entries for both and
    // the key lists must match exactly.
    QDirIterator it(base, QDir::AllEntries | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QFileInfo info(path);
        Member m;
        m.isDir = info.isDir();
        if (!m.isDir) {
            // The size comes from the file info and the bytes from a read, so the two are obtained
            // independently. If the open fails, the bytes stay empty while the size does not, and
            // the comparison shows it.
            m.size = info.size();
            QFile f(path);
            if (f.open(QIODevice::ReadOnly))
                m.bytes = f.readAll();
        }
        // Strips the base and the slash after it: the base has 8 characters, so
        // ":/oracle/src/lower.txt" from index 9 on gives "src/lower.txt", the form of the
        // archive's own paths.
        out.insert(path.mid(base.size() + 1), m);
    }
    // Must name the same file and root as the registration, or the collection would stay
    // registered for the rest of the process.
    QResource::unregisterResource(rccFile, root);
    return out;
}

// The archive's tree; every file read both ways, which must agree.
Listing archiveListing(const Vypack &archive)
{
    Listing out;
    // The entries are borrowed from the archive, so it has to stay open while this runs. The
    // Listing returned holds copies and can outlive it.
    const QMap<QString, const VypackEntry *> entries = VyTest::entriesOf(archive);
    for (auto it = entries.cbegin(); it != entries.cend(); ++it) {
        Member m;
        m.isDir = (*it)->isDirectory();
        if ((*it)->isFile()) {
            const auto *f = static_cast<const VypackFile *>(*it);
            m.size = f->size();
            m.bytes = f->data();
            // The caller owns the device, and it is read without an open() here, so createDevice()
            // has to hand it over already open. A mismatch cannot fail the test from inside a
            // helper that returns a value; the marker text put in place of the bytes makes the
            // caller's comparison fail instead.
            std::unique_ptr<QIODevice> dev(f->createDevice());
            if (!dev || dev->readAll() != m.bytes)
                m.bytes = "<device disagrees with data()>";
        }
        out.insert(it.key(), m);
    }
    return out;
}

// Resource roots the archives registered: "{uuid}" names under ":/".
QStringList registeredRoots()
{
    // The pattern accepts only lower-case hex digits and hyphens between braces, so Qt's built-in
    // resources and the "oracle" root are left out.
    return QDir(QStringLiteral(":/")).entryList().filter(QRegularExpression(QStringLiteral("^\\{[-0-9a-f]+\\}$")));
}

// A source tree with nested directories, a compressible and a random file, an
// empty file, names that sort differently by case, and a .qrc with two
// prefixes and aliases over it.
QString makeSources(const QString &dir)
{
    QByteArray repeated;
    // Each line has 38 bytes, so the file has 2000 * 38 = 76000, the size that rccprobe() expects
    // in its output. Changing the text or the count means changing it there too.
    for (int i = 0; i < 2000; ++i)
        repeated += "line " + QByteArray::number(i % 7) + " of a text that compresses well\n";
    QByteArray random(6000, '\0');
    // A linear congruential generator with a fixed seed: the bytes do not compress well, yet are
    // the same in every run. The unsigned arithmetic wraps at 2^32 by definition, and the top byte
    // is taken because the low bits of such a generator repeat after short periods.
    quint32 x = 12345;
    for (char &c : random) {
        x = x * 1103515245u + 12345u;
        c = char(x >> 24);
    }
    VyTest::writeFile(dir + QStringLiteral("/src/text/repeated.txt"), repeated);
    VyTest::writeFile(dir + QStringLiteral("/src/data/random.bin"), random);
    VyTest::writeFile(dir + QStringLiteral("/src/data/empty.txt"), QByteArray());
    VyTest::writeFile(dir + QStringLiteral("/src/deep/a/b/c/leaf.txt"), "a leaf far down\n");
    VyTest::writeFile(dir + QStringLiteral("/src/Upper.txt"), "U\n");
    VyTest::writeFile(dir + QStringLiteral("/src/lower.txt"), "l\n");
    // Gives every source the same known modification time, which collections() looks for in the
    // archive. It must come after the last file under src is written, since a later write would
    // set the current time again.
    VyTest::sh(QStringLiteral("find src -type f -exec touch -d @1700000000 {} +"), dir);
    VyTest::writeFile(dir + QStringLiteral("/all.qrc"),
        "<RCC>\n"
        "<qresource prefix=\"/\">\n"
        "  <file>src/text/repeated.txt</file>\n"
        "  <file>src/data/random.bin</file>\n"
        "  <file>src/data/empty.txt</file>\n"
        "  <file>src/deep/a/b/c/leaf.txt</file>\n"
        "  <file>src/Upper.txt</file>\n"
        "  <file>src/lower.txt</file>\n"
        "</qresource>\n"
        "<qresource prefix=\"/second/prefix\">\n"
        "  <file alias=\"renamed.txt\">src/text/repeated.txt</file>\n"
        "  <file alias=\"sub/leaf-copy.txt\" compress=\"9\" threshold=\"0\">src/deep/a/b/c/leaf.txt</file>\n"
        "</qresource>\n"
        "</RCC>\n");
    return dir + QStringLiteral("/all.qrc");
}

// Runs rcc --binary on the .qrc; the file made, or empty.
QString runRcc(const QString &dir, const QStringList &options, const QString &out = QStringLiteral("out.rcc"))
{
    // The paths on the command line are relative to the working directory, so the output lands in
    // dir and the .qrc must be called all.qrc.
    QProcess p;
    p.setWorkingDirectory(dir);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove(QStringLiteral("SOURCE_DATE_EPOCH")); // rcc would stamp every member with it
    p.setProcessEnvironment(env);
    p.start(QStringLiteral("rcc"),
        QStringList { QStringLiteral("--binary") } + options
            + QStringList { QStringLiteral("-o"), out, QStringLiteral("all.qrc") });
    // A failure to start, a timeout of one minute and a non-zero exit all give the empty string.
    // The caller decides whether that is a failure or, as for zstd, a reason to skip.
    if (!p.waitForFinished(60000) || p.exitCode() != 0) {
        qWarning() << p.readAllStandardError();
        return QString();
    }
    return dir + QLatin1Char('/') + out;
}

// Resource path (without ":/") to the file on disk, as rcc itself maps them.
QMap<QString, QString> rccMapping(const QString &dir)
{
    QMap<QString, QString> out;
    const VyTest::RunResult r
        = VyTest::run(QStringLiteral("rcc"), { QStringLiteral("--list-mapping"), QStringLiteral("all.qrc") }, dir);
    // Each useful line is a resource path, a tab and a source path. For ":/src/lower.txt" the
    // first two characters are dropped, which leaves the key by which the archive finds the file.
    // Lines without exactly one tab, such as the empty one after the last newline, are passed
    // over.
    for (const QByteArray &line : r.out.split('\n')) {
        const QList<QByteArray> parts = line.split('\t');
        if (parts.size() == 2)
            out.insert(QString::fromUtf8(parts[0].mid(2)), dir + QLatin1Char('/') + QString::fromUtf8(parts[1]));
    }
    return out;
}

// The parts of a collection the corruptions below aim at.
struct Layout
{
    // Header fields are kept as stored, big-endian in the file and converted here. The three
    // offsets count from the start of the file.
    quint32 version = 0;
    quint32 tree = 0;
    quint32 data = 0;
    quint32 names = 0;
    int nodeSize = 0;
    int nodeCount = 0;

    // Reads without bounds checks, so the bytes must hold a complete header. The corruptions
    // therefore build a Layout from the intact collection first and change the bytes afterwards.
    explicit Layout(const QByteArray &f)
    {
        using namespace VyRccLayout;
        version = read32(f, HeaderVersion);
        tree = read32(f, HeaderTreeOffset);
        data = read32(f, HeaderDataOffset);
        names = read32(f, HeaderNamesOffset);
        // Nodes are larger from version 2 on, and every index calculation below depends on the
        // right size.
        nodeSize = version >= 2 ? NodeSizeV2 : NodeSize;
        // Counts on the tree being the last section, so that everything from its offset to the end
        // of the file is nodes.
        nodeCount = int((f.size() - tree) / nodeSize);
    }
    static quint32 read32(const QByteArray &f, int at) { return qFromBigEndian<quint32>(f.constData() + at); }
    static void write32(QByteArray &f, int at, quint32 v) { qToBigEndian(v, f.data() + at); }
    // Byte position of a node in the file; node 0 is the root. Field offsets are added to this.
    int node(int i) const { return int(tree) + i * nodeSize; }
    quint16 flags(const QByteArray &f, int i) const
    {
        return qFromBigEndian<quint16>(f.constData() + node(i) + VyRccLayout::NodeFlags);
    }
    // The first node other than the root that matches.
    int find(const QByteArray &f, const std::function<bool(quint16)> &match) const
    {
        // Starts at 1 because the root is itself a directory and would answer every search for
        // one. The result is thus above 0 for a match and -1 for none.
        for (int i = 1; i < nodeCount; ++i)
            if (match(flags(f, i)))
                return i;
        return -1;
    }
};

using Corruption = std::function<bool(QByteArray &)>;

} // namespace

// Lets a Corruption travel through a QVariant, which a test data column needs. The macro
// specialises a Qt template and so has to stand outside the unnamed namespace.
Q_DECLARE_METATYPE(Corruption)

class TestVyRcc : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void collections_data();
    void collections();
    void corpus_data();
    void corpus();
    void localeVariants();
    void lifecycle();
    void writingIsRefused();
    void notACollection();
    void damaged_data();
    void damaged();
    void rccprobe();

private:
    // Shared by the tests that run rcc and removed with the test object. Each writes its output
    // under a name of its own, so no test replaces a collection another one still uses.
    QTemporaryDir m_tmp;
    QString m_qrc;
};

void TestVyRcc::initTestCase()
{
    // Qt Test calls this once before the other slots, so they can rely on the sources and all.qrc
    // being in place.
    QVERIFY(m_tmp.isValid());
    m_qrc = makeSources(m_tmp.path());
}

void TestVyRcc::collections_data()
{
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<quint32>("version");
    // The value is a mask tested against the flags of the nodes. One matching member is enough, as
    // rcc may leave a file uncompressed when that saves nothing; 0 turns the check off.
    QTest::addColumn<int>("compressionFlag"); // a method the collection must use
    using namespace VyRccLayout;
    QTest::newRow("default") << QStringList() << 3u << int(Compressed);
    QTest::newRow("no-compress") << QStringList { QStringLiteral("--no-compress") } << 3u << 0;
    QTest::newRow("zlib threshold 0") << QStringList { QStringLiteral("--compress-algo"), QStringLiteral("zlib"),
        QStringLiteral("--threshold"), QStringLiteral("0") }
                                      << 3u << int(Compressed);
    QTest::newRow("zstd") << QStringList { QStringLiteral("--compress-algo"), QStringLiteral("zstd"),
        QStringLiteral("--threshold"), QStringLiteral("0") }
                          << 3u << int(CompressedZstd);
    QTest::newRow("format 1") << QStringList { QStringLiteral("--format-version"), QStringLiteral("1") } << 1u
                              << int(Compressed);
    QTest::newRow("format 2") << QStringList { QStringLiteral("--format-version"), QStringLiteral("2") } << 2u
                              << int(Compressed);
}

void TestVyRcc::collections()
{
    QFETCH(QStringList, options);
    QFETCH(quint32, version);
    QFETCH(int, compressionFlag);
    if (!VyTest::haveTool(QStringLiteral("rcc")))
        QSKIP("rcc not installed");
    // The row's name goes into the file name, so each row has a separate collection. Blanks in it,
    // as in "format 1.rcc", do no harm because the arguments are passed as a list and not through
    // a shell.
    const QString rcc = runRcc(m_tmp.path(), options, QStringLiteral("%1.rcc").arg(QTest::currentDataTag()));
    // Only the zstd row may skip here, since support for it depends on how rcc was built. An empty
    // result in any other row fails at the next check.
    if (rcc.isEmpty() && compressionFlag == VyRccLayout::CompressedZstd)
        QSKIP("this rcc cannot compress with zstd");
    QVERIFY(!rcc.isEmpty());

    // The collection is the kind the row asks for.
    const QByteArray raw = VyTest::readFile(rcc);
    // Checks rcc's output before VyRcc sees it. Without this a row could pass although rcc ignored
    // its options and made a plain default collection.
    const Layout layout(raw);
    QCOMPARE(layout.version, version);
    if (compressionFlag)
        QVERIFY2(layout.find(raw, [=](quint16 f) { return f & compressionFlag; }) > 0, "no member compressed");

    VyRcc archive(rcc);
    QVERIFY2(archive.open(QIODevice::ReadOnly), qPrintable(archive.errorString()));
    const Listing listed = archiveListing(archive);

    // The same tree, sizes and bytes as the resource system shows.
    const Listing oracle = resourceListing(rcc);
    QVERIFY(!oracle.isEmpty());
    // The keys are compared first: once they match, every lookup in the loop finds a real entry
    // instead of a default Member.
    QCOMPARE(listed.keys(), oracle.keys());
    for (auto it = oracle.cbegin(); it != oracle.cend(); ++it) {
        QCOMPARE(listed[it.key()].isDir, it->isDir);
        QCOMPARE(listed[it.key()].size, it->size);
        QCOMPARE(listed[it.key()].bytes, it->bytes);
    }

    // And the bytes of the files rcc was given.
    const QMap<QString, QString> mapping = rccMapping(m_tmp.path());
    // Six files under "/" and two aliases under "/second/prefix" make 8. The fixed number keeps an
    // empty or badly parsed mapping from turning the loops below into checks of nothing.
    QCOMPARE(mapping.size(), 8);
    for (auto it = mapping.cbegin(); it != mapping.cend(); ++it) {
        const VypackFile *f = archive.directory()->file(it.key());
        QVERIFY2(f, qPrintable(it.key()));
        QCOMPARE(f->data(), VyTest::readFile(*it));
        QCOMPARE(f->size(), QFileInfo(*it).size());
        QCOMPARE(f->permissions(), mode_t(0444));
        QCOMPARE(f->position(), 0);
        QVERIFY(f->symLinkTarget().isEmpty());
        // Format 1 stores no times.
        if (version >= 2)
            QCOMPARE(f->date().toSecsSinceEpoch(), 1700000000);
        else
            QVERIFY(!f->date().isValid());
    }
    // This directory is not named by itself in the .qrc; it exists only because the alias
    // "sub/leaf-copy.txt" lies under that prefix. It must still be a full entry with read-only
    // permissions and the owner of the root.
    const VypackEntry *dir = archive.directory()->entry(QStringLiteral("second/prefix/sub"));
    QVERIFY(dir && dir->isDirectory() && !dir->isFile());
    QCOMPARE(dir->permissions(), mode_t(0555));
    QCOMPARE(dir->user(), archive.directory()->user());

    // Extraction to disk works as for any archive.
    QTemporaryDir out;
    QVERIFY(archive.directory()->copyTo(out.path()));
    for (auto it = mapping.cbegin(); it != mapping.cend(); ++it)
        QCOMPARE(VyTest::readFile(out.path() + QLatin1Char('/') + it.key()), VyTest::readFile(*it));
    QVERIFY(archive.close());
}

void TestVyRcc::corpus_data()
{
    if (!VyTest::haveCorpus())
        QSKIP("no corpus");
    QTest::addColumn<QJsonObject>("record");
    // Only records marked "ok" become rows.
    for (const QJsonObject &o : VyTest::corpusArchives(QStringLiteral("rcc"))) {
        if (o.value("expect").toString() == QLatin1String("ok"))
            QTest::newRow(qPrintable(o.value("file").toString())) << o;
    }
}

void TestVyRcc::corpus()
{
    QFETCH(QJsonObject, record);
    VyRcc archive(VyTest::corpusPath(record.value("file").toString()));
    QVERIFY2(archive.open(QIODevice::ReadOnly), qPrintable(archive.errorString()));
    const Listing listed = archiveListing(archive);

    const QJsonArray entries = record.value("entries").toArray();
    // Equal counts together with the lookup of each recorded path below show that the archive has
    // no extra entries, which the loop alone would not notice.
    QCOMPARE(listed.size(), entries.size());
    for (const QJsonValue &v : entries) {
        const QJsonObject e = v.toObject();
        const QString path = e.value("path").toString();
        QVERIFY2(listed.contains(path), qPrintable(path));
        const bool isDir = e.value("type").toString() == QLatin1String("dir");
        QCOMPARE(listed[path].isDir, isDir);
        const VypackEntry *entry = archive.directory()->entry(path);
        // A null time in the record means the collection stores none, and the entry must then give
        // an invalid date rather than the epoch.
        if (e.value("mtime").isNull())
            QVERIFY(!entry->date().isValid());
        else
            QCOMPARE(entry->date().toSecsSinceEpoch(), qint64(e.value("mtime").toDouble()));
        // Size and checksum are compared for files only.
        if (isDir)
            continue;
        // JSON numbers are read as doubles, which hold whole numbers exactly up to 2^53, far above
        // these sizes.
        QCOMPARE(listed[path].size, qint64(e.value("size").toDouble()));
        QCOMPARE(VyTest::sha256Hex(listed[path].bytes), e.value("sha256").toString().toLatin1());
    }
}

// Files of one path for several languages are siblings of the same name and
// hash: a valid collection the check must not take for a broken tree.
void TestVyRcc::localeVariants()
{
    if (!VyTest::haveTool(QStringLiteral("rcc")))
        QSKIP("rcc not installed");
    QTemporaryDir dir;
    QVERIFY(VyTest::writeFile(dir.filePath(QStringLiteral("en.txt")), "hello\n"));
    QVERIFY(VyTest::writeFile(dir.filePath(QStringLiteral("fr.txt")), "bonjour\n"));
    QVERIFY(VyTest::writeFile(dir.filePath(QStringLiteral("all.qrc")),
        "<RCC><qresource prefix=\"/\"><file alias=\"greet.txt\">en.txt</file></qresource>\n"
        "<qresource prefix=\"/\" lang=\"fr\"><file alias=\"greet.txt\">fr.txt</file></qresource></RCC>\n"));
    const QString rcc = runRcc(dir.path(), {});
    QVERIFY(!rcc.isEmpty());
    VyRcc archive(rcc);
    QVERIFY2(archive.open(QIODevice::ReadOnly), qPrintable(archive.errorString()));
    // The two variants must show up as a single name.
    QCOMPARE(archive.directory()->entries(), QStringList { QStringLiteral("greet.txt") });
    const Listing oracle = resourceListing(rcc);
    // The expected text is not written out here, because Qt picks the variant by the current
    // locale: "hello" and "bonjour" can both be right, as long as the archive and the resource
    // system agree.
    QCOMPARE(archive.directory()->file(QStringLiteral("greet.txt"))->data(),
        oracle.value(QStringLiteral("greet.txt")).bytes);
}

void TestVyRcc::lifecycle()
{
    const QString rcc = VyTest::corpusPath(QStringLiteral("rcc/default.rcc"));
    if (!QFile::exists(rcc))
        QSKIP("no corpus");
    // Starts from a clean registry, so that the counts below belong to this test. A registration
    // left by an earlier test would fail here.
    QVERIFY(registeredRoots().isEmpty());
    QString first;
    {
        VyRcc archive(rcc);
        QVERIFY(archive.open(QIODevice::ReadOnly));
        QCOMPARE(registeredRoots().size(), 1);
        first = registeredRoots().value(0);
        QVERIFY(archive.close());
        QVERIFY(registeredRoots().isEmpty());

        // Registered afresh under a new root, the tree built again.
        QVERIFY(archive.open(QIODevice::ReadOnly));
        QCOMPARE(registeredRoots().size(), 1);
        // The root has to differ from the first one, which shows that open() registered again
        // instead of bringing back the old registration.
        QVERIFY(registeredRoots().value(0) != first);
        const VypackFile *leaf = archive.directory()->file(QStringLiteral("deep/a/b/c/leaf.txt"));
        QVERIFY(leaf);
        QCOMPARE(leaf->data().size(), int(leaf->size()));

        // Opening again while open releases the earlier registration.
        QVERIFY(archive.open(QIODevice::ReadOnly));
        QCOMPARE(registeredRoots().size(), 1);
    }
    // Destroyed while open: nothing stays registered.
    QVERIFY(registeredRoots().isEmpty());

    // Two archives on one file do not collide.
    VyRcc a(rcc), b(rcc);
    QVERIFY(a.open(QIODevice::ReadOnly));
    QVERIFY(b.open(QIODevice::ReadOnly));
    QCOMPARE(registeredRoots().size(), 2);
    // Closing one archive must remove only its own root: the other one still reads its data
    // afterwards, although both come from the same file.
    QVERIFY(a.close());
    QVERIFY(b.directory()->file(QStringLiteral("app/ui/main.qml"))->data().startsWith("import"));
}

void TestVyRcc::writingIsRefused()
{
    const QString source = VyTest::corpusPath(QStringLiteral("rcc/default.rcc"));
    if (!QFile::exists(source))
        QSKIP("no corpus");
    QTemporaryDir dir;
    const QString message = QStringLiteral("Cannot write to RCC file");
    const QByteArray collection = VyTest::readFile(source);
    // An open with the write bit is refused before the file is touched,
    // whatever it holds; a missing file is not created.
    const QList<QPair<QString, QByteArray>> inputs { { QStringLiteral("copy.rcc"), collection },
        { QStringLiteral("text.rcc"), "a line of text\n" },
        { QStringLiteral("cut.rcc"), collection.left(collection.size() / 2) },
        { QStringLiteral("missing.rcc"), QByteArray() } };
    for (const auto &input : inputs) {
        const QString path = dir.filePath(input.first);
        // Null, not empty, marks the input that gets no file on disk.
        const bool missing = input.second.isNull();
        if (!missing)
            QVERIFY(VyTest::writeFile(path, input.second));
        for (QIODevice::OpenMode mode : { QIODevice::WriteOnly, QIODevice::ReadWrite }) {
            {
                VyRcc archive(path);
                // Qt Test also fails the test if the announced warning does not arrive, so this
                // checks the warning as well as silencing it. It has to come before the open()
                // that causes it.
                QTest::ignoreMessage(QtWarningMsg, QRegularExpression("open for writing refused"));
                QVERIFY(!archive.open(mode));
                QCOMPARE(archive.errorString(), message);
                QVERIFY(!archive.isOpen());
            }
            // The archive's scope has ended by now, so anything its destructor might have written
            // would be seen too.
            QCOMPARE(QFileInfo::exists(path), !missing);
            if (!missing)
                QCOMPARE(VyTest::readFile(path), input.second);
        }
    }
    // Four inputs less the one never created leave 3. Hidden files are counted so that a temporary
    // file left by a refused open would show.
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden).size(), 3);

    // Open for reading, every writing call fails and the file stays.
    const QString rcc = dir.filePath(QStringLiteral("copy.rcc"));
    VyRcc archive(rcc);
    QVERIFY(archive.open(QIODevice::ReadOnly));
    QVERIFY(!archive.writeFile(QStringLiteral("new.txt"), "data"));
    QCOMPARE(archive.errorString(), message);
    QVERIFY(!archive.writeDir(QStringLiteral("newdir")));
    QCOMPARE(archive.errorString(), message);
    QVERIFY(!archive.writeSymLink(QStringLiteral("link"), QStringLiteral("new.txt")));
    QCOMPARE(archive.errorString(), message);
    QVERIFY(archive.close());
    // Read after close(), so that a write delayed until then would be noticed as well.
    QCOMPARE(VyTest::readFile(rcc), collection);
}

void TestVyRcc::notACollection()
{
    QTemporaryDir dir;
    const QString text = dir.filePath(QStringLiteral("text.rcc"));
    QVERIFY(VyTest::writeFile(text, "just some text, not a resource collection\n"));
    VyRcc archive(text);
    QVERIFY(!archive.open(QIODevice::ReadOnly));
    // The root in the message is new in each run and can only be matched by pattern. The path is
    // escaped because its dots and other characters would otherwise act as pattern signs.
    QVERIFY2(QRegularExpression(QStringLiteral("^Failed to register resource %1 under prefix /\\{[-0-9a-f]+\\}$")
                                    .arg(QRegularExpression::escape(text)))
                 .match(archive.errorString())
                 .hasMatch(),
        qPrintable(archive.errorString()));
    QCOMPARE(archive.error(), VypackError::NotAnArchive);

    VyRcc missing(dir.filePath(QStringLiteral("missing.rcc")));
    QVERIFY(!missing.open(QIODevice::ReadOnly));
    QVERIFY(!missing.errorString().isEmpty());
    QCOMPARE(missing.error(), VypackError::NotFound);
}

void TestVyRcc::damaged_data()
{
    // The format version is handed to rcc, so a row can damage the older node layouts as well as
    // the current one.
    QTest::addColumn<QString>("formatVersion");
    QTest::addColumn<Corruption>("corrupt");
    using namespace VyRccLayout;
    auto row = [](const char *name, const char *version, Corruption c) {
        QTest::newRow(name) << QString::fromLatin1(version) << c;
    };
    // The position is worked out from the still intact bytes and only then is the file cut. With a
    // data offset of 100, for example, "cut in the data" leaves 110 bytes.
    auto truncateAt = [](std::function<int(const Layout &, const QByteArray &)> at) {
        return [at](QByteArray &f) {
            f.truncate(at(Layout(f), f));
            return true;
        };
    };
    // Overwrites one 32-bit header field and leaves the rest of the collection as it was.
    auto header = [](int field, quint32 value) {
        return [field, value](QByteArray &f) {
            Layout::write32(f, field, value);
            return true;
        };
    };
    // Sets a field of the first node (root: index 0) whose flags match.
    auto nodeField = [](std::function<bool(quint16)> match, int field, quint32 value, bool root = false) {
        // With root set, the match is ignored and node 0 is changed. Returning false means that no
        // node matched, which damaged() reports as a failure, so a row cannot pass without having
        // damaged anything.
        return [match, field, value, root](QByteArray &f) {
            const Layout l(f);
            const int i = root ? 0 : l.find(f, match);
            if (i < 0)
                return false;
            Layout::write32(f, l.node(i) + field, value);
            return true;
        };
    };
    auto isDir = [](quint16 f) { return bool(f & Directory); };
    auto isFile = [](quint16 f) { return !(f & Directory); };
    auto isZlib = [](quint16 f) { return !(f & Directory) && (f & Compressed); };

    row("empty", "3", truncateAt([](const Layout &, const QByteArray &) { return 0; }));
    // These 4 bytes are the magic, so the expected error is Corrupt, while the empty file above is
    // NotAnArchive.
    row("magic only", "3", truncateAt([](const Layout &, const QByteArray &) { return 4; }));
    row("header cut", "3", truncateAt([](const Layout &, const QByteArray &) { return HeaderSizeV3 - 1; }));
    row("cut in the data", "3", truncateAt([](const Layout &l, const QByteArray &) { return int(l.data) + 10; }));
    row("cut in the names", "3", truncateAt([](const Layout &l, const QByteArray &) { return int(l.names) + 3; }));
    row("cut in the root node", "3", truncateAt([](const Layout &l, const QByteArray &) { return int(l.tree) + 5; }));
    // The tree ends the file, so dropping one byte makes the last node incomplete. Format 1 has a
    // row of its own because its nodes have another size.
    row("last node cut", "3", truncateAt([](const Layout &, const QByteArray &f) { return f.size() - 1; }));
    row("last node cut, format 1", "1", truncateAt([](const Layout &, const QByteArray &f) { return f.size() - 1; }));
    row("bad magic", "3", [](QByteArray &f) { return f[0] = 'Q', true; });
    row("version 0", "3", header(HeaderVersion, 0));
    row("version 4", "3", header(HeaderVersion, 4));
    // The offsets are large on both sides of the signed limit: 0x7ffffff0 overflows an int once a
    // little is added, and 0xfffffff0 read as an int is -16, which a plain "less than the size"
    // test would let through.
    row("tree beyond the end", "3", header(HeaderTreeOffset, 0x7ffffff0));
    row("names beyond the end", "3", header(HeaderNamesOffset, 0xfffffff0));
    row("data beyond the end", "3", header(HeaderDataOffset, 0x80000000));
    row("root is a file", "3", [](QByteArray &f) {
        const Layout l(f);
        // The flags are a big-endian 16-bit number, so the byte at +1 is the low one; zeroing it
        // takes away the directory bit.
        f[l.node(0) + NodeFlags + 1] = 0;
        return true;
    });
    row("root child count huge", "3", nodeField(isDir, NodeChildCount, 0x7fffffff, true));
    row("root children beyond the tree", "3", nodeField(isDir, NodeFirstChild, 0x00ffffff, true));
    // Child index 0 is the root, so a walk that does not watch for cycles would never end.
    row("root is its own child", "3", nodeField(isDir, NodeFirstChild, 0, true));
    row("directory holds the root's children", "2", [](QByteArray &f) {
        const Layout l(f);
        const int dir = l.find(f, [](quint16 fl) { return fl & Directory; });
        if (dir < 0)
            return false;
        // Only the start of the range moves; the directory keeps its own child count. All indexes
        // stay inside the tree, so range checks alone do not catch this.
        Layout::write32(f, l.node(dir) + NodeFirstChild, Layout::read32(f, l.node(0) + NodeFirstChild));
        return true;
    });
    // No cycle, but one subtree listed twice: the tree is not a tree.
    row("two directories share one child range", "3", [](QByteArray &f) {
        const Layout l(f);
        const int root = l.node(0);
        const quint32 first = Layout::read32(f, root + NodeFirstChild);
        const quint32 count = Layout::read32(f, root + NodeChildCount);
        QVector<int> dirs;
        // The root's children are the nodes from first up to, but not including, first + count.
        // Searching only these gives two siblings, so neither directory lies inside the other and
        // no cycle arises.
        for (quint32 c = first; c < first + count; ++c)
            if (l.flags(f, int(c)) & Directory)
                dirs << int(c);
        if (dirs.size() < 2)
            return false;
        // Both fields are copied, so the second directory names exactly the same nodes as the
        // first.
        for (int field : { NodeFirstChild, NodeChildCount })
            Layout::write32(f, l.node(dirs[1]) + field, Layout::read32(f, l.node(dirs[0]) + field));
        return true;
    });
    row("name offset beyond the end", "3", nodeField(isFile, NodeNameOffset, 0x7ffffff0));
    row("name length beyond the end", "3", [](QByteArray &f) {
        const Layout l(f);
        // Name offsets count from the start of the names section. Two bytes of 0xff make a length
        // of 65535 characters, or 131070 bytes in UTF-16.
        const quint32 at = l.names + Layout::read32(f, l.node(1) + NodeNameOffset);
        f[at] = char(0xff);
        f[at + 1] = char(0xff);
        return true;
    });
    row("wrong name hash", "3", [](QByteArray &f) {
        const Layout l(f);
        // Flips bits in the last byte of the stored hash. XOR with a non-zero value always changes
        // the byte, whatever it was.
        f.data()[l.names + Layout::read32(f, l.node(1) + NodeNameOffset) + NameHash + 3] ^= 0x5a;
        return true;
    });
    // ".." would lead out of the collection's root into every registered resource.
    row("name '..'", "3", [](QByteArray &f) {
        const Layout l(f);
        const quint32 at = l.names + Layout::read32(f, l.node(1) + NodeNameOffset);
        // The length and the hash are rewritten along with the characters, so the record is
        // consistent in itself and a hash check alone would accept it. Characters are big-endian
        // UTF-16, which puts the second dot 2 bytes after the first.
        qToBigEndian<quint16>(2, f.data() + at + NameLength);
        Layout::write32(f, int(at) + NameHash, qt_hash(u".."));
        qToBigEndian<quint16>(u'.', f.data() + at + NameChars);
        qToBigEndian<quint16>(u'.', f.data() + at + NameChars + 2);
        return true;
    });
    row("data offset beyond the end", "3", nodeField(isFile, NodeDataOffset, 0x7fff0000));
    row("data size beyond the end", "3", [](QByteArray &f) {
        const Layout l(f);
        const int i = l.find(f, [](quint16 fl) { return !(fl & Directory); });
        // A file's data record begins with its stored length, which is replaced here; the offset
        // in the node remains valid.
        Layout::write32(f, int(l.data + Layout::read32(f, l.node(i) + NodeDataOffset)), 0xfffffff0);
        return true;
    });
    row("zlib size impossible for its data", "3", [=](QByteArray &f) {
        const Layout l(f);
        const int i = l.find(f, isZlib);
        if (i < 0)
            return false;
        // Behind the stored length, zlib data in Qt's format starts with the 32-bit uncompressed
        // size. This row makes it 0x7fffffff, close to 2 GiB, which so short a stream cannot
        // produce.
        const int at = int(l.data + Layout::read32(f, l.node(i) + NodeDataOffset)) + DataBytes;
        Layout::write32(f, at, 0x7fffffff);
        return true;
    });
    // Qt would read past the inflated bytes up to the size in the header.
    row("zlib size a little above what it inflates to", "3", [=](QByteArray &f) {
        const Layout l(f);
        const int i = l.find(f, isZlib);
        if (i < 0)
            return false;
        const int at = int(l.data + Layout::read32(f, l.node(i) + NodeDataOffset)) + DataBytes;
        // Two bytes more than the true size is a plausible figure, so a test of the ratio alone
        // accepts it; the difference appears only when the data is actually inflated.
        Layout::write32(f, at, Layout::read32(f, at) + 2);
        return true;
    });
}

void TestVyRcc::damaged()
{
    QFETCH(QString, formatVersion);
    QFETCH(Corruption, corrupt);
    if (!VyTest::haveTool(QStringLiteral("rcc")))
        QSKIP("rcc not installed");
    // A threshold of 0 makes rcc keep even small savings, so that there are compressed members for
    // the zlib rows to damage.
    const QString good = runRcc(m_tmp.path(),
        { QStringLiteral("--format-version"), formatVersion, QStringLiteral("--threshold"), QStringLiteral("0") },
        QStringLiteral("good%1.rcc").arg(formatVersion));
    QVERIFY(!good.isEmpty());
    QByteArray bytes = VyTest::readFile(good);
    {
        // The undamaged collection has to open first. Otherwise a refusal below could have a cause
        // other than the corruption.
        VyRcc intact(good);
        QVERIFY(intact.open(QIODevice::ReadOnly));
    }
    QVERIFY2(corrupt(bytes), "nothing to corrupt in this collection");

    QTemporaryDir dir;
    const QString bad = dir.filePath(QStringLiteral("bad.rcc"));
    QVERIFY(VyTest::writeFile(bad, bytes));
    VyRcc archive(bad);
    QVERIFY(!archive.open(QIODevice::ReadOnly));
    QVERIFY2(archive.errorString().startsWith(QStringLiteral("Failed to register resource ") + bad),
        qPrintable(archive.errorString()));
    // The magic decides the kind of error: a file still starting with "qres" is a damaged
    // collection, anything else is not one. The "bad magic" row turns the first letter into "Q"
    // and so expects NotAnArchive.
    QCOMPARE(archive.error(), bytes.startsWith("qres") ? VypackError::Corrupt : VypackError::NotAnArchive);
    // The archive object still exists here, so the failed open() itself must have left nothing
    // registered, without help from the destructor.
    QVERIFY(registeredRoots().isEmpty());
}

void TestVyRcc::rccprobe()
{
    const QString probe = VyTest::binDir() + QStringLiteral("/rccprobe");
    QVERIFY2(QFileInfo(probe).isExecutable(), "rccprobe not built");
    const QByteArray usage
        = "\n Usage :\n ./rccprobe /path/to/existing_file.rcc       tests listing an existing rcc file\n";
    // One argument is the only accepted count, so both none and two must print the usage on
    // standard output and exit with 1.
    for (const QStringList &args : { QStringList(), QStringList { QStringLiteral("a"), QStringLiteral("b") } }) {
        const VyTest::RunResult r = VyTest::run(probe, args);
        QCOMPARE(r.exitCode, 1);
        QCOMPARE(r.out, usage);
    }
    const VyTest::RunResult missing = VyTest::run(probe, { QStringLiteral("/nonexistent/x.rcc") });
    QCOMPARE(missing.exitCode, 1);
    QCOMPARE(missing.out, QByteArray("Could not open /nonexistent/x.rcc for reading\n"));

    if (!VyTest::haveTool(QStringLiteral("rcc")))
        QSKIP("rcc not installed");
    const QString rcc = runRcc(m_tmp.path(), {}, QStringLiteral("probe.rcc"));
    QVERIFY(!rcc.isEmpty());
    const VyTest::RunResult r = VyTest::run(probe, { rcc });
    QCOMPARE(r.exitCode, 0);
    // Owner and group are those of the default root: the running user's.
    VyRcc archive(rcc);
    QVERIFY(archive.open(QIODevice::ReadOnly));
    const QByteArray owner = archive.directory()->user().toLatin1() + ' ' + archive.directory()->group().toLatin1();
    QByteArray expected;
    // Order matters, as the whole output is compared at once. Paths sort by character code, so
    // "src/Upper.txt" comes before "src/data" while "src/lower.txt" follows "src/deep".
    const char *lines[] = {
        "mode=0000555 %1 second 0 isdir=1",
        "mode=0000555 %1 second/prefix 0 isdir=1",
        "mode=0000444 %1 second/prefix/renamed.txt 76000 isdir=0",
        "mode=0000555 %1 second/prefix/sub 0 isdir=1",
        "mode=0000444 %1 second/prefix/sub/leaf-copy.txt 16 isdir=0",
        "mode=0000555 %1 src 0 isdir=1",
        "mode=0000444 %1 src/Upper.txt 2 isdir=0",
        "mode=0000555 %1 src/data 0 isdir=1",
        "mode=0000444 %1 src/data/empty.txt 0 isdir=0",
        "mode=0000444 %1 src/data/random.bin 6000 isdir=0",
        "mode=0000555 %1 src/deep 0 isdir=1",
        "mode=0000555 %1 src/deep/a 0 isdir=1",
        "mode=0000555 %1 src/deep/a/b 0 isdir=1",
        "mode=0000555 %1 src/deep/a/b/c 0 isdir=1",
        "mode=0000444 %1 src/deep/a/b/c/leaf.txt 16 isdir=0",
        "mode=0000444 %1 src/lower.txt 2 isdir=0",
        "mode=0000555 %1 src/text 0 isdir=1",
        "mode=0000444 %1 src/text/repeated.txt 76000 isdir=0",
    };
    for (const char *line : lines)
        expected += QByteArray(line).replace("%1", owner) + '\n';
    QCOMPARE(r.out, expected);
}

// Provides main() with a QCoreApplication, so the test runs without a display. The moc output is
// included below because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_GUILESS_MAIN(TestVyRcc)
#include "tst_vyrcc.moc"
