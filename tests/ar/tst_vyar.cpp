/*
 * Checks the archive reader VyAr against corpus data described in JSON, the output of the ar tool
 * and archives assembled byte by byte here. Most tests follow one path: get an archive, open it,
 * look names up in the root directory, then compare the fields and content of what was found. The
 * hand-made archives join Magic with results of member(), and checkMembers() compares the outcome
 * with a map of names to content. capturedWarnings is shared state: it has to be cleared before
 * the capturing handler is installed, and the old handler restored before results are judged.
 */
#include "vyar.h"
#include "vytestutil.h"

#include <QBuffer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>
#include <sys/stat.h>

namespace {

// One member: a 60-byte header with the given raw fields, the data, and the
// fill byte that keeps the next header at an even offset.
QByteArray member(const QByteArray &name, const QByteArray &data, const QByteArray &sizeField = QByteArray(),
    const QByteArray &mode = "100644", const QByteArray &time = "1700000000", const QByteArray &terminator = "`\n")
{
    QByteArray h;
    // The true argument cuts text that is too long, so a field can't push later ones out of place:
    // 16+12+6+6+8+10 plus a 2-byte terminator makes 60.
    h += name.leftJustified(16, ' ', true);
    h += time.leftJustified(12, ' ', true);
    h += QByteArray("0").leftJustified(6, ' ');
    h += QByteArray("0").leftJustified(6, ' ');
    h += mode.leftJustified(8, ' ', true);
    // A null sizeField, which is what {} gives, means the true length of the data. A non-null one
    // goes in as it stands, so a row can state a wrong size such as "-2" or a blank field.
    h += (sizeField.isNull() ? QByteArray::number(data.size()) : sizeField).leftJustified(10, ' ', true);
    h += terminator;
    h += data;
    // The real length decides the padding, whatever the size field claims: "abc" takes 60+3+1 = 64
    // bytes, "xy" takes 62.
    if (data.size() % 2)
        h += '\n';
    return h;
}

// Eight bytes long, so the first header starts at offset 8 and the data of the first member at 68.
const QByteArray Magic("!<arch>\n");

using Contents = QMap<QString, QByteArray>;

// Filled by captureWarnings() while it is installed. It is never emptied there, so whoever
// installs the handler clears the list first.
QStringList capturedWarnings;

// While installed it replaces the previous handler, so the messages it gets are kept or dropped
// here and are not printed. Debug and info messages are dropped; warnings and anything more severe
// are kept.
void captureWarnings(QtMsgType type, const QMessageLogContext &, const QString &msg)
{
    if (type != QtDebugMsg && type != QtInfoMsg)
        capturedWarnings << msg;
}

// Compares the root directory with the expected members: nothing else in the
// tree, every entry a plain file with the expected size, and (when the
// device can seek) the content read both ways.
void checkMembers(const Vypack &archive, const Contents &expected, bool readData = true)
{
    const VypackDirectory *root = archive.directory();
    QStringList names = root->entries();
    // QMap hands out its keys in ascending order, so the entries need the same order before the
    // lists can be compared.
    names.sort();
    // A failing check here records the failure and returns from this helper alone; the calling
    // test carries on with its next statement.
    QCOMPARE(names, QStringList(expected.keys()));
    for (auto it = expected.cbegin(); it != expected.cend(); ++it) {
        const VypackFile *f = root->file(it.key());
        QVERIFY2(f, qPrintable(it.key()));
        QVERIFY(f->isFile() && !f->isDirectory());
        QVERIFY(f->symLinkTarget().isEmpty());
        QCOMPARE(f->size(), qint64(it.value().size()));
        if (!readData)
            continue;
        QCOMPARE(f->data(), it.value());
        // The device from createDevice() belongs to the caller, so the unique_ptr deletes it at
        // the end of each round.
        std::unique_ptr<QIODevice> dev(f->createDevice());
        QVERIFY(dev);
        QCOMPARE(dev->readAll(), it.value());
    }
}

QStringList runLines(const QByteArray &out)
{
    // Text that ends in a line feed yields one empty string too many: "a\nb\n" splits into "a",
    // "b" and "". Empty output splits into a single empty string, so dropping the last one gives
    // an empty list.
    QStringList lines = QString::fromLocal8Bit(out).split(QLatin1Char('\n'));
    if (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    return lines;
}

} // namespace

// QtTest runs the private slots as tests. A slot whose name ends in _data supplies the rows for
// the slot with the same name without that ending, which then runs once per row.
class TestVyAr : public QObject
{
    Q_OBJECT

private slots:
    void corpusArchives_data();
    void corpusArchives();
    void binutilsLibrary();
    void duplicateMembers();
    void fixtures_data();
    void fixtures();
    void headerFields();
    void unopenableDevice();
    void writingFails();
    void writeOnlyNamedFile();
    void arprobe();
};

// Makes one row per corpus archive, named after its file, and carries the expected entries along
// as JSON. A skip here also skips the test that would use the rows.
void TestVyAr::corpusArchives_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<QJsonArray>("entries");
    if (!VyTest::haveCorpus())
        QSKIP("corpus not available");
    int rows = 0;
    for (const QJsonObject &a : VyTest::corpusArchives(QStringLiteral("ar"))) {
        const QString file = a.value(QLatin1String("file")).toString();
        QTest::newRow(qPrintable(file)) << file << a.value(QLatin1String("entries")).toArray();
        ++rows;
    }
    // A lower bound, so that an empty or shortened corpus list shows up as a failure and not as a
    // quick pass.
    QVERIFY(rows >= 5);
}

void TestVyAr::corpusArchives()
{
    QFETCH(QString, file);
    QFETCH(QJsonArray, entries);

    VyAr ar(VyTest::corpusPath(file));
    QVERIFY2(ar.open(QIODevice::ReadOnly), qPrintable(ar.errorString()));
    const VypackDirectory *root = ar.directory();
    // The loop below proves that the listed paths exist; comparing the counts as well catches
    // entries the reader adds on its own.
    QCOMPARE(root->entries().size(), entries.size());
    for (const QJsonValue &v : entries) {
        const QJsonObject e = v.toObject();
        const QString path = e.value(QLatin1String("path")).toString();
        const VypackFile *f = root->file(path);
        QVERIFY2(f, qPrintable(path));
        // The mode is stored as octal text with the file type bits in it, so it has to be parsed
        // in base 8: "100644" becomes 0100644.
        QCOMPARE(f->permissions(), mode_t(e.value(QLatin1String("mode")).toString().toUInt(nullptr, 8)));
        QCOMPARE(f->size(), qint64(e.value(QLatin1String("size")).toInt()));
        // Read as a double because toInt() falls back to 0 for a number that does not fit an int,
        // while a double holds whole seconds exactly far beyond 32 bits.
        QCOMPARE(f->date().toSecsSinceEpoch(), qint64(e.value(QLatin1String("mtime")).toDouble()));
        // The expected owner is that of the root directory, not the numeric ids in the member
        // header.
        QCOMPARE(f->user(), root->user());
        QCOMPARE(f->group(), root->group());
        const QByteArray sha = e.value(QLatin1String("sha256")).toString().toLatin1();
        QCOMPARE(VyTest::sha256Hex(f->data()), sha);
        // Content is read a second time through a device, so data() and createDevice() must both
        // deliver the same bytes.
        std::unique_ptr<QIODevice> dev(f->createDevice());
        QCOMPARE(VyTest::sha256Hex(dev->readAll()), sha);
    }
    QVERIFY(ar.close());
}

// A static library made here by binutils: a symbol table from "ar s", a long-name
// table, a name of exactly 15 characters (still short) and longer ones, an
// inner space, an odd-length member followed by a fill byte and an empty member.
// The oracle is "ar tv", "ar p", "ar tvO" (data offsets) and stat() of the inputs.
void TestVyAr::binutilsLibrary()
{
    if (!VyTest::haveTool(QStringLiteral("ar")) || !VyTest::haveTool(QStringLiteral("cc")))
        QSKIP("ar or cc missing");
    QTemporaryDir tmp;
    QVERIFY(tmp.isValid());
    // Twelve numbered objects, three more objects and three text files give the 18 members counted
    // below. The U modifier makes ar store real times and modes; in deterministic mode it would
    // write zero times and 644, and the comparison with stat() would fail. S leaves the symbol
    // table out at first, and the last command adds it.
    const QString script = QStringLiteral(
        "set -e\n"
        "for i in 01 02 03 04 05 06 07 08 09 10 11 12; do echo \"int f$i(void){return 1$i;}\" > o$i.c; "
        "cc -c o$i.c -o obj$i.o; done\n"
        "echo 'int g1(void){return 1;}' > g1.c && cc -c g1.c -o fifteen_chars.o\n"
        "echo 'int g2(void){return 2;}' > g2.c && cc -c g2.c -o a_rather_long_object_name.o\n"
        "echo 'int g3(void){return 3;}' > g3.c && cc -c g3.c -o another_long_name_for_table.o\n"
        "printf 'odd length\\n' > odd.txt\n"
        "printf 'inner space' > 'my file.txt'\n"
        ": > empty.txt\n"
        "chmod 600 obj03.o; chmod 755 odd.txt\n"
        "touch -d @1700000000 obj01.o; touch -d @1234567891 odd.txt\n"
        "ar rcSU lib.a obj*.o fifteen_chars.o a_rather_long_object_name.o another_long_name_for_table.o "
        "odd.txt 'my file.txt' empty.txt\n"
        "ar sU lib.a\n");
    const VyTest::RunResult made = VyTest::sh(script, tmp.path());
    QVERIFY2(made.exitCode == 0, made.err.constData());

    const QString lib = tmp.filePath(QStringLiteral("lib.a"));
    const QByteArray raw = VyTest::readFile(lib);
    // The fixture must really hold what this test is about.
    QVERIFY(raw.mid(8, 2) == "/ ");
    QVERIFY(raw.contains("//              "));
    // With its closing slash this name fills the 16-byte field exactly, so it is the longest that
    // stays out of the long-name table.
    QVERIFY(raw.contains("fifteen_chars.o/"));

    const VyTest::RunResult listing = VyTest::run(QStringLiteral("ar"), { QStringLiteral("tvO"), lib });
    QCOMPARE(listing.exitCode, 0);
    // Captures the nine permission letters, the size, the name and the hexadecimal data offset.
    // The name may contain spaces, as "my file.txt" does, so it is bounded by the offset at the
    // end of the line.
    const QRegularExpression lineRe(QStringLiteral(
        "^([-rwxsStT]{9}) \\d+/\\d+\\s+(\\d+) \\w{3} [ \\d]\\d \\d\\d:\\d\\d \\d{4} (.*) 0x([0-9a-f]+)$"));
    const QStringList lines = runLines(listing.out);
    QCOMPARE(lines.size(), 18);

    VyAr ar(lib);
    QVERIFY2(ar.open(QIODevice::ReadOnly), qPrintable(ar.errorString()));
    const VypackDirectory *root = ar.directory();
    QCOMPARE(root->entries().size(), lines.size());
    for (const QString &line : lines) {
        const QRegularExpressionMatch m = lineRe.match(line);
        QVERIFY2(m.hasMatch(), qPrintable(line));
        const QString name = m.captured(3);
        const VypackFile *f = root->file(name);
        QVERIFY2(f, qPrintable(name));

        // Rebuilds the mode from the letters: the leftmost stands for 0400 and each step to the
        // right halves the bit, down to 1 for the ninth. "rw-------" gives 0400 + 0200 = 0600.
        mode_t perm = 0;
        const QString rwx = m.captured(1);
        for (int i = 0; i < 9; ++i)
            if (rwx.at(i) != QLatin1Char('-'))
                perm |= mode_t(0400) >> i;
        QCOMPARE(f->permissions() & 0777, perm);
        QCOMPARE(f->size(), m.captured(2).toLongLong());
        // "ar tvO" prints the offset of the member's data.
        QCOMPARE(f->position(), m.captured(4).toLongLong(nullptr, 16));

        struct stat st;
        QCOMPARE(::stat(QFile::encodeName(tmp.filePath(name)).constData(), &st), 0);
        // st_mode includes the file type bits, so this compares more than the nine bits checked
        // above: the reader has to report 0100600 for obj03.o, not just 0600.
        QCOMPARE(f->permissions(), mode_t(st.st_mode));
        QCOMPARE(f->date().toSecsSinceEpoch(), qint64(st.st_mtime));

        const VyTest::RunResult content = VyTest::run(QStringLiteral("ar"), { QStringLiteral("p"), lib, name });
        QCOMPARE(content.exitCode, 0);
        QCOMPARE(f->data(), content.out);
        std::unique_ptr<QIODevice> dev(f->createDevice());
        QCOMPARE(dev->readAll(), content.out);
    }
    // These two values are fixed by chmod and touch in the script, so they hold without relying on
    // the listing or on stat().
    QCOMPARE(root->file(QStringLiteral("odd.txt"))->permissions(), mode_t(0100755));
    QCOMPARE(root->file(QStringLiteral("obj01.o"))->date().toSecsSinceEpoch(), qint64(1700000000));
}

// "ar q" appends a second member of the same name; the first one wins.
void TestVyAr::duplicateMembers()
{
    if (!VyTest::haveTool(QStringLiteral("ar")))
        QSKIP("ar missing");
    QTemporaryDir tmp;
    QVERIFY(tmp.isValid());
    // The q operation appends without looking for an existing member, where r would replace it.
    // The two contents differ, so the result shows which member was kept.
    const VyTest::RunResult made = VyTest::sh(QStringLiteral("set -e; printf first > dup.txt; ar qc lib.a dup.txt; "
                                                             "printf second! > dup.txt; ar q lib.a dup.txt"),
        tmp.path());
    QVERIFY2(made.exitCode == 0, made.err.constData());
    const QString lib = tmp.filePath(QStringLiteral("lib.a"));
    // Confirms that the archive really holds the name twice; otherwise the check below would prove
    // nothing about duplicates.
    QCOMPARE(runLines(VyTest::run(QStringLiteral("ar"), { QStringLiteral("t"), lib }).out),
        QStringList({ QStringLiteral("dup.txt"), QStringLiteral("dup.txt") }));

    VyAr ar(lib);
    // Has to be registered before open(), which emits the message. If the warning doesn't come,
    // the test fails.
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("has entry.*dup\\.txt.*already")));
    QVERIFY(ar.open(QIODevice::ReadOnly));
    checkMembers(ar, { { QStringLiteral("dup.txt"), "first" } });
}

// Each row gives the raw bytes, whether open() succeeds, the exact error text, the text that
// warnings must start with and the members expected afterwards. An empty warning means that none
// may appear. For rows that fail to open, the members column is not looked at.
void TestVyAr::fixtures_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<bool>("opens");
    QTest::addColumn<QString>("error");
    QTest::addColumn<QString>("warning");
    QTest::addColumn<Contents>("members");

    // The first entry takes 18 characters plus "/\n", so the second starts at offset 20; the whole
    // table is 42 bytes long.
    const QByteArray table = "long_member_name.o/\nsecond_long_name.txt/\n";
    const QByteArray a = member("a.txt/", "abc");
    const QByteArray b = member("b.txt/", "hello");

    // Failures.
    QTest::newRow("not an archive") << QByteArray("hello world, not ar\n") << false << "Invalid main magic" << QString()
                                    << Contents();
    QTest::newRow("empty device") << QByteArray() << false << "Invalid main magic" << QString() << Contents();
    QTest::newRow("thin archive") << QByteArray("!<thin>\n") + a << false << "Invalid main magic" << QString()
                                  << Contents();
    QTest::newRow("bad terminator") << Magic + a + member("c/", "x", {}, "644", "0", "`\r") << false << "Invalid magic"
                                    << QString() << Contents();
    QTest::newRow("negative size") << Magic + member("c/", "xy", "-2") << false << "Invalid size" << QString()
                                   << Contents();
    // One more than the largest size accepted. 2147483615 in a later row passes the size check and
    // fails afterwards, because the data is missing.
    QTest::newRow("size above limit") << Magic + member("c/", "xy", "2147483616") << false << "Invalid size"
                                      << QString() << Contents();
    QTest::newRow("size beyond 32 bits") << Magic + member("c/", "xy", "9999999999") << false << "Invalid size"
                                         << QString() << Contents();
    QTest::newRow("size not a number") << Magic + member("c/", "xy", "2x") << false << "Invalid size" << QString()
                                       << Contents();
    QTest::newRow("size field blank") << Magic + member("c/", "xy", " ") << false << "Invalid size" << QString()
                                      << Contents();
    QTest::newRow("largest size, data missing")
        << Magic + member("c/", "xy", "2147483615") << false << "Truncated archive" << QString() << Contents();
    // The cut keeps the signature, the whole first member, the second header and 4 of its 10 data
    // bytes. One complete member does not save the open.
    QTest::newRow("member data cut") << (Magic + a + member("c/", "0123456789")).left(8 + a.size() + 60 + 4) << false
                                     << "Truncated archive" << QString() << Contents();
    QTest::newRow("long-name table cut") << (Magic + member("//", table)).left(8 + 60 + 10) << false
                                         << "Truncated archive" << QString() << Contents();
    QTest::newRow("symbol table cut") << (Magic + member("/", QByteArray(40, '\1'))).left(8 + 60 + 39) << false
                                      << "Truncated archive" << QString() << Contents();
    QTest::newRow("long name before any table")
        << Magic + member("/0", "x") << false << "Invalid longfilename reference" << QString() << Contents();
    // The offset is 42, one past the last byte of the table, so it is the smallest positive offset
    // that must be refused.
    QTest::newRow("long name at table length")
        << Magic + member("//", table) + member("/" + QByteArray::number(table.size()), "x") << false
        << "Invalid longfilename position reference" << QString() << Contents();
    QTest::newRow("long name negative offset") << Magic + member("//", table) + member("/-1", "x") << false
                                               << "Invalid longfilename position reference" << QString() << Contents();
    QTest::newRow("long name offset not a number")
        << Magic + member("//", table) + member("/abc", "x") << false << "Invalid longfilename position reference"
        << QString() << Contents();

    // Archives that open.
    QTest::newRow("signature only") << Magic << true << QString() << QString() << Contents();
    QTest::newRow("signature without line feed")
        << QByteArray("!<arch>") << true << QString() << QString() << Contents();
    // A header of 30 bytes ends the listing with a warning rather than an error, and the members
    // before it stay available. Cut data, by contrast, makes open() fail.
    QTest::newRow("header cut short") << Magic + a + b.left(30) << true << QString() << "Couldn't read header"
                                      << Contents({ { "a.txt", "abc" } });
    QTest::newRow("eighth byte not examined")
        << QByteArray("!<arch>X") + a << true << QString() << QString() << Contents({ { "a.txt", "abc" } });
    QTest::newRow("odd member, fill byte, next header")
        << Magic + a + b << true << QString() << QString() << Contents({ { "a.txt", "abc" }, { "b.txt", "hello" } });
    // Removes just the fill byte after "abc". The data itself is complete, so this must not count
    // as truncated.
    QTest::newRow("odd last member without fill byte")
        << Magic + b + a.left(a.size() - 1) << true << QString() << QString()
        << Contents({ { "a.txt", "abc" }, { "b.txt", "hello" } });
    QTest::newRow("empty member") << Magic + member("e/", "") + a << true << QString() << QString()
                                  << Contents({ { "e", "" }, { "a.txt", "abc" } });
    // Slashes go from the middle of a name as well as from its end, so "in/ner/" is found as
    // "inner".
    QTest::newRow("names trimmed, slashes removed")
        << Magic + member("  padded/", "1") + member("no_slash", "22") + member("in/ner/", "333") << true << QString()
        << QString() << Contents({ { "padded", "1" }, { "no_slash", "22" }, { "inner", "333" } });
    // The length 12 is passed because the bytes contain zeros, and a plain string literal would
    // end at the first of them. "/0" and "/20" point to the two table entries; neither table
    // appears as a member.
    QTest::newRow("long names and tables skipped")
        << Magic + member("/", QByteArray("\0\0\0\1\0\0\0\x44sym\0", 12)) + member("//", table) + member("/0", "L1")
            + member("/20", "L2") + a
        << true << QString() << QString()
        << Contents({ { "long_member_name.o", "L1" }, { "second_long_name.txt", "L2" }, { "a.txt", "abc" } });
    QTest::newRow("64-bit symbol table") << Magic + member("/SYM64/", QByteArray(16, '\0')) + a << true << QString()
                                         << QString() << Contents({ { "a.txt", "abc" } });
    // Offset 4 skips "xy/\n" in the second table. Looked up in the first table it would give
    // "t_table_name", so the result shows which one was used.
    QTest::newRow("later table replaces earlier")
        << Magic + member("//", "first_table_name/\n") + member("//", "xy/\nsecond_table_name/\n") + member("/4", "z")
        << true << QString() << QString() << Contents({ { "second_table_name", "z" } });
    // "zero_ended_name.obj" has 19 characters and its zero byte makes 20, the offset of the second
    // name.
    QTest::newRow("long names ended by zero bytes")
        << Magic + member("//", QByteArray("zero_ended_name.obj") + '\0' + "other_zero_ended.obj" + '\0')
            + member("/20", "z")
        << true << QString() << QString() << Contents({ { "other_zero_ended.obj", "z" } });
    // The name field "#1/8" merely loses its slash, and all 12 bytes stay in the content,
    // including the 8 that hold the BSD name.
    QTest::newRow("BSD long name left as it is") << Magic + member("#1/8", "bsd_nameDATA") << true << QString()
                                                 << QString() << Contents({ { "#18", "bsd_nameDATA" } });
    // Covers names that are blank, "." or "..", and a table entry that has nothing before its
    // slash. The good member at the end shows that reading goes on after the skipped ones.
    QTest::newRow("unusable names skipped")
        << Magic + member("/", "") + member("                ", "blank") + member("..", "up") + member(".", "here")
            + member("//", "/\n") + member("/0", "e") + a
        << true << QString() << "Skipping member with unusable name" << Contents({ { "a.txt", "abc" } });
}

// Every fixture is read from a random-access buffer and again from a device
// that cannot seek: same result, same message.
void TestVyAr::fixtures()
{
    QFETCH(QByteArray, bytes);
    QFETCH(bool, opens);
    QFETCH(QString, error);
    QFETCH(QString, warning);
    QFETCH(Contents, members);

    for (const bool sequential : { false, true }) {
        std::unique_ptr<QIODevice> dev;
        if (sequential)
            dev.reset(new VyTest::SequentialDevice(bytes));
        else
            dev.reset(new QBuffer(&bytes));
        // The archive works on a device owned by dev. Being declared later, ar is destroyed first,
        // so the device outlives it.
        VyAr ar(dev.get());
        capturedWarnings.clear();
        // Installed around open() alone, so that messages from the checks below go through the
        // previous handler again.
        const QtMessageHandler previous = qInstallMessageHandler(captureWarnings);
        const bool ok = ar.open(QIODevice::ReadOnly);
        qInstallMessageHandler(previous);
        QCOMPARE(ok, opens);
        // The expected diagnostic, and no other.
        if (warning.isEmpty()) {
            QVERIFY2(capturedWarnings.isEmpty(), qPrintable(capturedWarnings.join(QLatin1Char('\n'))));
        } else {
            QVERIFY(!capturedWarnings.isEmpty());
            for (const QString &w : qAsConst(capturedWarnings))
                QVERIFY2(w.startsWith(warning), qPrintable(w));
        }
        if (!opens) {
            QCOMPARE(ar.errorString(), error);
            // The error code follows from the expected text: two texts have a code of their own,
            // and the others, such as "Invalid size", count as Corrupt.
            const VypackError code = error == QLatin1String("Invalid main magic") ? VypackError::NotAnArchive
                : error == QLatin1String("Truncated archive")                     ? VypackError::Truncated
                                                                                  : VypackError::Corrupt;
            QCOMPARE(ar.error(), code);
            // A failure found while reading the content leaves the archive open, so it still has
            // to be closed. This differs from a refused write mode, after which isOpen() is false.
            QVERIFY(ar.isOpen());
            QVERIFY(ar.close());
            continue;
        }
        // On the sequential pass names, types and sizes are compared, but no content is read.
        checkMembers(ar, members, !sequential);
        QVERIFY(ar.close());
    }
}

void TestVyAr::headerFields()
{
    // "9" is not an octal digit, and 4294967296 is 2^32, one more than the largest unsigned 32-bit
    // time. The blank fields of b and d test a missing mode and a missing time.
    QByteArray bytes = Magic + member("a/", "abc", {}, "100755", "1700000001") + member("b/", "x", {}, "", "-1")
        + member("c/", "y", {}, "9", "4294967296") + member("d/", "z", {}, "644", "");
    QBuffer buf(&bytes);
    VyAr ar(&buf);
    QVERIFY(ar.open(QIODevice::ReadOnly));
    const VypackDirectory *root = ar.directory();
    const VypackFile *a = root->file(QStringLiteral("a"));
    QCOMPARE(a->permissions(), mode_t(0100755));
    QCOMPARE(a->date(), QDateTime::fromSecsSinceEpoch(1700000001));
    QCOMPARE(a->position(), qint64(8 + 60));
    QCOMPARE(a->user(), root->user());
    QCOMPARE(a->group(), root->group());
    QVERIFY(!root->user().isEmpty());
    // Fields that are not numbers read as 0; times outside 32 unsigned bits are unknown.
    const VypackFile *b = root->file(QStringLiteral("b"));
    QCOMPARE(b->permissions(), mode_t(0));
    QVERIFY(!b->date().isValid());
    // The signature, the first header, "abc" with its fill byte and the second header: 8+60+4+60 =
    // 132.
    QCOMPARE(b->position(), qint64(8 + 60 + 4 + 60));
    const VypackFile *c = root->file(QStringLiteral("c"));
    QCOMPARE(c->permissions(), mode_t(0));
    QVERIFY(!c->date().isValid());
    const VypackFile *d = root->file(QStringLiteral("d"));
    QCOMPARE(d->permissions(), mode_t(0644));
    // A blank time reads as 0 and is therefore a valid date at the epoch, unlike the out-of-range
    // times of b and c.
    QCOMPARE(d->date(), QDateTime::fromSecsSinceEpoch(0));

    // Unsupported open modes are refused by the reader itself on a caller's device.
    VyAr other(&buf);
    // ReadOnly is 1 and Text is 16, so the message ends in 17. The refusal comes although the read
    // bit is set.
    QVERIFY(!other.open(QIODevice::ReadOnly | QIODevice::Text));
    QCOMPARE(
        other.errorString(), QStringLiteral("Unsupported mode %1").arg(uint(QIODevice::ReadOnly | QIODevice::Text)));
}

void TestVyAr::unopenableDevice()
{
    VyAr missing(QStringLiteral("/nonexistent/dir/lib.a"));
    QVERIFY(!missing.open(QIODevice::ReadOnly));
    // The number in the message is the numeric value of ReadOnly.
    QCOMPARE(missing.errorString(), QStringLiteral("Could not open device in mode 1"));

    QTemporaryDir tmp;
    VyAr dir(tmp.path());
    QVERIFY(!dir.open(QIODevice::ReadOnly));
    QVERIFY(!dir.errorString().isEmpty());
}

void TestVyAr::writingFails()
{
    QByteArray bytes = Magic + member("a/", "abc");
    const QString msg = QStringLiteral("Cannot write to AR file");
    // A mode with the write bit is refused at open, before the device is touched.
    for (QIODevice::OpenMode mode : { QIODevice::ReadWrite, QIODevice::WriteOnly }) {
        QBuffer buf(&bytes);
        VyAr ar(&buf);
        // One registration covers one message, so it is repeated for each mode.
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("open for writing refused"));
        QVERIFY(!ar.open(mode));
        QCOMPARE(ar.errorString(), msg);
        QVERIFY(!ar.isOpen());
        QVERIFY(!buf.isOpen());
    }

    // The buffer works directly on bytes, so a stray write would show in the comparison at the end
    // of this test.
    QBuffer buf2(&bytes);
    VyAr ar2(&buf2);
    QVERIFY(ar2.open(QIODevice::ReadOnly));
    // Each write call logs its own message and returns false even though the archive is open for
    // reading. A message given as plain text has to match exactly, and it is registered just
    // before the call that emits it.
    QTest::ignoreMessage(QtWarningMsg, "doWriteSymLink not implemented for VyAr");
    QVERIFY(!ar2.writeSymLink(QStringLiteral("l"), QStringLiteral("a")));
    QCOMPARE(ar2.errorString(), msg);
    QTest::ignoreMessage(QtWarningMsg, "doPrepareWriting not implemented for VyAr");
    QVERIFY(!ar2.writeFile(QStringLiteral("f"), "data"));
    QCOMPARE(ar2.errorString(), msg);
    QTest::ignoreMessage(QtWarningMsg, "doFinishWriting not implemented for VyAr");
    QVERIFY(!ar2.finishWriting(0));
    QCOMPARE(ar2.errorString(), msg);
    QCOMPARE(bytes, Magic + member("a/", "abc"));
}

void TestVyAr::writeOnlyNamedFile()
{
    QTemporaryDir tmp;
    const QString path = tmp.filePath(QStringLiteral("lib.a"));
    const QByteArray original = Magic + member("a/", "abc");
    QVERIFY(VyTest::writeFile(path, original));

    // Opening for writing used to commit an empty save file over the archive
    // at close; now the open is refused and no save file is ever made.
    for (QIODevice::OpenMode mode : { QIODevice::WriteOnly, QIODevice::ReadWrite }) {
        VyAr ar(path);
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("open for writing refused"));
        QVERIFY(!ar.open(mode));
        QCOMPARE(ar.errorString(), QStringLiteral("Cannot write to AR file"));
        // close() reports failure because the refused open left nothing to close.
        QVERIFY(!ar.close());
        QCOMPARE(VyTest::readFile(path), original);
        // Hidden files are listed too, so a temporary save file beside the archive would be
        // noticed.
        QCOMPARE(QDir(tmp.path()).entryList(QDir::Files | QDir::Hidden), QStringList { QStringLiteral("lib.a") });
    }
    // A missing file is not created either.
    const QString missing = tmp.filePath(QStringLiteral("new.a"));
    VyAr fresh(missing);
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("open for writing refused"));
    QVERIFY(!fresh.open(QIODevice::ReadWrite));
    QVERIFY(!QFileInfo::exists(missing));
}

void TestVyAr::arprobe()
{
    const QString probe = VyTest::binDir() + QStringLiteral("/arprobe");
    QVERIFY2(QFileInfo(probe).isExecutable(), "arprobe not built");
    const QByteArray usage
        = "\n Usage :\n ./arprobe /path/to/existing_file.a       tests listing an existing archive\n";

    // No argument and two arguments both lead to the usage text with exit code 1; the program
    // wants exactly one path.
    VyTest::RunResult r = VyTest::run(probe, {});
    QCOMPARE(r.exitCode, 1);
    QCOMPARE(r.out, usage);
    r = VyTest::run(probe, { QStringLiteral("a.a"), QStringLiteral("b.a") });
    QCOMPARE(r.exitCode, 1);
    QCOMPARE(r.out, usage);
    r = VyTest::run(probe, { QStringLiteral("/nonexistent/lib.a") });
    QCOMPARE(r.exitCode, 1);
    QCOMPARE(r.out, QByteArray("Could not open /nonexistent/lib.a for reading\n"));

    QTemporaryDir tmp;
    QVERIFY(tmp.isValid());
    const QString bad = tmp.filePath(QStringLiteral("bad.a"));
    QVERIFY(VyTest::writeFile(bad, "not an archive"));
    r = VyTest::run(probe, { bad });
    QCOMPARE(r.exitCode, 1);
    QCOMPARE(r.out, "Could not open " + QFile::encodeName(bad) + " for reading\n");

    // Names sort case-sensitively; modes are padded with spaces.
    const QByteArray lib = Magic + member("//", "alpha_with_a_long_name.o/\n") + member("zeta.txt/", "1", {}, "644")
        + member("Beta.txt/", "22", {}, "100600") + member("/0", "4444", {}, "100755")
        + member("Zulu/", "", {}, "100644");
    const QString libPath = tmp.filePath(QStringLiteral("lib.a"));
    QVERIFY(VyTest::writeFile(libPath, lib));
    r = VyTest::run(probe, { libPath });
    QCOMPARE(r.exitCode, 0);
    // Upper case sorts before lower case, hence Beta, Zulu, alpha, zeta. The mode is padded to
    // seven columns, so 100600 gets one space and 644 gets four.
    QCOMPARE(runLines(r.out),
        QStringList({ QStringLiteral("mode= 100600 path=Beta.txt type=file size=2"),
            QStringLiteral("mode= 100644 path=Zulu type=file size=0"),
            QStringLiteral("mode= 100755 path=alpha_with_a_long_name.o type=file size=4"),
            QStringLiteral("mode=    644 path=zeta.txt type=file size=1") }));

    // The same lines as binutils' own listing of names and sizes.
    if (VyTest::haveTool(QStringLiteral("ar"))) {
        // Prints the size, which is the third column, and the last field as the name. This works
        // because no name in this archive contains a space.
        const VyTest::RunResult oracle
            = VyTest::sh(QStringLiteral("ar tv lib.a | awk '{print $3, $NF}' | sort"), tmp.path());
        QStringList ours;
        for (const QString &line : runLines(r.out)) {
            const QRegularExpressionMatch m
                = QRegularExpression(QStringLiteral("path=(\\S+) type=file size=(\\d+)$")).match(line);
            QVERIFY(m.hasMatch());
            // Puts the size before the name to match the order that awk prints.
            ours << m.captured(2) + QLatin1Char(' ') + m.captured(1);
        }
        ours.sort();
        QStringList theirs = runLines(oracle.out);
        // The shell's sort may follow the locale, so both lists are sorted again here by the same
        // rule.
        theirs.sort();
        QCOMPARE(ours, theirs);
    }
}

// Supplies a main() with a core application and no GUI, so no display is needed. The moc include
// after it is required because a class with Q_OBJECT is defined in a source file.
QTEST_GUILESS_MAIN(TestVyAr)

#include "tst_vyar.moc"
