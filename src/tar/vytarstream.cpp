// Tar for the forward-only reader: the members of a tar stream, plain or
// compressed, one after another with their data, from a device that
// cannot seek.

#include "vytar_p.h"

#include "core/vypackreader_p.h"
#include "streams/vycompressiondevice.h"
#include "streams/vymimecompression_p.h"

#include <QCoreApplication>

#include <algorithm>
#include <cstring>
#include <memory>

using namespace VyTarLayout;

namespace {

inline QString tr(const char *text)
{
    return QCoreApplication::translate("VyTar", text);
}

bool recognizesTar(const QByteArray &head)
{
    // A known codec is enough here; whether a tar lies inside is not checked at this point.
    if (vyCompressionTypeForHead(head) != VyCompressionDevice::None)
        return true;
    // The size test comes first because the checks after it get a bare pointer to the block. A
    // zero block counts too, since an empty tar consists of end blocks only.
    return head.size() >= BlockSize
        && (hasUstarMagic(head.constData()) || checksumMatches(head.constData()) || isZeroBlock(head.constData()));
}

// Steps through the members in stream order. start() chooses between the raw source and a decoder,
// next() passes over what is left of the old member and reads the next header, and readData()
// hands out content piece by piece. All of them advance the one scanner, which can only go
// forward.
class VyTarWalker : public VypackStreamWalker
{
public:
    explicit VyTarWalker(const VypackStreamContext &context)
        : m_context(context)
    {
    }

    bool start();
    Step next(VypackStreamEntry &entry) override;
    qint64 readData(char *data, qint64 maxSize) override;
    bool skipData() override;

private:
    /// Reads stored bytes of the current member; a short read fails the member.
    qint64 readStored(char *data, qint64 size);
    bool failRead();

    VypackStreamContext m_context;
    // Declared before the scanner, which is given a raw pointer to it, so that it is destroyed
    // after the scanner.
    std::unique_ptr<VyCompressionDevice> m_decoder;
    std::unique_ptr<VyTarScanner> m_scanner;
    VyTarMember m_member;
    // Where the current member's data area ends (the next header starts).
    qint64 m_dataEnd = 0;
    // Position in the member's content (the whole file for a sparse member).
    qint64 m_at = 0;
    // Zero for directories and links, whatever size their header states.
    qint64 m_contentSize = 0;
    bool m_inMember = false;
};

bool VyTarWalker::start()
{
    QIODevice *input = m_context.source();
    const VyCompressionDevice::CompressionType type = vyCompressionTypeForHead(m_context.head());
    if (type != VyCompressionDevice::None) {
        m_decoder = std::make_unique<VyCompressionDevice>(input, false, type);
        if (!m_decoder->open(QIODevice::ReadOnly))
            return m_context.fail(VypackError::UnsupportedMethod, tr("Could not start the decoder"));
        // From here on the scanner's positions count decoded bytes, not bytes of the source.
        input = m_decoder.get();
    }
    m_scanner = std::make_unique<VyTarScanner>(input, 0, true);
    return true;
}

bool VyTarWalker::failRead()
{
    // The decoder is asked first: damaged compressed data may otherwise pass for a read error or
    // an early end, and the message would name the wrong cause.
    if (m_decoder && m_decoder->error() != QFileDevice::NoError)
        return m_context.fail(
            VypackError::Corrupt, tr("The compressed data is damaged: %1").arg(m_decoder->errorString()));
    if (m_scanner->readFailed())
        return m_context.fail(VypackError::ReadFailed, tr("Could not read the archive"));
    return m_context.fail(VypackError::Truncated, tr("The archive ends inside %1").arg(m_member.path));
}

VypackStreamWalker::Step VyTarWalker::next(VypackStreamEntry &entry)
{
    if (m_inMember && !skipData())
        return Step::Failed;
    m_member = VyTarMember();
    switch (m_scanner->nextHeader(m_member)) {
    case VyTarScanner::Next::Member:
    case VyTarScanner::Next::LastMember:
        break;
    case VyTarScanner::Next::End:
        // Where decoding broke off, the scanner may see just an end, so the decoder's error
        // decides whether the end is real.
        if (m_decoder && m_decoder->error() != QFileDevice::NoError)
            return failRead() ? Step::End : Step::Failed;
        return Step::End;
    case VyTarScanner::Next::CutShort:
        failRead();
        return Step::Failed;
    case VyTarScanner::Next::Fatal:
        if (m_scanner->readFailed())
            failRead();
        else
            m_context.fail(m_scanner->error(), m_scanner->errorString());
        return Step::Failed;
    }

    const VyTarMember &m = m_member;
    m_inMember = true;
    m_at = 0;
    // Built from the stored size, also for a sparse member, whose content size is larger. With
    // data at 1536 and 700 stored bytes, the next header is at 1536 + 1024 = 2560.
    m_dataEnd = m.dataPos + roundUpToBlock(m.size);
    m_contentSize = m.isSparse ? m.realSize : m.size;
    entry.path = m.path;
    entry.mode = uint(m.mode);
    entry.mtime = m.mtime == 0xffffffffU ? VypackStreamEntry::NoTime : qint64(m.mtime);
    entry.user = m.user;
    entry.group = m.group;
    // The unsigned marker for an unknown id would widen to 4294967295, so it is turned into -1
    // explicitly.
    entry.uid = m.uid == uint(-1) ? -1 : qint64(m.uid);
    entry.gid = m.gid == uint(-1) ? -1 : qint64(m.gid);
    if (m.isDirectory) {
        entry.kind = VypackStreamEntry::Directory;
        // Only the readable content is dropped; m_dataEnd still covers stored bytes, which
        // skipData() passes over.
        m_contentSize = 0;
    } else if (m.type == TypeHardLink) {
        // Tested before the link name, since a hard link carries one too and would be taken for a
        // symlink.
        entry.kind = VypackStreamEntry::HardLink;
        entry.linkTarget = m.link;
        m_contentSize = 0;
    } else if (!m.link.isEmpty()) {
        entry.kind = VypackStreamEntry::SymLink;
        entry.linkTarget = m.link;
        m_contentSize = 0;
    }
    entry.size = m_contentSize;
    return Step::Entry;
}

qint64 VyTarWalker::readStored(char *data, qint64 size)
{
    const qint64 n = m_scanner->read(data, size);
    // Callers ask only for bytes the header promised, so fewer means the member is incomplete.
    if (n != size) {
        failRead();
        return -1;
    }
    return n;
}

qint64 VyTarWalker::readData(char *data, qint64 maxSize)
{
    if (!m_inMember)
        return 0;
    const qint64 want = qMin(maxSize, m_contentSize - m_at);
    if (want <= 0)
        return 0;
    if (!m_member.isSparse) {
        const qint64 n = readStored(data, want);
        if (n > 0)
            m_at += n;
        return n;
    }
    // Holes read as zeros; the fragments are stored one after another.
    const QVector<VyTarSparseChunk> &chunks = m_member.sparse;
    // One call serves at most one hole or one fragment. With fragments 0-512 and 4096-4608 in a
    // file of 8192, position 512 yields up to 3584 zeros, 4096 up to 512 stored bytes, and 4608
    // zeros to the end. No seek is needed, as m_at only grows and the fragments follow in the same
    // order.
    const auto it = std::upper_bound(chunks.cbegin(), chunks.cend(), m_at,
        [](qint64 p, const VyTarSparseChunk &c) { return p < c.offset + c.length; });
    qint64 n;
    if (it == chunks.cend() || it->offset > m_at) {
        n = qMin(want, (it == chunks.cend() ? m_contentSize : it->offset) - m_at);
        memset(data, 0, size_t(n));
    } else {
        n = readStored(data, qMin(want, it->offset + it->length - m_at));
        if (n < 0)
            return -1;
    }
    m_at += n;
    return n;
}

bool VyTarWalker::skipData()
{
    if (!m_inMember)
        return true;
    m_inMember = false;
    // Measured from the scanner, not from m_at, which also counts the zeros of holes. The rest
    // includes the padding: after 100 of 700 bytes at 1536, 2560 - 1636 = 924 are skipped.
    const qint64 left = m_dataEnd - m_scanner->pos();
    if (left > 0 && !m_scanner->skip(left)) {
        failRead();
        return false;
    }
    return true;
}

std::unique_ptr<VypackStreamWalker> makeTarWalker(VypackStreamContext &context)
{
    auto walker = std::make_unique<VyTarWalker>(context);
    if (!walker->start())
        return nullptr;
    return walker;
}

// Last: a codec's magic or a header checksum is what vouches for a tar.
[[maybe_unused]] const bool registered = vypackRegisterStreamFormat({ "tar", 100, &recognizesTar, &makeTarWalker });

} // namespace
