// Zip for the forward-only reader: the local headers as they come, each
// member's data decoded on the way (the decoder itself finds the end of a
// member whose sizes follow its data), the data descriptors after them; the
// first central record ends the walk. Local headers hold no Unix mode:
// members come as files and directories with the default modes, links as
// files holding their target.

#include "vyzip_layout_p.h"
#include "vyzip_p.h"

#include "core/vycrc32_p.h"
#include "core/vypack_p.h"
#include "core/vypacklog.h"
#include "core/vypackreader_p.h"
#include "streams/vycompressiondevice.h"
#include "streams/vydeflate64_p.h"
#include "streams/vyppmd_p.h"
#include "streams/vyzipcrypto_p.h"
#include "streams/vyziplzmafilter_p.h"

#include <cstring>
#include <memory>

using namespace VyZipLayout;

namespace {

inline QString tr(const char *text)
{
    return vyZipTr(text);
}

constexpr int InputChunk = 64 * 1024;
// Info-ZIP's new Unix field: a version, then the sizes and values of uid and gid.
constexpr quint16 InfoZipUnixNewTag = 0x7875;

bool recognizesZip(const QByteArray &head)
{
    return head.startsWith(QByteArray("PK\x03\x04", 4))
        || head.startsWith(QByteArray("PK\x05\x06", 4))
        // The marker of a split archive that fits one part, then the first header.
        || head.startsWith(QByteArray("PK\x07\x08PK\x03\x04", 8)) || head.startsWith(QByteArray("PK00PK\x03\x04", 8));
}

// The walker's reads of the stream, with bytes the decoder did not use put
// back in front.
class StreamInput
{
public:
    explicit StreamInput(QIODevice *source)
        : m_source(source)
    {
    }
    /// Up to @p n bytes; fewer only at the end of the data; -1 on a failure.
    qint64 read(char *data, qint64 n)
    {
        qint64 got = 0;
        const qint64 pending = qMin<qint64>(n, m_back.size());
        if (pending > 0) {
            memcpy(data, m_back.constData(), size_t(pending));
            m_back.remove(0, int(pending));
            got = pending;
        }
        while (got < n) {
            const qint64 r = m_source->read(data + got, n - got);
            if (r < 0)
                return got > 0 ? got : -1;
            if (r == 0)
                break;
            got += r;
        }
        return got;
    }
    bool readExactly(char *data, qint64 n) { return read(data, n) == n; }
    void unread(const char *data, qint64 n) { m_back.prepend(data, int(n)); }
    bool skip(qint64 n)
    {
        char scratch[8192];
        while (n > 0) {
            const qint64 r = read(scratch, qMin<qint64>(n, sizeof scratch));
            if (r <= 0)
                return false;
            n -= r;
        }
        return true;
    }

private:
    QIODevice *m_source;
    QByteArray m_back;
};

// The current member as its local header tells it.
struct Member
{
    QString path;
    quint16 flags = 0;
    quint16 method = 0;
    quint32 crc = 0;
    qint64 compressedSize = -1; // -1: the descriptor after the data tells
    qint64 size = -1;
    bool zip64 = false;
    AesExtra aes;
    bool isAes = false;
    quint16 dosTime = 0;
};

class ZipWalker : public VypackStreamWalker
{
public:
    explicit ZipWalker(const VypackStreamContext &context)
        : m_context(context)
        , m_in(context.source())
    {
    }

    Step next(VypackStreamEntry &entry) override;
    qint64 readData(char *data, qint64 maxSize) override;
    bool skipData() override;

private:
    bool fail(VypackError code, const QString &message) { return m_context.fail(code, message); }
    Step readLocal(VypackStreamEntry &entry);
    void readExtra(const QByteArray &extra, VypackStreamEntry &entry);
    bool start();
    bool startDecryption();
    qint64 readContent(char *data, qint64 maxSize);
    qint64 nextInput(char *data, qint64 maxSize);
    bool used(qint64 n);
    qint64 readStored(char *data, qint64 maxSize);
    qint64 scanStored(char *data, qint64 maxSize);
    qint64 readDecoded(char *data, qint64 maxSize);
    bool finish();
    bool readDescriptor();

    VypackStreamContext m_context;
    StreamInput m_in;
    Member m_member;
    std::unique_ptr<VyFilterBase> m_filter;
    std::unique_ptr<VyZipDecipher> m_decipher;
    QByteArray m_input; // the decoder's input, as it came (still encrypted)
    qint64 m_inputUsed = 0; // of m_input, taken by the decoder
    QByteArray m_plain; // the same bytes decrypted
    qint64 m_consumed = 0; // of the member's stored bytes, encryption header included
    qint64 m_produced = 0;
    quint32 m_crc = 0;
    bool m_started = false;
    bool m_ended = false;
    bool m_inEntry = false;
    bool m_first = true;
};

ZipWalker::Step ZipWalker::next(VypackStreamEntry &entry)
{
    if (m_inEntry && !skipData())
        return Step::Failed;
    char sig[SignatureSize];
    const qint64 n = m_in.read(sig, SignatureSize);
    if (n < 0)
        return fail(VypackError::ReadFailed, tr("Reading the archive failed")), Step::Failed;
    if (n < SignatureSize)
        return fail(VypackError::Truncated, tr("Invalid ZIP file. Unexpected end of file.")), Step::Failed;
    const quint32 signature = VyByteReader(sig, SignatureSize).u32le();
    if (m_first && (signature == DataDescriptorSignature || signature == 0x30304b50)) {
        m_first = false;
        return next(entry); // a split archive's marker before the first header
    }
    m_first = false;
    if (signature == LocalHeaderSignature)
        return readLocal(entry);
    // The directory follows the members: the walk ends, and leaves it unread.
    if (signature == CentralHeaderSignature || signature == EndOfCentralDirSignature || signature == Zip64EndSignature)
        return Step::End;
    fail(VypackError::Corrupt, tr("Invalid ZIP file. Unrecognized header"));
    return Step::Failed;
}

ZipWalker::Step ZipWalker::readLocal(VypackStreamEntry &entry)
{
    char head[LocalHeaderSize];
    VyByteWriter::put32le(head, LocalHeaderSignature);
    if (!m_in.readExactly(head + SignatureSize, LocalHeaderSize - SignatureSize))
        return fail(VypackError::Truncated, tr("Invalid ZIP file. Unexpected end of file.")), Step::Failed;
    VyByteReader r(head, LocalHeaderSize);
    r.seek(Local::Flags.offset);
    Member m;
    m.flags = r.u16le();
    m.method = r.u16le();
    m.dosTime = r.u16le();
    const quint16 dosDate = r.u16le();
    m.crc = r.u32le();
    Zip64Values sizes;
    sizes.compressedSize = r.u32le();
    sizes.size = r.u32le();
    const quint16 nameLen = r.u16le();
    const quint16 extraLen = r.u16le();
    QByteArray raw(nameLen, Qt::Uninitialized);
    QByteArray extra(extraLen, Qt::Uninitialized);
    if (!m_in.readExactly(raw.data(), nameLen) || !m_in.readExactly(extra.data(), extraLen))
        return fail(VypackError::Truncated, tr("Invalid ZIP file. Unexpected end of file.")), Step::Failed;

    VyByteReader z(extra);
    m.zip64 = false;
    for (VyByteReader f = z; f.remaining() >= ExtraFieldHeaderSize;) {
        const quint16 tag = f.u16le();
        const quint16 size = f.u16le();
        f.skip(size);
        m.zip64 = m.zip64 || tag == Zip64ExtraTag;
    }
    readZip64Extra(extra.constData(), extra.size(), sizes, nullptr);
    // With the sizes after the data, the header's are zeros (some writers
    // put the real ones there too).
    const bool later = (m.flags & FlagDataDescriptor) && sizes.compressedSize == 0;
    m.compressedSize = later ? -1 : qint64(qMin(sizes.compressedSize, MaxValue64));
    m.size = later ? -1 : qint64(qMin(sizes.size, MaxValue64));
    m.isAes = m.method == MethodAes && readAesExtra(extra.constData(), extra.size(), m.aes);
    QString name = unicodePathName(extra, raw);
    if (name.isEmpty())
        name = decodeName(raw, m.flags);
    m.path = name;

    entry = VypackStreamEntry();
    entry.path = name;
    const bool dir = name.endsWith(QLatin1Char('/'));
    entry.kind = dir ? VypackStreamEntry::Directory : VypackStreamEntry::File;
    entry.mode = dir ? DefaultDirectoryMode : DefaultFileMode;
    entry.size = dir ? 0 : m.size;
    entry.encrypted = (m.flags & FlagEncrypted) != 0;
    const uint dosSeconds = dosToUnix(m.dosTime, dosDate);
    entry.mtime = dosSeconds == uint(-1) ? VypackStreamEntry::NoTime : qint64(dosSeconds);
    readExtra(extra, entry);

    m_member = m;
    m_filter.reset();
    m_decipher.reset();
    m_input.clear();
    m_plain.clear();
    m_consumed = 0;
    m_produced = 0;
    m_crc = 0;
    m_started = false;
    m_ended = false;
    m_inEntry = true;
    return Step::Entry;
}

// The times and ids of the local extra field.
void ZipWalker::readExtra(const QByteArray &extra, VypackStreamEntry &entry)
{
    ParseFileInfo info;
    if (parseExtraField(extra.left(MaxExtraFieldExamined), info) && info.mtimeFromExtra)
        entry.mtime = info.mtime;
    if (info.uid >= 0) {
        entry.uid = info.uid;
        entry.gid = info.gid;
    }
    VyByteReader r(extra);
    while (r.remaining() >= ExtraFieldHeaderSize) {
        const quint16 tag = r.u16le();
        VyByteReader f = r.sub(r.u16le());
        if (tag != InfoZipUnixNewTag || f.u8() != 1)
            continue;
        qint64 ids[2] = { -1, -1 };
        for (qint64 &id : ids) {
            const quint8 size = f.u8();
            id = size == 4 ? qint64(f.u32le()) : size == 2 ? qint64(f.u16le()) : (f.skip(size), -1);
        }
        if (f.ok()) {
            entry.uid = ids[0];
            entry.gid = ids[1];
        }
    }
}

// Sets up the decryption and the decoder for the member's data.
bool ZipWalker::start()
{
    m_started = true;
    const Member &m = m_member;
    if ((m.flags & FlagEncrypted) && !startDecryption())
        return false;
    const quint16 method = m.isAes ? m.aes.method : m.method;
    VyFilterBase *filter = nullptr;
    switch (method) {
    case MethodStored:
        return true;
    case MethodDeflated:
        filter = VyCompressionDevice::filterForCompressionType(VyCompressionDevice::GZip);
        filter->setFilterFlags(VyFilterBase::NoHeaders);
        break;
    case MethodDeflate64:
        filter = new VyDeflate64Filter;
        break;
    case MethodBzip2:
        filter = VyCompressionDevice::filterForCompressionType(VyCompressionDevice::BZip2);
        break;
    case MethodZstd:
        filter = VyCompressionDevice::filterForCompressionType(VyCompressionDevice::Zstd);
        break;
    case MethodXz:
        filter = VyCompressionDevice::filterForCompressionType(VyCompressionDevice::Xz);
        break;
    case MethodPpmd:
        filter = new VyPpmdFilter(VyPpmdFilter::Zip);
        break;
    case MethodLzma: {
        auto *lzma = new VyZipLzmaFilter;
        lzma->setUncompressedSize(m.size, m.size < 0 || (m.flags & FlagLzmaEndMarker));
        filter = lzma;
        break;
    }
    default:
        return fail(VypackError::UnsupportedMethod,
            tr("%1 is compressed with method %2, which this library cannot read")
                .arg(m.path, VyZipPrivate::methodText(method)));
    }
    m_filter.reset(filter);
    if (!m_filter->init(QIODevice::ReadOnly))
        return fail(VypackError::UnsupportedMethod, tr("The decoder of %1 does not start").arg(m.path));
    return true;
}

bool ZipWalker::startDecryption()
{
    const Member &m = m_member;
    QByteArray password = m_context.password().toUtf8();
    if (password.isEmpty())
        return fail(VypackError::Encrypted,
            tr("%1 is encrypted (%2): a password is needed")
                .arg(m.path, m.isAes ? QStringLiteral("AES") : QStringLiteral("ZipCrypto")));
    if (m.method == MethodAes && !m.isAes)
        return fail(
            VypackError::UnsupportedMethod, tr("%1 is encrypted in a way this library cannot read").arg(m.path));
    const int headSize = m.isAes ? VyZipCrypto::aesSaltSize(m.aes.strength) + VyZipCrypto::AesVerifierSize
                                 : VyZipCrypto::ZipCryptoHeaderSize;
    QByteArray head(headSize, Qt::Uninitialized);
    if (!m_in.readExactly(head.data(), headSize))
        return fail(VypackError::Truncated, tr("Invalid ZIP file. Unexpected end of file."));
    m_consumed = headSize;
    bool wrong = false;
    const quint8 check = quint8((m.flags & FlagDataDescriptor) ? m.dosTime >> 8 : m.crc >> 24);
    m_decipher = m.isAes ? VyZipDecipher::aes(password, m.aes.strength, head.constData(), &wrong)
                         : VyZipDecipher::zipCrypto(password, head.constData(), check, &wrong);
    vypackWipe(password);
    if (!m_decipher)
        return fail(wrong ? VypackError::WrongPassword : VypackError::Corrupt,
            wrong ? tr("Wrong password for %1").arg(m.path) : tr("AES decryption failed"));
    return true;
}

// The member's next stored bytes (never beyond its end when the size is
// known), decrypted; the bytes as they came stay in m_input.
qint64 ZipWalker::nextInput(char *data, qint64 maxSize)
{
    const Member &m = m_member;
    qint64 want = maxSize;
    if (m.compressedSize >= 0) {
        const qint64 trailer = m.isAes ? VyZipCrypto::AesMacSize : 0;
        want = qMin(want, m.compressedSize - trailer - m_consumed);
    }
    if (want <= 0)
        return 0;
    const qint64 n = m_in.read(data, want);
    if (n < 0)
        return fail(VypackError::ReadFailed, tr("Reading the archive failed")), -1;
    m_consumed += n;
    if (m_decipher) {
        // The input before was taken whole, or the decoder would have ended in it.
        if (!used(m_input.size() - m_inputUsed))
            return -1;
        m_input = QByteArray(data, int(n));
        m_inputUsed = 0;
        if (!m_decipher->decrypt(data, n))
            return fail(VypackError::Corrupt, tr("AES decryption failed")), -1;
    }
    return n;
}

// @p n more bytes of the current input are known to be the member's: the
// authentication code covers them. A decoder says so only when its input
// is used up or when it ends (ISA-L reads ahead and gives back at its end).
bool ZipWalker::used(qint64 n)
{
    if (!m_decipher || n <= 0)
        return true;
    const bool ok = m_decipher->authenticate(m_input.constData() + m_inputUsed, n);
    m_inputUsed += n;
    return ok || fail(VypackError::Corrupt, tr("AES decryption failed"));
}

qint64 ZipWalker::readData(char *data, qint64 maxSize)
{
    if (!m_member.path.endsWith(QLatin1Char('/')))
        return readContent(data, maxSize);
    // A directory has no content: its data (an empty stream, at most) is
    // read through, and its checks made.
    char scratch[4096];
    for (;;) {
        const qint64 n = readContent(scratch, sizeof scratch);
        if (n <= 0)
            return n;
    }
}

qint64 ZipWalker::readContent(char *data, qint64 maxSize)
{
    if (!m_inEntry)
        return 0;
    // The decoder may have ended the data with the read before.
    if (m_ended)
        return finish() ? 0 : -1;
    if (!m_started && !start())
        return -1;
    // Never more than the header's size: at it, the data must end.
    char extra;
    const qint64 left = m_member.size >= 0 ? m_member.size - m_produced : maxSize;
    const bool atSize = left <= 0;
    if (atSize) {
        data = &extra;
        maxSize = 1;
    }
    qint64 n;
    if (m_filter)
        n = readDecoded(data, qMin(maxSize, left > 0 ? left : 1));
    else if (m_member.compressedSize >= 0)
        n = readStored(data, qMin(maxSize, left > 0 ? left : 1));
    else
        n = scanStored(data, qMin(maxSize, left > 0 ? left : 1));
    if (n > 0 && atSize)
        return fail(VypackError::Corrupt,
                   tr("Member %1 is damaged: %2")
                       .arg(m_member.path, tr("it holds more than %1 bytes").arg(m_member.size))),
               -1;
    if (n > 0) {
        m_crc = vyCrc32(m_crc, data, n);
        m_produced += n;
    }
    if (n == 0 && !finish())
        return -1;
    return n;
}

qint64 ZipWalker::readStored(char *data, qint64 maxSize)
{
    const qint64 n = nextInput(data, maxSize);
    if (n == 0 && m_consumed + (m_member.isAes ? VyZipCrypto::AesMacSize : 0) < m_member.compressedSize)
        return fail(VypackError::Truncated,
                   tr("Member %1 is damaged: %2").arg(m_member.path, tr("the archive ends inside it"))),
               -1;
    return n;
}

// A stored member whose size follows it: its data ends at the descriptor
// whose CRC and size agree with the bytes before it, as other readers find
// it. ZipCrypto's bytes are decrypted up to each place looked at: they are
// the member's whether the descriptor is there or not.
qint64 ZipWalker::scanStored(char *data, qint64 maxSize)
{
    if (m_member.isAes)
        return fail(VypackError::UnsupportedMethod,
                   tr("%1 is encrypted in a way this library cannot read").arg(m_member.path)),
               -1;
    const int descriptor = SignatureSize + (m_member.zip64 ? Zip64DescriptorSize : DescriptorSize);
    QByteArray window(int(qMin<qint64>(maxSize, InputChunk)) + descriptor - 1, Qt::Uninitialized);
    const qint64 got = m_in.read(window.data(), window.size());
    if (got < 0)
        return fail(VypackError::ReadFailed, tr("Reading the archive failed")), -1;
    if (got < descriptor)
        return fail(VypackError::Truncated, tr("Could not seek to next header token")), -1;
    char *w = window.data();
    qint64 plain = 0;
    quint32 crc = m_crc;
    const auto decryptTo = [&](qint64 end) {
        if (m_decipher)
            m_decipher->decrypt(w + plain, end - plain);
        crc = vyCrc32(crc, w + plain, end - plain);
        plain = end;
    };
    qint64 end = -1;
    for (qint64 at = 0; at + descriptor <= got && end < 0; ++at) {
        if (memcmp(w + at, "PK\x07\x08", SignatureSize) != 0)
            continue;
        VyByteReader r(w + at + SignatureSize, descriptor - SignatureSize);
        const quint32 dcrc = r.u32le();
        const qint64 size = m_member.zip64 ? qint64(r.u64le()) : qint64(r.u32le());
        if (size != m_consumed + at)
            continue;
        decryptTo(at);
        if (dcrc == crc)
            end = at;
    }
    // Without its end here, what cannot be the start of a descriptor goes out.
    const qint64 out = end >= 0 ? end : got - (descriptor - 1);
    decryptTo(out);
    m_in.unread(w + out, got - out);
    memcpy(data, w, size_t(out));
    m_consumed += out;
    if (end >= 0)
        m_member.compressedSize = m_consumed; // finish() reads the descriptor
    return out;
}

qint64 ZipWalker::readDecoded(char *data, qint64 maxSize)
{
    qint64 got = 0;
    while (got < maxSize) {
        if (m_filter->inBufferAvailable() == 0) {
            m_plain.resize(InputChunk);
            const qint64 n = nextInput(m_plain.data(), m_plain.size());
            if (n < 0)
                return -1;
            m_plain.resize(int(n));
            if (!m_decipher)
                m_input.clear();
            m_filter->setInBuffer(m_plain.constData(), uint(n));
        }
        const int before = m_filter->inBufferAvailable();
        m_filter->setOutBuffer(data + got, uint(qMin<qint64>(maxSize - got, 1 << 30)));
        const int space = m_filter->outBufferAvailable();
        const VyFilterBase::Result r = m_filter->uncompress();
        got += space - m_filter->outBufferAvailable();
        if (r == VyFilterBase::Error)
            return fail(VypackError::Corrupt,
                       tr("Member %1 is damaged: %2").arg(m_member.path, m_filter->errorString())),
                   -1;
        if (r == VyFilterBase::End) {
            // What the decoder left belongs to what follows the member.
            const int rest = m_filter->inBufferAvailable();
            if (m_decipher && !used(m_input.size() - rest - m_inputUsed))
                return -1;
            const QByteArray &original = m_decipher ? m_input : m_plain;
            if (rest > 0)
                m_in.unread(original.constData() + original.size() - rest, rest);
            m_input.chop(rest);
            m_consumed -= rest;
            m_filter.reset();
            m_ended = true;
            return got;
        }
        if (before == 0 && m_filter->inBufferAvailable() == 0 && space == m_filter->outBufferAvailable())
            return fail(VypackError::Truncated,
                       tr("Member %1 is damaged: %2").arg(m_member.path, tr("the archive ends inside it"))),
                   -1;
    }
    return got;
}

// The member's data has been read: what follows it, and the checks.
bool ZipWalker::finish()
{
    if (!m_inEntry)
        return true;
    m_inEntry = false;
    m_ended = true;
    const Member &m = m_member;
    if (m.compressedSize >= 0) {
        const qint64 trailer = m.isAes ? VyZipCrypto::AesMacSize : 0;
        const qint64 left = m.compressedSize - trailer - m_consumed;
        if (left > 0 && !m_in.skip(left))
            return fail(VypackError::Truncated, tr("Invalid ZIP file. Unexpected end of file."));
        m_consumed += qMax<qint64>(left, 0);
    }
    if (m.isAes) {
        if (!used(m_input.size() - m_inputUsed))
            return false;
        QByteArray code(VyZipCrypto::AesMacSize, Qt::Uninitialized);
        if (!m_in.readExactly(code.data(), code.size()))
            return fail(VypackError::Truncated, tr("Invalid ZIP file. Unexpected end of file."));
        m_consumed += code.size();
        if (m_decipher && !m_decipher->authenticates(code))
            return fail(VypackError::Corrupt,
                tr("Member %1 is damaged: %2").arg(m.path, tr("its authentication code does not match")));
    }
    if ((m.flags & FlagDataDescriptor) && !readDescriptor())
        return false;
    const bool checkCrc = !(m.isAes && m.aes.version == AesVersion2);
    if (m.size >= 0 && m_produced != m.size)
        return fail(VypackError::Corrupt,
            tr("Member %1 is damaged: %2")
                .arg(m.path, tr("it holds %1 bytes instead of %2").arg(m_produced).arg(m.size)));
    if (checkCrc && m_crc != m_member.crc)
        return fail(m.flags & FlagEncrypted && !m.isAes ? VypackError::WrongPassword : VypackError::Corrupt,
            tr("Member %1 is damaged: %2").arg(m.path, tr("its CRC-32 does not match")));
    return true;
}

// The descriptor after the data: its CRC and sizes stand for the header's zeros.
bool ZipWalker::readDescriptor()
{
    char b[Zip64DescriptorSize];
    const auto cut = [this] { return fail(VypackError::Truncated, tr("Invalid ZIP file. Unexpected end of file.")); };
    // The signature is optional: the first four bytes are it or the CRC.
    if (!m_in.readExactly(b, SignatureSize))
        return cut();
    if (VyByteReader(b, SignatureSize).u32le() == DataDescriptorSignature && !m_in.readExactly(b, SignatureSize))
        return cut();
    const int sizes = m_member.zip64 ? 16 : 8;
    if (!m_in.readExactly(b + SignatureSize, sizes))
        return cut();
    VyByteReader r(b, SignatureSize + sizes);
    const quint32 crc = r.u32le();
    const qint64 compressed = m_member.zip64 ? qint64(r.u64le()) : qint64(r.u32le());
    const qint64 size = m_member.zip64 ? qint64(r.u64le()) : qint64(r.u32le());
    if (compressed != m_consumed)
        return fail(VypackError::Corrupt,
            tr("Member %1 is damaged: %2").arg(m_member.path, tr("its data descriptor does not match its data")));
    m_member.crc = crc;
    m_member.size = size;
    return true;
}

bool ZipWalker::skipData()
{
    if (!m_inEntry)
        return true;
    // The data is decoded through: with a size that comes after it, only
    // the decoder knows where it ends; and its checks are made.
    char scratch[InputChunk];
    for (;;) {
        const qint64 n = readData(scratch, sizeof scratch);
        if (n < 0)
            return false;
        if (n == 0)
            return true;
    }
}

std::unique_ptr<VypackStreamWalker> makeZipWalker(VypackStreamContext &context)
{
    return std::make_unique<ZipWalker>(context);
}

const bool registered = vypackRegisterStreamFormat({ "zip", 10, &recognizesZip, &makeZipWalker });

} // namespace
