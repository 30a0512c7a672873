// Opening an archive for reading, from a file or standard input, and the
// choice of members by name and --exclude pattern.

#include "archives.h"
#include "console.h"
#include "vypacktool.h"

#include "vycompressiondevice.h"
#include "vytar.h"

#include <QDir>

#include <fnmatch.h>
#include <sys/stat.h>
#include <unistd.h>

namespace VypackTool {

namespace {

// A pipe cannot be read twice nor sought in, which zip and 7z need and tar's
// open does: its bytes go into a temporary file first.
bool copyInput(QFile &input, QTemporaryFile &copy, ProgressBar &bar, QString *why)
{
    if (!copy.open()) {
        *why = tr("Cannot make a temporary file for standard input: %1").arg(copy.errorString());
        return false;
    }
    QByteArray buffer(1024 * 1024, Qt::Uninitialized);
    qint64 done = 0;
    for (;;) {
        const qint64 n = input.read(buffer.data(), buffer.size());
        if (n < 0) {
            *why = tr("Cannot read standard input: %1").arg(input.errorString());
            return false;
        }
        if (n == 0)
            break;
        if (copy.write(buffer.constData(), n) != n) {
            *why = tr("Cannot write the temporary copy of standard input: %1").arg(copy.errorString());
            return false;
        }
        done += n;
        if (!bar.update(done, -1, QString()))
            return false;
    }
    if (!copy.flush()) {
        *why = tr("Cannot write the temporary copy of standard input: %1").arg(copy.errorString());
        return false;
    }
    copy.close();
    return true;
}

void setUp(Vypack &archive, const Options &o, ProgressBar &bar)
{
    archive.setProgressHandler(bar.handler());
    if (o.havePassword) {
        archive.setPassword(o.password);
    } else if (!qEnvironmentVariableIsEmpty("VYPACK_PASSWORD")) {
        archive.setPassword(qEnvironmentVariable("VYPACK_PASSWORD"));
    } else {
        archive.setPasswordProvider([](const QString &what) { return askPassword(what); });
    }
    if (VyTar *tar = dynamic_cast<VyTar *>(&archive))
        tar->setThreadCount(o.threads);
}

// Whether what comes down the pipe is a tar (in any compression) or ar
// archive, which can be read as it comes. zip keeps its modes and links in
// the directory at its end, and 7z and resource collections need to seek: a
// copy for them.
bool streamable(QFile &input)
{
    // A pipe hands out what its writer has written so far: read until the
    // signatures can be told, then put the bytes back for whoever reads next.
    QByteArray head;
    char c;
    while (head.size() < 8 && input.getChar(&c))
        head += c;
    for (int i = head.size() - 1; i >= 0; --i)
        input.ungetChar(head.at(i));
    static const char *const copied[] = { "PK\x03\x04", "PK\x05\x06", "7z\xbc\xaf\x27\x1c", "qres" };
    for (const char *magic : copied) {
        if (head.startsWith(magic))
            return false;
    }
    return !head.isEmpty();
}

} // namespace

bool ReadArchive::forEachEntry(const std::function<bool(const VypackPathEntry &)> &visit)
{
    if (archive) {
        for (const VypackPathEntry &e : archive->directory()->allEntries()) {
            if (!visit(e))
                return true;
        }
        return true;
    }
    while (reader->next()) {
        if (!visit(VypackPathEntry { reader->path(), reader->entry() }))
            return true;
    }
    return reader->error() == VypackError::NoError;
}

// The reader sees the decoded bytes end in a failed read: the decoder knows why.
bool ReadArchive::decodingFailed() const
{
    return reader && decoded && reader->error() == VypackError::ReadFailed
        && decoded->failure() != VypackError::NoError;
}

VypackError ReadArchive::error() const
{
    if (archive)
        return archive->error();
    return decodingFailed() ? decoded->failure() : reader->error();
}

QString ReadArchive::errorString() const
{
    if (archive)
        return archive->errorString();
    if (!decodingFailed())
        return reader->errorString();
    // As the library words it when it decodes a tar itself.
    const VypackError failure = decoded->failure();
    if (failure == VypackError::Corrupt || failure == VypackError::Truncated)
        return tr("The compressed data is damaged: %1").arg(decoded->errorString());
    return tr("Could not read %1: %2").arg(displayName, decoded->errorString());
}

void tellPasswordNeeded()
{
    static bool told = false;
    if (told)
        return;
    told = true;
    printError(tr("a password is needed: give it with -p, --password-file or VYPACK_PASSWORD"));
}

QString reasonOf(const Vypack &archive, const QString &fallback)
{
    const QString why = archive.errorString();
    return why.isEmpty() ? fallback : why;
}

bool ReadArchive::update(ProgressBar &bar, const VypackProgress &p) const
{
    // The decoded bytes have no known end: the compressed file's tell it.
    if (decoded && decoded->compressedSize() >= 0)
        return bar.update(decoded->compressedDone(), decoded->compressedSize(), p.entry);
    return bar.update(p.done, p.total, p.entry);
}

void setUpReader(ReadArchive &in, const Options &o, ProgressBar &bar)
{
    VypackReader &reader = *in.reader;
    reader.setProgressHandler([&in, &bar](const VypackProgress &p) { return in.update(bar, p); });
    if (o.havePassword)
        reader.setPassword(o.password);
    else if (!qEnvironmentVariableIsEmpty("VYPACK_PASSWORD"))
        reader.setPassword(qEnvironmentVariable("VYPACK_PASSWORD"));
}

// The compression of a local file's content: a tar in some compression, or
// no archive at all, which the reader says as a tree would.
VyCompressionDevice::CompressionType compressionOf(const QString &name)
{
    QFile file(name);
    if (!file.open(QIODevice::ReadOnly))
        return VyCompressionDevice::None;
    return VyCompressionDevice::compressionTypeForContent(&file);
}

bool openForReading(const Options &o, ProgressBar &bar, ReadArchive &out, Streaming streaming)
{
    bar.setLabel(tr("Opening"));
    VypackError error = VypackError::NoError;
    QString why;
    const VypackSetup setup = [&](Vypack &archive) { setUp(archive, o, bar); };
    const VyCompressionDevice::CompressionType type
        = o.archive != QLatin1String("-") && streaming == Streaming::PipesAndCompressed ? compressionOf(o.archive)
                                                                                        : VyCompressionDevice::None;
    if (type != VyCompressionDevice::None) {
        out.displayName = o.archive;
        out.decoded = std::make_unique<DecodedStream>(o.archive, type, o.threads);
        out.reader = std::make_unique<VypackReader>(out.decoded.get());
        setUpReader(out, o, bar);
        return true;
    }
    if (o.archive != QLatin1String("-")) {
        out.displayName = o.archive;
        out.archive = Vypack::forFile(o.archive, QIODevice::ReadOnly, &error, &why, setup);
    } else {
        out.displayName = tr("standard input");
        out.input = std::make_unique<QFile>();
        if (!out.input->open(STDIN_FILENO, QIODevice::ReadOnly)) {
            printError(tr("Cannot read standard input: %1").arg(out.input->errorString()));
            return false;
        }
        struct stat st;
        const bool file = fstat(STDIN_FILENO, &st) == 0 && S_ISREG(st.st_mode);
        if (streaming != Streaming::Never && (!file || streaming == Streaming::PipesAndCompressed)
            && streamable(*out.input)) {
            const VyCompressionDevice::CompressionType compressed
                = VyCompressionDevice::compressionTypeForContent(out.input.get());
            if (compressed != VyCompressionDevice::None) {
                out.decoded = std::make_unique<DecodedStream>(
                    std::move(out.input), file ? qint64(st.st_size) : -1, compressed, o.threads);
                out.reader = std::make_unique<VypackReader>(out.decoded.get());
                setUpReader(out, o, bar);
                return true;
            }
            if (!file) {
                out.reader = std::make_unique<VypackReader>(out.input.get());
                setUpReader(out, o, bar);
                return true;
            }
        }
        if (file) {
            out.archive = Vypack::forDevice(out.input.get(), QIODevice::ReadOnly, &error, &why, setup);
        } else {
            bar.setLabel(tr("Reading standard input"));
            out.copy = std::make_unique<QTemporaryFile>(QDir::tempPath() + QLatin1String("/vypack-stdin-XXXXXX"));
            if (!copyInput(*out.input, *out.copy, bar, &why)) {
                if (!why.isEmpty())
                    printError(why);
                return false;
            }
            bar.setLabel(tr("Opening"));
            out.archive = Vypack::forFile(out.copy->fileName(), QIODevice::ReadOnly, &error, &why, setup);
        }
    }
    if (!out.archive) {
        if (error != VypackError::Cancelled)
            printError(why.isEmpty() ? tr("Cannot open %1").arg(out.displayName) : why);
        if (error == VypackError::Encrypted)
            tellPasswordNeeded();
        return false;
    }
    return true;
}

// ---------------------------------------------------------------- selection

namespace {

QString cleanMember(const QString &name)
{
    QString clean = QDir::cleanPath(name);
    while (clean.startsWith(QLatin1String("./")))
        clean = clean.mid(2);
    while (clean.startsWith(QLatin1Char('/')))
        clean = clean.mid(1);
    return clean == QLatin1String(".") ? QString() : clean;
}

} // namespace

Selection::Selection(const QStringList &members, const QStringList &excludes)
{
    for (const QString &m : members)
        m_members.append(cleanMember(m));
    for (const QString &e : excludes)
        m_excludes.append(QFile::encodeName(e));
}

bool Selection::excluded(const QString &path) const
{
    if (m_excludes.isEmpty())
        return false;
    // As tar does: a pattern matches the whole path, or any run of its
    // components (so "*.o" a name anywhere, "build" a folder and all below).
    const QByteArray bytes = QFile::encodeName(path);
    QVector<int> starts { 0 };
    for (int i = 0; i < bytes.size(); ++i) {
        if (bytes.at(i) == '/')
            starts.append(i + 1);
    }
    for (int a = 0; a < starts.size(); ++a) {
        for (int b = a; b < starts.size(); ++b) {
            const int end = b + 1 < starts.size() ? starts.at(b + 1) - 1 : bytes.size();
            const QByteArray part = bytes.mid(starts.at(a), end - starts.at(a));
            for (const QByteArray &pattern : m_excludes) {
                if (fnmatch(pattern.constData(), part.constData(), 0) == 0)
                    return true;
            }
        }
    }
    return false;
}

bool Selection::selects(const QString &path)
{
    if (excluded(path))
        return false;
    if (m_members.isEmpty())
        return true;
    for (int i = 0; i < m_members.size(); ++i) {
        const QString &m = m_members.at(i);
        if (m.isEmpty() || path == m || (path.startsWith(m) && path.at(m.size()) == QLatin1Char('/'))) {
            m_matched.insert(i);
            return true;
        }
    }
    return false;
}

bool Selection::leadsToMember(const QString &path) const
{
    for (const QString &m : m_members) {
        if (m.startsWith(path) && m.size() > path.size() && m.at(path.size()) == QLatin1Char('/'))
            return true;
    }
    return false;
}

QStringList Selection::unmatched() const
{
    QStringList out;
    for (int i = 0; i < m_members.size(); ++i) {
        if (!m_matched.contains(i))
            out.append(m_members.at(i));
    }
    return out;
}

QString listedPath(const VypackPathEntry &e)
{
    return e.entry->isDirectory() ? e.path + QLatin1Char('/') : e.path;
}

} // namespace VypackTool
