// A small program that shows the library at work; demo/run-demo.sh drives it.
//
//   vypack-demo COMMAND ARGS...
//
// Each command is one function in the table at the end of this file.

#include <vy7zip.h>
#include <vyar.h>
#include <vypack.h>
#include <vyrcc.h>
#include <vytar.h>
#include <vyzip.h>

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QIODevice>
#include <QStringList>

#include <cstdio>
#include <memory>

#include <sys/stat.h>

namespace {

void fail(const QString &message)
{
    std::fprintf(stderr, "vypack-demo: %s\n", message.toLocal8Bit().constData());
}

// The archive class for a file name; new formats join here.
std::unique_ptr<Vypack> archiveFor(const QString &path)
{
    const QString name = QFileInfo(path).fileName().toLower();
    if (name.endsWith(QLatin1String(".a")) || name.endsWith(QLatin1String(".ar")))
        return std::make_unique<VyAr>(path);
    if (name.endsWith(QLatin1String(".7z")))
        return std::make_unique<Vy7Zip>(path);
    if (name.endsWith(QLatin1String(".rcc")))
        return std::make_unique<VyRcc>(path);
    if (name.endsWith(QLatin1String(".zip")))
        return std::make_unique<VyZip>(path);
    // The compression follows from the name when writing and from the
    // content when reading.
    static const char *const tarSuffixes[]
        = { ".tar", ".tar.gz", ".tgz", ".tar.bz2", ".tar.xz", ".txz", ".tar.lzma", ".tar.zst" };
    for (const char *suffix : tarSuffixes) {
        if (name.endsWith(QLatin1String(suffix)))
            return std::make_unique<VyTar>(path);
    }
    return nullptr;
}

std::unique_ptr<Vypack> openForReading(const QString &path)
{
    std::unique_ptr<Vypack> archive = archiveFor(path);
    if (!archive) {
        fail(QStringLiteral("%1: unknown archive type").arg(path));
        return nullptr;
    }
    if (!archive->open(QIODevice::ReadOnly)) {
        fail(QStringLiteral("%1: %2").arg(path, archive->errorString()));
        return nullptr;
    }
    return archive;
}

// Streams a member through its own device, as an application would for large
// data: returns the byte count and the SHA-256 of what was read.
bool readThrough(const VypackFile *file, qint64 *bytes, QByteArray *sha256)
{
    std::unique_ptr<QIODevice> dev(file->createDevice());
    if (!dev)
        return false;
    QCryptographicHash hash(QCryptographicHash::Sha256);
    char buf[64 * 1024];
    *bytes = 0;
    for (;;) {
        const qint64 n = dev->read(buf, sizeof buf);
        if (n < 0)
            return false;
        if (n == 0)
            break;
        hash.addData(buf, int(n));
        *bytes += n;
    }
    *sha256 = hash.result().toHex();
    return true;
}

// ar-sizes ARCHIVE: every member with the size in its header, the bytes read
// through the library and their SHA-256.
int arSizes(const QStringList &args)
{
    std::unique_ptr<Vypack> archive = openForReading(args.at(0));
    if (!archive)
        return 1;
    const VypackDirectory *root = archive->directory();
    QStringList names = root->entries();
    names.sort();
    std::printf("%-28s %8s %8s  %s\n", "member", "size", "read", "sha256 (first 16)");
    int bad = 0;
    for (const QString &name : names) {
        const VypackFile *file = root->file(name);
        if (!file)
            continue;
        qint64 bytes = 0;
        QByteArray sha;
        const bool ok = readThrough(file, &bytes, &sha) && bytes == file->size();
        if (!ok)
            ++bad;
        std::printf("%-28s %8lld %8lld  %s%s\n", name.toLocal8Bit().constData(), static_cast<long long>(file->size()),
            static_cast<long long>(bytes), sha.left(16).constData(), ok ? "" : "  <- short read");
    }
    archive->close();
    return bad == 0 ? 0 : 1;
}

// pack FOLDER ARCHIVE: the folder, under its own name, into a new archive.
int pack(const QStringList &args)
{
    const QFileInfo folder(args.at(0));
    if (!folder.isDir()) {
        fail(QStringLiteral("%1: not a folder").arg(args.at(0)));
        return 1;
    }
    std::unique_ptr<Vypack> archive = archiveFor(args.at(1));
    if (!archive) {
        fail(QStringLiteral("%1: unknown archive type").arg(args.at(1)));
        return 1;
    }
    // A password comes from the environment, never the command line (where
    // every user sees it); a 7z archive then hides its names too.
    const QString password = qEnvironmentVariable("VYPACK_PASSWORD");
    if (!password.isEmpty()) {
        archive->setPassword(password);
        if (auto *sevenZip = dynamic_cast<Vy7Zip *>(archive.get()))
            sevenZip->setHeaderEncryption(true);
        // Zip writes AES-256; the weak traditional encryption only when asked.
        auto *zip = dynamic_cast<VyZip *>(archive.get());
        if (zip && qEnvironmentVariable("VYPACK_ZIP_ENCRYPTION") == QLatin1String("zipcrypto"))
            zip->setEncryption(VyZip::ZipCryptoEncryption);
    }
    if (!archive->open(QIODevice::WriteOnly)) {
        fail(QStringLiteral("%1: %2").arg(args.at(1), archive->errorString()));
        return 1;
    }
    const QString top = folder.fileName();
    // addLocalDirectory records what is inside; the top folder gets its own record.
    struct stat st;
    const mode_t mode
        = ::stat(QFile::encodeName(folder.absoluteFilePath()).constData(), &st) == 0 ? st.st_mode : 040755;
    const bool ok = archive->writeDir(top, folder.owner(), folder.group(), mode, QDateTime(), folder.lastModified())
        && archive->addLocalDirectory(folder.absoluteFilePath(), top);
    if (!ok || !archive->close()) {
        fail(QStringLiteral("%1: %2").arg(args.at(1), archive->errorString()));
        return 1;
    }
    std::printf("packed %s into %s (%lld bytes)\n", top.toLocal8Bit().constData(), args.at(1).toLocal8Bit().constData(),
        static_cast<long long>(QFileInfo(args.at(1)).size()));
    return 0;
}

// extract ARCHIVE FOLDER: the whole tree into the folder, which is created.
int extract(const QStringList &args)
{
    std::unique_ptr<Vypack> archive = openForReading(args.at(0));
    if (!archive)
        return 1;
    if (!archive->directory()->copyTo(args.at(1))) {
        fail(QStringLiteral("%1: extraction into %2 failed").arg(args.at(0), args.at(1)));
        return 1;
    }
    archive->close();
    std::printf("extracted %s into %s\n", args.at(0).toLocal8Bit().constData(), args.at(1).toLocal8Bit().constData());
    return 0;
}

// add ARCHIVE NAME TEXT: updates an existing archive with one more file (a
// member of that name is replaced).
int add(const QStringList &args)
{
    std::unique_ptr<Vypack> archive = archiveFor(args.at(0));
    if (!archive || !archive->open(QIODevice::ReadWrite)) {
        fail(QStringLiteral("%1: %2").arg(
            args.at(0), archive ? archive->errorString() : QStringLiteral("unknown archive type")));
        return 1;
    }
    const QByteArray text = args.at(2).toUtf8() + '\n';
    if (!archive->writeFile(args.at(1), text, 0100644, QString(), QString(), QDateTime(), QDateTime::currentDateTime())
        || !archive->close()) {
        fail(QStringLiteral("%1: %2").arg(args.at(0), archive->errorString()));
        return 1;
    }
    std::printf("added %s to %s\n", args.at(1).toLocal8Bit().constData(), args.at(0).toLocal8Bit().constData());
    return 0;
}

struct Command
{
    const char *name;
    const char *args;
    int argCount;
    const char *help;
    int (*run)(const QStringList &args);
};

const Command commands[] = {
    { "ar-sizes", "ARCHIVE", 1, "list an ar archive's members with their sizes, read through the library", arSizes },
    { "pack", "FOLDER ARCHIVE", 2,
        "pack a folder into a new tar, zip or 7z archive (type and compression from the name)", pack },
    { "extract", "ARCHIVE FOLDER", 2, "extract a whole archive into a folder", extract },
    { "add", "ARCHIVE NAME TEXT", 3, "add one file to an existing tar, zip or 7z archive", add },
};

void usage()
{
    std::fprintf(stderr, "usage: vypack-demo COMMAND ARGS...\n");
    for (const Command &c : commands)
        std::fprintf(stderr, "  %-10s %-18s %s\n", c.name, c.args, c.help);
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments().mid(1);
    if (!args.isEmpty()) {
        for (const Command &c : commands) {
            if (args.first() == QLatin1String(c.name)) {
                if (args.size() - 1 != c.argCount)
                    break;
                return c.run(args.mid(1));
            }
        }
    }
    usage();
    return 2;
}
