// Writing 7z archives: the writing operations, which compress each member
// as it arrives (vy7zipsession_p.h), remove and rename, and the settings of
// a session. Closing puts the archive together (vy7zipupdate.cpp).

#include "vy7zip.h"
#include "vy7zip_layout_p.h"
#include "vy7zip_p.h"
#include "vy7zipsession_p.h"
#include "vy7zipwriter_p.h"

#include "core/vycrc32_p.h"
#include "core/vypacklog.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QThread>

using namespace Vy7z;

namespace {

inline QString tr(const char *text)
{
    return QCoreApplication::translate("Vy7Zip", text);
}

// A folder of new members ends at the first member boundary past this many
// dictionaries of input: a larger one compresses hardly better, and costs
// more to decode for a member near its end, or to re-encode when one of its
// members is removed.
constexpr quint64 SolidDictionaries = 64;
constexpr quint64 MinSolidSize = quint64(64) << 20;

quint64 solidLimit(int level)
{
    return qMax(MinSolidSize, SolidDictionaries * vy7zDictionaryOfLevel(level == 0 ? -1 : level));
}

} // namespace

// ---- the session

Vy7zWrittenEntry::Vy7zWrittenEntry(Vy7Zip *zip, const QString &name, int access, const QDateTime &date,
    const QString &user, const QString &group, const QString &symlink, int member)
    : Vy7ZipFileEntry(zip, name, access, date, user, group, symlink, 0, 0)
    , m_member(member)
{
}

Vy7zWrittenEntry::~Vy7zWrittenEntry() = default;

QByteArray Vy7zWrittenEntry::data() const
{
    createDevice();
    return QByteArray();
}

QIODevice *Vy7zWrittenEntry::createDevice() const
{
    VypackPrivate::failEntry(this, VypackError::InvalidArgument,
        tr("%1 was written in this session: its data can be read once the archive is closed").arg(name()));
    return nullptr;
}

QTemporaryFile *vy7zNewSpillFile(const QString &folder)
{
    auto *file = new QTemporaryFile(folder + QStringLiteral("/.vypack-7z-XXXXXX"));
    if (!file->open()) {
        delete file;
        return nullptr;
    }
    return file;
}

Vy7zSession::Vy7zSession(
    const Vy7zEncoding &enc, QIODevice *archiveDevice, qint64 start, bool direct, const QString &spillFolder)
    : encoding(enc)
    , m_archiveDevice(archiveDevice)
    , m_start(start)
    , m_direct(direct)
    , m_spillFolder(spillFolder)
{
}

Vy7zSession::~Vy7zSession() = default;

bool Vy7zSession::fail(const QString &message)
{
    m_error = message;
    m_encoder.reset();
    return false;
}

void Vy7zSession::setEncoding(const Vy7zEncoding &enc)
{
    encoding = enc;
}

bool Vy7zSession::beginMember(int *index)
{
    m_current = members.size();
    m_crc = 0;
    members.append(Vy7zNewMember());
    *index = m_current;
    return true;
}

bool Vy7zSession::beginFolder()
{
    if (!m_sink) {
        if (m_direct) {
            // The start header comes last, when everything it points at is known.
            m_sink = m_archiveDevice;
            if (!m_sink->seek(m_start - Start::Size) || m_sink->write(QByteArray(Start::Size, '\0')) != Start::Size)
                return fail(tr("Write error: %1").arg(m_sink->errorString()));
        } else {
            m_spill.reset(vy7zNewSpillFile(m_spillFolder));
            if (!m_spill)
                return fail(tr("Could not create a temporary file in %1").arg(m_spillFolder));
            m_sink = m_spill.get();
        }
    }
    Vy7zNewFolder folder;
    folder.packStart = m_sink->pos();
    folders.append(folder);
    m_encoder.reset(new Vy7zFolderEncoder(encoding));
    if (!m_encoder->begin(m_sink))
        return fail(tr("Write error: %1").arg(m_sink->errorString()));
    return true;
}

bool Vy7zSession::write(const char *data, qint64 size)
{
    if (size <= 0)
        return true;
    Vy7zNewMember &member = members[m_current];
    if (member.folder < 0) {
        if (!m_encoder && !beginFolder())
            return false;
        member.folder = folders.size() - 1;
        folders.last().members.append(m_current);
    }
    m_crc = vyCrc32(m_crc, data, size);
    member.size += quint64(size);
    if (!m_encoder->write(data, size))
        return fail(tr("Write error: %1").arg(m_sink->errorString()));
    return true;
}

bool Vy7zSession::endMember()
{
    if (m_current < 0)
        return true;
    members[m_current].crc = m_crc;
    m_current = -1;
    if (m_encoder && m_encoder->unpackSize() >= solidLimit(encoding.level))
        return finishFolder();
    return true;
}

bool Vy7zSession::finishFolder()
{
    if (!m_encoder)
        return true;
    Vy7zNewFolder &folder = folders.last();
    if (!m_encoder->finish(&folder.coders, &folder.packSize))
        return fail(tr("Write error: %1").arg(m_sink->errorString()));
    m_encoder.reset();
    // One member's CRC is the folder's; several have their own.
    if (folder.members.size() == 1) {
        folder.coders.unpackCRCDefined = true;
        folder.coders.unpackCRC = members.at(folder.members.first()).crc;
    }
    return true;
}

// ---- settings

QString Vy7ZipPrivate::spillFolder() const
{
    // Beside a named archive, where its new copy is made too: the temporary
    // folder may be a small file system in memory.
    return q->fileName().isEmpty() ? QDir::tempPath() : QFileInfo(q->fileName()).absolutePath();
}

Vy7zEncoding Vy7ZipPrivate::encoding() const
{
    Vy7zEncoding e;
    e.level = level;
    e.threads = threads;
    e.key = writeKey;
    return e;
}

bool Vy7ZipPrivate::makeKey()
{
    // Never logged, and gone with the session: the key is wiped when it goes.
    const QString &password = VypackPrivate::get(q)->passwordText;
    if (writeKey || password.isEmpty())
        return true;
    writeKey = Vy7zAesKey::make(password);
    return bool(writeKey);
}

void Vy7Zip::setHeaderEncryption(bool on)
{
    d->encryptHeaders = on;
}

bool Vy7Zip::headerEncryption() const
{
    return d->encryptHeaders;
}

void Vy7Zip::setCompressionLevel(int level)
{
    d->level = level < 0 ? -1 : qMin(level, 9);
    if (d->writing)
        d->writing->setEncoding(d->encoding());
}

int Vy7Zip::compressionLevel() const
{
    return d->level;
}

void Vy7Zip::setThreadCount(int threads)
{
    d->threads = threads <= 0 ? qMax(1, QThread::idealThreadCount()) : threads;
    if (d->writing)
        d->writing->setEncoding(d->encoding());
}

int Vy7Zip::threadCount() const
{
    return d->threads;
}

// ---- writing operations

bool Vy7ZipPrivate::refuse(VypackError code, const QString &message)
{
    // Every refusal comes before the member's bytes are taken: it fails
    // only its own call.
    return VypackPrivate::get(q)->refuseCall(code, message);
}

bool Vy7ZipPrivate::checkWritable(const char *operation)
{
    if (!q->isOpen()) {
        qCWarning(VypackLog) << operation << "failed: !isOpen()";
        return refuse(
            VypackError::InvalidArgument, tr("Application error: 7-Zip file must be open before being written into"));
    }
    if (!(q->mode() & QIODevice::WriteOnly)) {
        qCWarning(VypackLog) << operation << "failed: !(mode() & QIODevice::WriteOnly)";
        return refuse(
            VypackError::InvalidArgument, tr("Application error: attempted to write into non-writable 7-Zip file"));
    }
    // Closing would write what was added over what could not be read.
    if (!readOk) {
        qCWarning(VypackLog) << operation << "failed: the archive opened read-write could not be read";
        return refuse(
            VypackError::InvalidArgument, tr("The archive could not be read, so nothing can be written into it"));
    }
    return true;
}

Vy7zSession *Vy7ZipPrivate::session()
{
    if (!writing) {
        if (!makeKey()) {
            refuse(VypackError::WriteFailed, tr("No key could be made from the password"));
            return nullptr;
        }
        // A new archive on a device that can seek and be read back (when a
        // member written is replaced, its folder is compressed again) takes
        // its folders straight away; an update's go aside until closing puts
        // them after the old ones, a pipe's until the start header that leads
        // them is known, and a save file's, which cannot be read.
        QIODevice *dev = q->device();
        const bool direct = q->mode() == QIODevice::WriteOnly && dev && !dev->isSequential()
            && (dev->openMode() & QIODevice::ReadOnly);
        writing.reset(new Vy7zSession(encoding(), dev, headerBase + Start::Size, direct, spillFolder()));
    }
    return writing.get();
}

VypackDirectory *Vy7ZipPrivate::splitPath(const QString &path, QString *name)
{
    const QString clean = QDir::cleanPath(path);
    const int slash = clean.lastIndexOf(QLatin1Char('/'));
    *name = slash < 0 ? clean : clean.mid(slash + 1);
    // Names are stored zero-terminated: one with a zero in it cannot be read back.
    if (name->isEmpty() || *name == QLatin1String(".") || *name == QLatin1String("..") || clean.contains(QChar(0))) {
        refuse(VypackError::InvalidArgument, tr("Invalid name %1").arg(path));
        return nullptr;
    }
    VypackDirectory *parent = slash < 0 ? q->rootDir() : q->findOrCreate(clean.left(slash));
    if (!parent && VypackPrivate::get(q)->depthExceeded)
        refuse(VypackError::TooLarge, tr("Cannot add %1: its path is nested too deeply").arg(path));
    else if (!parent)
        refuse(
            VypackError::InvalidArgument, tr("Cannot add %1: a part of its path is a file in the archive").arg(path));
    // The tree may have grown by the parents made here.
    changed = true;
    return parent;
}

bool Vy7ZipPrivate::makeRoomFor(VypackDirectory *parent, const QString &name, const QString &path)
{
    auto *earlier = const_cast<VypackEntry *>(parent->entry(name));
    if (!earlier)
        return true;
    // A directory would take its contents with it.
    if (earlier->isDirectory())
        return refuse(
            VypackError::InvalidArgument, tr("Cannot add %1: a directory of that name is in the archive").arg(path));
    // Its bytes stay in their folder until closing leaves them out.
    parent->removeEntry(earlier);
    delete earlier;
    return true;
}

bool Vy7Zip::doPrepareWriting(const QString &name, const QString &user, const QString &group, qint64 /*size*/,
    mode_t perm, const QDateTime & /*atime*/, const QDateTime &mtime, const QDateTime & /*ctime*/)
{
    // A file left unfinished is not continued by the next one's bytes.
    d->m_currentFile = nullptr;
    if (!d->checkWritable("doPrepareWriting"))
        return false;
    QString fileName;
    VypackDirectory *parent = d->splitPath(name, &fileName);
    if (!parent || !d->makeRoomFor(parent, fileName, name))
        return false;
    int member = -1;
    Vy7zSession *session = d->session();
    if (!session)
        return false;
    session->beginMember(&member);
    auto *file = new Vy7zWrittenEntry(this, fileName, int(perm), mtime, user, group, QString(), member);
    if (!parent->addEntryV2(file))
        return false;
    d->m_currentFile = file;
    return true;
}

bool Vy7Zip::writeData(const char *data, qint64 size)
{
    VypackPrivate *base = VypackPrivate::get(this);
    if (!base->acceptData(size))
        return false;
    if (!d->m_currentFile)
        return base->failWriting(VypackError::InvalidArgument, tr("No file currently selected"));
    if (!d->writing->write(data, size))
        return base->failWriting(VypackError::WriteFailed, d->writing->errorString());
    return true;
}

bool Vy7Zip::doFinishWriting(qint64 size)
{
    if (!d->m_currentFile)
        return true;
    const quint64 written = d->writing->members.at(d->m_currentFile->member()).size;
    if (written != quint64(size))
        qCWarning(VypackLog) << "Vy7Zip:" << d->m_currentFile->name() << "announced" << size << "bytes, got" << written;
    // The bytes received are the content, whatever was announced.
    d->m_currentFile->setSize(qint64(written));
    d->m_currentFile = nullptr;
    if (!d->writing->endMember())
        return VypackPrivate::get(this)->failWriting(VypackError::WriteFailed, d->writing->errorString());
    return true;
}

bool Vy7Zip::doWriteDir(const QString &name, const QString &user, const QString &group, mode_t perm,
    const QDateTime & /*atime*/, const QDateTime &mtime, const QDateTime & /*ctime*/)
{
    if (!d->checkWritable("doWriteDir"))
        return false;
    QString dirName;
    VypackDirectory *parent = d->splitPath(name, &dirName);
    if (!parent)
        return false;
    const VypackEntry *existing = parent->entry(dirName);
    if (existing && !existing->isDirectory())
        return d->refuse(
            VypackError::InvalidArgument, tr("Cannot add %1: a file of that name is in the archive").arg(name));
    if (existing) {
        // A directory made earlier for a path inside it takes the mode and
        // time given now.
        VypackEntryPrivate *e = VypackEntryPrivate::get(const_cast<VypackEntry *>(existing));
        e->access = perm;
        e->date = mtime;
        e->hasUnixTime = false;
        return true;
    }
    parent->addEntry(new VypackDirectory(this, dirName, int(perm), mtime, user, group, QString()));
    return true;
}

bool Vy7Zip::doWriteSymLink(const QString &name, const QString &target, const QString &user, const QString &group,
    mode_t perm, const QDateTime & /*atime*/, const QDateTime &mtime, const QDateTime & /*ctime*/)
{
    if (!d->checkWritable("doWriteSymLink"))
        return false;
    QString linkName;
    VypackDirectory *parent = d->splitPath(name, &linkName);
    if (!parent || !d->makeRoomFor(parent, linkName, name))
        return false;
    // A link's stream is its target.
    Vy7zSession *session = d->session();
    if (!session)
        return false;
    int member = -1;
    session->beginMember(&member);
    auto *link = new Vy7zWrittenEntry(this, linkName, int(perm), mtime, user, group, target, member);
    if (!parent->addEntryV2(link))
        return false;
    const QByteArray bytes = target.toUtf8();
    if (!session->write(bytes.constData(), bytes.size()) || !session->endMember())
        return VypackPrivate::get(this)->failWriting(VypackError::WriteFailed, session->errorString());
    return true;
}

// ---- remove and rename

void Vy7Zip::virtual_hook(int id, void *data)
{
    // The tree is what closing writes: a member removed or renamed there is
    // removed or renamed in the archive, its packed bytes copied or left out.
    const auto change = [this](const char *what) {
        if (!d->checkWritable(what))
            return false;
        d->changed = true;
        return true;
    };
    const auto remove = [&](const QString &) { return change("remove"); };
    const auto rename = [&](const QString &, const QString &) { return change("rename"); };
    if (!VypackPrivate::serveEdit(id, data, remove, rename))
        Vypack::virtual_hook(id, data);
}
