// Reading a zip member: its local header (read when the member is first
// read), the decryption, the decoder of its method, and the device that
// checks what comes out against the central record.

#include "vyzip.h"
#include "vyzip_layout_p.h"
#include "vyzip_p.h"

#include "core/vycrc32_p.h"
#include "core/vylimitediodevice.h"
#include "core/vypack_p.h"
#include "core/vypacklog.h"
#include "streams/vybzip2filter.h"
#include "streams/vycompressiondevice.h"
#include "streams/vycompressiondevice_p.h"
#include "streams/vydeflate64_p.h"
#include "streams/vyppmd_p.h"
#include "streams/vyzipcrypto_p.h"
#include "streams/vyziplzmafilter_p.h"

#include <QBuffer>
#include <QFileDevice>

#include <limits>
#include <unistd.h>

using namespace VyZipLayout;

namespace {

inline QString tr(const char *text)
{
    return vyZipTr(text);
}

bool knownMethod(quint16 method)
{
    switch (method) {
    case MethodStored:
    case MethodDeflated:
    case MethodDeflate64:
    case MethodBzip2:
    case MethodLzma:
    case MethodZstd:
    case MethodXz:
    case MethodPpmd:
        return true;
    default:
        return false;
    }
}

} // namespace

QByteArray VyZipPrivate::readAt(QIODevice *dev, qint64 pos, qint64 length)
{
    if (length <= 0 || pos < 0)
        return QByteArray();
    // A seek past the end of a writable buffer fills the gap with zeros: an
    // offset from a hostile record must not grow it.
    if (!dev->isSequential()) {
        if (pos >= dev->size())
            return QByteArray();
        length = qMin(length, dev->size() - pos);
    }
    // Straight from the file: its buffer and position belong to whatever
    // reads it meanwhile, and a read through the buffer would fetch the
    // member data around a header as well.
    auto *file = qobject_cast<QFileDevice *>(dev);
    if (file && file->handle() >= 0 && !(file->openMode() & QIODevice::WriteOnly)) {
        QByteArray out(int(length), Qt::Uninitialized);
        qint64 got = 0;
        while (got < length) {
            const ssize_t n = pread(file->handle(), out.data() + got, size_t(length - got), off_t(pos + got));
            if (n <= 0)
                break;
            got += n;
        }
        out.resize(int(got));
        return out;
    }
    if (!dev->seek(pos))
        return QByteArray();
    return dev->read(length);
}

QString VyZipPrivate::methodText(quint16 method)
{
    const char *name = methodName(method);
    return name ? QStringLiteral("%1 (%2)").arg(method).arg(QLatin1String(name)) : QString::number(method);
}

QString VyZipPrivate::pathOf(const VyZipFileEntry *entry) const
{
    if (const VyZipMemberRecord *rec = get(entry)->memberRecord())
        return rec->path;
    return dirPaths.value(int(get(entry)->dirIndex())) + entry->name();
}

bool VyZipPrivate::locate(const VyZipFileEntry *entry, QIODevice *dev, VypackError *code, QString *why)
{
    VyZipFileEntryPrivate *fd = get(entry);
    if (fd->located)
        return true;
    const QByteArray head = readAt(dev, fd->headerStart, LocalHeaderSize);
    const auto fail = [&](VypackError c, const QString &message) {
        if (code)
            *code = c;
        if (why)
            *why = message;
        return false;
    };
    if (head.size() < LocalHeaderSize || VyByteReader(head).u32le() != LocalHeaderSignature)
        return fail(VypackError::Corrupt, tr("its local header is not where the central directory says"));
    VyByteReader r(head);
    r.seek(Local::NameLength.offset);
    const quint16 nameLen = r.u16le();
    const quint16 extraLen = r.u16le();
    const qint64 dataStart = fd->headerStart + LocalHeaderSize + nameLen + extraLen;
    if (!dev->isSequential() && dataStart + fd->compressedSize > dev->size())
        return fail(VypackError::Truncated, tr("the archive ends inside it"));
    VypackEntryPrivate::get(const_cast<VyZipFileEntry *>(entry))->file.pos = dataStart;
    fd->located = true;
    return true;
}

QIODevice *VyZipPrivate::decryptor(const VyZipFileEntry *entry, QIODevice *raw)
{
    const VyZipFileEntryPrivate *fd = get(entry);
    VypackPrivate *base = VypackPrivate::get(q);
    const QString path = pathOf(entry);
    const auto fail = [&](VypackError code, const QString &message) {
        delete raw;
        // A missing or wrong password is the user's to fix, not a fault.
        if (code == VypackError::WrongPassword || code == VypackError::Encrypted)
            qCDebug(VypackLog).noquote() << "VyZip:" << message;
        else
            qCWarning(VypackLog).noquote() << "VyZip:" << message;
        VypackPrivate::failEntry(entry, code, message);
        return nullptr;
    };
    const QString scheme
        = fd->aesStrength ? QStringLiteral("AES-%1").arg(64 + 64 * fd->aesStrength) : QStringLiteral("ZipCrypto");
    if (fd->encoding == MethodAes)
        return fail(VypackError::UnsupportedMethod, tr("%1 is encrypted in a way this library cannot read").arg(path));
    if (!base->mayHavePassword())
        return fail(VypackError::Encrypted, tr("%1 is encrypted (%2): a password is needed").arg(path, scheme));
    QByteArray password = base->password(path).toUtf8();
    if (password.isEmpty())
        return fail(VypackError::Encrypted, tr("%1 is encrypted (%2): a password is needed").arg(path, scheme));
    VyZipDecryptDevice::Refusal refusal = VyZipDecryptDevice::Damaged;
    QIODevice *plain = nullptr;
    if (fd->aesStrength) {
        plain = VyZipDecryptDevice::openAes(raw, password, fd->aesStrength, &refusal);
    } else {
        // The check byte: the CRC's high byte, or the time's when the CRC
        // came after the data (as the local header has it).
        quint8 check = quint8(fd->crc >> 24);
        if (fd->flags & FlagDataDescriptor) {
            const VyZipMemberRecord *rec = fd->memberRecord();
            const qint64 at = rec && rec->readHeaderStart >= 0 ? rec->readHeaderStart : fd->headerStart;
            const QByteArray head = readAt(readDevice(), at, LocalHeaderSize);
            check = head.size() == LocalHeaderSize ? quint8(head.at(Local::DosTime.offset + 1)) : 0;
        }
        plain = VyZipDecryptDevice::openZipCrypto(raw, password, check, &refusal);
    }
    vypackWipe(password);
    if (plain)
        return plain;
    raw = nullptr; // the decryptor took it
    if (refusal == VyZipDecryptDevice::WrongPassword) {
        base->passwordRejected();
        return fail(VypackError::WrongPassword, tr("Wrong password for %1").arg(path));
    }
    return fail(VypackError::Corrupt, tr("Member %1 is damaged: its encryption header cannot be read").arg(path));
}

// The target of a link member: its stored bytes, or its deflated ones
// (7-Zip deflates long targets), inflated here.
void VyZipPrivate::readLinkTarget(VypackEntry *e)
{
    auto *entry = static_cast<VyZipFileEntry *>(e);
    const VyZipFileEntryPrivate *fd = get(entry);
    QIODevice *dev = readDevice();
    const auto fail = [&](const QString &why) {
        VypackPrivate::failEntry(e, VypackError::Corrupt, tr("The link %1 cannot be read: %2").arg(pathOf(entry), why));
    };
    VypackError code;
    QString why;
    if (!dev || !dev->isOpen() || !locate(entry, dev, &code, &why))
        return fail(why);
    const bool deflated = fd->encoding == MethodDeflated && fd->compressedSize <= MaxDeflatedSymlinkSize;
    if ((fd->encoding != MethodStored && !deflated) || fd->compressedSize <= 0 || entry->size() > MaxGuessedSymlinkSize
        || fd->compressedSize > MaxGuessedSymlinkSize * 2)
        return fail(tr("its target is not stored or deflated, or too long"));
    QByteArray bytes = readAt(dev, entry->position(), fd->compressedSize);
    if (bytes.size() != fd->compressedSize)
        return fail(tr("the archive ends inside it"));
    if (deflated) {
        QBuffer in(&bytes);
        VyCompressionDevice inflater(&in, false, VyCompressionDevice::GZip);
        inflater.setSkipHeaders();
        QByteArray plain;
        if (inflater.open(QIODevice::ReadOnly))
            plain = inflater.read(MaxGuessedSymlinkSize + 1);
        bytes = plain;
    }
    // Only a target that is what the record says it is.
    if (bytes.size() != entry->size() || (deflated && vyCrc32(0, bytes.constData(), bytes.size()) != fd->crc))
        return fail(tr("its target does not match its record"));
    const int end = bytes.indexOf('\0');
    VypackEntryPrivate *ed = VypackEntryPrivate::get(e);
    ed->symlink = QString::fromLocal8Bit(end >= 0 ? bytes.left(end) : bytes);
    ed->linkPending = false;
}

// The decoder of the member's method over @p raw, which it takes; null for
// a method without one.
static QIODevice *decoderFor(quint16 method, quint16 flags, qint64 size, QIODevice *raw)
{
    VyCompressionDevice *dev = nullptr;
    switch (method) {
    case MethodStored:
        return raw;
    case MethodDeflated:
        dev = new VyCompressionDevice(raw, true, VyCompressionDevice::GZip);
        dev->setSkipHeaders();
        break;
    case MethodDeflate64:
        dev = VyCompressionDevicePrivate::create(raw, true, new VyDeflate64Filter);
        dev->setSkipHeaders();
        break;
    case MethodBzip2:
        dev = new VyCompressionDevice(raw, true, VyCompressionDevice::BZip2);
        break;
    case MethodZstd:
        dev = new VyCompressionDevice(raw, true, VyCompressionDevice::Zstd);
        break;
    case MethodXz:
        dev = new VyCompressionDevice(raw, true, VyCompressionDevice::Xz);
        break;
    case MethodPpmd:
        dev = VyCompressionDevicePrivate::create(raw, true, new VyPpmdFilter(VyPpmdFilter::Zip));
        dev->setSkipHeaders();
        break;
    case MethodLzma: {
        auto *filter = new VyZipLzmaFilter;
        filter->setUncompressedSize(size, (flags & FlagLzmaEndMarker) != 0);
        dev = VyCompressionDevicePrivate::create(raw, true, filter);
        dev->setSkipHeaders();
        break;
    }
    default:
        delete raw;
        return nullptr;
    }
    dev->open(QIODevice::ReadOnly);
    return dev;
}

QIODevice *VyZipFileEntry::createDevice() const
{
    auto *zip = static_cast<VyZip *>(archive());
    VyZipPrivate *zd = zip ? VyZipPrivate::get(zip) : nullptr;
    QIODevice *archiveDev = zd ? zd->readDevice() : nullptr;
    const auto fail = [this](VypackError code, const QString &message) {
        VypackPrivate::failEntry(this, code, message);
        return nullptr;
    };
    if (!archiveDev || !archiveDev->isReadable())
        return fail(VypackError::InvalidArgument, tr("%1 cannot be read: its archive is not open").arg(name()));
    // Members written since the open are in a file that cannot be read yet.
    if (d->written)
        return fail(VypackError::InvalidArgument,
            tr("%1 cannot be read: it was written since the archive was opened").arg(zd->pathOf(this)));
    const bool empty = d->compressedSize == 0 && !(d->flags & FlagEncrypted);
    if (!empty && !knownMethod(d->encoding)) {
        const QString message = tr("%1 is compressed with method %2, which this library cannot read")
                                    .arg(zd->pathOf(this), VyZipPrivate::methodText(d->encoding));
        qCWarning(VypackLog).noquote() << "VyZip:" << message;
        return fail(VypackError::UnsupportedMethod, message);
    }
    VypackError code = VypackError::Corrupt;
    QString why;
    if (!VyZipPrivate::locate(this, archiveDev, &code, &why))
        return fail(code, tr("Member %1 is damaged: %2").arg(zd->pathOf(this), why));

    QIODevice *raw = new VyLimitedIODevice(archiveDev, position(), d->compressedSize);
    // AE-2 leaves the CRC out; its authentication code stands in for it.
    const bool checkCrc = d->aesVersion != AesVersion2;
    const bool weakPassword = (d->flags & FlagEncrypted) && d->aesStrength == 0;
    if (d->flags & FlagEncrypted) {
        raw = zd->decryptor(this, raw);
        if (!raw)
            return nullptr; // the reason is set
    }
    auto *decryptor = qobject_cast<VyZipDecryptDevice *>(raw);
    qint64 plausible = raw->size();
    if (d->encoding == MethodDeflated)
        plausible = plausible > std::numeric_limits<qint64>::max() / MaxDeflateRatio ? plausible
                                                                                     : plausible * MaxDeflateRatio;
    else if (d->encoding != MethodStored)
        plausible = std::numeric_limits<qint64>::max(); // bzip2, xz and zstd expand without a practical bound
    QIODevice *inner = empty ? raw : decoderFor(d->encoding, d->flags, size(), raw);
    auto *member = new VyZipMemberDevice(inner, archiveDev, zd->pathOf(this), d->crc, size(), plausible);
    member->setChecks(checkCrc, weakPassword, decryptor);
    member->setOwner(zip);
    return member;
}

QByteArray VyZipFileEntry::data() const
{
    QIODevice *dev = createDevice();
    if (!dev)
        return QByteArray();
    bool damaged = false;
    QByteArray out = VypackPrivate::readGrowing(dev, size(), &damaged);
    const qint64 limit = qMin(size(), VypackPrivate::MaxHeldData);
    // The device has said what is wrong; half a member is no content.
    if (damaged) {
        const auto *member = static_cast<VyZipMemberDevice *>(dev);
        VypackPrivate::failEntry(this, member->reason(), dev->errorString());
        out.clear();
    } else if (out.size() == limit && limit < size()) {
        VypackPrivate::failEntry(this, VypackError::TooLarge,
            tr("%1 is too large to be held in memory: read it through createDevice()").arg(name()));
        out.clear();
    }
    delete dev;
    return out;
}

// ---------------------------------------------------------------- member device

VyZipMemberDevice::VyZipMemberDevice(
    QIODevice *inner, QIODevice *archive, const QString &path, quint32 crc, qint64 declaredSize, qint64 plausibleSize)
    : m_inner(inner)
    , m_archive(archive)
    , m_path(path)
    , m_expectedCrc(crc)
    , m_size(declaredSize)
    , m_impossible(declaredSize > plausibleSize)
{
    // Unbuffered: the bytes go straight from the inner device to the caller,
    // which the check relies on, and nothing is copied twice.
    QIODevice::open(QIODevice::ReadOnly | QIODevice::Unbuffered);
}

VyZipMemberDevice::~VyZipMemberDevice()
{
    delete m_inner;
}

bool VyZipMemberDevice::isSequential() const
{
    return false;
}

qint64 VyZipMemberDevice::size() const
{
    // A size that cannot be true would only make readAll() reserve it.
    return m_impossible ? 0 : m_size;
}

bool VyZipMemberDevice::atEnd() const
{
    return m_failed || m_pos >= m_size;
}

void VyZipMemberDevice::close()
{
    QIODevice::close();
}

bool VyZipMemberDevice::seek(qint64 pos)
{
    if (pos < 0 || pos > m_size)
        return false;
    if (pos == m_pos)
        return QIODevice::seek(pos);
    if (!m_inner->seek(pos))
        return false;
    // Only a read from the first byte can be checked again.
    m_checking = pos == 0;
    m_crc = 0;
    m_failed = false;
    m_pos = pos;
    return QIODevice::seek(pos);
}

VypackError VyZipMemberDevice::reason() const
{
    return m_reason;
}

void VyZipMemberDevice::setOwner(Vypack *archive)
{
    m_owner = archive;
}

void VyZipMemberDevice::setChecks(bool crc, bool weakPassword, const VyZipDecryptDevice *decryptor)
{
    m_checkCrc = crc;
    m_weakPassword = weakPassword;
    m_decryptor = decryptor;
}

qint64 VyZipMemberDevice::failWith(VypackError code, const QString &reason)
{
    m_failed = true;
    m_reason = code;
    // ZipCrypto checks a password by 8 bits only: a wrong one that passes
    // shows as damage, far likelier than damage under a right password.
    const bool weak = m_weakPassword && (code == VypackError::Corrupt || code == VypackError::Truncated);
    if (weak)
        m_reason = VypackError::WrongPassword;
    const QString message = weak
        ? vyZipTr("Member %1 cannot be decrypted: wrong password, or the member is damaged (%2)").arg(m_path, reason)
        : vyZipTr("Member %1 is damaged: %2").arg(m_path, reason);
    setErrorString(message);
    qCWarning(VypackLog).noquote() << message;
    // The archive hears the reason too: extraction tells it on.
    if (m_owner && m_archive && m_archive->isOpen()) {
        VypackPrivate *owner = VypackPrivate::get(m_owner);
        owner->fail(m_reason, message);
        if (m_reason == VypackError::WrongPassword)
            owner->passwordRejected();
    }
    return -1;
}

// What the inner device (a decoder, a decryptor) says about its failure.
qint64 VyZipMemberDevice::innerFailed()
{
    VypackError code = VypackError::Corrupt;
    auto *decoder = qobject_cast<VyCompressionDevice *>(m_inner);
    if (decoder && decoder->vypackError() != VypackError::NoError)
        code = decoder->vypackError();
    // Below a decoder, a failed authentication reads as a failed read.
    if (m_decryptor && m_decryptor->authenticationFailed())
        code = VypackError::Corrupt;
    const QString why = m_inner->errorString();
    const QString reason
        = why.isEmpty() || why == QLatin1String("Unknown error") ? vyZipTr("its compressed data is invalid") : why;
    return failWith(code, reason);
}

qint64 VyZipMemberDevice::readData(char *data, qint64 maxlen)
{
    if (m_failed)
        return -1;
    if (!m_archive || !m_archive->isOpen()) {
        m_reason = VypackError::InvalidArgument;
        setErrorString(vyZipTr("The archive of member %1 is closed").arg(m_path));
        return -1;
    }
    if (m_impossible)
        return failWith(VypackError::Corrupt, vyZipTr("its declared size of %1 bytes is impossible").arg(m_size));
    const qint64 left = m_size - m_pos;
    if (left <= 0 || maxlen <= 0)
        return 0;

    qint64 got = 0;
    const qint64 want = qMin(maxlen, left);
    while (got < want) {
        const qint64 n = m_inner->read(data + got, want - got);
        if (n < 0)
            return innerFailed();
        if (n == 0)
            break;
        got += n;
    }
    if (m_checking)
        m_crc = vyCrc32(m_crc, data, got);
    if (got < want) {
        // The data ended early: a truncated archive, or a whole stream that
        // is shorter than its record says.
        const bool decoded = qobject_cast<VyCompressionDevice *>(m_inner) != nullptr;
        if (m_checking || m_inner->atEnd())
            return failWith(decoded ? VypackError::Corrupt : VypackError::Truncated,
                vyZipTr("it holds %1 bytes instead of %2").arg(m_pos + got).arg(m_size));
        m_pos += got;
        return got;
    }
    m_pos += got;
    if (m_pos == m_size && m_checking)
        return checkEnd(got);
    return got;
}

// The member's last byte was read: nothing may follow, and the CRC must match.
qint64 VyZipMemberDevice::checkEnd(qint64 got)
{
    char extra;
    const qint64 more = m_inner->read(&extra, 1);
    if (more > 0)
        return failWith(VypackError::Corrupt, vyZipTr("it holds more than %1 bytes").arg(m_size));
    // A decryptor checks its authentication code when its input ends.
    if (more < 0)
        return innerFailed();
    if (m_checkCrc && m_crc != m_expectedCrc)
        return failWith(VypackError::Corrupt,
            vyZipTr("its CRC-32 is %1 instead of %2")
                .arg(QString::number(m_crc, 16).rightJustified(8, QLatin1Char('0')),
                    QString::number(m_expectedCrc, 16).rightJustified(8, QLatin1Char('0'))));
    return got;
}

qint64 VyZipMemberDevice::writeData(const char *, qint64)
{
    return -1;
}
