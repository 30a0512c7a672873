// Encrypted zip members: ZipCrypto and WinZip AES archives of Info-ZIP,
// 7-Zip and bsdtar read with the right password, refused with a wrong one
// or none; archives the library encrypts, read by those tools.

#include "vyziptestutil.h"

#include <QBuffer>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

using namespace VyTest;

namespace {

// The space in it makes quoting matter: the command lines must pass "$P" in quotes or the tools
// see two arguments. A single quote in it would end the '%2' quoting that makeArchive() and
// writeEncrypted() use.
const QString Password = QStringLiteral("s3cret pass");
// What every tool archive here holds, from the content tree.
const QStringList Members = { QStringLiteral("src/a.txt"), QStringLiteral("src/empty.dat"),
    QStringLiteral("src/dir/numbers.txt"), QStringLiteral("src/dir/random.bin") };

} // namespace

// Two directions are tested against one content tree. The read tests let a tool encrypt the tree
// through makeArchive() and open the result with VyZip; writeEncrypted() lets VyZip encrypt and
// the tools read. The rows share m_tmp, so an archive's name has to be unique to its row or be
// removed before it is written again.
class TestVyZipCrypto : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();

    void readEncrypted_data();
    void readEncrypted();
    void passwordProvider();
    void damagedEncrypted_data();
    void damagedEncrypted();
    void writeEncrypted_data();
    void writeEncrypted();

private:
    QString tmp(const QString &name) const { return m_tmp.path() + QLatin1Char('/') + name; }
    QString makeArchive(const QString &command, const QString &tool);

    // Holds the tree and the archives, and removes them from disk when the test object goes.
    QTemporaryDir m_tmp;
    QString m_work; // holds the content tree "src"
};

void TestVyZipCrypto::initTestCase()
{
    // A failure here stops the run before the first test, so the others can rely on m_tmp and
    // m_work.
    QVERIFY(m_tmp.isValid());
    m_work = tmp(QStringLiteral("work"));
    QVERIFY(makeContentTree(m_work));
}

// Runs @p command, which writes $A from $M (the members) with password $P; the archive's path, or empty.
QString TestVyZipCrypto::makeArchive(const QString &command, const QString &tool)
{
    // A missing tool and a failed command both come back as an empty path, which the callers turn
    // into a skip. The suite thus still passes on a machine that lacks some of the tools.
    if (!haveTool(tool))
        return QString();
    // The row's tag names the archive: "7zz AES256 stored" gives 7zz_AES256_stored.zip. Spaces
    // must go because the commands use $A without quotes. A test without rows has no tag and gets
    // plain ".zip".
    const QString file = tmp(QString::fromLatin1(QTest::currentDataTag()).replace(QLatin1Char(' '), QLatin1Char('_'))
        + QStringLiteral(".zip"));
    // zip and 7zz add to an archive that exists, so a leftover would bring its old members into
    // the new one.
    QFile::remove(file);
    // Without pipefail, "zip ... | cat > $A" would report cat's success even when zip failed. $M
    // stands unquoted in the commands so that the shell splits it into the four paths, which are
    // relative to m_work. The four-string arg() fills its places in one pass and leaves a "%1"
    // inside a value alone.
    const RunResult r = sh(QStringLiteral("set -o pipefail; A='%1'; P='%2'; M='%3'; %4")
                               .arg(file, Password, Members.join(QLatin1Char(' ')), command),
        m_work);
    // The tool's own words go to the log, since the skip that follows doesn't say what went wrong.
    if (r.exitCode != 0) {
        qWarning("%s", r.err.constData());
        return QString();
    }
    return file;
}

void TestVyZipCrypto::readEncrypted_data()
{
    QTest::addColumn<QString>("command");
    QTest::addColumn<QString>("tool");
    QTest::addColumn<int>("aes"); // the key strength the members have; 0: ZipCrypto
    QTest::newRow("infozip") << "zip -q -P \"$P\" $A $M"
                             << "zip" << 0;
    // Written to a pipe, the check byte comes from the time, not the CRC.
    QTest::newRow("infozip to a pipe") << "zip -q -P \"$P\" - $M | cat > $A"
                                       << "zip" << 0;
    QTest::newRow("infozip bzip2") << "zip -q -Z bzip2 -P \"$P\" $A $M"
                                   << "zip" << 0;
    QTest::newRow("7zz ZipCrypto") << "7zz a -tzip -mem=ZipCrypto -p\"$P\" -bd $A $M >/dev/null"
                                   << "7zz" << 0;
    QTest::newRow("7zz AES128") << "7zz a -tzip -mem=AES128 -p\"$P\" -bd $A $M >/dev/null"
                                << "7zz" << 1;
    QTest::newRow("7zz AES192") << "7zz a -tzip -mem=AES192 -p\"$P\" -bd $A $M >/dev/null"
                                << "7zz" << 2;
    QTest::newRow("7zz AES256") << "7zz a -tzip -mem=AES256 -p\"$P\" -bd $A $M >/dev/null"
                                << "7zz" << 3;
    // With -mx0 the decrypted bytes are the content itself, so no decompressor stands behind the
    // cipher to notice bad data.
    QTest::newRow("7zz AES256 stored") << "7zz a -tzip -mx0 -mem=AES256 -p\"$P\" -bd $A $M >/dev/null"
                                       << "7zz" << 3;
    QTest::newRow("7zz AES256 LZMA") << "7zz a -tzip -mm=LZMA -mem=AES256 -p\"$P\" -bd $A $M >/dev/null"
                                     << "7zz" << 3;
    QTest::newRow("bsdtar zipcrypt")
        << "bsdtar --format zip --options zip:encryption=zipcrypt --passphrase \"$P\" -cf $A $M"
        << "bsdtar" << 0;
    // libarchive writes AE-1 (the CRC is kept), 7-Zip AE-2 (no CRC).
    QTest::newRow("bsdtar aes256")
        << "bsdtar --format zip --options zip:encryption=aes256 --passphrase \"$P\" -cf $A $M"
        << "bsdtar" << 3;
}

void TestVyZipCrypto::readEncrypted()
{
    QFETCH(QString, command);
    QFETCH(QString, tool);
    QFETCH(int, aes);
    const QString file = makeArchive(command, tool);
    if (file.isEmpty())
        QSKIP("tool missing or failed");

    // A new VyZip for each password, so that no key or error carries over from the pass before.
    for (const QString &password : { Password, QStringLiteral("wrong"), QString() }) {
        VyZip zip(file);
        zip.setPassword(password);
        // The open succeeds with a wrong password or none: names and sizes in a zip directory are
        // not encrypted, just the members' data.
        QVERIFY2(zip.open(QIODevice::ReadOnly), qPrintable(zip.errorString()));
        for (const QString &path : Members) {
            const VypackFile *f = zip.directory()->file(path);
            QVERIFY2(f, qPrintable(path));
            const QByteArray content = readFile(m_work + QLatin1Char('/') + path);
            // Info-ZIP leaves empty files unencrypted.
            if (content.isEmpty() && !f->isEncrypted()) {
                QVERIFY(f->data().isEmpty());
                continue;
            }
            QVERIFY2(f->isEncrypted(), qPrintable(path));
            if (password == Password) {
                // Read twice, at once with data() and in pieces through a device; both ways have
                // to give the file's bytes.
                QCOMPARE(f->data(), content);
                std::unique_ptr<QIODevice> dev(f->createDevice());
                QVERIFY(dev);
                QByteArray streamed;
                QVERIFY(drain(dev.get(), &streamed));
                QCOMPARE(streamed, content);
                continue;
            }
            // The two failures stay apart: no password at all is Encrypted, a password that does
            // not fit is WrongPassword.
            const VypackError expected = password.isEmpty() ? VypackError::Encrypted : VypackError::WrongPassword;
            std::unique_ptr<QIODevice> dev(f->createDevice());
            // ZipCrypto lets one wrong password in 256 past its check byte
            // (the header is random): the data then fails, and says so;
            // nothing tells it of an empty member, which is empty anyway.
            if (dev && aes == 0 && !password.isEmpty() && content.isEmpty())
                continue;
            if (dev && aes == 0 && !password.isEmpty()) {
                QByteArray streamed;
                QVERIFY(!drain(dev.get(), &streamed));
                QVERIFY2(dev->errorString().contains(QLatin1String("wrong password")), qPrintable(dev->errorString()));
            } else {
                // Reached with no password, with a wrong one under AES, or when ZipCrypto's check
                // byte caught it. The refusal comes before any data is read: there is no device,
                // and the message names the member.
                QVERIFY(!dev);
                QCOMPARE(zip.error(), expected);
                QVERIFY2(zip.errorString().contains(path), qPrintable(zip.errorString()));
            }
            // data() is empty on failure just as it is for an empty member, so error() is what
            // tells the two apart. This also holds after the streamed case above, where the error
            // came late.
            QVERIFY(f->data().isEmpty());
            QCOMPARE(zip.error(), expected);
        }
        if (password == Password)
            continue;
        // Extraction tells the member's reason, not a plain failure.
        QTemporaryDir target;
        // The tree cannot be extracted in full, and the cause must survive the way up through the
        // directory's copy.
        QVERIFY(!zip.directory()->copyTo(target.path()));
        QCOMPARE(zip.error(), password.isEmpty() ? VypackError::Encrypted : VypackError::WrongPassword);
    }
}

// A provider is asked when a member needs a password, with the member's
// path; an answer found wrong is asked for again at the next member.
void TestVyZipCrypto::passwordProvider()
{
    const QString file = makeArchive(QStringLiteral("zip -q -P \"$P\" $A $M"), QStringLiteral("zip"));
    if (file.isEmpty())
        QSKIP("zip missing");
    VyZip zip(file);
    QStringList asked;
    // The path is appended before the size is looked at, so the first question sees size 1 and
    // gets the wrong answer, and later ones see 2 or more and get the right one.
    zip.setPasswordProvider([&asked](const QString &entry) {
        asked << entry;
        return asked.size() == 1 ? QStringLiteral("first guess") : Password;
    });
    QVERIFY2(zip.open(QIODevice::ReadOnly), qPrintable(zip.errorString()));
    QVERIFY(asked.isEmpty()); // the open needs none
    const VypackFile *a = zip.directory()->file(QStringLiteral("src/a.txt"));
    const VypackFile *numbers = zip.directory()->file(QStringLiteral("src/dir/numbers.txt"));
    QVERIFY(a->data().isEmpty());
    QCOMPARE(zip.error(), VypackError::WrongPassword);
    QCOMPARE(numbers->data(), readFile(m_work + QStringLiteral("/src/dir/numbers.txt")));
    // The member that failed first now opens without a third question: the answer that worked for
    // numbers.txt is kept. The list of two paths below proves it.
    QCOMPARE(a->data(), QByteArray("hello\n"));
    QCOMPARE(asked, QStringList({ QStringLiteral("src/a.txt"), QStringLiteral("src/dir/numbers.txt") }));
}

void TestVyZipCrypto::damagedEncrypted_data()
{
    QTest::addColumn<QString>("command");
    QTest::addColumn<QString>("tool");
    QTest::addColumn<VypackError>("error");
    QTest::addColumn<QString>("message");
    // The authentication code catches what the CRC would.
    QTest::newRow("AES") << "7zz a -tzip -mem=AES256 -p\"$P\" -bd $A $M >/dev/null"
                         << "7zz" << VypackError::Corrupt << "authentication code";
    QTest::newRow("AES stored") << "7zz a -tzip -mx0 -mem=AES256 -p\"$P\" -bd $A $M >/dev/null"
                                << "7zz" << VypackError::Corrupt << "authentication code";
    // ZipCrypto cannot tell damage from a wrong password that passed its check.
    QTest::newRow("ZipCrypto") << "zip -q -P \"$P\" $A $M"
                               << "zip" << VypackError::WrongPassword << "wrong password, or the member is damaged";
}

// A flipped byte in an encrypted member's data.
void TestVyZipCrypto::damagedEncrypted()
{
    QFETCH(QString, command);
    QFETCH(QString, tool);
    QFETCH(VypackError, error);
    QFETCH(QString, message);
    const QString file = makeArchive(command, tool);
    if (file.isEmpty())
        QSKIP("tool missing or failed");
    // The damage is done to a copy in memory, which the QBuffer below serves as the archive; the
    // file on disk stays whole.
    QByteArray bytes = readFile(file);
    // The middle of numbers.txt's data, the largest compressible member.
    {
        // A first open without a password, just to learn where the data lies; the directory tells
        // that without decrypting.
        VyZip zip(file);
        QVERIFY(zip.open(QIODevice::ReadOnly));
        const auto *f = static_cast<const VyZipFileEntry *>(zip.directory()->file("src/dir/numbers.txt"));
        // The middle keeps clear of the salt or encryption header in front and of the
        // authentication code at the end. The password check thus still passes and the failure
        // comes from the data. With a position of 100 and a compressed size of 400, the byte at
        // 300 is hit.
        const qint64 at = f->position() + f->compressedSize() / 2;
        // Exclusive-or with a nonzero value changes the byte whatever it was: 0x41 becomes 0x61,
        // and 0x61 becomes 0x41.
        bytes[int(at)] = char(bytes.at(int(at)) ^ 0x20);
    }
    QBuffer buffer(&bytes);
    VyZip zip(&buffer);
    zip.setPassword(Password);
    QVERIFY(zip.open(QIODevice::ReadOnly));
    // Must stand before the read that warns. The test also fails if no warning naming the member
    // appears.
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("numbers.txt")));
    QVERIFY(zip.directory()->file(QStringLiteral("src/dir/numbers.txt"))->data().isEmpty());
    QCOMPARE(zip.error(), error);
    QVERIFY2(zip.errorString().contains(message), qPrintable(zip.errorString()));
    // The damage stays with its member: another one in the same archive still reads after the
    // error.
    QCOMPARE(zip.directory()->file(QStringLiteral("src/a.txt"))->data(), QByteArray("hello\n"));
}

void TestVyZipCrypto::writeEncrypted_data()
{
    // The two enums travel as int and are cast back in writeEncrypted().
    QTest::addColumn<int>("encryption");
    QTest::addColumn<int>("compression");
    QTest::addColumn<QStringList>("tools"); // that must read it with the password
    // unzip and Python's zipfile decrypt ZipCrypto but not AES, so they appear in the second list
    // alone.
    const QStringList aesReaders { "7zz", "bsdtar" };
    const QStringList oldReaders { "7zz", "bsdtar", "unzip", "python3" };
    QTest::newRow("AES-256") << int(VyZip::Aes256Encryption) << int(VyZip::DeflateCompression) << aesReaders;
    QTest::newRow("AES-256 stored") << int(VyZip::Aes256Encryption) << int(VyZip::NoCompression) << aesReaders;
    // bsdtar decrypts only stored and deflated members.
    QTest::newRow("AES-256 LZMA") << int(VyZip::Aes256Encryption) << int(VyZip::LzmaCompression)
                                  << QStringList { "7zz" };
    QTest::newRow("ZipCrypto") << int(VyZip::ZipCryptoEncryption) << int(VyZip::DeflateCompression) << oldReaders;
    QTest::newRow("ZipCrypto stored") << int(VyZip::ZipCryptoEncryption) << int(VyZip::NoCompression) << oldReaders;
}

// Archives the library encrypts, as the tools read them; links and
// directories stay plain.
void TestVyZipCrypto::writeEncrypted()
{
    QFETCH(int, encryption);
    QFETCH(int, compression);
    QFETCH(QStringList, tools);
    const QString file = tmp(QStringLiteral("written.zip"));
    // The rows share one file name, so the archive of the row before has to go first.
    QFile::remove(file);
    {
        VyZip zip(file);
        zip.setPassword(Password);
        zip.setEncryption(VyZip::Encryption(encryption));
        zip.setCompression(VyZip::Compression(compression));
        QVERIFY(zip.open(QIODevice::WriteOnly));
        QVERIFY(zip.addLocalDirectory(m_work + QStringLiteral("/src"), QStringLiteral("src")));
        // A zip's directory stands at its end, so the tools can read the file once it is closed
        // and not before.
        QVERIFY2(zip.close(), qPrintable(zip.errorString()));
    }
    // In these, %1 is the archive and %2 the password. bsdtar extracts to standard output, which
    // forces it to decrypt without leaving files. Python's testzip() returns the first bad member
    // or None, so the script exits with 0 when none is bad.
    const QMap<QString, QString> commands { { "7zz", "7zz t -p'%2' '%1'" },
        { "bsdtar", "bsdtar --passphrase '%2' -xOf '%1' >/dev/null" }, { "unzip", "unzip -tq -P '%2' '%1'" },
        { "python3",
            "python3 -c 'import sys, zipfile; z = zipfile.ZipFile(sys.argv[1]); z.setpassword(sys.argv[2].encode()); "
            "sys.exit(z.testzip() is not None)' '%1' '%2'" } };
    for (const QString &tool : tools) {
        // A missing tool is passed over without a skip, so the library's own checks further down
        // still run.
        if (!haveTool(tool))
            continue;
        RunResult r = sh(commands.value(tool).arg(file, Password));
        QVERIFY2(r.exitCode == 0, qPrintable(tool + QLatin1Char(' ') + r.out + r.err));
        // The wrong password must fail too; otherwise a plain archive, which needs no password,
        // would pass the test above. The text may come on either stream, so both are searched.
        if (tool == QLatin1String("7zz")) {
            r = sh(commands.value(tool).arg(file, QStringLiteral("not it")));
            QVERIFY2(r.exitCode != 0 && (r.out + r.err).contains("Wrong password"), r.out.constData());
        }
    }

    // One open archive goes through no password, a wrong one and the right one, in that order.
    // setPassword() thus has to take effect on an archive that is already open, and an earlier
    // failure must not stick.
    VyZip zip(file);
    QVERIFY(zip.open(QIODevice::ReadOnly));
    QVERIFY(zip.directory()->file(QStringLiteral("src/dir/numbers.txt"))->isEncrypted());
    // A link's target is stored as its data; being plain, it can be read here before a password is
    // set.
    QVERIFY(!zip.directory()->file(QStringLiteral("src/link"))->isEncrypted());
    QCOMPARE(zip.directory()->file(QStringLiteral("src/link"))->symLinkTarget(), QStringLiteral("dir/sub/deep.txt"));
    QVERIFY(zip.directory()->file(QStringLiteral("src/dir/numbers.txt"))->data().isEmpty());
    QCOMPARE(zip.error(), VypackError::Encrypted);
    zip.setPassword(QStringLiteral("not it"));
    // Under ZipCrypto a wrong password may pass the check byte, but the data then fails with the
    // same error, so one expectation fits both encryptions.
    QVERIFY(zip.directory()->file(QStringLiteral("src/dir/random.bin"))->data().isEmpty());
    QCOMPARE(zip.error(), VypackError::WrongPassword);
    zip.setPassword(Password);
    compareWithTree(zip, m_work, true, true, true);
    const auto *numbers = static_cast<const VyZipFileEntry *>(zip.directory()->file("src/dir/numbers.txt"));
    // The zip method numbers: 0 stored, 14 LZMA, 8 deflate. An AES member has 99 in its header and
    // the real method in its extra field; encoding() has to give the real one.
    QCOMPARE(numbers->encoding(),
        compression == int(VyZip::NoCompression)         ? 0
            : compression == int(VyZip::LzmaCompression) ? 14
                                                         : 8);
    if (encryption == int(VyZip::Aes256Encryption)) {
        // AE-2 records no CRC; the salt is new every time.
        QCOMPARE(numbers->crc32(), 0ul);
        // The same content under the same password is encrypted a second time, into memory.
        // Nothing but the salt can make the two results differ.
        QByteArray again;
        QBuffer buffer(&again);
        VyZip other(&buffer);
        other.setPassword(Password);
        QVERIFY(other.open(QIODevice::WriteOnly));
        QVERIFY(other.writeFile(QStringLiteral("n"), readFile(m_work + QStringLiteral("/src/dir/numbers.txt"))));
        QVERIFY(other.close());
        // With AES-256 a member's data starts with its 16-byte salt. Finding those bytes in the
        // second archive would mean the salt was used again.
        const QByteArray first = readFile(file).mid(int(numbers->position()), 16);
        QVERIFY(!again.contains(first));
    }
}

// Runs the tests with a QCoreApplication, so no display is needed.
QTEST_GUILESS_MAIN(TestVyZipCrypto)
#include "tst_vyzipcrypto.moc"
