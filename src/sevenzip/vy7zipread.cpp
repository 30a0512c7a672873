// Reading the members of a 7z archive. Opening reads the headers only; a
// folder is decoded when one of its members is read, straight into the
// reader's buffers, by one decoder at a time (its memory is the coders'
// state, whatever the archive holds). Reads that follow each other through
// a folder decode it once, in order; a read further back starts the folder
// anew. CRCs are checked as the bytes stream through.

#include "vy7zip_layout_p.h"
#include "vy7zip_p.h"

#include "core/vycrc32_p.h"
#include "core/vypacklog.h"

#include <QCoreApplication>

#include <algorithm>
#include <limits>
#include <new>
#include <vector>

using namespace Vy7z;

namespace {

inline QString tr(const char *text)
{
    return QCoreApplication::translate("Vy7Zip", text);
}

// Bytes decoded past (to reach a member, or a folder's end) go here.
constexpr int ScratchSize = 256 << 10;
// Longer link targets cannot be made (PATH_MAX) and are not kept.
constexpr qint64 MaxLinkTarget = 4096;
// data() holds a member in one byte array.
constexpr qint64 MaxData = 0x7FFFF000;

// QIODevice's own tr() would take another context.
QString archiveClosed()
{
    return tr("The archive of this member was closed");
}

} // namespace

// ---------------------------------------------------------------- entries

Vy7ZipFileEntry::Vy7ZipFileEntry(Vy7Zip *zip, const QString &name, int access, const QDateTime &date,
    const QString &user, const QString &group, const QString &symlink, qint64 pos, qint64 size)
    : VypackFile(zip, name, access, date, user, group, symlink, pos, size)
{
}

Vy7ZipFileEntry::~Vy7ZipFileEntry() = default;

Vy7ZipPrivate *Vy7ZipFileEntry::zip() const
{
    // Entries live only while their archive is open: the tree goes with it.
    Vypack *owner = archive();
    return owner ? Vy7ZipPrivate::get(static_cast<Vy7Zip *>(owner)) : nullptr;
}

Vy7zFailure Vy7ZipFileEntry::failure() const
{
    const Vy7ZipPrivate *owner = zip();
    QString unused;
    if (!owner || position() < 0)
        return Vy7zFailure::Damaged;
    return size() == 0 ? Vy7zFailure::None : owner->rewriteFailure(quint64(position()), &unused);
}

QString Vy7ZipFileEntry::method() const
{
    const Vy7ZipPrivate *owner = zip();
    QString method;
    if (owner && position() >= 0 && size() > 0)
        owner->rewriteFailure(quint64(position()), &method);
    return method;
}

QIODevice *Vy7ZipFileEntry::createDevice() const
{
    Vy7ZipPrivate *owner = zip();
    if (!owner) {
        VypackPrivate::failEntry(this, VypackError::InvalidArgument, archiveClosed());
        return nullptr;
    }
    Vy7zMember member;
    member.name = name();
    member.entry = this;
    member.size = size();
    if (position() < 0) {
        VypackPrivate::failEntry(this, VypackError::Corrupt,
            tr("%1 cannot be read: the archive does not say where its data is").arg(name()));
        return nullptr;
    }
    if (size() > 0) {
        const int stream = owner->substreamAt(quint64(position()), quint64(size()));
        if (stream < 0) {
            qCWarning(VypackLog) << "No data for" << name() << ": the header does not place its stream";
            VypackPrivate::failEntry(this, VypackError::Corrupt,
                tr("%1 cannot be read: the archive does not say where its data is").arg(name()));
            return nullptr;
        }
        member.folder = owner->folderAt(quint64(position()));
        member.offset = quint64(position()) - owner->folders.at(member.folder).unpackStart;
        member.crc = owner->digests.value(stream);
        member.crcDefined = owner->digestsDefined.value(stream);
        const Vy7zFolderState &state = owner->folderStates.at(member.folder);
        // Known before anything is read: said at once, so that extraction
        // tells it as it is.
        if (state.unsupported) {
            owner->failMember(VypackError::UnsupportedMethod, member, state.method);
            return nullptr;
        }
        if (state.encrypted && state.key < 0 && !VypackPrivate::get(archive())->mayHavePassword()) {
            owner->failMember(VypackError::Encrypted, member);
            return nullptr;
        }
    }
    try {
        return new Vy7zMemberDevice(owner, member, owner->openToken);
    } catch (const std::bad_alloc &) {
        owner->failMember(VypackError::TooLarge, member);
        return nullptr;
    }
}

QByteArray Vy7ZipFileEntry::data() const
{
    if (size() > MaxData) {
        VypackPrivate::failEntry(this, VypackError::TooLarge,
            tr("%1 is too large to be held in memory (%2 bytes): read it through a device").arg(name()).arg(size()));
        return QByteArray();
    }
    std::unique_ptr<QIODevice> dev(createDevice());
    if (!dev)
        return QByteArray();
    auto *member = static_cast<Vy7zMemberDevice *>(dev.get());
    Vy7zProgress progress;
    progress.entry = name();
    progress.total = size();
    member->setProgress(&progress);
    QByteArray out;
    try {
        out.resize(int(size()));
    } catch (const std::bad_alloc &) {
        VypackPrivate::failEntry(this, VypackError::TooLarge,
            tr("There is not enough memory to hold %1 (%2 bytes)").arg(name()).arg(size()));
        return QByteArray();
    }
    for (qint64 got = 0; got < size();) {
        const qint64 n = dev->read(out.data() + got, size() - got);
        if (n <= 0)
            return QByteArray();
        got += n;
    }
    return out;
}

// ---------------------------------------------------------------- member devices

Vy7zMemberDevice::Vy7zMemberDevice(Vy7ZipPrivate *zip, const Vy7zMember &member, std::weak_ptr<const void> open)
    : m_zip(zip)
    , m_member(member)
    , m_open(std::move(open))
{
    // Unbuffered: a read after the archive is closed must not be served
    // from what QIODevice read ahead.
    QIODevice::open(QIODevice::ReadOnly | QIODevice::Unbuffered);
}

qint64 Vy7zMemberDevice::fail()
{
    m_failed = true;
    setErrorString(m_zip->q->errorString());
    return -1;
}

qint64 Vy7zMemberDevice::readData(char *data, qint64 maxSize)
{
    if (m_open.expired()) {
        // The archive's private record may be reopened on other data by now.
        setErrorString(archiveClosed());
        return -1;
    }
    if (m_failed)
        return -1;
    const qint64 at = pos();
    const qint64 n = qBound<qint64>(0, m_member.size - at, maxSize);
    if (n == 0)
        return 0;
    try {
        if (!m_zip->readFolder(m_member.offset + quint64(at), data, n, m_member, m_progress))
            return fail();
    } catch (const std::bad_alloc &) {
        m_zip->failMember(VypackError::TooLarge, m_member);
        return fail();
    }
    if (m_crcPos == at) {
        m_crc = vyCrc32(m_crc, data, n);
        m_crcPos += n;
    }
    if (at + n == m_member.size && !checkEnd())
        return fail();
    return n;
}

bool Vy7zMemberDevice::checkEnd()
{
    if (m_member.crcDefined) {
        // After a seek the bytes were not all seen: nothing to compare.
        if (m_crcPos != m_member.size)
            return true;
        if (m_crc != m_member.crc)
            return m_zip->memberCrcFailed(m_member);
        m_zip->memberGood(m_member.folder);
        return true;
    }
    // Only the folder's CRC covers this member.
    return m_zip->checkFolder(m_member);
}

qint64 Vy7zMemberDevice::writeData(const char *, qint64)
{
    return -1;
}

// ---------------------------------------------------------------- folders

void Vy7ZipPrivate::setUpReading()
{
    folderStates.clear();
    folderStates.resize(folders.size());
    for (int i = 0; i < folders.size(); ++i) {
        Vy7zFolderState &state = folderStates[i];
        if (const Vy7zCoder *coder = unsupportedCoder(i)) {
            state.unsupported = true;
            state.method = vy7zMethodName(coder->methodID);
        }
        for (const Vy7zCoder &coder : qAsConst(folders.at(i).folderInfos)) {
            if (coder.methodID == k_AES) {
                state.encrypted = true;
                if (state.method.isEmpty())
                    state.method = vy7zMethodName(k_AES);
            }
        }
    }
    substreamStarts.clear();
    substreamStarts.reserve(unpackSizes.size());
    for (int f = 0; f < folders.size(); ++f) {
        quint64 at = folders.at(f).unpackStart;
        for (quint64 j = 0; j < numUnpackStreamsInFolders.value(f) && substreamStarts.size() < unpackSizes.size();
             ++j) {
            substreamStarts.append(at);
            at += unpackSizes.at(substreamStarts.size() - 1);
        }
    }
}

int Vy7ZipPrivate::folderAt(quint64 position) const
{
    // The last folder starting at or before the position that is not empty.
    int lo = 0;
    int hi = folders.size();
    while (lo < hi) {
        const int mid = (lo + hi) / 2;
        if (folders.at(mid).unpackStart <= position)
            lo = mid + 1;
        else
            hi = mid;
    }
    for (int f = lo - 1; f >= 0; --f) {
        if (position < folders.at(f).unpackStart + folders.at(f).getUnpackSize())
            return f;
    }
    return -1;
}

int Vy7ZipPrivate::substreamAt(quint64 position, quint64 size) const
{
    auto it = std::lower_bound(substreamStarts.cbegin(), substreamStarts.cend(), position);
    for (; it != substreamStarts.cend() && *it == position; ++it) {
        const int index = int(it - substreamStarts.cbegin());
        if (unpackSizes.value(index) == size)
            return index;
    }
    return -1;
}

bool Vy7ZipPrivate::failMember(VypackError code, const Vy7zMember &who, const QString &method)
{
    QString message;
    switch (code) {
    case VypackError::UnsupportedMethod:
        message = tr("%1 cannot be read: it is compressed with %2, which is not supported").arg(who.name, method);
        break;
    case VypackError::Encrypted:
        message = tr("%1 is encrypted: a password is needed to read it").arg(who.name);
        break;
    case VypackError::Truncated:
        message = tr("%1 cannot be read: the archive ends inside its data").arg(who.name);
        break;
    case VypackError::TooLarge:
        message = tr("There is not enough memory to read %1").arg(who.name);
        break;
    case VypackError::ReadFailed:
        message = tr("%1 cannot be read: %2").arg(who.name, q->device() ? q->device()->errorString() : QString());
        break;
    case VypackError::Cancelled:
        // The progress call recorded its own message.
        return false;
    default:
        code = VypackError::Corrupt;
        message = tr("%1 cannot be read: its data is damaged").arg(who.name);
        break;
    }
    VypackPrivate::get(q)->fail(code, message);
    return false;
}

bool Vy7ZipPrivate::decodingFailed(VypackError code, const QString &detail, const Vy7zMember &who, bool decoding)
{
    Vy7zFolderState &state = folderStates[who.folder];
    const quint64 at = reader ? reader->pos : 0;
    reader.reset();
    // A password that is missing or wrong is the user's to fix, not a
    // developer's to hear of.
    if (code == VypackError::Encrypted || (decoding && code == VypackError::Corrupt && !keyProven(state)))
        qCDebug(VypackLog) << "Vy7Zip:" << who.name << "cannot be decrypted:" << detail;
    else
        qCWarning(VypackLog) << "Vy7Zip:" << who.name << "cannot be read: folder" << who.folder << "fails at byte" << at
                             << ":" << detail;
    if (decoding && code == VypackError::Corrupt && !keyProven(state)) {
        // Encryption has no check of its own: data that does not decode
        // under a key nothing has proven means a wrong password. Only where
        // the first bytes decoded may it be damage instead.
        return wrongPassword(at == 0 ? tr("Wrong password for %1").arg(who.name)
                                     : tr("Wrong password for %1, or its data is damaged").arg(who.name));
    }
    if (code == VypackError::Corrupt || code == VypackError::Truncated) {
        // The data will not change: later reads past here fail at once.
        if (at < state.damagedFrom) {
            state.damagedFrom = at;
            state.damage = code;
        }
    }
    return failMember(code, who);
}

void Vy7ZipPrivate::took(const char *data, qint64 size)
{
    const Vy7zFolder &folder = folders.at(reader->folder);
    if (folder.unpackCRCDefined)
        reader->crc = vyCrc32(reader->crc, data, size);
    if (!links.isEmpty())
        catchLinks(data, size);
    reader->pos += quint64(size);
    Vy7zFolderState &state = folderStates[reader->folder];
    // Decoding always starts at the folder's start, so at its end the CRC
    // covers it all. What it says matters to the members without a CRC of
    // their own (checkFolder()).
    if (reader->pos == folder.getUnpackSize() && folder.unpackCRCDefined && state.crc == Vy7zFolderState::Unchecked) {
        state.crc = reader->crc == folder.unpackCRC ? Vy7zFolderState::Good : Vy7zFolderState::Bad;
        if (state.crc == Vy7zFolderState::Good && state.key >= 0)
            keys[state.key].verified = true;
    }
}

bool Vy7ZipPrivate::readFolder(quint64 offset, char *out, qint64 size, const Vy7zMember &who, Vy7zProgress *progress)
{
    Vy7zFolderState &state = folderStates[who.folder];
    if (state.unsupported)
        return failMember(VypackError::UnsupportedMethod, who, state.method);
    if (offset + quint64(size) > state.damagedFrom)
        return failMember(state.damage, who);
    if (!reader || reader->folder != who.folder || reader->pos > offset) {
        // The old decoders go first: their memory is not needed again.
        reader.reset();
        OpenedFolder opened = openFolder(who.folder, &who);
        if (!opened.stream)
            return decodingFailed(opened.error, opened.detail, who, false);
        reader.reset(new Vy7zFolderReader);
        reader->folder = who.folder;
        reader->stream = std::move(opened.stream);
        state.key = opened.key;
        reader->nextLink
            = int(std::lower_bound(links.cbegin(), links.cend(), who.folder, [](const Vy7zLink &l, int folder) {
                  return l.folder < folder;
              }) - links.cbegin());
    }
    // data() tells how far it has come: it may decode a solid folder up to
    // the member first. Device reads leave that to their caller, who reads
    // piece by piece and tells progress of its own (extraction does).
    if (progress && progress->done == 0)
        progress->total += qint64(offset - reader->pos);
    VypackPrivate *base = VypackPrivate::get(q);
    while (reader->pos < offset || size > 0) {
        const bool skip = reader->pos < offset || !out;
        if (skip && reader->scratch.isEmpty())
            reader->scratch.resize(ScratchSize);
        char *into = skip ? reader->scratch.data() : out;
        // With someone to tell, in steps of what they are told at least.
        const qint64 step = progress ? ProgressStep : (skip ? ScratchSize : size);
        const qint64 want = reader->pos < offset ? qint64(qMin<quint64>(offset - reader->pos, quint64(step)))
                                                 : qMin<qint64>(size, step);
        const qint64 got = reader->stream->read(into, want);
        if (got < 0)
            return decodingFailed(reader->stream->error(), reader->stream->detail(), who, true);
        if (got == 0)
            return decodingFailed(
                VypackError::Corrupt, QStringLiteral("the folder ends before its members"), who, true);
        const bool reading = reader->pos >= offset;
        took(into, got);
        // At the folder's end its coders must end too: a stream that goes on
        // disagrees with the sizes the members were cut by.
        if (reader->pos == folders.at(who.folder).getUnpackSize()) {
            char extra;
            const qint64 more = reader->stream->read(&extra, 1);
            if (more != 0) {
                // The last byte is where the disagreement shows: the member
                // that holds it fails, the ones before keep their bytes.
                --reader->pos;
                return decodingFailed(more < 0 ? reader->stream->error() : VypackError::Corrupt,
                    more < 0 ? reader->stream->detail() : QStringLiteral("the folder holds more than it declares"), who,
                    true);
            }
        }
        if (reading) {
            size -= got;
            if (out)
                out += got;
        }
        if (progress) {
            progress->done += got;
            if (progress->done >= progress->nextReport) {
                progress->nextReport = progress->done + ProgressStep;
                if (!base->progress(progress->done, progress->total, progress->entry))
                    return false;
            }
        }
    }
    return true;
}

bool Vy7ZipPrivate::checkFolder(const Vy7zMember &who)
{
    const Vy7zFolder &folder = folders.at(who.folder);
    if (!folder.unpackCRCDefined)
        return true;
    Vy7zFolderState &state = folderStates[who.folder];
    if (state.crc == Vy7zFolderState::Unchecked && !readFolder(folder.getUnpackSize(), nullptr, 0, who, nullptr))
        return false;
    if (state.crc != Vy7zFolderState::Bad)
        return true;
    if (!keyProven(state)) {
        // Another password may decrypt it: the verdict is not kept.
        state.crc = Vy7zFolderState::Unchecked;
        return wrongPassword(tr("Wrong password for %1, or its data is damaged").arg(who.name));
    }
    return failMember(VypackError::Corrupt, who);
}

bool Vy7ZipPrivate::memberCrcFailed(const Vy7zMember &who)
{
    if (!keyProven(folderStates.at(who.folder)))
        return wrongPassword(tr("Wrong password for %1, or its data is damaged").arg(who.name));
    qCWarning(VypackLog) << "Vy7Zip:" << who.name << "fails its CRC";
    return failMember(VypackError::Corrupt, who);
}

bool Vy7ZipPrivate::keyProven(const Vy7zFolderState &state) const
{
    return !state.encrypted || (state.key >= 0 && state.key < keys.size() && keys.at(state.key).verified);
}

bool Vy7ZipPrivate::wrongPassword(const QString &message)
{
    // A provider is asked again next time; keys nothing has proven go.
    VypackPrivate::get(q)->passwordRejected();
    forgetKeys();
    return VypackPrivate::get(q)->fail(VypackError::WrongPassword, message);
}

void Vy7ZipPrivate::memberGood(int folder)
{
    const int key = folderStates.at(folder).key;
    if (key >= 0 && key < keys.size())
        keys[key].verified = true;
}

// ---------------------------------------------------------------- links

void Vy7ZipPrivate::catchLinks(const char *data, qint64 size)
{
    const quint64 base = folders.at(reader->folder).unpackStart;
    const quint64 from = reader->pos;
    const quint64 to = from + quint64(size);
    while (reader->nextLink < links.size()) {
        Vy7zLink &link = links[reader->nextLink];
        if (link.folder != reader->folder)
            break;
        const quint64 start = link.start - base;
        if (start >= to)
            break;
        const quint64 end = start + link.size;
        if (!link.read && start + quint64(link.target.size()) >= from && end > from) {
            const quint64 a = qMax(from, start + quint64(link.target.size()));
            const quint64 b = qMin(to, qMin(end, start + quint64(MaxLinkTarget)));
            if (b > a)
                link.target.append(data + (a - from), int(b - a));
        }
        if (end > to)
            break;
        link.read = true;
        ++reader->nextLink;
    }
}

void Vy7ZipPrivate::readLinkTarget(VypackEntry *entry)
{
    VypackEntryPrivate *e = VypackEntryPrivate::get(entry);
    const quint64 position = quint64(static_cast<VypackFile *>(entry)->position());
    auto it = std::lower_bound(
        links.begin(), links.end(), position, [](const Vy7zLink &l, quint64 at) { return l.start < at; });
    if (it == links.end() || it->start != position) {
        e->linkPending = false;
        return;
    }
    Vy7zMember member;
    member.name = entry->name();
    member.entry = entry;
    member.folder = it->folder;
    member.offset = it->start - folders.at(it->folder).unpackStart;
    member.size = qint64(it->size);
    member.crc = digests.value(int(it - links.begin()));
    if (!it->read) {
        // Decoding catches this link and those before it on the way.
        try {
            if (!readFolder(member.offset + it->size, nullptr, 0, member, nullptr))
                return;
        } catch (const std::bad_alloc &) {
            failMember(VypackError::TooLarge, member);
            return;
        }
    }
    if (it->size > quint64(MaxLinkTarget)) {
        qCWarning(VypackLog) << "Vy7Zip: the target of" << entry->name() << "is" << it->size << "bytes long";
        failMember(VypackError::Corrupt, member);
        return;
    }
    QByteArray target = it->target;
    const int zero = target.indexOf('\0');
    if (zero >= 0)
        target.truncate(zero);
    e->symlink = QString::fromLocal8Bit(target);
    e->linkPending = false;
    it->target = QByteArray();
}

// ---------------------------------------------------------------- keys

int Vy7ZipPrivate::aesKey(const Vy7zAesParams &params, const Vy7zMember *member)
{
    int free = -1;
    for (int i = 0; i < keys.size(); ++i) {
        const Vy7zKey &k = keys.at(i);
        if (k.key.isEmpty())
            free = i;
        else if (k.salt == params.salt && k.cyclesPower == params.cyclesPower)
            return i;
    }
    VypackPrivate *base = VypackPrivate::get(q);
    if (!base->mayHavePassword())
        return -1;
    QString who;
    if (member) {
        who = pathOf(member->entry);
        if (who.isEmpty())
            who = member->name;
    } else {
        who = q->fileName();
    }
    QString password = base->password(who);
    Vy7zKey key;
    key.salt = params.salt;
    key.cyclesPower = params.cyclesPower;
    const bool made = !password.isEmpty() && Vy7zAes::deriveKey(password, params, &key.key);
    vypackWipe(password);
    if (!made)
        return -1;
    if (free >= 0) {
        keys[free] = key;
        return free;
    }
    keys.append(key);
    return keys.size() - 1;
}

void Vy7ZipPrivate::dropKeys()
{
    for (Vy7zKey &k : keys)
        vypackWipe(k.key);
    keys.clear();
}

void Vy7ZipPrivate::forgetKeys()
{
    // Slots stay, so that the folders' key indexes do not move; only the
    // keys no data has proven go.
    for (Vy7zKey &k : keys) {
        if (!k.verified)
            vypackWipe(k.key);
    }
}

QString Vy7ZipPrivate::pathOf(const VypackEntry *entry) const
{
    if (!entry)
        return QString();
    struct Level
    {
        const VypackDirectory *dir;
        QString prefix;
    };
    std::vector<Level> stack { { q->directory(), QString() } };
    while (!stack.empty()) {
        const Level at = stack.back();
        stack.pop_back();
        if (!at.dir)
            continue;
        for (const VypackEntry *child : VypackDirectoryPrivate::get(const_cast<VypackDirectory *>(at.dir))->entries) {
            const QString path = at.prefix + VypackEntryPrivate::get(child)->name;
            if (child == entry)
                return path;
            if (child->isDirectory())
                stack.push_back({ static_cast<const VypackDirectory *>(child), path + QLatin1Char('/') });
        }
    }
    return QString();
}

// ---------------------------------------------------------------- rewriting

Vy7zFailure Vy7ZipPrivate::rewriteFailure(quint64 position, QString *method) const
{
    if (qint64(position) < 0)
        return Vy7zFailure::Damaged;
    const int f = folderAt(position);
    if (f < 0)
        return Vy7zFailure::None;
    const Vy7zFolderState &state = folderStates.at(f);
    *method = state.method;
    if (state.unsupported)
        return Vy7zFailure::Unsupported;
    if (state.encrypted)
        return Vy7zFailure::Encrypted;
    auto it = std::upper_bound(substreamStarts.cbegin(), substreamStarts.cend(), position);
    const int stream = int(it - substreamStarts.cbegin()) - 1;
    if (stream < 0)
        return Vy7zFailure::Damaged;
    const quint64 end = substreamStarts.at(stream) + unpackSizes.value(stream) - folders.at(f).unpackStart;
    if ((state.crc == Vy7zFolderState::Bad && !digestsDefined.value(stream)) || end > state.damagedFrom)
        return Vy7zFailure::Damaged;
    return Vy7zFailure::None;
}

void Vy7ZipPrivate::stopReading()
{
    reader.reset();
    dropKeys();
    links.clear();
    folderStates.clear();
    substreamStarts.clear();
}
