// Lists, prints, creates, updates and copies zip archives; writes and reads
// a bzip2 file.

#include "vycompressiondevice.h"
#include "vyzip.h"

#include <QCoreApplication>
#include <QDebug>
#include <QFile>
#include <QStringList>

#include <cstdio>
#include <cstring>

namespace {

// Printed only when fewer than two arguments are given. The commands that need more arguments
// (print, create, update and transfer) check the count themselves and print their own usage line.
const char usage[] = "\n Usage :\n"
                     " ./zipprobe list /path/to/existing_file.zip       tests listing an existing zip\n"
                     " ./zipprobe print-all file.zip                    prints contents of all files.\n"
                     " ./zipprobe print file.zip filename               prints contents of one file.\n"
                     " ./zipprobe create file.zip filenames             create a new zip file with these files.\n"
                     " ./zipprobe update file.zip filename              update filename in file.zip.\n"
                     " ./zipprobe save file.zip                         save file.\n"
                     " ./zipprobe load file.zip                         load file.\n"
                     " ./zipprobe write file.bz2                        write compressed file.\n"
                     " ./zipprobe read file.bz2                         read uncompressed file.";

// The bytes up to the first NUL, as UTF-8, in the local encoding.
QByteArray asText(const QByteArray &bytes)
{
    // strnlen never looks past the array's size, so data without a NUL is taken whole. For the
    // five bytes "ab\0cd" end is 2 and only "ab" is shown, while the SIZE lines of the callers
    // still report 5.
    const int end = int(strnlen(bytes.constData(), size_t(bytes.size())));
    return QString::fromUtf8(bytes.constData(), end).toLocal8Bit();
}

// Walks the tree depth first and prints a folder's line before those of its contents. @p path is
// the prefix for the names in @p dir: empty at the root, otherwise ending in a slash.
void recursive_print(const VypackDirectory *dir, const QString &path)
{
    const QStringList names = dir->entries();
    for (const QString &name : names) {
        const VypackEntry *entry = dir->entry(name);
        if (!entry)
            continue;
        // Only VypackFile has a size and a position, so folders keep the zeros. The casts below
        // are valid only because isFile() was asked first.
        qint64 size = 0;
        qint64 pos = 0;
        if (entry->isFile()) {
            size = static_cast<const VypackFile *>(entry)->size();
            pos = static_cast<const VypackFile *>(entry)->position();
        }
        const QString link = entry->symLinkTarget();
        // Stays empty for entries without a link target, so one format string serves both kinds.
        const QByteArray suffix = link.isEmpty() ? QByteArray() : " symlink: " + link.toLatin1();
        // The byte arrays made in the arguments live until printf returns, which keeps their
        // constData() pointers valid. Permissions come out as at least seven octal digits, so
        // octal 100644 prints as 0100644.
        printf("mode=%07o %s %s \"%s%s\" size: %lld pos: %lld isdir=%d%s\n", unsigned(entry->permissions()),
            entry->user().toLocal8Bit().constData(), entry->group().toLocal8Bit().constData(),
            path.toLatin1().constData(), name.toLatin1().constData(), static_cast<long long>(size),
            static_cast<long long>(pos), entry->isDirectory() ? 1 : 0, suffix.constData());
        // The slash is added here, so the callee can simply prepend its prefix: "a/" and the
        // folder "b" give "a/b/".
        if (entry->isDirectory())
            recursive_print(static_cast<const VypackDirectory *>(entry), path + name + QLatin1Char('/'));
    }
}

// Copies the files and links below @p dir into @p dest, which must already be open for writing.
// Folders get no write call of their own; they show only in the paths of the members inside them.
void recursive_transfer(const VypackDirectory *dir, const QString &path, VyZip *dest)
{
    const QStringList names = dir->entries();
    for (const QString &name : names) {
        const VypackEntry *entry = dir->entry(name);
        if (!entry)
            continue;
        qDebug() << "actual file: " << name;
        if (entry->isFile()) {
            const auto *file = static_cast<const VypackFile *>(entry);
            printf("FILE=%s\n", name.toLocal8Bit().constData());
            // The whole member is held in memory, because the same bytes are measured, printed and
            // then written.
            const QByteArray data = file->data();
            printf("SIZE=%i\n", data.size());
            printf("DATA=%s\n", asText(data).constData());
            // Links are sorted out within the file branch: an entry with a target is written by
            // that target and its data is not passed on. Other files get the fixed mode 0100644,
            // whatever permissions the source entry had.
            if (!entry->symLinkTarget().isEmpty())
                dest->writeSymLink(path + name, entry->symLinkTarget(), QString(), QString(), 0120755);
            else
                dest->writeFile(path + name, data, 0100644);
        } else if (entry->isDirectory()) {
            recursive_transfer(static_cast<const VypackDirectory *>(entry), path + name + QLatin1Char('/'), dest);
        }
    }
}

// Prints the warning itself, so callers only have to return 1. @p name serves the message alone;
// the archive was bound to its file when it was constructed.
bool openForReading(VyZip &zip, const QString &name)
{
    if (zip.open(QIODevice::ReadOnly))
        return true;
    qWarning() << "Could not open" << name << "for reading. ZIP file doesn't exist or is invalid:" << zip.errorString();
    return false;
}

} // namespace

int main(int argc, char **argv)
{
    // Must come before argv[1] and argv[2] are read below.
    if (argc < 3) {
        puts(usage);
        return 1;
    }

    // Has to exist before create and update call QCoreApplication::arguments().
    QCoreApplication app(argc, argv);
    const QString command = QString::fromUtf8(argv[1]);
    const QString fileName = QString::fromLocal8Bit(argv[2]);

    if (command == QLatin1String("list")) {
        VyZip zip(fileName);
        if (!openForReading(zip, fileName))
            return 1;
        recursive_print(zip.directory(), QString());
        zip.close();
        return 0;
    }

    if (command == QLatin1String("print-all")) {
        VyZip zip(fileName);
        qDebug() << "Opening zip file";
        if (!openForReading(zip, fileName))
            return 1;
        const VypackDirectory *root = zip.directory();
        qDebug() << "Listing toplevel of zip file";
        // These are the root's own names and nothing here descends, so members inside folders are
        // not printed, unlike in list.
        const QStringList names = root->entries();
        for (const QString &name : names) {
            qDebug() << "Printing" << name;
            const VypackEntry *entry = root->entry(name);
            if (entry && entry->isFile()) {
                const QByteArray data = static_cast<const VypackFile *>(entry)->data();
                printf("SIZE=%i\n", data.size());
                printf("DATA=%s\n", asText(data).constData());
            }
        }
        zip.close();
        return 0;
    }

    if (command == QLatin1String("print")) {
        if (argc != 4) {
            printf("usage: zipprobe print archivename filename");
            return 1;
        }
        VyZip zip(fileName);
        if (!openForReading(zip, fileName))
            return 1;
        const QString member = QString::fromUtf8(argv[3]);
        const VypackEntry *entry = zip.directory()->entry(member);
        // The null test has to come first. A folder of that name is turned down as well.
        if (!entry || !entry->isFile()) {
            qWarning() << "No file" << member << "in" << fileName;
            return 1;
        }
        const auto *file = static_cast<const VypackFile *>(entry);
        const QByteArray data = file->data();
        printf("SIZE=%i\n", data.size());
        printf("%s", asText(data).constData());
        // A member that could not be read whole is a failure, not an empty file.
        if (data.size() != file->size()) {
            qWarning() << "Could not read" << member << "from" << fileName;
            zip.close();
            return 1;
        }
        // The exit code also reflects a failure that shows only on closing.
        return zip.close() ? 0 : 1;
    }

    if (command == QLatin1String("save")) {
        VyZip zip(fileName);
        if (!zip.open(QIODevice::WriteOnly)) {
            qWarning() << "Could not open" << fileName << "for writing:" << zip.errorString();
            return 1;
        }
        const QByteArray mainData("This is the data for the main file");
        // The load command looks for exactly this name, so the two must change together.
        if (!zip.writeFile(QStringLiteral("maindoc.txt"), mainData, 0100644)) {
            qWarning() << "Write error (main file)";
            return 1;
        }
        const QByteArray otherData("This is the data for the other file");
        if (!zip.writeFile(QStringLiteral("subdir/other.txt"), otherData, 0100644)) {
            qWarning() << "Write error (other file)";
            return 1;
        }
        return 0; // closed by the destructor
    }

    if (command == QLatin1String("load")) {
        VyZip zip(fileName);
        if (!openForReading(zip, fileName))
            return 1;
        const VypackFile *file = zip.directory()->file(QStringLiteral("maindoc.txt"));
        if (!file) {
            qWarning() << "No file maindoc.txt in" << fileName;
            return 1;
        }
        // qDebug quotes the array and escapes unprintable bytes, so data after a NUL shows here,
        // which asText() would cut off.
        qDebug() << "maindoc.txt:" << file->data();
        return 0;
    }

    if (command == QLatin1String("write")) {
        // The codec is fixed here, whatever the file's extension says.
        VyCompressionDevice dev(fileName, VyCompressionDevice::BZip2);
        if (!dev.open(QIODevice::WriteOnly)) {
            qWarning() << "Could not open" << fileName << "for writing:" << dev.errorString();
            return 1;
        }
        const QByteArray text("This is some text that will be compressed.\n");
        // A short write counts as an error too, not just a negative result.
        if (dev.write(text) != text.size()) {
            qWarning() << "Error writing data";
            return 1;
        }
        return 0;
    }

    if (command == QLatin1String("read")) {
        VyCompressionDevice dev(fileName, VyCompressionDevice::BZip2);
        if (!dev.open(QIODevice::ReadOnly)) {
            qWarning() << "Could not open" << fileName << "for reading:" << dev.errorString();
            return 1;
        }
        const QByteArray data = dev.readAll();
        // The bytes go out without any change of encoding, and %s stops at the first NUL.
        printf("%s", data.constData());
        return 0;
    }

    if (command == QLatin1String("create")) {
        if (argc < 4) {
            printf("usage: zipprobe create archivename filenames");
            return 1;
        }
        VyZip zip(fileName);
        if (!zip.open(QIODevice::WriteOnly)) {
            qWarning() << "Could not open" << fileName << "for writing:" << zip.errorString();
            return 1;
        }
        const QStringList args = QCoreApplication::arguments();
        // Indexes 0 to 2 are the program, the command and the archive. "create a.zip x y" has five
        // arguments, so the loop takes 3 and 4.
        for (int i = 3; i < args.size(); ++i) {
            QFile file(args.at(i));
            if (!file.open(QIODevice::ReadOnly)) {
                qWarning() << "Could not open" << args.at(i) << "for reading:" << zip.errorString();
                return 1;
            }
            // The path is passed on as typed, so it serves as both the local file and the member
            // name.
            zip.writeFile(args.at(i), file.readAll(), 0100644);
        }
        return zip.close() ? 0 : 1;
    }

    if (command == QLatin1String("update")) {
        if (argc != 4) {
            printf("usage: zipprobe update archivename filename");
            return 1;
        }
        VyZip zip(fileName);
        if (!zip.open(QIODevice::ReadWrite)) {
            qWarning() << "Could not open" << fileName << "for read/write:" << zip.errorString();
            return 1;
        }
        const QString member = QCoreApplication::arguments().at(3);
        QFile file(member);
        if (!file.open(QIODevice::ReadOnly)) {
            qWarning() << "Could not open" << member << "for reading:" << zip.errorString();
            return 1;
        }
        // One name serves both sides: "update a.zip docs/x.txt" reads the local docs/x.txt,
        // relative to the current folder, and writes the member docs/x.txt.
        zip.writeFile(member, file.readAll(), 0100644);
        return zip.close() ? 0 : 1;
    }

    if (command == QLatin1String("transfer")) {
        if (argc != 4) {
            printf("usage: zipprobe transfer sourcefile destfile");
            return 1;
        }
        // The source is opened first, so one that cannot be read ends the command before the
        // destination is touched.
        VyZip source(fileName);
        if (!openForReading(source, fileName))
            return 1;
        const QString destName = QString::fromLocal8Bit(argv[3]);
        VyZip dest(destName);
        if (!dest.open(QIODevice::WriteOnly)) {
            qWarning() << "Could not open" << destName << "for writing:" << dest.errorString();
            return 1;
        }
        // The source must stay open until this returns, since members are read during the walk.
        recursive_transfer(source.directory(), QString(), &dest);
        source.close();
        dest.close();
        return 0;
    }

    // Reached only when no command matched, as each branch above returns.
    puts("Unknown command");
    return 0;
}
