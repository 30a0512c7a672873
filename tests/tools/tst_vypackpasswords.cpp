// The vypack program and passwords: encrypted archives of the real tools
// read with the right one, refused with a wrong one or none; archives it
// encrypts tested by 7-Zip and unpacked by bsdtar; the prompt; and
// encryption refused where the format has none.

#include "vypacktooltest.h"

using namespace VyTest;
using namespace VypackToolTest;

// Checks vypack's handling of passwords in both directions: it reads archives that zip and 7zz
// encrypted, and 7zz, bsdtar and vypack itself open the ones it encrypts. A test with a _data()
// partner runs once for each row set up there, fetching the columns by name, and judges a run by
// its exit code, its output and the files on disk. initTestCase() makes the tree "src" that the
// archives are built from. The tests share one temporary folder and reuse archive names, so each
// test deletes its archive before making it anew.
class TestVypackPasswords : public QObject, private VypackToolFixture
{
    Q_OBJECT

private slots:
    void initTestCase() { makeSourceTree(); }
    void passwords_data();
    void passwords();
    void encryptedCreate_data();
    void encryptedCreate();
    void encryptionRefused_data();
    void encryptionRefused();
    void passwordPrompt_data();
    void passwordPrompt();
    void addToEncrypted();
};

// The exit code tells how far vypack got. When only the data is encrypted, it can open the archive
// and fails on the members, which gives 1. With the index encrypted it cannot even list the
// archive, which gives 2.
void TestVypackPasswords::passwords_data()
{
    QTest::addColumn<QString>("make");
    QTest::addColumn<QString>("archive");
    QTest::addColumn<QString>("password");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QByteArray>("err");
    // zip adds to an archive that exists, so the old one is removed first. Packing from inside src
    // gives member names without a leading "src/", which the comparison at the end of passwords()
    // counts on.
    const QString zip = QStringLiteral("rm -f p.zip && cd src && zip -q -P s3cret ../p.zip docs/readme.txt bin/run.sh");
    const QString sz = QStringLiteral("rm -f p.7z && cd src && 7zz a -bd -bso0 -ps3cret ../p.7z docs/readme.txt");
    // -mhe=on encrypts the 7z headers too, so the list of members cannot be read without the
    // password.
    const QString hidden
        = QStringLiteral("rm -f ph.7z && cd src && 7zz a -bd -bso0 -ps3cret -mhe=on ../ph.7z docs/readme.txt");
    const QByteArray wrong("Wrong password");
    const QByteArray needed("a password is needed: give it with -p");
    QTest::newRow("zip, right") << zip << QStringLiteral("p.zip") << QStringLiteral("s3cret") << 0 << QByteArray();
    QTest::newRow("zip, wrong") << zip << QStringLiteral("p.zip") << QStringLiteral("guess") << 1 << wrong;
    QTest::newRow("zip, none") << zip << QStringLiteral("p.zip") << QString() << 1 << needed;
    QTest::newRow("7z, right") << sz << QStringLiteral("p.7z") << QStringLiteral("s3cret") << 0 << QByteArray();
    QTest::newRow("7z, wrong") << sz << QStringLiteral("p.7z") << QStringLiteral("guess") << 1 << wrong;
    QTest::newRow("7z, none") << sz << QStringLiteral("p.7z") << QString() << 1 << needed;
    QTest::newRow("7z index, wrong") << hidden << QStringLiteral("ph.7z") << QStringLiteral("guess") << 2 << wrong;
    QTest::newRow("7z index, none") << hidden << QStringLiteral("ph.7z") << QString() << 2 << needed;
}

// A wrong or missing password is told as such, never as damage, and the
// password itself is never printed; without a terminal nothing is asked.
void TestVypackPasswords::passwords()
{
    QFETCH(QString, make);
    QFETCH(QString, archive);
    QFETCH(QString, password);
    QFETCH(int, exitCode);
    QFETCH(QByteArray, err);
    if (make.contains(QLatin1String("7zz")) && !haveTool(QStringLiteral("7zz")))
        QSKIP("7zz is needed");
    if (make.contains(QLatin1String("zip -q")) && !haveTool(QStringLiteral("zip")))
        QSKIP("zip is needed");
    shell(make);
    // The same exit code and message are expected of both commands, whether the data is only
    // checked or also written out.
    for (const char *command : { "test", "x" }) {
        QStringList args { QLatin1String(command), archive };
        // The "none" rows hold a null string, for which -p is left out altogether. An empty value
        // after -p would be another case, which encryptionRefused() covers for creating.
        if (!password.isEmpty())
            args << QStringLiteral("-p") << password;
        if (qstrcmp(command, "x") == 0)
            args << QStringLiteral("-C") << freshDir(QStringLiteral("pw"));
        const RunResult r = vypack(args);
        QCOMPARE(r.exitCode, exitCode);
        // For the rows with the right password err is empty, and every output contains an empty
        // string; there the exit code and the two checks below decide.
        QVERIFY2(r.err.contains(err), r.err.constData());
        QVERIFY2(!r.err.contains("damaged:") && !r.err.contains("warning:"), r.err.constData());
        // The emptiness test has to come first: any text contains an empty password, so the "none"
        // rows would fail here without it.
        QVERIFY2(password.isEmpty() || !r.err.contains(password.toUtf8()), r.err.constData());
    }
    if (exitCode == 0)
        QCOMPARE(
            readFile(tmp(QStringLiteral("pw/docs/readme.txt"))), readFile(tmp(QStringLiteral("src/docs/readme.txt"))));
}

// The args go between the command "c" and the archive name, and env is added for that run alone.
// The last two columns are what 7-Zip is expected to find: encrypted data, and names it cannot
// list.
void TestVypackPasswords::encryptedCreate_data()
{
    QTest::addColumn<QString>("archive");
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QStringList>("env");
    QTest::addColumn<bool>("encrypted");
    QTest::addColumn<bool>("namesHidden");
    const QStringList password { QStringLiteral("-p"), QStringLiteral("secret") };
    const QStringList fromEnv { QStringLiteral("VYPACK_PASSWORD=secret") };
    QTest::newRow("zip, -p") << QStringLiteral("e.zip") << password << QStringList() << true << false;
    QTest::newRow("7z, -p") << QStringLiteral("e.7z") << password << QStringList() << true << false;
    QTest::newRow("7z, names encrypted") << QStringLiteral("e.7z")
                                         << password + QStringList { QStringLiteral("--encrypt-names") }
                                         << QStringList() << true << true;
    QTest::newRow("zip, --password-file")
        << QStringLiteral("e.zip") << QStringList { QStringLiteral("--password-file"), QStringLiteral("pw.txt") }
        << QStringList() << true << false;
    // No --encrypt is given here: --encrypt-names must ask for encryption by itself and take the
    // password from the environment.
    QTest::newRow("7z, --encrypt-names with VYPACK_PASSWORD")
        << QStringLiteral("e.7z") << QStringList { QStringLiteral("--encrypt-names") } << fromEnv << true << true;
    QTest::newRow("zip, --encrypt with VYPACK_PASSWORD")
        << QStringLiteral("e.zip") << QStringList { QStringLiteral("--encrypt") } << fromEnv << true << false;
    // Scripts set it for reading: alone it asks for no encryption.
    QTest::newRow("7z, VYPACK_PASSWORD alone") << QStringLiteral("e.7z") << QStringList() << fromEnv << false << false;
    QTest::newRow("zip, VYPACK_PASSWORD alone")
        << QStringLiteral("e.zip") << QStringList() << fromEnv << false << false;
}

// An archive is encrypted exactly when encryption was asked for: 7-Zip tests
// it with the password and fails it with another, hides the names only when
// they were encrypted, and bsdtar and vypack unpack it whole.
void TestVypackPasswords::encryptedCreate()
{
    QFETCH(QString, archive);
    QFETCH(QStringList, args);
    QFETCH(QStringList, env);
    QFETCH(bool, encrypted);
    QFETCH(bool, namesHidden);
    if (!haveTool(QStringLiteral("7zz")))
        QSKIP("7zz is needed");
    // The file ends in a newline, yet 7-Zip is given plain "secret" below, so the --password-file
    // row passes only if the newline is not taken as part of the password.
    QVERIFY(writeFile(tmp(QStringLiteral("pw.txt")), "secret\n"));
    // Several rows write to the same e.zip or e.7z; a leftover from the row before must not be
    // what gets tested.
    QFile::remove(tmp(archive));
    RunResult r = vypack(QStringList { QStringLiteral("c") } + args + QStringList { archive, QStringLiteral("src") },
        QString(), QByteArray(), env);
    QVERIFY2(r.exitCode == 0, r.err.constData());
    QVERIFY2(r.err.isEmpty() && !r.out.contains("secret"), r.err.constData());
    shell(QStringLiteral("7zz t -bd -bso0 -psecret %1").arg(archive));
    const RunResult wrong = sh(QStringLiteral("7zz t -bd -pwrong %1").arg(archive), m_tmp.path());
    // Both directions are checked at once. An encrypted archive must fail with the wrong password;
    // a plain one must pass, as 7-Zip ignores a password it has no use for, and then false ==
    // false holds.
    QVERIFY2((wrong.exitCode != 0) == encrypted, wrong.out.constData());
    // 7-Zip asks for a password when the names are encrypted. Reading from /dev/null ends that
    // question at once instead of leaving the test waiting.
    const RunResult listed = sh(QStringLiteral("7zz l %1 < /dev/null").arg(archive), m_tmp.path());
    QVERIFY2(listed.out.contains("readme.txt") != namesHidden, listed.out.constData());
    if (archive.endsWith(QLatin1String(".zip")) && haveTool(QStringLiteral("bsdtar"))) {
        const QString theirs = freshDir(QStringLiteral("theirs"));
        // The fixed umask makes the unpacked permissions independent of the one the tests are
        // started with, so that they can be compared with the source tree.
        shell(QStringLiteral("umask 022 && bsdtar --passphrase secret -xf ../%1").arg(archive), theirs);
        QCOMPARE(describe(treeOf(theirs + QStringLiteral("/src"))), describe(m_srcTree));
    }
    const QString ours = freshDir(QStringLiteral("ours"));
    // -p is given for the unencrypted rows as well: a password that is not needed must do no harm.
    r = vypack(
        { QStringLiteral("x"), QStringLiteral("-p"), QStringLiteral("secret"), QStringLiteral("-C"), ours, archive });
    QVERIFY2(r.exitCode == 0, r.err.constData());
    QCOMPARE(describe(treeOf(ours + QStringLiteral("/src"))), describe(m_srcTree));
}

void TestVypackPasswords::encryptionRefused_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("archive");
    QTest::addColumn<QByteArray>("err");
    const QString p = QStringLiteral("-p");
    const QString secret = QStringLiteral("secret");
    const QString src = QStringLiteral("src");
    const QByteArray tar("vypack: tar archives cannot be encrypted; use zip or 7z\n");
    QTest::newRow("tar.gz") << QStringList { QStringLiteral("c"), p, secret, QStringLiteral("r.tar.gz"), src }
                            << QStringLiteral("r.tar.gz") << tar;
    // --format outranks the name: r.zip would be a zip by its suffix, but is refused as a tar.
    QTest::newRow("tar by --format") << QStringList { QStringLiteral("c"), QStringLiteral("--format=tar.zst"), p,
        secret, QStringLiteral("r.zip"), src }
                                     << QStringLiteral("r.zip") << tar;
    // A tar file, whatever its name says, by its content.
    QTest::newRow("add to a tar") << QStringList { QStringLiteral("a"), QStringLiteral("--encrypt"),
        QStringLiteral("plain.zip"), src }
                                  << QStringLiteral("plain.zip") << tar;
    QTest::newRow("zip names") << QStringList { QStringLiteral("c"), p, secret, QStringLiteral("--encrypt-names"),
        QStringLiteral("r.zip"), src }
                               << QStringLiteral("r.zip") << QByteArray("zip archives cannot hide their member names");
    QTest::newRow("a name without a format") << QStringList { QStringLiteral("c"), p, secret, QStringLiteral("r.rar"),
        src } << QStringLiteral("r.rar") << QByteArray("r.rar: only zip and 7z archives can be encrypted");
    // With no password given, --encrypt has to ask for one, and the run has no terminal to ask on.
    QTest::newRow("--encrypt without a terminal")
        << QStringList { QStringLiteral("c"), QStringLiteral("--encrypt"), QStringLiteral("r.7z"), src }
        << QStringLiteral("r.7z") << QByteArray("standard input is not a terminal");
    QTest::newRow("an empty password") << QStringList { QStringLiteral("c"), p, QString(), QStringLiteral("r.7z"), src }
                                       << QStringLiteral("r.7z") << QByteArray("an empty password cannot encrypt");
}

// Encryption that cannot be had is refused before anything is written.
void TestVypackPasswords::encryptionRefused()
{
    QFETCH(QStringList, args);
    QFETCH(QString, archive);
    QFETCH(QByteArray, err);
    QFile::remove(tmp(archive));
    if (archive == QLatin1String("plain.zip"))
        shell(QStringLiteral("tar -cf plain.zip src"));
    // An empty result stands for "no such file" in the checks below. For plain.zip it holds the
    // tar just made, which has to survive byte for byte; the other rows must leave no file behind.
    const QByteArray before = readFile(tmp(archive));
    const RunResult r = vypack(args);
    QCOMPARE(r.exitCode, 2);
    QVERIFY2(r.err.contains(err), r.err.constData());
    QCOMPARE(QFile::exists(tmp(archive)), !before.isEmpty());
    QCOMPARE(readFile(tmp(archive)), before);
}

// Each answer is one line typed at the terminal. The last row has a single one, because an empty
// first answer ends the run before the password is asked for again.
void TestVypackPasswords::passwordPrompt_data()
{
    QTest::addColumn<QList<QByteArray>>("answers");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QByteArray>("said");
    QTest::newRow("the same twice") << QList<QByteArray> { "s3cret\n", "s3cret\n" } << 0 << QByteArray();
    QTest::newRow("two that differ") << QList<QByteArray> { "s3cret\n", "other\n" } << 2
                                     << QByteArray("the two passwords differ; nothing was written");
    QTest::newRow("none") << QList<QByteArray> { "\n" } << 2 << QByteArray("no password given");
}

// --encrypt asks twice on the terminal, which shows neither answer.
void TestVypackPasswords::passwordPrompt()
{
    QFETCH(QList<QByteArray>, answers);
    QFETCH(int, exitCode);
    QFETCH(QByteArray, said);
    if (!haveTool(QStringLiteral("7zz")))
        QSKIP("7zz is needed");
    QFile::remove(tmp(QStringLiteral("asked.7z")));
    // "assword" leaves out the first letter, so that it is found in a prompt whether that begins
    // with a capital or not.
    const TerminalRun r = typeOnTerminal(m_vypack,
        { QStringLiteral("c"), QStringLiteral("-q"), QStringLiteral("--encrypt"), QStringLiteral("asked.7z"),
            QStringLiteral("src") },
        m_tmp.path(), QByteArray("assword"), answers);
    QCOMPARE(r.exitCode, exitCode);
    QVERIFY2(r.output.contains("Password to encrypt asked.7z with: "), r.output.constData());
    // The output is what the terminal showed, so an echoed answer would turn up in it. A message
    // containing the word "other" would fail here as well.
    QVERIFY2(
        r.output.contains(said) && !r.output.contains("s3cret") && !r.output.contains("other"), r.output.constData());
    QCOMPARE(QFile::exists(tmp(QStringLiteral("asked.7z"))), exitCode == 0);
    // The "!" turns the second result round: the line succeeds only if the right password passes
    // and the wrong one is refused.
    if (exitCode == 0)
        shell(QStringLiteral("7zz t -bd -bso0 -ps3cret asked.7z && ! 7zz t -bd -pwrong asked.7z >/dev/null"));
}

// Adding to a 7z whose names are encrypted reads it with the password and
// keeps it encrypted, names and new members; without the password (or with a
// wrong one) it stays as it was.
void TestVypackPasswords::addToEncrypted()
{
    if (!haveTool(QStringLiteral("7zz")))
        QSKIP("7zz is needed");
    const QString archive = QStringLiteral("ae.7z");
    QFile::remove(tmp(archive));
    QCOMPARE(vypack({ QStringLiteral("c"), QStringLiteral("-p"), QStringLiteral("secret"),
                        QStringLiteral("--encrypt-names"), archive, QStringLiteral("src") })
                 .exitCode,
        0);
    QVERIFY(writeFile(tmp(QStringLiteral("more/NEWS")), "news\n"));
    const QByteArray before = readFile(tmp(archive));
    // setsid starts vypack in a session without a controlling terminal, and standard input is
    // empty, so it finds nobody to ask and has to fail instead of waiting.
    RunResult r = sh(QStringLiteral("setsid %1 a -C more %2 NEWS < /dev/null").arg(m_vypack, archive), m_tmp.path());
    QCOMPARE(r.exitCode, 2);
    QVERIFY2(r.err.contains("a password is needed"), r.err.constData());
    r = vypack({ QStringLiteral("a"), QStringLiteral("-p"), QStringLiteral("wrong"), QStringLiteral("-C"),
        QStringLiteral("more"), archive, QStringLiteral("NEWS") });
    QCOMPARE(r.exitCode, 2);
    QVERIFY2(r.err.contains("Wrong password"), r.err.constData());
    // Compared after both refusals, so neither the missing nor the wrong password may have changed
    // a byte.
    QCOMPARE(readFile(tmp(archive)), before);

    // Here the variable alone is enough, unlike in creating: the archive is encrypted already, and
    // the password that opens it also has to protect what is added.
    r = vypack({ QStringLiteral("a"), QStringLiteral("-C"), QStringLiteral("more"), archive, QStringLiteral("NEWS") },
        QString(), QByteArray(), { QStringLiteral("VYPACK_PASSWORD=secret") });
    QVERIFY2(r.exitCode == 0, r.err.constData());
    const RunResult listed = sh(QStringLiteral("7zz l %1 < /dev/null").arg(archive), m_tmp.path());
    QVERIFY2(!listed.out.contains("NEWS") && !listed.out.contains("readme.txt"), listed.out.constData());
    // Three steps joined by &&: the whole archive passes with the password, NEWS is written to
    // standard output (-so) and kept for the comparison below, and a wrong password still fails.
    shell(QStringLiteral("7zz t -bd -bso0 -psecret %1 && 7zz x -bd -bso0 -so -psecret %1 NEWS > news.out && ! 7zz t "
                         "-bd -pwrong %1 >/dev/null")
              .arg(archive));
    QCOMPARE(readFile(tmp(QStringLiteral("news.out"))), QByteArray("news\n"));
}

// The guiless main sets up a QCoreApplication, so no display is needed. The .moc file has to be
// included below because the class with Q_OBJECT is defined in this .cpp and not in a header.
QTEST_GUILESS_MAIN(TestVypackPasswords)
#include "tst_vypackpasswords.moc"
