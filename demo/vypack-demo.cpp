// A small program that shows the library at work; demo/run-demo.sh drives it.
//
//   vypack-demo COMMAND ARGS...
//
// Each command is one function in the table at the end of this file.

#include <vyar.h>
#include <vypack.h>

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QFileInfo>
#include <QIODevice>
#include <QStringList>

#include <cstdio>
#include <memory>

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
