// Uses the installed library from outside its tree: a gzip stream written and
// read back through VyCompressionDevice, an ar archive made by binutils, and
// the application interface: archives of every format opened by content,
// the reasons of failures, progress with a cancel, entry information, remove.
//
// consumer WORKDIR ARCHIVE.a MEMBER...   (each MEMBER a file stored in ARCHIVE.a)
// consumer --catalog FILE                (prints the message of opening FILE)

#include <vyar.h>
#include <vycompressiondevice.h>
#include <vypack.h>
#include <vypack_version.h>

#include <QByteArray>
#include <QCoreApplication>
#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QStringList>

#include <cstdio>
#include <memory>

// Counts failed checks over the whole run and decides the exit status in main().
static int failures = 0;

// A failed check doesn't stop the run, so callers must guard a pointer themselves before they use
// it further.
static void check(bool ok, const QByteArray &what)
{
    std::printf("%s %s\n", ok ? "ok  " : "FAIL", what.constData());
    if (!ok)
        ++failures;
}

// The text is the same at each call and very repetitive, which the size check in gzipRoundTrip()
// relies on when it asks for less than a quarter of the input.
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
    // The compressed file stays in the work directory, and reasonsAndProgress() reads it again.
    const QString gzPath = plainPath + QStringLiteral(".gz");

    QFile plain(plainPath);
    check(plain.open(QIODevice::WriteOnly) && plain.write(text) == text.size(), "write plain copy");
    plain.close();

    {
        // The format is passed explicitly here. The block ends the writer's life before the file
        // is opened again below.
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
    // The directory is reached through the archive, so it is only asked for once the open has
    // succeeded, and used before close().
    const VypackDirectory *root = ar.directory();
    QStringList names = root->entries();
    names.sort();
    QStringList expected;
    // Members arrive as paths, but the archive lists bare file names. Both lists are sorted, so
    // the order in the archive doesn't matter.
    for (const QString &m : members)
        expected << QFileInfo(m).fileName();
    expected.sort();
    check(names == expected, "members: " + names.join(QLatin1Char(' ')).toLocal8Bit());
    for (const QString &m : members) {
        const QString name = QFileInfo(m).fileName();
        const VypackFile *f = root->file(name);
        QFile src(m);
        // An unreadable source file becomes "?" instead of empty data, so it can't pass by
        // matching an empty member.
        const QByteArray want = src.open(QIODevice::ReadOnly) ? src.readAll() : QByteArray("?");
        check(f && f->size() == want.size() && f->data() == want,
            "member " + name.toLocal8Bit() + ": " + QByteArray::number(want.size()) + " bytes match");
    }
    check(ar.close(), "close");
}

// Writes the same small tree in every format the library writes, then opens
// each by content alone (the names say nothing).
static void everyFormat(const QString &workDir)
{
    // A whole and even number of seconds, so that the time also fits the two-second steps of a ZIP
    // archive's DOS time. The check after extraction compares whole seconds.
    const QDateTime stamp = QDateTime::fromSecsSinceEpoch(1234567890, Qt::UTC);
    const char *names[]
        = { "every.tar", "every.tar.gz", "every.tar.bz2", "every.tar.xz", "every.tar.zst", "every.zip", "every.7z" };
    // The loop variable must be a reference into the array, because its address gives the index
    // for the blind file name below: "every.zip" is element 5 and becomes "blind-5".
    for (const char *const &name : names) {
        const QString path = workDir + QLatin1Char('/') + QLatin1String(name);
        {
            // Starts as an error, so the check shows that forFile() sets NoError itself on
            // success.
            VypackError error = VypackError::Unspecified;
            std::unique_ptr<Vypack> out = Vypack::forFile(path, QIODevice::WriteOnly, &error);
            check(out && error == VypackError::NoError, QByteArray("forFile writes ") + name);
            if (!out)
                continue;
            out->writeDir(QStringLiteral("docs"));
            // The content is 8 bytes long. The total size and the last progress report below are
            // compared with that number.
            out->writeFile(
                QStringLiteral("docs/readme.txt"), "read me\n", 0100644, QString(), QString(), stamp, stamp, stamp);
            out->writeSymLink(QStringLiteral("link"), QStringLiteral("docs/readme.txt"));
            check(out->close(), QByteArray("close ") + name);
        }
        const QString blind = workDir + QStringLiteral("/blind-") + QString::number(&name - names);
        // QFile::copy() doesn't overwrite, so a copy left by an earlier run has to go first.
        QFile::remove(blind);
        QFile::copy(path, blind);
        QString why;
        std::unique_ptr<Vypack> in = Vypack::forFile(blind, QIODevice::ReadOnly, nullptr, &why);
        check(bool(in), "forFile reads " + blind.toLocal8Bit() + " by content " + why.toLocal8Bit());
        if (!in)
            continue;
        const QVector<VypackPathEntry> all = in->directory()->allEntries();
        QStringList paths;
        for (const VypackPathEntry &e : all)
            paths << e.path;
        // Sorted so that the order in which a format stores its entries doesn't matter.
        paths.sort();
        check(paths == QStringList({ "docs", "docs/readme.txt", "link" }), "entries: " + paths.join(' ').toLocal8Bit());
        const VypackEntry *link = in->directory()->entry(QStringLiteral("link"));
        check(link && link->isSymLink() && !link->isHardLink(), "a symbolic link is one");
        const VypackFile *f = in->directory()->file(QStringLiteral("docs/readme.txt"));
        check(f && f->data() == "read me\n" && !f->isEncrypted(), "member content");
        // Only the file adds to the total: the directory and the link count as 0 bytes.
        check(in->directory()->totalSize() == 8, "total size");
        // Extracted with the times the archive stores.
        const QString dest = blind + QStringLiteral("-out");
        QList<VypackProgress> progress;
        // Returning true lets the extraction go on. The handler keeps a reference to the local
        // list, so it is taken off again before the list goes out of scope.
        in->setProgressHandler([&](const VypackProgress &p) {
            progress << p;
            return true;
        });
        const bool extracted = in->directory()->extractTo(dest);
        const QFileInfo readme(dest + QStringLiteral("/docs/readme.txt"));
        check(extracted && readme.size() == 8 && QFileInfo(dest + QStringLiteral("/link")).isSymLink(),
            "extractTo " + in->errorString().toLocal8Bit());
        check(readme.lastModified().toSecsSinceEpoch() == stamp.toSecsSinceEpoch(), "extractTo restores the time");
        check(!progress.isEmpty() && progress.last().done == 8 && progress.last().total == 8, "extraction progress");
        in->setProgressHandler(nullptr);
        check(!in->remove(QStringLiteral("docs")) && in->error() == VypackError::InvalidArgument,
            "remove on a read-only archive is refused");
        // Lets go of the archive before the same file is opened for changes. The entry pointers
        // taken from it above must not be used from here on.
        in.reset();
        // Every format it writes removes and renames members in place.
        {
            // Each step tests rw again, because check() only reports and a null archive would
            // otherwise be used by the next line.
            std::unique_ptr<Vypack> rw = Vypack::forFile(blind, QIODevice::ReadWrite);
            check(rw && rw->remove(QStringLiteral("link")) && !rw->directory()->entry(QStringLiteral("link")),
                QByteArray("remove from ") + name + ' ' + (rw ? rw->errorString().toLocal8Bit() : QByteArray()));
            check(rw && rw->rename(QStringLiteral("docs/readme.txt"), QStringLiteral("docs/README")),
                QByteArray("rename in ") + name + ' ' + (rw ? rw->errorString().toLocal8Bit() : QByteArray()));
            check(rw && rw->close(), "close after remove and rename");
        }
        std::unique_ptr<Vypack> again = Vypack::forFile(blind);
        // Looks at a freshly opened archive, so this tests what was stored in the file and not
        // what the changed object held in memory.
        const VypackFile *renamed = again ? again->directory()->file(QStringLiteral("docs/README")) : nullptr;
        check(renamed && renamed->data() == "read me\n" && !again->directory()->entry(QStringLiteral("link"))
                && !again->directory()->entry(QStringLiteral("docs/readme.txt")),
            QByteArray("remove and rename kept by ") + name);
    }
}

static void reasonsAndProgress(const QString &workDir)
{
    const QString text = workDir + QStringLiteral("/notes.txt");
    QFile f(text);
    f.open(QIODevice::WriteOnly);
    f.write("not an archive\n");
    f.close();
    // Starts as NoError, so the expected NotAnArchive has to come from the call.
    VypackError error = VypackError::NoError;
    QString why;
    check(!Vypack::forFile(text, QIODevice::ReadOnly, &error, &why) && error == VypackError::NotAnArchive,
        "a text file is not an archive: " + why.toLocal8Bit());
    check(!Vypack::forFile(workDir + QStringLiteral("/missing.zip"), QIODevice::ReadOnly, &error)
            && error == VypackError::NotFound,
        "a missing file is not found");

    // A cancel in the middle of a member: the call fails, the old file stays.
    const QString target = workDir + QStringLiteral("/every.zip");
    // This is the archive that everyFormat() wrote. Its bytes are kept to compare after the
    // cancelled write.
    QFile old(target);
    old.open(QIODevice::ReadOnly);
    const QByteArray before = old.readAll();
    old.close();
    int reports = 0;
    std::unique_ptr<Vypack> zip = Vypack::forFile(target, QIODevice::WriteOnly, nullptr, nullptr, [&](Vypack &a) {
        // Cancels at the third report, or as soon as 1 MiB is done, whichever comes first. The
        // write below is 4 MiB, so it stops midway whether reports are frequent or rare. The
        // counter belongs to the enclosing function, so the handler may outlive the callback that
        // sets it.
        a.setProgressHandler([&](const VypackProgress &p) { return ++reports < 3 && p.done < (1 << 20); });
    });
    const bool written = zip && zip->writeFile(QStringLiteral("big.bin"), QByteArray(4 << 20, 'x'));
    check(zip && !written && zip->error() == VypackError::Cancelled, "progress handler cancels a write");
    check(zip && !zip->close(), "a cancelled archive does not close as written");
    old.open(QIODevice::ReadOnly);
    // Compared only after close(), since that is the last point at which a new file could replace
    // the old one.
    check(old.readAll() == before, "the old archive stays as it was");

    VyCompressionDevice gz(workDir + QStringLiteral("/roundtrip.txt.gz"));
    // Refuses at the first report, so the read must not deliver a single byte. Both 0 and -1 are
    // accepted as its result.
    gz.setProgressHandler([](const VypackProgress &) { return false; });
    QByteArray buf(4096, Qt::Uninitialized);
    check(gz.open(QIODevice::ReadOnly) && gz.read(buf.data(), buf.size()) <= 0
            && gz.vypackError() == VypackError::Cancelled,
        "a stream's progress handler cancels a read");
    // The version text must have three parts, and it must be a string literal, since it is joined
    // to the message at compile time.
    check(QByteArray(VYPACK_VERSION_STR).count('.') == 2 && VYPACK_VERSION >= VYPACK_VERSION_CHECK(0, 1, 0),
        "version " VYPACK_VERSION_STR);
}

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    // Tested before the usage check, because this form has only three arguments with the program
    // name and would be turned away there.
    if (args.size() == 3 && args.at(1) == QLatin1String("--catalog")) {
        // A message in the user's language, from the catalog installed beside the library.
        QString why;
        // Only the message matters, so the returned archive is dropped. The exit status is 0 in
        // any case, and whoever runs this judges the printed text.
        Vypack::forFile(args.at(2), QIODevice::ReadOnly, nullptr, &why);
        std::printf("%s\n", why.toUtf8().constData());
        return 0;
    }
    if (args.size() < 4) {
        std::fprintf(stderr, "usage: consumer WORKDIR ARCHIVE.a MEMBER...\n");
        return 2;
    }
    // The order counts: the last step needs the gzip file from the first one and the ZIP archive
    // from everyFormat().
    gzipRoundTrip(args.at(1));
    listAr(args.at(2), args.mid(3));
    everyFormat(args.at(1));
    reasonsAndProgress(args.at(1));
    std::printf("%d failure(s)\n", failures);
    return failures == 0 ? 0 : 1;
}
