// Uses the installed library from outside its tree: a gzip stream written and
// read back through VyCompressionDevice, and an ar archive made by binutils.
//
// consumer WORKDIR ARCHIVE.a MEMBER...   (each MEMBER a file stored in ARCHIVE.a)

#include <vyar.h>
#include <vycompressiondevice.h>
#include <vypack.h>

#include <QByteArray>
#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QStringList>

#include <cstdio>

static int failures = 0;

static void check(bool ok, const QByteArray &what)
{
    std::printf("%s %s\n", ok ? "ok  " : "FAIL", what.constData());
    if (!ok)
        ++failures;
}

static QByteArray sampleText()
{
    QByteArray text;
    for (int i = 0; i < 5000; ++i)
        text += "line " + QByteArray::number(i) + " of a text that compresses well\n";
    return text;
}

static void gzipRoundTrip(const QString &workDir)
{
    const QByteArray text = sampleText();
    const QString plainPath = workDir + QStringLiteral("/roundtrip.txt");
    const QString gzPath = plainPath + QStringLiteral(".gz");

    QFile plain(plainPath);
    check(plain.open(QIODevice::WriteOnly) && plain.write(text) == text.size(), "write plain copy");
    plain.close();

    {
        VyCompressionDevice out(gzPath, VyCompressionDevice::GZip);
        check(out.open(QIODevice::WriteOnly), "open gzip stream for writing");
        check(out.write(text) == text.size(), "write through the gzip stream");
        out.close();
    }
    QFile gz(gzPath);
    check(gz.open(QIODevice::ReadOnly), "gzip file exists");
    const QByteArray packed = gz.readAll();
    check(packed.startsWith("\x1f\x8b"), "gzip magic at the start");
    check(packed.size() < text.size() / 4,
        "output is compressed (" + QByteArray::number(text.size()) + " -> " + QByteArray::number(packed.size())
            + " bytes)");

    // The type comes from the suffix here.
    VyCompressionDevice in(gzPath);
    check(in.compressionType() == VyCompressionDevice::GZip, "type from the .gz suffix");
    check(in.open(QIODevice::ReadOnly), "open gzip stream for reading");
    check(in.readAll() == text, "read back the same bytes");
}

static void listAr(const QString &archivePath, const QStringList &members)
{
    VyAr ar(archivePath);
    check(ar.open(QIODevice::ReadOnly), "open " + QFileInfo(archivePath).fileName().toLocal8Bit());
    if (!ar.isOpen())
        return;
    const VypackDirectory *root = ar.directory();
    QStringList names = root->entries();
    names.sort();
    QStringList expected;
    for (const QString &m : members)
        expected << QFileInfo(m).fileName();
    expected.sort();
    check(names == expected, "members: " + names.join(QLatin1Char(' ')).toLocal8Bit());
    for (const QString &m : members) {
        const QString name = QFileInfo(m).fileName();
        const VypackFile *f = root->file(name);
        QFile src(m);
        const QByteArray want = src.open(QIODevice::ReadOnly) ? src.readAll() : QByteArray("?");
        check(f && f->size() == want.size() && f->data() == want,
            "member " + name.toLocal8Bit() + ": " + QByteArray::number(want.size()) + " bytes match");
    }
    check(ar.close(), "close");
}

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() < 4) {
        std::fprintf(stderr, "usage: consumer WORKDIR ARCHIVE.a MEMBER...\n");
        return 2;
    }
    gzipRoundTrip(args.at(1));
    listAr(args.at(2), args.mid(3));
    std::printf("%d failure(s)\n", failures);
    return failures == 0 ? 0 : 1;
}
