// The vypack program, driven as people drive it, against the real tools:
// listings compared with tar -tv, zipinfo and 7zz -slt, archives it writes
// tested and unpacked by tar, bsdtar, unzip and 7zz, extraction trees
// compared with theirs, the corpus of every format, pipes, damage and its
// command line.

#include "vypacktooltest.h"

#include "vypack_version.h"

#include <QRandomGenerator>
#include <QStorageInfo>
#include <QTemporaryDir>
#include <QTest>

using namespace VyTest;
using namespace VypackToolTest;

// Treats vypack as a closed box: the tests run it with arguments, and judge it by exit code,
// standard output, standard error and what is on disk afterwards. Expected results come from three
// places: what other tools print or unpack for the same archive, the manifest of the corpus, and
// the tree "src", which initTestCase() makes first and m_srcTree describes. The tests share src
// and one temporary folder, and some.tar is even kept from one test to the next, so a test that
// needs other contents works on a copy or in a folder of its own. Exit codes run through all of
// it: 0 for success, 1 for a partial failure, 2 for a refusal or an unreadable archive, 130 for an
// interrupt.
class TestVypack : public QObject, private VypackToolFixture
{
    Q_OBJECT

private slots:
    // Qt Test calls this once before the first test. Fixed numbers further down, such as the 13
    // entries in extractSome_data(), depend on the tree made here and have to change with it.
    void initTestCase() { makeSourceTree(); }
    void commandLine_data();
    void commandLine();
    void listMatchesGnuTar_data();
    void listMatchesGnuTar();
    void listMatchesZipinfo();
    void listMatches7zz();
    void corpus_data();
    void corpus();
    void extractMatchesTools_data();
    void extractMatchesTools();
    void createAcceptedByTools_data();
    void createAcceptedByTools();
    void levels();
    void topLevelFolder();
    void extractSome_data();
    void extractSome();
    void overwrite_data();
    void overwrite();
    void hostile();
    void pipe();
    void testFindsDamage_data();
    void testFindsDamage();
    void libraryLogIsQuiet();
    void catAndAdd();
    void interrupt_data();
    void interrupt();
    void interruptExtraction_data();
    void interruptExtraction();
    void messagesInTheUsersLanguage();
    void bashCompletion();
};

// out and err are pieces to be found in the output, not the whole of it, and an empty one matches
// anything. In the rows that fail over a command, an option or a value, a.zip only fills the
// archive's place: the arguments are refused for what they are.
void TestVypack::commandLine_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QByteArray>("out");
    QTest::addColumn<QByteArray>("err");
    const QString a = QStringLiteral("a.zip");
    QTest::newRow("nothing") << QStringList() << 2 << QByteArray() << QByteArray("vypack: no command given");
    QTest::newRow("--help") << QStringList { QStringLiteral("--help") } << 0 << QByteArray("Usage: vypack COMMAND")
                            << QByteArray();
    QTest::newRow("help x") << QStringList { QStringLiteral("help"), QStringLiteral("x") } << 0
                            << QByteArray("--strip-components N") << QByteArray();
    QTest::newRow("x --help") << QStringList { QStringLiteral("x"), QStringLiteral("--help") } << 0
                              << QByteArray("Usage: vypack extract [OPTIONS] ARCHIVE [MEMBER...]") << QByteArray();
    // The version comes from the same header that the build generates, joined to the text around
    // it as adjacent string literals, so a new version needs no change here.
    QTest::newRow("--version") << QStringList { QStringLiteral("--version") } << 0
                               << QByteArray("vypack " VYPACK_VERSION_STR "\n") << QByteArray();
    QTest::newRow("unknown command") << QStringList { QStringLiteral("unpack"), a } << 2 << QByteArray()
                                     << QByteArray("vypack: unknown command 'unpack'");
    QTest::newRow("unknown option") << QStringList { QStringLiteral("l"), QStringLiteral("--colour"), a } << 2
                                    << QByteArray() << QByteArray("unknown option '--colour'");
    QTest::newRow("option of another command")
        << QStringList { QStringLiteral("list"), QStringLiteral("--strip-components=1"), a } << 2 << QByteArray()
        << QByteArray("--strip-components does not apply to list");
    QTest::newRow("bad value") << QStringList { QStringLiteral("x"), QStringLiteral("--overwrite=always"), a } << 2
                               << QByteArray() << QByteArray("--overwrite does not take the value 'always'");
    // -C stands last on purpose, with nothing after it that could be taken for its value.
    QTest::newRow("missing value") << QStringList { QStringLiteral("x"), a, QStringLiteral("-C") } << 2 << QByteArray()
                                   << QByteArray("-C needs a value");
    QTest::newRow("no archive") << QStringList { QStringLiteral("t") } << 2 << QByteArray()
                                << QByteArray("test needs an archive");
    QTest::newRow("nothing to add") << QStringList { QStringLiteral("c"), a } << 2 << QByteArray()
                                    << QByteArray("create needs the files to add");
    QTest::newRow("json and -v") << QStringList { QStringLiteral("l"), QStringLiteral("-v"), QStringLiteral("--json"),
        a } << 2 << QByteArray() << QByteArray("--json and --verbose do not go together");
    QTest::newRow("missing archive") << QStringList { QStringLiteral("l"), QStringLiteral("missing.zip") } << 2
                                     << QByteArray() << QByteArray("missing.zip does not exist");
    // This file exists and can be read, so the refusal has to come from its contents, unlike in
    // the row before it.
    QTest::newRow("not an archive") << QStringList { QStringLiteral("t"), QStringLiteral("src/docs/readme.txt") } << 2
                                    << QByteArray() << QByteArray("is not an archive");
    QTest::newRow("a name without a format")
        << QStringList { QStringLiteral("c"), QStringLiteral("out.rar"), QStringLiteral("src") } << 2 << QByteArray()
        << QByteArray("does not tell the archive format");
}

void TestVypack::commandLine()
{
    QFETCH(QStringList, args);
    QFETCH(int, exitCode);
    QFETCH(QByteArray, out);
    QFETCH(QByteArray, err);
    const RunResult r = vypack(args);
    QCOMPARE(r.exitCode, exitCode);
    QVERIFY2(r.out.contains(out), r.out.constData());
    QVERIFY2(r.err.contains(err), r.err.constData());
    // An empty err column matches any message, so a successful run is checked separately for
    // having said nothing.
    if (exitCode == 0)
        QVERIFY2(r.err.isEmpty(), r.err.constData());
    // Checked after each row, though only the last one names out.rar: a refused format must not
    // leave a file behind.
    QVERIFY(!QFile::exists(tmp(QStringLiteral("out.rar"))));
}

void TestVypack::listMatchesGnuTar_data()
{
    QTest::addColumn<QString>("flag");
    QTest::addColumn<QString>("suffix");
    QTest::newRow("tar") << QString() << QStringLiteral("tar");
    QTest::newRow("tar.gz") << QStringLiteral("-z") << QStringLiteral("tar.gz");
    QTest::newRow("tar.bz2") << QStringLiteral("-j") << QStringLiteral("tar.bz2");
    QTest::newRow("tar.xz") << QStringLiteral("-J") << QStringLiteral("tar.xz");
    QTest::newRow("tar.zst") << QStringLiteral("--zstd") << QStringLiteral("tar.zst");
}

// Line for line what GNU tar lists, in its own long format, hard link included.
void TestVypack::listMatchesGnuTar()
{
    QFETCH(QString, flag);
    QFETCH(QString, suffix);
    const QString name = QStringLiteral("gnu.") + suffix;
    // The hard link is added to a copy, so that src and the counts taken from m_srcTree stay as
    // they are. cp -a keeps times, modes and links, which the long listing shows.
    shell(QStringLiteral("rm -rf hl && cp -a src hl && ln hl/data.bin hl/hard && tar %1 -cf %2 hl").arg(flag, name));
    RunResult r = vypack({ QStringLiteral("list"), QStringLiteral("-v"), name });
    QCOMPARE(r.exitCode, 0);
    // tar -tv prints times in the local zone. Pinning it to UTC makes the expected text the same
    // on every machine.
    const RunResult tar = sh(QStringLiteral("TZ=UTC tar -tvf ") + name, m_tmp.path());
    QCOMPARE(tar.exitCode, 0);
    QCOMPARE(QString::fromUtf8(r.out), QString::fromUtf8(tar.out));
    QVERIFY(r.out.contains(" hl/hard link to hl/data.bin\n"));
    QVERIFY(r.out.contains(" hl/bin/link -> ../docs/readme.txt\n"));
    // Without -v only the names are printed, which is tar's listing without its own -v.
    r = vypack({ QStringLiteral("l"), name });
    QCOMPARE(r.out, sh(QStringLiteral("tar -tf ") + name, m_tmp.path()).out);
}

// zipinfo's modes, sizes and names for an archive of Info-ZIP's.
void TestVypack::listMatchesZipinfo()
{
    if (!haveTool(QStringLiteral("zip")) || !haveTool(QStringLiteral("unzip")))
        QSKIP("Info-ZIP is needed");
    // -y stores symbolic links as links; without it zip would follow them and store the files they
    // point to. The old archive is removed because zip would add to it.
    shell(QStringLiteral("rm -f info.zip && zip -qry info.zip src"));
    // -Z1 makes unzip print bare names, one to a line, just as vypack does without -v.
    const RunResult names = run(QStringLiteral("unzip"), { QStringLiteral("-Z1"), tmp(QStringLiteral("info.zip")) });
    RunResult r = vypack({ QStringLiteral("l"), QStringLiteral("info.zip") });
    QCOMPARE(r.exitCode, 0);
    QCOMPARE(r.out, names.out);

    const RunResult info = run(QStringLiteral("unzip"), { QStringLiteral("-Z"), tmp(QStringLiteral("info.zip")) });
    r = vypack({ QStringLiteral("l"), QStringLiteral("-v"), QStringLiteral("info.zip") });
    QStringList expected;
    for (const QString &line : QString::fromUtf8(info.out).split(QLatin1Char('\n'))) {
        // A member's line has at least nine fields: mode, version, system, size, flags, method,
        // date, time and name. So f[3] is the size and f[8] starts the name.
        const QStringList f = line.split(QLatin1Char(' '), Qt::SkipEmptyParts);
        // Nine fields are not enough to tell a member: the heading "Zip file size: 1234 bytes,
        // number of entries: 14" has nine as well, but its first word has three characters, where
        // a mode such as "-rw-r--r--" has ten. For a symbolic link zipinfo gives the length of the
        // target as its size, where vypack lists 0, so the expected size is set to 0.
        if (f.size() >= 9 && f[0].size() == 10)
            expected << f[0] + QLatin1Char(' ') + (f[0].startsWith(QLatin1Char('l')) ? QStringLiteral("0") : f[3])
                    + QLatin1Char(' ') + f.mid(8).join(QLatin1Char(' '));
    }
    QStringList got;
    for (const QString &line : QString::fromUtf8(r.out).split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        const QStringList f = line.split(QLatin1Char(' '), Qt::SkipEmptyParts);
        // vypack's long line has mode, owner/group, size, date, time and name, so the fields 0, 2
        // and 5 are the ones to compare. For a link, the " -> target" after the name falls away,
        // as zipinfo does not print it.
        got << f[0] + QLatin1Char(' ') + f[2] + QLatin1Char(' ') + f[5];
    }
    // m_srcTree counts what is below src; the one more is the folder src itself. Checking the
    // number first also keeps two empty lists from passing as equal.
    QCOMPARE(got.size(), m_srcTree.size() + 1);
    QCOMPARE(got, expected);
}

// 7-Zip's own listing: paths, folders, sizes and Unix modes.
void TestVypack::listMatches7zz()
{
    if (!haveTool(QStringLiteral("7zz")))
        QSKIP("7zz is needed");
    // -snl stores symbolic links as links instead of the contents they point to.
    shell(QStringLiteral("rm -f by7zz.7z && 7zz a -bd -bso0 -snl by7zz.7z src"));
    const RunResult slt
        = run(QStringLiteral("7zz"), { QStringLiteral("l"), QStringLiteral("-slt"), tmp(QStringLiteral("by7zz.7z")) });
    QCOMPARE(slt.exitCode, 0);
    QMap<QString, QString> expected;
    const QString text = QString::fromUtf8(slt.out);
    // The part above the dashes describes the archive itself and has a "Path = " line too, which
    // would be taken for a member. After the cut, each member is a block of "name = value" lines
    // ended by an empty line.
    const QStringList blocks = text.mid(text.indexOf(QLatin1String("----------"))).split(QLatin1String("\n\n"));
    for (const QString &block : blocks) {
        QMap<QString, QString> f;
        // The name is what stands before the first " = ", the value all the rest, so a path that
        // has " = " in it stays whole.
        for (const QString &line : block.split(QLatin1Char('\n')))
            f.insert(line.section(QLatin1String(" = "), 0, 0), line.section(QLatin1String(" = "), 1));
        // Splitting at empty lines can also give blocks without a member, such as the empty one at
        // the end.
        if (!f.contains(QStringLiteral("Path")))
            continue;
        // The Unix mode comes after the first space: "A -rw-r--r--" gives "-rw-r--r--". Its first
        // character then tells the type, and anything but a regular file is expected with size 0,
        // as vypack lists it.
        const QString mode = f.value(QStringLiteral("Attributes")).section(QLatin1Char(' '), 1);
        const QString size = mode.startsWith(QLatin1Char('-')) ? f.value(QStringLiteral("Size")) : QStringLiteral("0");
        expected.insert(f.value(QStringLiteral("Path")), mode + QLatin1Char(' ') + size);
    }
    const RunResult r = vypack({ QStringLiteral("l"), QStringLiteral("-v"), QStringLiteral("by7zz.7z") });
    QCOMPARE(r.exitCode, 0);
    QMap<QString, QString> got;
    for (const QString &line : QString::fromUtf8(r.out).split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        const QStringList f = line.split(QLatin1Char(' '), Qt::SkipEmptyParts);
        QString path = f[5];
        // vypack ends the name of a folder with a slash and 7-Zip does not, so it goes before the
        // paths are used as keys.
        if (path.endsWith(QLatin1Char('/')))
            path.chop(1);
        got.insert(path, f[0] + QLatin1Char(' ') + f[2]);
    }
    QCOMPARE(got.size(), m_srcTree.size() + 1);
    QCOMPARE(got, expected);
}

// Each archive becomes a row named after its file, carrying its whole manifest record. A QSKIP in
// a data function skips the test itself, so without a corpus corpus() does not run at all.
void TestVypack::corpus_data()
{
    QTest::addColumn<QJsonObject>("record");
    if (!haveCorpus())
        QSKIP("no corpus");
    for (const QJsonObject &a : corpusArchives()) {
        const QString format = a.value(QLatin1String("format")).toString();
        // Records of the format "stream" and those expected to be unsupported get no row: corpus()
        // knows just two outcomes, damaged or fully readable.
        if (format != QLatin1String("stream")
            && a.value(QLatin1String("expect")).toString() != QLatin1String("unsupported"))
            QTest::newRow(qPrintable(a.value(QLatin1String("file")).toString())) << a;
    }
}

// Every readable archive of every format lists as the manifest says and
// tests intact; the damaged ones do not pass the test.
void TestVypack::corpus()
{
    QFETCH(QJsonObject, record);
    const QString file = corpusPath(record.value(QLatin1String("file")).toString());
    const RunResult test = vypack({ QStringLiteral("t"), QStringLiteral("-q"), file });
    // Damage may be confined to members (1) or keep the archive from being read at all (2), and
    // either will do as long as something is said. The entries of such an archive are not
    // compared.
    if (record.value(QLatin1String("expect")).toString() == QLatin1String("damaged")) {
        QVERIFY2(test.exitCode == 1 || test.exitCode == 2, test.err.constData());
        QVERIFY(!test.err.isEmpty());
        return;
    }
    QVERIFY2(test.exitCode == 0, test.err.constData());
    // Both sides become sets of "path type size" strings, for example "docs directory 0", so the
    // order of members does not matter and a path stored twice in the same form counts once.
    QSet<QString> expected;
    for (const QJsonValue &v : record.value(QLatin1String("entries")).toArray()) {
        const QJsonObject e = v.toObject();
        // The root "./" is no member of the tree, and a path below it is the path without it.
        QString path = e.value(QLatin1String("path")).toString();
        if (path == QLatin1String("."))
            continue;
        if (path.startsWith(QLatin1String("./")))
            path = path.mid(2);
        // The manifest says "dir" where vypack's JSON says "directory"; the other types are taken
        // as they are.
        QString type = e.value(QLatin1String("type")).toString();
        if (type == QLatin1String("dir"))
            type = QStringLiteral("directory");
        // Read as a 64-bit number, because QJsonValue's toInt() gives its default for a size that
        // does not fit an int. Whatever is not a file counts as 0, whatever the manifest says
        // about it.
        const qint64 size = type == QLatin1String("file") ? e.value(QLatin1String("size")).toVariant().toLongLong() : 0;
        expected.insert(QStringLiteral("%1 %2 %3").arg(path, type).arg(size));
    }
    // Besides the entries, the manifest names folders that vypack is also expected to list, each
    // as a directory of size 0.
    for (const QJsonValue &v : record.value(QLatin1String("implied_dirs")).toArray())
        expected.insert(v.toString() + QLatin1String(" directory 0"));
    const RunResult r = vypack({ QStringLiteral("l"), QStringLiteral("--json"), file });
    QCOMPARE(r.exitCode, 0);
    QSet<QString> got;
    // --json prints one object per line, not one array, so each line has to parse by itself.
    for (const QByteArray &line : r.out.split('\n')) {
        if (line.isEmpty())
            continue;
        QJsonParseError error;
        const QJsonObject o = QJsonDocument::fromJson(line, &error).object();
        QVERIFY2(error.error == QJsonParseError::NoError, line.constData());
        // Pins the number of fields in each object: adding one to the --json output, or dropping
        // one, has to be matched here.
        QCOMPARE(o.keys().size(), 11);
        got.insert(QStringLiteral("%1 %2 %3")
                       .arg(o.value(QLatin1String("path")).toString(), o.value(QLatin1String("type")).toString())
                       .arg(o.value(QLatin1String("size")).toVariant().toLongLong()));
    }
    QCOMPARE(got, expected);
}

// "%1" in the unpack command becomes the archive's name. The command runs one folder down, hence
// the "../" before it.
void TestVypack::extractMatchesTools_data()
{
    QTest::addColumn<QString>("archive");
    QTest::addColumn<QString>("make");
    QTest::addColumn<QString>("unpack"); // run in the folder "theirs"
    const QString tarX = QStringLiteral("tar -xf ../%1");
    QTest::newRow("tar") << QStringLiteral("t.tar") << QStringLiteral("tar -cf t.tar src") << tarX;
    QTest::newRow("tar.gz") << QStringLiteral("t.tar.gz") << QStringLiteral("tar -czf t.tar.gz src") << tarX;
    QTest::newRow("tar.bz2") << QStringLiteral("t.tar.bz2") << QStringLiteral("tar -cjf t.tar.bz2 src") << tarX;
    QTest::newRow("tar.xz") << QStringLiteral("t.tar.xz") << QStringLiteral("tar -cJf t.tar.xz src") << tarX;
    QTest::newRow("tar.zst") << QStringLiteral("t.tar.zst") << QStringLiteral("tar --zstd -cf t.tar.zst src") << tarX;
    QTest::newRow("bsdtar pax") << QStringLiteral("b.tar") << QStringLiteral("bsdtar --format pax -cf b.tar src")
                                << QStringLiteral("bsdtar -xf ../%1");
    QTest::newRow("zip") << QStringLiteral("t.zip") << QStringLiteral("zip -qry t.zip src")
                         << QStringLiteral("unzip -q ../%1");
    // -snl stores links as links. -snld lets 7-Zip create links on extraction that its own checks
    // might refuse; the tree has one with a target that begins with "../".
    QTest::newRow("7z") << QStringLiteral("t.7z") << QStringLiteral("7zz a -bd -bso0 -snl t.7z src")
                        << QStringLiteral("7zz x -bd -bso0 -snld ../%1");
}

// The same tree as the format's own tool extracts: names, types, permissions,
// contents and link targets.
void TestVypack::extractMatchesTools()
{
    QFETCH(QString, archive);
    QFETCH(QString, make);
    QFETCH(QString, unpack);
    // The first word of a command is the program it runs, which is enough to tell whether the row
    // can run here.
    const QString tool = make.section(QLatin1Char(' '), 0, 0);
    if (!haveTool(tool) || !haveTool(unpack.section(QLatin1Char(' '), 0, 0)))
        QSKIP(qPrintable(tool + QLatin1String(" is needed")));
    shell(QStringLiteral("rm -f %1 && ").arg(archive) + make);
    const QString theirs = freshDir(QStringLiteral("theirs"));
    // Both trees are compared with their permissions, so the tool's umask is fixed instead of
    // being taken from whoever runs the tests.
    shell(QStringLiteral("umask 022 && ") + unpack.arg(archive), theirs);
    const QString ours = freshDir(QStringLiteral("ours"));
    const RunResult r = vypack({ QStringLiteral("x"), QStringLiteral("-C"), ours, archive });
    QVERIFY2(r.exitCode == 0, r.err.constData());
    QVERIFY2(r.err.isEmpty(), r.err.constData());
    QCOMPARE(describe(treeOf(ours)), describe(treeOf(theirs)));
    // Equal trees could still both lack something, so the number of entries is checked against the
    // source too.
    QCOMPARE(treeOf(ours + QStringLiteral("/src")).size(), m_srcTree.size());
}

// Seven formats, each written with one thread and with four, make 14 rows. The thread count is
// part of the row's name, so a failure shows whether it belongs to the parallel way of writing.
void TestVypack::createAcceptedByTools_data()
{
    QTest::addColumn<QString>("archive");
    QTest::addColumn<QString>("threads");
    QTest::addColumn<QString>("check"); // run in the work folder
    QTest::addColumn<QString>("unpack"); // run in the folder "theirs"
    // tar can print a warning and still exit with 0, so its messages go to a file, which has to be
    // empty. After that bsdtar has to read the archive as well, as a second opinion. arg() fills
    // in every "%1", however many there are.
    const QString tarCheck = QStringLiteral("tar -tvf %1 >/dev/null 2>warnings && ! test -s warnings && bsdtar -tf %1 "
                                            ">/dev/null");
    const QString tarX = QStringLiteral("tar -xf ../%1");
    for (const char *threads : { "1", "4" }) {
        const QString t = QLatin1String(threads);
        QTest::newRow(qPrintable(QStringLiteral("tar -j") + t)) << QStringLiteral("o.tar") << t << tarCheck << tarX;
        // For the compressed tars the compressor's own program checks its layer too, apart from
        // what tar makes of the contents.
        QTest::newRow(qPrintable(QStringLiteral("tar.gz -j") + t))
            << QStringLiteral("o.tar.gz") << t << tarCheck + QStringLiteral(" && gzip -t %1") << tarX;
        QTest::newRow(qPrintable(QStringLiteral("tar.bz2 -j") + t))
            << QStringLiteral("o.tar.bz2") << t << tarCheck + QStringLiteral(" && bzip2 -t %1") << tarX;
        QTest::newRow(qPrintable(QStringLiteral("tar.xz -j") + t))
            << QStringLiteral("o.tar.xz") << t << tarCheck + QStringLiteral(" && xz -t %1") << tarX;
        QTest::newRow(qPrintable(QStringLiteral("tar.zst -j") + t))
            << QStringLiteral("o.tar.zst") << t << tarCheck + QStringLiteral(" && zstd -qt %1") << tarX;
        // Two unrelated programs have to accept a zip: unzip and 7-Zip.
        QTest::newRow(qPrintable(QStringLiteral("zip -j") + t))
            << QStringLiteral("o.zip") << t << QStringLiteral("unzip -tq %1 && 7zz t -bd -bso0 %1")
            << QStringLiteral("unzip -q ../%1");
        QTest::newRow(qPrintable(QStringLiteral("7z -j") + t))
            << QStringLiteral("o.7z") << t << QStringLiteral("7zz t -bd -bso0 %1")
            << QStringLiteral("7zz x -bd -bso0 -snld ../%1");
    }
}

// What vypack writes, the real tools accept and unpack into the tree it was
// made from.
void TestVypack::createAcceptedByTools()
{
    QFETCH(QString, archive);
    QFETCH(QString, threads);
    QFETCH(QString, check);
    QFETCH(QString, unpack);
    for (const QString &tool : { check.section(QLatin1Char(' '), 0, 0), unpack.section(QLatin1Char(' '), 0, 0) }) {
        if (!haveTool(tool))
            QSKIP(qPrintable(tool + QLatin1String(" is needed")));
    }
    QFile::remove(tmp(archive));
    const RunResult r = vypack({ QStringLiteral("c"), QStringLiteral("-j"), threads, archive, QStringLiteral("src") });
    QVERIFY2(r.exitCode == 0, r.err.constData());
    QVERIFY2(r.err.isEmpty(), r.err.constData());
    shell(check.arg(archive));
    const QString theirs = freshDir(QStringLiteral("theirs"));
    shell(QStringLiteral("umask 022 && ") + unpack.arg(archive), theirs);
    // Compared with the source tree itself and not with what vypack extracts, so an error made
    // alike in writing and reading cannot cancel out.
    QCOMPARE(describe(treeOf(theirs + QStringLiteral("/src"))), describe(m_srcTree));
    const RunResult test = vypack({ QStringLiteral("t"), archive });
    QCOMPARE(test.exitCode, 0);
}

// -l reaches every codec: a higher level gives a smaller archive the tools
// still accept, and zip's level 0 stores.
void TestVypack::levels()
{
    // 31 bytes of text repeated 40000 times make 1.24 MB that compresses well, with data.bin after
    // it. The levels need data like this to show a difference in size.
    QVERIFY(writeFile(tmp(QStringLiteral("lv/text.txt")),
        QByteArray("some words that compress well, ").repeated(40000) + readFile(tmp(QStringLiteral("src/data.bin")))));
    for (const char *suffix : { "tar.gz", "tar.bz2", "tar.xz", "tar.zst", "zip", "7z" }) {
        // sizes[0] is for level 1 and sizes[1] for level 9; both have to be filled before they are
        // compared.
        qint64 sizes[2];
        for (int i = 0; i < 2; ++i) {
            // The archives lie beside the folder lv and not in it, so the second one does not pack
            // the first along with the text.
            const QString archive = QStringLiteral("lv%1.").arg(i) + QLatin1String(suffix);
            QFile::remove(tmp(archive));
            const RunResult r = vypack({ QStringLiteral("c"), QStringLiteral("-l"),
                i == 0 ? QStringLiteral("1") : QStringLiteral("9"), archive, QStringLiteral("lv") });
            QVERIFY2(r.exitCode == 0, r.err.constData());
            QCOMPARE(vypack({ QStringLiteral("t"), QStringLiteral("-q"), archive }).exitCode, 0);
            sizes[i] = QFileInfo(tmp(archive)).size();
        }
        // Strictly smaller: a level that never reached the codec would give two archives of about
        // the same size.
        QVERIFY2(sizes[1] < sizes[0], suffix);
    }
    QFile::remove(tmp(QStringLiteral("stored.zip")));
    // Here the value is joined to the option, "-l0", where the loop above passes "-l" and the
    // level as two arguments; both forms have to work.
    QCOMPARE(vypack({ QStringLiteral("c"), QStringLiteral("-l0"), QStringLiteral("stored.zip"), QStringLiteral("lv") })
                 .exitCode,
        0);
    // unzip -v has a column for the method, "Stored" or a word beginning with "Defl". One deflated
    // member is enough to fail.
    const RunResult info = run(QStringLiteral("unzip"), { QStringLiteral("-v"), tmp(QStringLiteral("stored.zip")) });
    QVERIFY2(info.out.contains(" Stored ") && !info.out.contains("Defl"), info.out.constData());
}

// One top-level folder is extracted as it is; several entries go into a new
// folder named after the archive, a second time into one with "-1".
void TestVypack::topLevelFolder()
{
    const QString here = freshDir(QStringLiteral("top"));
    // The first archive has src as its one top entry, the second has three: docs, bin and
    // data.bin. The parentheses run cd in a subshell, so it does not outlast them.
    shell(QStringLiteral("tar -cf one.tar src && (cd src && tar -cf ../several.tar.gz -z docs bin data.bin)"));
    // No -C here or in the loop below: where things go is vypack's own choice, within the folder
    // it runs in.
    RunResult r = vypack({ QStringLiteral("x"), tmp(QStringLiteral("one.tar")) }, here);
    QVERIFY2(r.exitCode == 0, r.err.constData());
    QCOMPARE(QDir(here).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList { QStringLiteral("src") });
    // The same command twice. The second run finds "several" taken and must neither merge into it
    // nor replace it.
    for (const char *folder : { "several", "several-1" }) {
        r = vypack({ QStringLiteral("x"), tmp(QStringLiteral("several.tar.gz")) }, here);
        QVERIFY2(r.exitCode == 0, r.err.constData());
        QVERIFY2(r.err.contains(folder), r.err.constData());
        // The full list is compared, so nothing else may be in the folder. The parentheses around
        // the list are needed: QCOMPARE is a macro and would take the commas between the braces
        // for its own.
        QCOMPARE(
            QDir(here + QLatin1Char('/') + QLatin1String(folder)).entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
            (QStringList { QStringLiteral("bin"), QStringLiteral("data.bin"), QStringLiteral("docs") }));
    }
    // -q keeps the note to itself; -C puts everything where it says, as it is.
    r = vypack({ QStringLiteral("x"), QStringLiteral("-q"), QStringLiteral("-C"), QStringLiteral("c"),
                   tmp(QStringLiteral("several.tar.gz")) },
        here);
    QCOMPARE(r.exitCode, 0);
    QCOMPARE(r.err, QByteArray());
    QVERIFY(QFile::exists(here + QStringLiteral("/c/data.bin")));
}

// The numbers follow from the tree. Stripping one folder takes away "src" and leaves the 13
// entries below it; stripping two also loses the 5 directly in src, which have no name left, and
// leaves 8. For the members, 4 of the 7 are src, src/docs, src/bin and src/bin/run.sh, and the
// other 3 are what docs holds.
void TestVypack::extractSome_data()
{
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<QStringList>("members");
    QTest::addColumn<int>("entries"); // what is extracted, every folder and file counted
    QTest::newRow("strip one") << QStringList { QStringLiteral("--strip-components=1") } << QStringList() << 13;
    QTest::newRow("strip two") << QStringList { QStringLiteral("--strip-components"), QStringLiteral("2") }
                               << QStringList() << 8;
    QTest::newRow("members") << QStringList()
                             << QStringList { QStringLiteral("src/docs"), QStringLiteral("src/bin/run.sh") } << 7;
    QTest::newRow("excluded") << QStringList { QStringLiteral("--exclude"), QStringLiteral("*.txt"),
        QStringLiteral("--exclude=deep"), QStringLiteral("--strip-components=1") }
                              << QStringList() << 6;
}

// The members named, less what an --exclude matches, with leading folders
// stripped: as GNU tar gives them with the same arguments.
void TestVypack::extractSome()
{
    QFETCH(QStringList, options);
    QFETCH(QStringList, members);
    QFETCH(int, entries);
    // Made once and reused by the rows that follow, and by overwrite(), as src does not change
    // between them.
    shell(QStringLiteral("test -f some.tar || tar -cf some.tar src"));
    const QString out = freshDir(QStringLiteral("some"));
    const QString theirs = freshDir(QStringLiteral("some-tar"));
    const RunResult r = vypack(QStringList { QStringLiteral("x"), QStringLiteral("-C"), out } + options
        + QStringList { QStringLiteral("some.tar") } + members);
    QVERIFY2(r.exitCode == 0, r.err.constData());
    // The options reach tar through the shell without quotes. The pattern "*.txt" still arrives as
    // written, because the folder the command runs in is new and has no file that matches it.
    shell(
        QStringLiteral("tar -xf ../some.tar %1 %2").arg(options.join(QLatin1Char(' ')), members.join(QLatin1Char(' '))),
        theirs);
    // GNU tar makes the folders above a member named without their times.
    QCOMPARE(describe(treeOf(out), members.isEmpty()), describe(treeOf(theirs), members.isEmpty()));
    // The comparison with tar would also pass if both left out the same things, so the number is
    // fixed as well.
    QCOMPARE(treeOf(out).size(), entries);
}

// Two archives, two destinations and three modes make 12 rows. The file in the way is
// docs/readme.txt, and data.bin stands for everything else in the archive.
void TestVypack::overwrite_data()
{
    QTest::addColumn<QString>("mode");
    QTest::addColumn<QString>("archive");
    QTest::addColumn<bool>("intoC"); // -C: straight in; else what is extracted joins what is there
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<bool>("readmeKept");
    QTest::addColumn<int>("othersWritten"); // -1: either, as the archive's order has it
    for (const char *archive : { "some.tar", "some.tar.gz" }) {
        for (const bool intoC : { true, false }) {
            const QString how = QLatin1String(archive) + (intoC ? QLatin1String(", -C") : QLatin1String(", here"));
            // True for "some.tar.gz, -C" alone: there members are written as they are
            // decompressed, so data.bin may or may not have been written before the clash, and the
            // fail row expects -1. In the other three cases nothing is written, and it expects 0.
            const bool streamed = QByteArray(archive).endsWith(".gz") && intoC;
            QTest::newRow(qPrintable(how + QLatin1String(", replace")))
                << QStringLiteral("replace") << QString::fromLatin1(archive) << intoC << 0 << false << 1;
            QTest::newRow(qPrintable(how + QLatin1String(", skip")))
                << QStringLiteral("skip") << QString::fromLatin1(archive) << intoC << 0 << true << 1;
            // A stream meets the name only when it comes; into a new folder first, it is known before anything moves.
            QTest::newRow(qPrintable(how + QLatin1String(", fail")))
                << QStringLiteral("fail") << QString::fromLatin1(archive) << intoC << 2 << true << (streamed ? -1 : 0);
        }
    }
}

// --overwrite decides what becomes of a file that is there already, whether
// the archive is read as a tree (a plain tar) or as it comes (a tar.gz), and
// whether it goes into -C or joins a folder of its name here.
void TestVypack::overwrite()
{
    QFETCH(QString, mode);
    QFETCH(QString, archive);
    QFETCH(bool, intoC);
    QFETCH(int, exitCode);
    QFETCH(bool, readmeKept);
    QFETCH(int, othersWritten);
    shell(QStringLiteral("test -f some.tar || tar -cf some.tar src; test -f some.tar.gz || tar -czf some.tar.gz src"));
    const QString out = freshDir(QStringLiteral("over"));
    // The text differs from the archive's readme.txt, so its contents show afterwards whether the
    // file was kept or replaced. Writing it also makes the folder src, which an extraction without
    // -C then has to join.
    QVERIFY(writeFile(out + QStringLiteral("/src/docs/readme.txt"), "mine\n"));
    // The archive is named by its full path because vypack runs in the folder it extracts into.
    QStringList args { QStringLiteral("x"), QStringLiteral("--overwrite=") + mode, tmp(archive) };
    if (intoC)
        args << QStringLiteral("-C") << out;
    const RunResult r = vypack(args, out);
    QCOMPARE(r.exitCode, exitCode);
    const QByteArray original = readFile(tmp(QStringLiteral("src/docs/readme.txt")));
    QCOMPARE(readFile(out + QStringLiteral("/src/docs/readme.txt")), readmeKept ? QByteArray("mine\n") : original);
    // With -1 there is nothing to check: where data.bin stands in the archive, before or after
    // readme.txt, decides whether it was written.
    if (othersWritten >= 0)
        QCOMPARE(QFile::exists(out + QStringLiteral("/src/data.bin")), othersWritten == 1);
    if (exitCode == 2)
        QVERIFY2(r.err.contains("readme.txt"), r.err.constData());
    // Hidden entries are listed too, so a temporary folder left over from the extraction would
    // show up beside src.
    QCOMPARE(QDir(out).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden), QStringList { "src" });
}

// Archives made to escape: everything lands inside the destination or is
// refused, every such name is said on stderr (escaped), and the exit status
// says that not all was extracted.
void TestVypack::hostile()
{
    // The script is written with the link target as an argument: "out" is a symbolic link to the
    // folder outside, and "out/planted.txt" would land there if the link were followed. The
    // doubled backslashes leave "\x07" and "\x1b" for Python to turn into the real control
    // characters of the member's name.
    const QString dir = freshDir(QStringLiteral("hostile"));
    const QString outside = dir + QStringLiteral("/outside");
    QVERIFY(QDir().mkpath(outside));
    const QString script
        = QStringLiteral("import io, sys, tarfile, zipfile\n"
                         "t = tarfile.open('hostile.tar', 'w', format=tarfile.GNU_FORMAT)\n"
                         "def add(name, data=b'', kind=tarfile.REGTYPE, link=''):\n"
                         "    i = tarfile.TarInfo(name); i.type = kind; i.linkname = link; i.size = len(data)\n"
                         "    t.addfile(i, io.BytesIO(data))\n"
                         "add('../escaped.txt', b'up')\n"
                         "add('/absolute.txt', b'abs')\n"
                         "add('good.txt', b'good')\n"
                         "add('out', kind=tarfile.SYMTYPE, link=sys.argv[1])\n"
                         "add('out/planted.txt', b'planted')\n"
                         "add('hard', kind=tarfile.LNKTYPE, link='/etc/passwd')\n"
                         "add('bell\\x07\\x1b[2Jname', b'x')\n"
                         "t.close()\n"
                         "z = zipfile.ZipFile('hostile.zip', 'w')\n"
                         "z.writestr('../../zipescaped.txt', b'z')\n"
                         "z.writestr('fine.txt', b'f')\n"
                         "z.close()\n");
    QVERIFY(writeFile(dir + QStringLiteral("/make.py"), script.toUtf8()));
    shell(QStringLiteral("python3 make.py ") + outside, dir);
    RunResult r = vypack(
        { QStringLiteral("x"), QStringLiteral("-C"), QStringLiteral("dest"), QStringLiteral("hostile.tar") }, dir);
    // 1 and not 2: some members were extracted and others were not.
    QCOMPARE(r.exitCode, 1);
    QVERIFY2(r.err.contains("hard: refused"), r.err.constData());
    QVERIFY2(r.err.contains("..: written into"), r.err.constData());
    // The member below the link is dropped as the archive is read, which only
    // the library's log names.
    QVERIFY2(r.err.contains("problems it worked around") && !r.err.contains("warning:"), r.err.constData());
    // The raw escape and bell characters must not reach the user's terminal through a message that
    // quotes a name.
    QVERIFY2(!r.err.contains('\x1b') && !r.err.contains('\x07'), r.err.constData());
    // The names lost what led out of the destination: "../escaped.txt" and "/absolute.txt" are
    // both found directly in dest, with their contents whole.
    QCOMPARE(readFile(dir + QStringLiteral("/dest/good.txt")), QByteArray("good"));
    QCOMPARE(readFile(dir + QStringLiteral("/dest/escaped.txt")), QByteArray("up"));
    QCOMPARE(readFile(dir + QStringLiteral("/dest/absolute.txt")), QByteArray("abs"));
    // Empty, so nothing was written through the link "out".
    QVERIFY(QDir(outside).entryList(QDir::AllEntries | QDir::NoDotAndDotDot).isEmpty());
    QVERIFY(!QFile::exists(dir + QStringLiteral("/escaped.txt")));
    // The same archive into a second folder, now with the library's log shown, which has to name
    // the member that was dropped.
    r = vypack({ QStringLiteral("x"), QStringLiteral("--debug"), QStringLiteral("-C"), QStringLiteral("dest2"),
                   QStringLiteral("hostile.tar") },
        dir);
    QVERIFY2(r.err.contains("out/planted.txt"), r.err.constData());
    // The listing shows the names as stored, control characters escaped.
    r = vypack({ QStringLiteral("l"), QStringLiteral("hostile.tar") }, dir);
    // The escapes are three octal digits: 0x07 is 007, and 0x1b is 27, that is 3 * 8 + 3, which
    // gives 033. The rest of the name is printed as it is.
    QVERIFY2(r.out.contains("bell\\007\\033[2Jname\n"), r.out.constData());

    r = vypack(
        { QStringLiteral("x"), QStringLiteral("-C"), QStringLiteral("zdest"), QStringLiteral("hostile.zip") }, dir);
    QVERIFY2(r.err.contains("written into"), r.err.constData());
    QCOMPARE(readFile(dir + QStringLiteral("/zdest/fine.txt")), QByteArray("f"));
    // From zdest, "../../zipescaped.txt" leads out of the folder hostile into the one above it,
    // which the next line checks. This line catches a name that lost just one of its two steps up.
    QVERIFY(!QFile::exists(dir + QStringLiteral("/zipescaped.txt")));
    QVERIFY(!QFile::exists(tmp(QStringLiteral("zipescaped.txt"))));
}

// An archive read from a pipe (zip and 7z need a seekable copy, which vypack
// makes), or from a file given as standard input.
void TestVypack::pipe()
{
    shell(QStringLiteral("rm -f p.tar.zst p.zip && tar --zstd -cf p.tar.zst src && zip -qry p.zip src"));
    const QString out = freshDir(QStringLiteral("piped"));
    // The archive name "-" stands for standard input, which gets the bytes of the file here. The
    // name tells nothing about the format, so vypack has to find it from the data.
    RunResult r = vypack({ QStringLiteral("x"), QStringLiteral("-C"), out, QStringLiteral("-") }, QString(),
        readFile(tmp(QStringLiteral("p.tar.zst"))));
    QVERIFY2(r.exitCode == 0, r.err.constData());
    QCOMPARE(describe(treeOf(out + QStringLiteral("/src"))), describe(m_srcTree));
    // A file on standard input, read once as a pipe is.
    const QString fromFile = freshDir(QStringLiteral("redirected"));
    // Through the shell, standard input is the file itself and not a pipe, which is a different
    // case: such an input could be read at any position.
    r = sh(m_vypack + QStringLiteral(" x -C ") + fromFile + QStringLiteral(" - < p.tar.zst"), m_tmp.path());
    QVERIFY2(r.exitCode == 0, r.err.constData());
    QCOMPARE(describe(treeOf(fromFile + QStringLiteral("/src"))), describe(m_srcTree));
    // The listing of the named file is what both ways of reading it from standard input have to
    // match.
    const QByteArray listing = vypack({ QStringLiteral("l"), QStringLiteral("p.zip") }).out;
    r = vypack({ QStringLiteral("l"), QStringLiteral("-") }, QString(), readFile(tmp(QStringLiteral("p.zip"))));
    QCOMPARE(r.exitCode, 0);
    QCOMPARE(r.out, listing);
    const RunResult redirected = sh(m_vypack + QStringLiteral(" l - < p.zip"), m_tmp.path());
    QCOMPARE(redirected.out, listing);
    // The copies made for zip and 7z go to the system's temporary folder, and none may be left
    // there after the runs.
    QVERIFY(QDir(QDir::tempPath()).entryList({ QStringLiteral("vypack-stdin-*") }).isEmpty());
}

void TestVypack::testFindsDamage_data()
{
    QTest::addColumn<QString>("make");
    QTest::addColumn<QString>("archive");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("damaged");
    QTest::addColumn<QString>("intact");
    // Flips one byte in the middle of the data of member "b" (found by Python's zipfile).
    const QString flipZip = QStringLiteral(
        "python3 -c \"import sys, zipfile; z = zipfile.ZipFile('dz.zip'); i = z.getinfo('b'); "
        "f = open('dz.zip', 'r+b'); f.seek(i.header_offset + 26); import struct; "
        "n, m = struct.unpack('<HH', f.read(4)); at = i.header_offset + 30 + n + m + i.compress_size // 2; "
        "f.seek(at); c = f.read(1); f.seek(at); f.write(bytes([c[0] ^ 0xff]))\"");
    const QString members
        = QStringLiteral("head -c 300000 src/data.bin > a && head -c 150000 src/docs/readme.txt > b && ");
    // flipZip first finds where b's data begins. A zip's local header has 30 fixed bytes, with the
    // lengths of name and extra field at offset 26, and those two follow it. For n = 1 and m = 28
    // the data begins 59 bytes after header_offset, and half the compressed size is added to land
    // in its middle. The XOR with 0xff changes the byte whatever it was.
    QTest::newRow("zip: one member's data")
        << members + QStringLiteral("rm -f dz.zip && zip -q dz.zip a b && ") + flipZip << QStringLiteral("dz.zip") << 1
        << QStringLiteral("b") << QStringLiteral("a");
    // -ms=off compresses each file on its own, so the damage stays in one of them. The packed data
    // follows the 32-byte signature header, with a first, so byte 1000 belongs to a. conv=notrunc
    // keeps dd from cutting the file off after the byte it writes.
    QTest::newRow("7z: one folder's data") << members
            + QStringLiteral("rm -f d.7z && 7zz a -bd -bso0 -ms=off d.7z a b && "
                             "printf '\\xff' | dd of=d.7z bs=1 seek=1000 conv=notrunc status=none")
                                           << QStringLiteral("d.7z") << 1 << QStringLiteral("a") << QStringLiteral("b");
    // All members share one compressed stream, so the damage cannot be put down to one of them:
    // the status is 2 and no name is expected.
    QTest::newRow("tar.gz: the stream") << members
            + QStringLiteral("tar -czf d.tar.gz a b && printf '\\xff\\xff' | dd of=d.tar.gz bs=1 seek=5000 "
                             "conv=notrunc status=none")
                                        << QStringLiteral("d.tar.gz") << 2 << QString() << QString();
    QTest::newRow("intact zip") << members + QStringLiteral("rm -f ok.zip && zip -q ok.zip a b")
                                << QStringLiteral("ok.zip") << 0 << QString() << QStringLiteral("a");
}

// test names the damaged members, and only those; the exit status says so.
void TestVypack::testFindsDamage()
{
    QFETCH(QString, make);
    QFETCH(QString, archive);
    QFETCH(int, exitCode);
    QFETCH(QString, damaged);
    QFETCH(QString, intact);
    if (make.contains(QLatin1String("7zz")) && !haveTool(QStringLiteral("7zz")))
        QSKIP("7zz is needed");
    shell(make);
    // -v makes vypack name the intact members as well, on standard error, which the second check
    // needs.
    const RunResult r = vypack({ QStringLiteral("test"), QStringLiteral("-v"), archive });
    QCOMPARE(r.exitCode, exitCode);
    if (!damaged.isEmpty())
        QVERIFY2(r.err.contains("vypack: " + damaged.toUtf8() + ": damaged"), r.err.constData());
    if (!intact.isEmpty())
        QVERIFY2(r.err.contains(intact.toUtf8() + ": intact\n"), r.err.constData());
    // A stream damaged where only its own check at the end can tell passes no member.
    if (exitCode == 2)
        QVERIFY2(r.err == "vypack: The compressed data is damaged: invalid compressed data\n", r.err.constData());
}

// What the library logs is for developers: a run the library read around a
// flaw of ends with 1 and says so in the tool's words, --debug shows the log.
void TestVypack::libraryLogIsQuiet()
{
    // gzip data may be followed by other bytes without harm to what it holds: the members are all
    // there, and the tail is just the kind of flaw that can be read around.
    shell(QStringLiteral("tar -czf tail.tar.gz -C src docs && printf 'trailing bytes' >> tail.tar.gz"));
    RunResult r = vypack({ QStringLiteral("l"), QStringLiteral("tail.tar.gz") });
    QCOMPARE(r.exitCode, 1);
    QVERIFY2(r.out.contains("docs/readme.txt\n"), r.out.constData());
    // Compared as a whole, so this one line has to be all that is said.
    QCOMPARE(r.err, QByteArray("vypack: the library met problems it worked around; --debug shows them\n"));
    // With the log on display the hint to use --debug would be pointless, so the word must not
    // appear.
    r = vypack({ QStringLiteral("l"), QStringLiteral("--debug"), QStringLiteral("-q"), QStringLiteral("tail.tar.gz") });
    QCOMPARE(r.exitCode, 1);
    QVERIFY2(r.err.startsWith("vypack: warning: ") && !r.err.contains("--debug"), r.err.constData());
    // Read once, the archive is decoded on a thread of its own: the same.
    r = vypack({ QStringLiteral("t"), QStringLiteral("-q"), QStringLiteral("tail.tar.gz") });
    QCOMPARE(r.exitCode, 1);
    QCOMPARE(r.err, QByteArray("vypack: the library met problems it worked around; --debug shows them\n"));
}

// cat writes a member's bytes, add puts new ones in and replaces old ones;
// each says which names it did not find.
void TestVypack::catAndAdd()
{
    for (const char *suffix : { "zip", "tar.gz", "7z" }) {
        const QString archive = QStringLiteral("car.") + QLatin1String(suffix);
        QFile::remove(tmp(archive));
        QCOMPARE(vypack({ QStringLiteral("c"), archive, QStringLiteral("src") }).exitCode, 0);
        // The members are written in the order they are named, one after the other with nothing in
        // between.
        RunResult r = vypack({ QStringLiteral("cat"), archive, QStringLiteral("src/docs/readme.txt"),
            QStringLiteral("src/bin/run.sh") });
        QCOMPARE(r.exitCode, 0);
        QCOMPARE(r.out,
            readFile(tmp(QStringLiteral("src/docs/readme.txt"))) + readFile(tmp(QStringLiteral("src/bin/run.sh"))));
        // Two ways of failing in one run, a name that is not there and a folder, which has no
        // bytes to write. The first must not keep the second from being reported.
        r = vypack({ QStringLiteral("cat"), archive, QStringLiteral("src/nothing"), QStringLiteral("src/docs") });
        QCOMPARE(r.exitCode, 1);
        QVERIFY2(
            r.err.contains("src/nothing: not found") && r.err.contains("src/docs: is a folder"), r.err.constData());

        // The folder new holds a src of its own, so that with "-C new" the added files get the
        // same member names as those in the archive: readme.txt meets an old member, NEWS does
        // not.
        QVERIFY(writeFile(tmp(QStringLiteral("new/src/docs/readme.txt")), "replaced\n"));
        QVERIFY(writeFile(tmp(QStringLiteral("new/src/NEWS")), "news\n"));
        r = vypack(
            { QStringLiteral("a"), QStringLiteral("-C"), QStringLiteral("new"), archive, QStringLiteral("src") });
        QVERIFY2(r.exitCode == 0, r.err.constData());
        r = vypack(
            { QStringLiteral("cat"), archive, QStringLiteral("src/docs/readme.txt"), QStringLiteral("src/NEWS") });
        QCOMPARE(r.out, QByteArray("replaced\nnews\n"));
        const QByteArray listing = vypack({ QStringLiteral("l"), archive }).out;
        // Exactly once: had the new file just been put after the old one, the name would be listed
        // twice.
        QCOMPARE(listing.count("src/docs/readme.txt\n"), 1);
        // data.bin is not among the files added, so it shows that the rest of the archive was
        // carried over.
        QVERIFY2(listing.contains("src/data.bin\n"), listing.constData());
        QCOMPARE(vypack({ QStringLiteral("t"), archive }).exitCode, 0);
    }
}

// The two rows are the two cases of an output file: big.tar.xz does not exist before the run,
// old.zip does. -j1 keeps the work to one thread. The cue is the text on the terminal that tells
// that the work has begun.
void TestVypack::interrupt_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("archive");
    QTest::addColumn<QByteArray>("cue");
    QTest::newRow("create tar.xz") << QStringList { QStringLiteral("c"), QStringLiteral("-j1"),
        QStringLiteral("big.tar.xz"), QStringLiteral("big") }
                                   << QStringLiteral("big.tar.xz") << QByteArray("Adding");
    QTest::newRow("add to a zip") << QStringList { QStringLiteral("a"), QStringLiteral("-j1"),
        QStringLiteral("old.zip"), QStringLiteral("big") }
                                  << QStringLiteral("old.zip") << QByteArray("Adding");
}

// Ctrl-C once the progress bar shows: the work stops, a new archive is not
// left under its name, an updated one keeps its old bytes, nothing half
// written stays behind.
void TestVypack::interrupt()
{
    QFETCH(QStringList, args);
    QFETCH(QString, archive);
    QFETCH(QByteArray, cue);
    const QString dir = freshDir(QStringLiteral("interrupt"));
    // Random data: every codec takes its time over it.
    QByteArray random(96 * 1024 * 1024, Qt::Uninitialized);
    // A fixed seed, so that each run packs the same bytes.
    QRandomGenerator gen(7);
    // fillRange() counts in 32-bit numbers: 96 MiB are 100663296 bytes, or 25165824 of them. The
    // buffer starts out uninitialized, so its size has to stay a multiple of four for all of it to
    // be filled.
    gen.fillRange(reinterpret_cast<quint32 *>(random.data()), random.size() / 4);
    QVERIFY(writeFile(dir + QStringLiteral("/big/random.bin"), random));
    // Gives the 96 MiB back before vypack runs.
    random.clear();
    QVERIFY(writeFile(dir + QStringLiteral("/small.txt"), "small\n"));
    shell(QStringLiteral("zip -q old.zip small.txt"), dir);
    // For the new archive this is empty, as there is no such file yet, and it has to be just as
    // empty in the end.
    const QByteArray before = readFile(dir + QLatin1Char('/') + archive);
    // Taken after all the input is in place and with hidden files, so that a temporary file that
    // outlives the interrupt makes the list differ.
    const QStringList listed = QDir(dir).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);

    const TerminalRun r = interruptOnTerminal(m_vypack, args, dir, cue);
    QVERIFY2(r.sawCue, r.output.constData());
    // 128 plus the number of SIGINT, 2: the usual status for a program ended by Ctrl-C.
    QCOMPARE(r.exitCode, 130);
    QVERIFY2(r.output.contains("%"), r.output.constData());
    QCOMPARE(QDir(dir).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden), listed);
    QCOMPARE(readFile(dir + QLatin1Char('/') + archive), before);
}

// One large tar is read in three ways: as a plain file, through standard input, and from a
// compressed copy. Each has its own way of writing the file out and so its own cleaning up.
void TestVypack::interruptExtraction_data()
{
    QTest::addColumn<QString>("archive");
    QTest::newRow("a file, as a tree") << QStringLiteral("big.tar");
    QTest::newRow("a pipe, as it comes") << QStringLiteral("-");
    QTest::newRow("a compressed file, as it comes") << QStringLiteral("big.tar.zst");
}

// Ctrl-C while a large file is being extracted: that file is removed, none
// half written stays. The archive is a plain tar whose data is a hole, so
// that it costs no disk; what is extracted does, until the signal.
void TestVypack::interruptExtraction()
{
    QFETCH(QString, archive);
    const bool piped = archive == QLatin1String("-");
    // 4 GiB, large enough for the interrupt to arrive while the file is still being written.
    const qint64 size = qint64(4) << 30;
    if (QStorageInfo(m_tmp.path()).bytesAvailable() < 3 * size)
        QSKIP("needs 12 GiB of free disk");
    const QString dir = freshDir(QStringLiteral("interrupt-x"));
    // A tar is a 512-byte header, the data, and two zero blocks of 512 bytes at the end. 4 GiB
    // divides by 512, so no padding is needed. truncate() only sets the length, here 4294968832
    // bytes, and the part never written reads as zeros, which serves as both the data and the end.
    shell(QStringLiteral("python3 -c \"import tarfile; i = tarfile.TarInfo('zeros/big.bin'); i.size = %1; "
                         "f = open('big.tar', 'wb'); f.write(i.tobuf(format=tarfile.GNU_FORMAT)); "
                         "f.truncate(512 + %1 + 1024)\"")
              .arg(size),
        dir);
    // 64 MiB of zeros are compressed once, and that frame is repeated size >> 26 times, which is
    // 64, to make up the 4 GiB. The header before it and the 1024 zero bytes after it are frames
    // of their own. zstd decodes frames that follow one another as a single stream, so the result
    // is the same tar.
    if (archive.endsWith(QLatin1String(".zst"))) {
        if (!haveTool(QStringLiteral("zstd")))
            QSKIP("zstd is needed");
        // The same tar as zstd frames one after another, made in a moment.
        shell(QStringLiteral("head -c 512 big.tar | zstd -q > big.tar.zst && head -c %1 /dev/zero | zstd -q -1 > z "
                             "&& for i in $(seq %2); do cat z; done >> big.tar.zst && head -c 1024 /dev/zero | zstd "
                             "-q >> big.tar.zst")
                  .arg(qint64(64) << 20)
                  .arg(size >> 26),
            dir);
    }
    // For the row "-" the last argument names the file to use as standard input; otherwise it
    // stays empty and the archive is opened by its name.
    const TerminalRun r
        = interruptOnTerminal(m_vypack, { QStringLiteral("x"), QStringLiteral("-C"), QStringLiteral("out"), archive },
            dir, QByteArray("Extracting"), piped ? dir + QStringLiteral("/big.tar") : QString());
    QVERIFY2(r.sawCue, r.output.constData());
    QCOMPARE(r.exitCode, 130);
    QVERIFY(!QFile::exists(dir + QStringLiteral("/out/zeros/big.bin")));
    QVERIFY(QDir(QDir::tempPath()).entryList({ QStringLiteral("vypack-stdin-*") }).isEmpty());
}

// Messages come in the user's language from the library's catalogs.
void TestVypack::messagesInTheUsersLanguage()
{
    // An unknown option is refused before any archive is opened, so the message can be had without
    // one.
    const QStringList args { QStringLiteral("l"), QStringLiteral("--colour"), QStringLiteral("a.zip") };
    // LC_ALL outranks LANG; set to nothing it counts as not set, whatever the environment of the
    // tests holds.
    RunResult r
        = vypack(args, QString(), QByteArray(), { QStringLiteral("LANG=de_DE.UTF-8"), QStringLiteral("LC_ALL=") });
    QCOMPARE(r.exitCode, 2);
    QVERIFY2(r.err.contains("unbekannte Option"), r.err.constData());
    // A second language shows that the first was not simply a fixed one.
    r = vypack(args, QString(), QByteArray(), { QStringLiteral("LANG=fr_FR.UTF-8"), QStringLiteral("LC_ALL=") });
    QVERIFY2(r.err.contains("option inconnue"), r.err.constData());
}

// The bash completion offers commands, options and their values.
void TestVypack::bashCompletion()
{
    const QString framework = QStringLiteral("/usr/share/bash-completion/bash_completion");
    if (!QFile::exists(framework))
        QSKIP("bash-completion is needed");
    // The script is taken from the source folder, so what is tested is the one in the tree and not
    // one installed on the system.
    const QString script = QStringLiteral(VYPACK_SOURCE_DIR "/tools/vypack/vypack.bash");
    // t() does what bash does at a press of Tab: it puts the words in COMP_WORDS, points
    // COMP_CWORD at the last one, calls the completion function and prints what it offers. For "t
    // vypack ex" there are two words, so COMP_CWORD is 1 and "ex" is the word to complete.
    const RunResult r = sh(QStringLiteral("source %1; source %2; t() { COMP_WORDS=(\"$@\"); COMP_CWORD=$(($# - 1)); "
                                          "COMP_LINE=\"$*\"; COMP_POINT=${#COMP_LINE}; COMPREPLY=(); _vypack; "
                                          "echo \"${COMPREPLY[*]}\"; }; t vypack ex; t vypack x --ov; "
                                          "t vypack c --format tar.z; t vypack l --j")
                               .arg(framework, script),
        m_tmp.path());
    // One line for each call, in order: a command, an option that takes a value and so ends in
    // "=", a value of --format, and an option without a value. Each beginning has to lead to a
    // single offer.
    QCOMPARE(r.out, QByteArray("extract\n--overwrite=\ntar.zst\n--json\n"));
}

// Defines main() for this class, which makes the file a program of its own, and the moc output has
// to follow the class it belongs to.
QTEST_GUILESS_MAIN(TestVypack)
#include "tst_vypacktool.moc"
