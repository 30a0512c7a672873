// Ar for the forward-only reader: the members one after another, with the
// GNU long-name table read as it comes by.

#include "vyar_layout_p.h"

#include "core/vypacklog.h"
#include "core/vypackreader_p.h"

#include <QCoreApplication>

#include <memory>

using namespace VyArLayout;

namespace {

inline QString tr(const char *text)
{
    return QCoreApplication::translate("VyAr", text);
}

// The long-name table is held whole; real ones are a few kilobytes.
constexpr qint64 MaxLongNameTable = 16 * 1024 * 1024;

bool recognizesAr(const QByteArray &head)
{
    return head.startsWith(Signature);
}

// Walks a source that is only read forwards. m_offset counts the bytes consumed, for the even
// alignment of headers, and m_left the data of the current member not yet handed out. next() first
// discards whatever is left, so the user may read all, part or none of a member before moving on.
class VyArWalker : public VypackStreamWalker
{
public:
    explicit VyArWalker(const VypackStreamContext &context)
        : m_context(context)
        , m_dev(context.source())
    {
    }

    Step next(VypackStreamEntry &entry) override;
    qint64 readData(char *data, qint64 maxSize) override;
    bool skipData() override;

private:
    /// Reads exactly @p size bytes; false when the data ends first.
    bool readExactly(char *data, qint64 size);
    bool skip(qint64 size);
    /// Handles a member that is no entry (the tables); false on a failure.
    bool readTable(const Header &h);

    VypackStreamContext m_context;
    QIODevice *m_dev;
    QByteArray m_longNames;
    qint64 m_offset = 0;
    qint64 m_left = 0; // of the current member's data
    bool m_started = false;
};

// Loops because a device may deliver less than asked. On failure m_offset is not advanced for the
// bytes already taken, so the callers end or fail the walk then.
bool VyArWalker::readExactly(char *data, qint64 size)
{
    qint64 done = 0;
    while (done < size) {
        const qint64 n = m_dev->read(data + done, size - done);
        if (n <= 0)
            return false;
        done += n;
    }
    m_offset += done;
    return true;
}

bool VyArWalker::skip(qint64 size)
{
    char scratch[8192];
    while (size > 0) {
        const qint64 n = qMin<qint64>(size, sizeof scratch);
        if (!readExactly(scratch, n))
            return false;
        size -= n;
    }
    return true;
}

bool VyArWalker::readTable(const Header &h)
{
    if (h.kind == Kind::SymbolTable)
        return skip(h.size) || m_context.fail(VypackError::Truncated, tr("Truncated archive"));
    // Checked before the resize: a header may claim up to MaxMemberSize, nearly 2 GiB, and that
    // much would be allocated before a byte is read.
    if (h.size > MaxLongNameTable)
        return m_context.fail(VypackError::TooLarge, tr("Invalid size"));
    m_longNames.resize(int(h.size));
    return readExactly(m_longNames.data(), h.size) || m_context.fail(VypackError::Truncated, tr("Truncated archive"));
}

VypackStreamWalker::Step VyArWalker::next(VypackStreamEntry &entry)
{
    if (!m_started) {
        m_started = true;
        char magic[SignatureLength];
        if (!readExactly(magic, SignatureLength) || memcmp(magic, Signature, size_t(SignatureLength)) != 0) {
            m_context.fail(VypackError::NotAnArchive, tr("Invalid main magic"));
            return Step::Failed;
        }
    }
    if (!skipData())
        return Step::Failed;
    for (;;) {
        // Members start at even offsets: odd data is followed by a fill byte.
        char header[HeaderSize];
        // After the 7 signature bytes the offset is odd, so this also consumes the line feed that
        // follows them. Data ending here is a normal end: the last member may lack its fill byte.
        if ((m_offset & 1) && !skip(1))
            return Step::End;
        const qint64 got = m_dev->read(header, HeaderSize);
        if (got <= 0)
            return Step::End;
        m_offset += got;
        // A short first read is completed here: after 20 bytes, 40 more are requested, and
        // m_offset still grows by 60 in total.
        if (got < HeaderSize && !readExactly(header + got, HeaderSize - got)) {
            // As VyAr: a header cut short ends the archive.
            qCWarning(VypackLog) << "Couldn't read header";
            return Step::End;
        }
        const Header h = parseHeader(header);
        if (!h.terminated || h.size < 0) {
            m_context.fail(VypackError::Corrupt, h.terminated ? tr("Invalid size") : tr("Invalid magic"));
            return Step::Failed;
        }
        QByteArray name = h.rawName;
        if (h.kind == Kind::LongNameTable || h.kind == Kind::SymbolTable) {
            if (!readTable(h))
                return Step::Failed;
            continue;
        }
        if (h.kind == Kind::LongNameRef) {
            // The table must come before the members that refer to it, since this walker does not
            // go back. The range check also keeps the int cast below lossless, the table being at
            // most 16 MiB.
            const qint64 at = longNameOffset(h.rawName);
            if (m_longNames.isEmpty() || at < 0 || at >= m_longNames.size()) {
                m_context.fail(VypackError::Corrupt,
                    m_longNames.isEmpty() ? tr("Invalid longfilename reference")
                                          : tr("Invalid longfilename position reference"));
                return Step::Failed;
            }
            name = longName(m_longNames, int(at));
        }
        entry.path = QString::fromLocal8Bit(memberName(name));
        entry.kind = VypackStreamEntry::File;
        entry.mode = h.mode;
        entry.mtime = h.mtime == 0xFFFFFFFFu ? VypackStreamEntry::NoTime : qint64(h.mtime);
        // Parsed again from the text because Header marks a missing id with all bits of a uint
        // set, which would widen to 4294967295 instead of -1.
        bool ok = false;
        const qint64 uid = fieldText(header, Uid).toLongLong(&ok, 10);
        entry.uid = ok ? uid : -1;
        const qint64 gid = fieldText(header, Gid).toLongLong(&ok, 10);
        entry.gid = ok ? gid : -1;
        entry.size = h.size;
        m_left = h.size;
        return Step::Entry;
    }
}

qint64 VyArWalker::readData(char *data, qint64 maxSize)
{
    // Capped at m_left so a read cannot run into the next header; once the member is used up the
    // result is 0, while -1 means the source ended early or failed.
    const qint64 want = qMin(maxSize, m_left);
    if (want <= 0)
        return 0;
    const qint64 n = m_dev->read(data, want);
    if (n <= 0) {
        m_context.fail(VypackError::Truncated, tr("Truncated archive"));
        return -1;
    }
    m_offset += n;
    m_left -= n;
    return n;
}

bool VyArWalker::skipData()
{
    // Cleared before skipping, so a second call has nothing left to skip.
    const qint64 left = m_left;
    m_left = 0;
    return skip(left) || m_context.fail(VypackError::Truncated, tr("Truncated archive"));
}

std::unique_ptr<VypackStreamWalker> makeArWalker(VypackStreamContext &context)
{
    return std::make_unique<VyArWalker>(context);
}

// Initialising this constant is what registers the format; nothing here reads its value.
[[maybe_unused]] const bool registered = vypackRegisterStreamFormat({ "ar", 20, &recognizesAr, &makeArWalker });

} // namespace
