// vypack create, add and remove: local files walked in name order and added
// with their modes, owners and times; the archive is committed only whole.

#include "archives.h"
#include "console.h"
#include "vypacktool.h"

#include "vy7zip.h"
#include "vycompressiondevice.h"
#include "vytar.h"
#include "vyzip.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QHash>
#include <QThread>

#include <algorithm>
#include <cerrno>
#include <dirent.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace VypackTool {

namespace {

// One local file, folder or link to add, as lstat saw it.
struct Item
{
    QString local;
    QString path; // in the archive
    struct stat st;
};

// Walks what the command line names, in name order, collecting what is to be
// added and telling what cannot be.
class Walker
{
public:
    Walker(const Options &o, dev_t archiveDev, ino_t archiveIno)
        : m_options(o)
        , m_selection(QStringList(), o.excludes)
        , m_archiveDev(archiveDev)
        , m_archiveIno(archiveIno)
    {
    }

    void addArgument(const QString &arg);
    QVector<Item> items;
    qint64 totalSize = 0;
    bool partial = false;

private:
    void visit(const QString &local, const QString &path);
    void descend(const QString &local, const QString &path);
    QString archivePath(const QString &arg);

    const Options &m_options;
    Selection m_selection;
    dev_t m_archiveDev;
    ino_t m_archiveIno;
    bool m_saidLeadingSlash = false;
    bool m_saidDotDot = false;
};

// The member name of a command-line argument: as given, cleaned, without a
// leading '/' or "../" (said once each), so that extraction stays where the
// archive is unpacked.
QString Walker::archivePath(const QString &arg)
{
    QString path = QDir::cleanPath(arg);
    if (path.startsWith(QLatin1Char('/'))) {
        while (path.startsWith(QLatin1Char('/')))
            path = path.mid(1);
        if (!m_saidLeadingSlash)
            printNote(tr("Removing leading '/' from member names"));
        m_saidLeadingSlash = true;
    }
    bool dotDot = false;
    while (path == QLatin1String("..") || path.startsWith(QLatin1String("../"))) {
        path = path.mid(3);
        dotDot = true;
    }
    if (dotDot && !m_saidDotDot)
        printNote(tr("Removing leading '../' from member names"));
    m_saidDotDot = m_saidDotDot || dotDot;
    return path == QLatin1String(".") ? QString() : path;
}

void Walker::addArgument(const QString &arg)
{
    QString local = arg;
    if (!m_options.directory.isEmpty() && QDir::isRelativePath(arg))
        local = m_options.directory + QLatin1Char('/') + arg;
    visit(local, archivePath(arg));
}

void Walker::visit(const QString &local, const QString &path)
{
    if (!path.isEmpty() && m_selection.excluded(path))
        return;
    Item item { local, path, {} };
    if (::lstat(QFile::encodeName(local).constData(), &item.st) != 0) {
        printError(tr("%1: cannot be added: %2").arg(local, qt_error_string(errno)));
        partial = true;
        return;
    }
    if (item.st.st_dev == m_archiveDev && item.st.st_ino == m_archiveIno) {
        printNote(tr("%1: is the archive itself; left out").arg(local));
        return;
    }
    if (S_ISDIR(item.st.st_mode)) {
        if (!path.isEmpty())
            items.append(item);
        descend(local, path);
    } else if (S_ISREG(item.st.st_mode) || S_ISLNK(item.st.st_mode)) {
        if (path.isEmpty()) {
            printError(tr("%1: a file needs a name in the archive").arg(local));
            partial = true;
            return;
        }
        if (S_ISREG(item.st.st_mode))
            totalSize += item.st.st_size;
        items.append(item);
    } else {
        printError(tr("%1: not a file, folder or link; left out").arg(local));
        partial = true;
    }
}

void Walker::descend(const QString &local, const QString &path)
{
    DIR *dir = ::opendir(QFile::encodeName(local).constData());
    if (!dir) {
        printError(tr("%1: cannot be read: %2").arg(local, qt_error_string(errno)));
        partial = true;
        return;
    }
    QVector<QByteArray> names;
    while (const dirent *d = ::readdir(dir)) {
        if (strcmp(d->d_name, ".") != 0 && strcmp(d->d_name, "..") != 0)
            names.append(QByteArray(d->d_name));
    }
    ::closedir(dir);
    // Byte order, as the names are: the same tree gives the same archive.
    std::sort(names.begin(), names.end());
    const QString localPrefix = local.endsWith(QLatin1Char('/')) ? local : local + QLatin1Char('/');
    for (const QByteArray &name : qAsConst(names)) {
        const QString n = QFile::decodeName(name);
        visit(localPrefix + n, path.isEmpty() ? n : path + QLatin1Char('/') + n);
    }
}

QDateTime statTime(const struct timespec &ts)
{
    return QDateTime::fromMSecsSinceEpoch(qint64(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000, Qt::UTC);
}

// Owner names by id, looked up once each.
class Owners
{
public:
    QString user(uid_t uid)
    {
        auto it = m_users.constFind(uid);
        if (it != m_users.constEnd())
            return *it;
        const struct passwd *pw = ::getpwuid(uid);
        return *m_users.insert(uid, pw ? QString::fromLocal8Bit(pw->pw_name) : QString());
    }
    QString group(gid_t gid)
    {
        auto it = m_groups.constFind(gid);
        if (it != m_groups.constEnd())
            return *it;
        const struct group *gr = ::getgrgid(gid);
        return *m_groups.insert(gid, gr ? QString::fromLocal8Bit(gr->gr_name) : QString());
    }

private:
    QHash<uid_t, QString> m_users;
    QHash<gid_t, QString> m_groups;
};

// A failure of one file that leaves the archive whole: it was refused before
// anything of it was written.
bool failedAlone(VypackError error)
{
    return error == VypackError::NotFound || error == VypackError::PermissionDenied
        || error == VypackError::IsDirectory;
}

const struct
{
    const char *type;
    const char *mime; // null: zip or 7z
} tarTypes[] = {
    { "tar", "application/x-tar" },
    { "tar.gz", "application/x-compressed-tar" },
    { "tgz", "application/x-compressed-tar" },
    { "tar.bz2", "application/x-bzip-compressed-tar" },
    { "tar.xz", "application/x-xz-compressed-tar" },
    { "tar.zst", "application/x-zstd-compressed-tar" },
};

// A new archive of the type --format names, whatever the file is called.
std::unique_ptr<Vypack> makeOfFormat(const QString &name, const QString &format)
{
    if (format == QLatin1String("zip"))
        return std::make_unique<VyZip>(name);
    if (format == QLatin1String("7z"))
        return std::make_unique<Vy7Zip>(name);
    for (const auto &t : tarTypes) {
        if (format == QLatin1String(t.type))
            return std::make_unique<VyTar>(name, QLatin1String(t.mime));
    }
    return nullptr;
}

// What create and add encrypt with. Only -p, --password-file, --encrypt and
// --encrypt-names ask for it: VYPACK_PASSWORD alone, which scripts set for
// reading, never turns a new archive into an encrypted one.
struct Encryption
{
    bool on = false;
    bool names = false;
    QString password;
    ~Encryption() { password.fill(QChar(0)); }
};

enum class Kind { Zip, SevenZip, Tar, Other };

// As the library chooses a format to write from a name.
Kind kindOfName(const QString &name)
{
    if (name.endsWith(QLatin1String(".zip"), Qt::CaseInsensitive))
        return Kind::Zip;
    if (name.endsWith(QLatin1String(".7z"), Qt::CaseInsensitive))
        return Kind::SevenZip;
    static const char *const tarSuffixes[] = { ".tar", ".tar.gz", ".tgz", ".tar.bz2", ".tbz2", ".tbz", ".tar.xz",
        ".txz", ".tar.lzma", ".tar.zst", ".tzst" };
    for (const char *suffix : tarSuffixes) {
        if (name.endsWith(QLatin1String(suffix), Qt::CaseInsensitive))
            return Kind::Tar;
    }
    return Kind::Other;
}

// An existing archive's format, from its content: the class the library makes
// for it is known before it opens, and the open reads no more than an index
// for the formats that are not compressed tars (which are told apart first).
Kind kindOfContent(const QString &name)
{
    QFile file(name);
    if (file.open(QIODevice::ReadOnly)
        && VyCompressionDevice::compressionTypeForContent(&file) != VyCompressionDevice::None)
        return Kind::Tar;
    file.close();
    Kind kind = Kind::Other;
    Vypack::forFile(name, QIODevice::ReadOnly, nullptr, nullptr, [&kind](Vypack &a) {
        if (dynamic_cast<VyZip *>(&a))
            kind = Kind::Zip;
        else if (dynamic_cast<Vy7Zip *>(&a))
            kind = Kind::SevenZip;
        else if (dynamic_cast<VyTar *>(&a))
            kind = Kind::Tar;
    });
    return kind;
}

Kind kindOf(const Options &o)
{
    if (o.format == QLatin1String("zip"))
        return Kind::Zip;
    if (o.format == QLatin1String("7z"))
        return Kind::SevenZip;
    if (!o.format.isEmpty())
        return Kind::Tar;
    // add reads an archive that is there (and not empty) by its content, as the library does.
    if (o.command == Command::Add && QFileInfo(o.archive).size() > 0)
        return kindOfContent(o.archive);
    return kindOfName(o.archive);
}

// Settles the encryption before anything is read or written: a format that
// cannot be encrypted is refused, then the password is the one given, else
// VYPACK_PASSWORD, else one asked on the terminal. -1 to go on, else the
// exit code.
int settleEncryption(const Options &o, Encryption &enc)
{
    enc.names = o.encryptNames;
    enc.on = o.havePassword || o.encrypt || o.encryptNames;
    if (!enc.on)
        return -1;
    const Kind kind = kindOf(o);
    QString why;
    if (kind == Kind::Tar)
        why = tr("tar archives cannot be encrypted; use zip or 7z");
    else if (kind == Kind::Other)
        why = tr("%1: only zip and 7z archives can be encrypted").arg(o.archive);
    else if (kind == Kind::Zip && enc.names)
        why = tr("zip archives cannot hide their member names; --encrypt-names needs a 7z archive");
    if (!why.isEmpty()) {
        printError(why);
        return ExitFatal;
    }
    if (o.havePassword)
        enc.password = o.password;
    else if (!qEnvironmentVariableIsEmpty("VYPACK_PASSWORD"))
        enc.password = qEnvironmentVariable("VYPACK_PASSWORD");
    else
        enc.password = askNewPassword(o.archive, &why);
    if (!enc.password.isEmpty())
        return -1;
    if (interrupted())
        return ExitInterrupted;
    printError(why.isEmpty() ? tr("an empty password cannot encrypt; nothing was written") : why);
    return ExitFatal;
}

// A 7z to update may need a password to be read: its index encrypted, or an
// encrypted solid folder that loses members and is compressed again. The
// provider is asked only then, and the library encrypts what it then writes
// with the answer, so such an archive stays encrypted. A zip gets none: its
// writer would encrypt the new members with the answer unasked.
void setUpReadingPassword(Vypack &archive, const Options &o)
{
    if (o.command == Command::Create || !dynamic_cast<Vy7Zip *>(&archive))
        return;
    archive.setPasswordProvider([](const QString &what) {
        return qEnvironmentVariableIsEmpty("VYPACK_PASSWORD") ? askPassword(what)
                                                              : qEnvironmentVariable("VYPACK_PASSWORD");
    });
}

void setUpWriting(Vypack &archive, const Options &o, const Encryption &enc, ProgressBar &bar)
{
    archive.setProgressHandler(bar.handler());
    if (enc.on) {
        archive.setPassword(enc.password);
        // Only ever on: an update keeps encrypted names encrypted by itself.
        if (Vy7Zip *sevenZip = dynamic_cast<Vy7Zip *>(&archive); sevenZip && enc.names)
            sevenZip->setHeaderEncryption(true);
    } else {
        setUpReadingPassword(archive, o);
    }
    const int threads = o.threads > 0 ? o.threads : QThread::idealThreadCount();
    if (VyTar *tar = dynamic_cast<VyTar *>(&archive)) {
        tar->setThreadCount(threads);
        tar->setCompressionLevel(o.level);
    } else if (VyZip *zip = dynamic_cast<VyZip *>(&archive)) {
        zip->setThreadCount(threads);
        // Level 0 stores, as zip -0 does.
        zip->setCompression(o.level == 0 ? VyZip::NoCompression : VyZip::DeflateCompression);
        zip->setCompressionLevel(o.level);
        // Exact times, as Info-ZIP keeps them: DOS times have two seconds' steps and no zone.
        zip->setExtraField(VyZip::ModificationTime);
    } else if (Vy7Zip *sevenZip = dynamic_cast<Vy7Zip *>(&archive)) {
        sevenZip->setThreadCount(threads);
        sevenZip->setCompressionLevel(o.level);
    }
}

std::unique_ptr<Vypack> openForWriting(const Options &o, const Encryption &enc, ProgressBar &bar)
{
    const QIODevice::OpenMode mode = o.command == Command::Create ? QIODevice::WriteOnly : QIODevice::ReadWrite;
    if (o.command == Command::Remove && !QFileInfo::exists(o.archive)) {
        printError(tr("%1 does not exist").arg(o.archive));
        return nullptr;
    }
    VypackError error = VypackError::NoError;
    QString why;
    std::unique_ptr<Vypack> archive;
    if (!o.format.isEmpty()) {
        archive = makeOfFormat(o.archive, o.format);
        setUpWriting(*archive, o, enc, bar);
        if (!archive->open(mode)) {
            error = archive->error();
            why = archive->errorString();
            archive.reset();
        }
    } else {
        archive = Vypack::forFile(o.archive, mode, &error, &why, [&](Vypack &a) { setUpWriting(a, o, enc, bar); });
    }
    if (!archive && error != VypackError::Cancelled)
        printError(why.isEmpty() ? tr("Cannot open %1 for writing").arg(o.archive) : why);
    if (!archive && error == VypackError::Encrypted)
        tellPasswordNeeded();
    return archive;
}

int closeArchive(Vypack &archive, const Options &o, ProgressBar &bar, int code)
{
    // Some formats write most of the archive now (7z's encoding, a zip's copy).
    bar.setLabel(tr("Writing"));
    if (archive.close())
        return code;
    if (archive.error() == VypackError::Cancelled || interrupted())
        return ExitInterrupted;
    printError(tr("Cannot write %1: %2").arg(o.archive, reasonOf(archive, tr("unknown error"))));
    return ExitFatal;
}

// Adds the walked items; false when the archive can take nothing more.
bool addItems(Vypack &archive, const QVector<Item> &items, const Options &o, int &code)
{
    Owners owners;
    for (const Item &item : items) {
        if (o.verbose)
            writeOut(printable(item.path) + '\n');
        bool ok;
        if (S_ISDIR(item.st.st_mode))
            ok = archive.writeDir(item.path, owners.user(item.st.st_uid), owners.group(item.st.st_gid), item.st.st_mode,
                statTime(item.st.st_atim), statTime(item.st.st_mtim), QDateTime());
        else
            ok = archive.addLocalFile(item.local, item.path);
        if (ok)
            continue;
        if (archive.error() == VypackError::Cancelled || interrupted())
            return false;
        printError(tr("%1: cannot be added: %2").arg(item.local, reasonOf(archive, tr("unknown error"))));
        if (!failedAlone(archive.error()))
            return false;
        code = ExitPartial;
    }
    return true;
}

} // namespace

int runCreate(const Options &o)
{
    Encryption enc;
    const int refused = settleEncryption(o, enc);
    if (refused >= 0)
        return refused;
    ProgressBar bar(!o.quiet);
    struct stat old;
    const bool exists = ::stat(QFile::encodeName(o.archive).constData(), &old) == 0;
    Walker walker(o, exists ? old.st_dev : dev_t(-1), exists ? old.st_ino : ino_t(-1));
    for (const QString &name : o.names)
        walker.addArgument(name);
    if (interrupted())
        return ExitInterrupted;
    bar.setTotal(walker.totalSize);
    std::unique_ptr<Vypack> archive = openForWriting(o, enc, bar);
    if (!archive)
        return interrupted() ? ExitInterrupted : ExitFatal;
    int code = walker.partial ? ExitPartial : ExitOk;
    bar.setLabel(tr("Adding"));
    if (!addItems(*archive, walker.items, o, code)) {
        // The session failed: close() writes nothing under the archive's name.
        archive->close();
        return interrupted() ? ExitInterrupted : ExitFatal;
    }
    code = closeArchive(*archive, o, bar, code);
    if (!flushOutput())
        return ExitFatal;
    return code;
}

int runRemove(const Options &o)
{
    ProgressBar bar(!o.quiet);
    std::unique_ptr<Vypack> archive = openForWriting(o, Encryption(), bar);
    if (!archive)
        return interrupted() ? ExitInterrupted : ExitFatal;
    int code = ExitOk;
    for (const QString &name : o.names) {
        if (archive->remove(QDir::cleanPath(name))) {
            if (o.verbose)
                printNote(tr("%1: removed").arg(name));
            continue;
        }
        if (archive->error() != VypackError::NotFound) {
            printError(tr("%1: cannot be removed: %2").arg(name, reasonOf(*archive, tr("unknown error"))));
            archive->close();
            return ExitFatal;
        }
        printError(tr("%1: not found in the archive").arg(name));
        code = ExitPartial;
    }
    return closeArchive(*archive, o, bar, code);
}

} // namespace VypackTool
