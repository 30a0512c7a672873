// zipprobe: every command, its usage texts and exit codes, and its listing
// checked against archives made by Info-ZIP and read by Python's zipfile.

#include "vytestutil.h"

#include <QTemporaryDir>
#include <QTest>

#include <grp.h>
#include <pwd.h>
#include <unistd.h>

using namespace VyTest;

// Runs the program as a child process inside one temporary folder and compares its output and exit
// code with fixed texts, or with what Python, unzip and bzip2 make of the same files. Qt Test
// calls initTestCase() first; it finds the program and builds the archive that the listing, print
// and transfer tests then read but do not change. The folder is shared by all the tests, so a new
// test must not create a name that others expect to be absent, such as missing.zip or x.zip.
class TestZipProbe : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void usage_data();
    void usage();
    void listMatchesTheArchive();
    void openFailures_data();
    void openFailures();
    void saveAndLoad();
    void writeAndRead();
    void print();
    void createUpdateTransfer();

private:
    // The work folder is the current directory of the program, so relative names in the arguments
    // mean the same files as tmp() gives.
    RunResult probe(const QStringList &args) const { return run(m_probe, args, m_tmp.path()); }
    QString tmp(const QString &name) const { return m_tmp.path() + QLatin1Char('/') + name; }

    QTemporaryDir m_tmp;
    QString m_probe;
    QString m_zip; // Info-ZIP: dir/a, dir/b.txt, a link l to dir/a, an empty directory
};

void TestZipProbe::initTestCase()
{
    m_probe = binDir() + QStringLiteral("/zipprobe");
    QVERIFY2(QFile::exists(m_probe), qPrintable(m_probe));
    // A skip in initTestCase() skips the whole class, so the tests below can use unzip without
    // asking for it again.
    if (!haveTool(QStringLiteral("zip")) || !haveTool(QStringLiteral("unzip")))
        QSKIP("Info-ZIP missing");
    m_zip = tmp(QStringLiteral("infozip.zip"));
    // The link is kept as a link by -y, and set -e turns a failure of any step into the exit code
    // checked below. The NUL in b.txt makes its 12 bytes (5 + 1 + 6) differ from what a C string
    // of it shows, which print() relies on. Mode 0750 gives dir permissions that a default would
    // hardly match.
    const RunResult r = sh(QStringLiteral("set -e; mkdir -p dir empty; printf 'alpha\\n' > dir/a; "
                                          "printf 'bravo\\0hidden' > dir/b.txt; chmod 0750 dir; ln -s dir/a l; "
                                          "zip -qry infozip.zip dir l empty"),
        m_tmp.path());
    QVERIFY2(r.exitCode == 0, r.err.constData());
}

void TestZipProbe::usage_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QByteArray>("out");
    QTest::addColumn<int>("exitCode");
    const QByteArray text
        = "\n Usage :\n"
          " ./zipprobe list /path/to/existing_file.zip       tests listing an existing zip\n"
          " ./zipprobe print-all file.zip                    prints contents of all files.\n"
          " ./zipprobe print file.zip filename               prints contents of one file.\n"
          " ./zipprobe create file.zip filenames             create a new zip file with these files.\n"
          " ./zipprobe update file.zip filename              update filename in file.zip.\n"
          " ./zipprobe save file.zip                         save file.\n"
          " ./zipprobe load file.zip                         load file.\n"
          " ./zipprobe write file.bz2                        write compressed file.\n"
          " ./zipprobe read file.bz2                         read uncompressed file.\n";
    // With fewer than two arguments the general text appears, even if the command itself is valid.
    // The command's own usage line needs the archive name too.
    QTest::newRow("no arguments") << QStringList() << text << 1;
    QTest::newRow("one argument") << QStringList { QStringLiteral("list") } << text << 1;
    QTest::newRow("print") << QStringList { QStringLiteral("print"), QStringLiteral("x.zip") }
                           << QByteArray("usage: zipprobe print archivename filename") << 1;
    QTest::newRow("create") << QStringList { QStringLiteral("create"), QStringLiteral("x.zip") }
                            << QByteArray("usage: zipprobe create archivename filenames") << 1;
    // One file name too many, not too few: update takes exactly one.
    QTest::newRow("update") << QStringList { QStringLiteral("update"), QStringLiteral("x.zip"), QStringLiteral("a"),
        QStringLiteral("b") }
                            << QByteArray("usage: zipprobe update archivename filename") << 1;
    QTest::newRow("transfer") << QStringList { QStringLiteral("transfer"), QStringLiteral("x.zip") }
                              << QByteArray("usage: zipprobe transfer sourcefile destfile") << 1;
    // Command names are matched by case, so "List" is unknown. This is the one row that expects
    // exit code 0.
    QTest::newRow("unknown command") << QStringList { QStringLiteral("List"), QStringLiteral("x.zip") }
                                     << QByteArray("Unknown command\n") << 0;
}

void TestZipProbe::usage()
{
    QFETCH(QStringList, args);
    QFETCH(QByteArray, out);
    QFETCH(int, exitCode);
    const RunResult r = probe(args);
    QCOMPARE(r.out, out);
    QCOMPARE(r.exitCode, exitCode);
    // The rows name x.zip as their archive, so this proves that a wrong call is turned down before
    // the archive is created.
    QVERIFY(!QFile::exists(tmp(QStringLiteral("x.zip"))));
}

// Every line as Python's zipfile sees the archive: mode, owner of the
// listing process, path, size, data position, the link suffix.
void TestZipProbe::listMatchesTheArchive()
{
    // The data position is worked out from the local header: 30 fixed bytes, then the name and the
    // extra field, whose lengths stand at offsets 26 and 28. They are read from the raw file
    // because the extra field in the central directory, which zipfile offers, can have another
    // length. Folders get the directory bit and owner rwx added, and zeros for size and position.
    const RunResult py = run(QStringLiteral("python3"),
        { QStringLiteral("-c"), QStringLiteral(R"(
import struct, sys, zipfile
z = zipfile.ZipFile(sys.argv[1])
raw = open(sys.argv[1], 'rb').read()
for i in z.infolist():
    mode = i.external_attr >> 16
    name = i.filename.rstrip('/')
    if i.is_dir():
        print('%07o|%s|0|0|1|' % (mode | 0o40700, name))
        continue
    n, m = struct.unpack('<HH', raw[i.header_offset + 26:i.header_offset + 30])
    link = ' symlink: ' + z.read(i).decode() if (mode & 0o170000) == 0o120000 else ''
    print('%07o|%s|%d|%d|0|%s' % (mode, name, i.file_size, i.header_offset + 30 + n + m, link))
)"),
            m_zip });
    QVERIFY2(py.exitCode == 0, py.err.constData());
    const QByteArray user = getpwuid(getuid())->pw_name;
    const QByteArray group = getgrgid(getgid())->gr_name;
    QList<QByteArray> expected;
    for (const QByteArray &line : py.out.split('\n')) {
        if (line.isEmpty())
            continue;
        // The line for dir, "0040750|dir|0|0|1|", becomes mode=0040750, user, group, "dir" size: 0
        // pos: 0 isdir=1. Its closing bar yields an empty sixth field, so f[5] exists for entries
        // that are not links too. A name containing a bar would break the split.
        const QList<QByteArray> f = line.split('|');
        expected << "mode=" + f[0] + ' ' + user + ' ' + group + " \"" + f[1] + "\" size: " + f[2] + " pos: " + f[3]
                + " isdir=" + f[4] + f[5];
    }
    const RunResult r = probe({ QStringLiteral("list"), m_zip });
    QCOMPARE(r.exitCode, 0);
    QList<QByteArray> got = r.out.split('\n');
    // The output ends in a newline, so the last piece is empty. It has to go before the sort,
    // which would move it to the front.
    QCOMPARE(got.takeLast(), QByteArray());
    // Sorting both sides leaves the order of the entries out of the comparison, while a missing,
    // extra or doubled line still fails.
    std::sort(got.begin(), got.end());
    std::sort(expected.begin(), expected.end());
    QCOMPARE(got, expected);
    // Fixed expectations that do not depend on the script: the size of a link is the length of its
    // target, 5 for "dir/a".
    QVERIFY(r.out.contains(" \"l\" size: 5 pos: "));
    QVERIFY(r.out.contains(" symlink: dir/a\n"));
}

void TestZipProbe::openFailures_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QByteArray>("message");
    // A relative name, because the message quotes it just as it was given.
    const QString missing = QStringLiteral("missing.zip");
    const QByteArray reading = "\"missing.zip\" for reading. ZIP file doesn't exist or is invalid:";
    for (const char *command : { "list", "print-all", "load" })
        QTest::newRow(command) << QStringList { QString::fromLatin1(command), missing } << reading;
    QTest::newRow("print") << QStringList { QStringLiteral("print"), missing, QStringLiteral("a") } << reading;
    QTest::newRow("transfer") << QStringList { QStringLiteral("transfer"), missing, QStringLiteral("out.zip") }
                              << reading;
    // Writing fails because the parent folder does not exist; the program must not make it.
    QTest::newRow("save") << QStringList { QStringLiteral("save"), QStringLiteral("no/such/dir.zip") }
                          << QByteArray("\"no/such/dir.zip\" for writing:");
    QTest::newRow("read") << QStringList { QStringLiteral("read"), QStringLiteral("missing.bz2") }
                          << QByteArray("\"missing.bz2\" for reading:");
    QTest::newRow("write") << QStringList { QStringLiteral("write"), QStringLiteral("no/such/file.bz2") }
                           << QByteArray("\"no/such/file.bz2\" for writing:");
    // Here the message has to name the input file, not the archive being created.
    QTest::newRow("create, missing input") << QStringList { QStringLiteral("create"), QStringLiteral("c.zip"),
        QStringLiteral("nothing-here") } << QByteArray("\"nothing-here\" for reading:");
}

void TestZipProbe::openFailures()
{
    QFETCH(QStringList, args);
    QFETCH(QByteArray, message);
    const RunResult r = probe(args);
    QCOMPARE(r.exitCode, 1);
    // Only the start of the message is compared; the rows stop at the colon, before the reason.
    QVERIFY2(r.err.contains("Could not open " + message), r.err.constData());
}

void TestZipProbe::saveAndLoad()
{
    const QString file = tmp(QStringLiteral("saved.zip"));
    RunResult r = probe({ QStringLiteral("save"), file });
    QCOMPARE(r.exitCode, 0);
    // unzip -t reads every member and checks its CRC, so the archive is judged by another program
    // before load reads it back.
    QCOMPARE(run(QStringLiteral("unzip"), { QStringLiteral("-tq"), file }).exitCode, 0);
    r = probe({ QStringLiteral("load"), file });
    QCOMPARE(r.exitCode, 0);
    // load reports the text on standard error, not on standard output.
    QVERIFY2(r.err.contains("maindoc.txt: \"This is the data for the main file\""), r.err.constData());
    r = probe({ QStringLiteral("list"), file });
    QVERIFY2(r.out.contains("\"subdir\" size: 0 pos: 0 isdir=1\n"), r.out.constData());
    QVERIFY2(r.out.contains("\"subdir/other.txt\" size: 35 pos: "), r.out.constData());
    // Without the member the load fails instead of printing nothing.
    QCOMPARE(probe({ QStringLiteral("load"), m_zip }).exitCode, 1);
}

void TestZipProbe::writeAndRead()
{
    const QString file = tmp(QStringLiteral("text.txt")); // not .bz2: the type is fixed
    QCOMPARE(probe({ QStringLiteral("write"), file }).exitCode, 0);
    // Without bzip2 only the round trip below is checked, which could not tell a private format
    // from real bzip2.
    if (haveTool(QStringLiteral("bzip2")))
        QCOMPARE(run(QStringLiteral("bzip2"), { QStringLiteral("-t"), file }).exitCode, 0);
    const RunResult r = probe({ QStringLiteral("read"), file });
    QCOMPARE(r.exitCode, 0);
    QCOMPARE(r.out, QByteArray("This is some text that will be compressed.\n"));
}

void TestZipProbe::print()
{
    RunResult r = probe({ QStringLiteral("print"), m_zip, QStringLiteral("dir/b.txt") });
    QCOMPARE(r.exitCode, 0);
    // SIZE counts all 12 bytes, but the data stops at the NUL and no newline follows.
    QCOMPARE(r.out, QByteArray("SIZE=12\nbravo"));
    // A name that is absent and a folder fail alike, before any SIZE line is printed.
    for (const char *path : { "dir/none", "dir" }) {
        r = probe({ QStringLiteral("print"), m_zip, QString::fromLatin1(path) });
        QCOMPARE(r.exitCode, 1);
        QVERIFY(!r.out.contains("SIZE="));
    }
    // Only the files of the top level.
    r = probe({ QStringLiteral("print-all"), m_zip });
    QCOMPARE(r.exitCode, 0);
    // The link l is the only entry at the top level that is not a folder. Its data is its own
    // target of 5 bytes, so the link is not followed to the 6 bytes of dir/a.
    QCOMPARE(r.out, QByteArray("SIZE=5\nDATA=dir/a\n"));
    QVERIFY(r.err.contains("Opening zip file") && r.err.contains("Printing \"l\""));
}

void TestZipProbe::createUpdateTransfer()
{
    QVERIFY(writeFile(tmp(QStringLiteral("one.txt")), "one\n"));
    QVERIFY(writeFile(tmp(QStringLiteral("sub/two.txt")), "two\n"));
    const QString created = tmp(QStringLiteral("created.zip"));
    RunResult r
        = probe({ QStringLiteral("create"), created, QStringLiteral("one.txt"), QStringLiteral("sub/two.txt") });
    QCOMPARE(r.exitCode, 0);
    r = run(QStringLiteral("unzip"), { QStringLiteral("-Z1"), created });
    // unzip -Z1 prints the names in archive order, and folders in the arguments are kept in the
    // names.
    QCOMPARE(r.out, QByteArray("one.txt\nsub/two.txt\n"));
    QCOMPARE(run(QStringLiteral("unzip"), { QStringLiteral("-tq"), created }).exitCode, 0);

    // Longer than the first text, 11 bytes against 4, so the old data could not simply be
    // overwritten in place.
    QVERIFY(writeFile(tmp(QStringLiteral("one.txt")), "one, again\n"));
    QCOMPARE(probe({ QStringLiteral("update"), created, QStringLiteral("one.txt") }).exitCode, 0);
    QCOMPARE(run(QStringLiteral("unzip"), { QStringLiteral("-p"), created, QStringLiteral("one.txt") }).out,
        QByteArray("one, again\n"));
    // The new copy of one.txt comes after the other member now.
    QCOMPARE(
        run(QStringLiteral("unzip"), { QStringLiteral("-Z1"), created }).out, QByteArray("sub/two.txt\none.txt\n"));

    // Files and links are copied, every file as 0100644; empty directories are not.
    const QString copy = tmp(QStringLiteral("copy.zip"));
    r = probe({ QStringLiteral("transfer"), m_zip, copy });
    QCOMPARE(r.exitCode, 0);
    // FILE shows the name without its folder, and DATA again ends at the NUL although SIZE is 12.
    QVERIFY2(r.out.contains("FILE=b.txt\nSIZE=12\nDATA=bravo\n"), r.out.constData());
    r = probe({ QStringLiteral("list"), copy });
    QList<QByteArray> lines = r.out.split('\n');
    lines.removeAll(QByteArray());
    // Five entries went in; dir, dir/a, dir/b.txt and l remain, and the folder named empty is
    // gone.
    QCOMPARE(lines.size(), 4);
    // The last branch takes whatever is neither a known file nor the link, so an unexpected entry
    // fails there.
    for (const QByteArray &line : lines) {
        if (line.contains("\"dir/a\"") || line.contains("\"dir/b.txt\""))
            QVERIFY2(line.startsWith("mode=0100644 "), line.constData());
        else if (line.contains("\"l\""))
            QVERIFY2(line.startsWith("mode=0120755 ") && line.endsWith(" symlink: dir/a"), line.constData());
        else
            QVERIFY2(line.contains("\"dir\" size: 0 pos: 0 isdir=1"), line.constData());
    }
    QCOMPARE(run(QStringLiteral("unzip"), { QStringLiteral("-tq"), copy }).exitCode, 0);
}

// Needs no display, as only a QCoreApplication is made.
QTEST_GUILESS_MAIN(TestZipProbe)
#include "tst_zipprobe.moc"
