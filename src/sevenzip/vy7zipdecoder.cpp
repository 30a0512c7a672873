// Decoding the folders of a 7z archive. A folder is a small graph of coders;
// its result is the one output no bind pair consumes. Each coder's inputs are
// resolved through the bind pairs (whatever order the coders are stored in)
// to a packed stream on the device or to another coder's output, so the
// decoding follows the wiring rather than the record order.

#include "vy7zip_layout_p.h"
#include "vy7zip_p.h"

#include "core/vycrc32_p.h"
#include "core/vypacklog.h"
#include "streams/vycompressiondevice.h"
#include "streams/vyfilterbase.h"
#include "streams/vyxzfilter.h"

#if __has_include("vybcj2_p.h")
#include "vybcj2_p.h"
#define VY7Z_HAVE_BCJ2 1
#endif

#include <QCoreApplication>
#include <QIODevice>

#include <cstring>
#include <memory>

#if defined(Q_OS_LINUX)
#include <sys/mman.h>
#include <unistd.h>
#endif

using namespace Vy7z;

namespace {

inline QString tr(const char *text)
{
    return QCoreApplication::translate("Vy7Zip", text);
}

// What one QByteArray can hold, a little below 2^31 for its own header.
constexpr qint64 MaxDecoded = 0x7FFFF000;
// Packed data is streamed from the device in pieces of this size, so only
// the decoded data is held whole.
constexpr qint64 InputChunk = 1 << 20;
// Decoders write at most this much per call, so the result grows by
// reservation rather than being allocated up front from a claimed size.
constexpr qint64 OutputChunk = 4 << 20;
// A claimed size is reserved at once only up to this much plus a generous
// ratio of the packed bytes; beyond it the result grows as data arrives.
constexpr qint64 TrustedReserve = 16 << 20;
constexpr qint64 PackedRatioReserve = 256;

/// The bytes a coder reads: a packed stream on the device, or the output of
/// another coder held in memory.
class Input
{
public:
    Input(QIODevice *dev, qint64 pos, qint64 size)
        : m_dev(dev)
        , m_pos(pos)
        , m_left(size)
    {
    }
    explicit Input(QByteArray bytes)
        : m_memory(std::move(bytes))
        , m_left(m_memory.size())
    {
    }

    virtual ~Input() = default;

    /// The next piece, or false at the end (failed() tells a short device).
    virtual bool next(const char **data, qint64 *size)
    {
        if (m_left <= 0)
            return false;
        if (!m_dev) {
            *data = m_memory.constData() + (m_memory.size() - m_left);
            *size = m_left;
            m_left = 0;
            return true;
        }
        const qint64 want = qMin(m_left, InputChunk);
        if (m_chunk.size() < want)
            m_chunk.resize(int(want));
        if (!m_dev->seek(m_pos)) {
            m_failed = true;
            return false;
        }
        const qint64 got = m_dev->read(m_chunk.data(), want);
        if (got != want) {
            qCDebug(VypackLog) << "Failed read next size, should read " << want << ", read " << got;
            m_failed = true;
            return false;
        }
        m_pos += got;
        m_left -= got;
        *data = m_chunk.constData();
        *size = got;
        return true;
    }

    /// The whole rest as one array.
    bool readAll(QByteArray *out)
    {
        if (!m_dev) {
            *out = m_memory;
            m_left = 0;
            return true;
        }
        out->clear();
        out->reserve(int(m_left));
        const char *p;
        qint64 n;
        while (next(&p, &n))
            out->append(p, int(n));
        return !m_failed;
    }

    bool failed() const { return m_failed; }

protected:
    QIODevice *m_dev = nullptr;
    QByteArray m_memory;
    QByteArray m_chunk;
    qint64 m_pos = 0;
    qint64 m_left = 0;
    bool m_failed = false;
};

/// Bytes in memory framed as a stream of stored LZMA2 chunks. liblzma runs
/// the x86 filter only on top of an LZMA decoder; this is how it undoes the
/// filter behind a coder that is not LZMA (7-Zip adds x86 to bzip2 and
/// stored folders of programs too). No bytes are copied: the chunk headers
/// and slices of the data are handed out in turn.
class StoredLzma2Input : public Input
{
public:
    explicit StoredLzma2Input(QByteArray bytes)
        : Input(std::move(bytes))
    {
    }

    bool next(const char **data, qint64 *size) override
    {
        if (m_ended)
            return false;
        if (m_left <= 0) {
            m_header[0] = 0x00;
            *data = m_header;
            *size = 1;
            m_ended = true;
            return true;
        }
        if (m_sliceDue) {
            *data = m_memory.constData() + (m_memory.size() - m_left);
            *size = m_slice;
            m_left -= m_slice;
            m_sliceDue = false;
            return true;
        }
        m_slice = qMin<qint64>(m_left, ChunkSize);
        m_header[0] = char(m_left == m_memory.size() ? 0x01 : 0x02);
        m_header[1] = char((m_slice - 1) >> 8);
        m_header[2] = char((m_slice - 1) & 0xFF);
        *data = m_header;
        *size = 3;
        m_sliceDue = true;
        return true;
    }

    /// The property byte of a dictionary that holds one chunk.
    static QVector<unsigned char> properties() { return { 16 }; }

private:
    static constexpr qint64 ChunkSize = 1 << 16;
    char m_header[3] = {};
    qint64 m_slice = 0;
    bool m_sliceDue = false;
    bool m_ended = false;
};

/// The coder's LZMA or LZMA2 properties with the dictionary cut down to the
/// output's size: no match reaches further back than the bytes decoded so
/// far, and the decoder allocates the whole declared dictionary up front, so
/// a tiny folder declaring 4 GiB would cost 4 GiB.
QVector<unsigned char> boundedDictionary(QVector<unsigned char> properties, qint64 outputSize)
{
    const quint64 needed = quint64(qMax<qint64>(outputSize, 4096));
    if (properties.size() == 1) {
        int p = 0;
        while (p < 40 && vy7zLzma2DicSizeFromProp(p) < needed)
            ++p;
        if (p < properties.at(0))
            properties[0] = (unsigned char)p;
    } else if (properties.size() >= 5) {
        const quint64 declared = quint64(properties.at(1)) | quint64(properties.at(2)) << 8
            | quint64(properties.at(3)) << 16 | quint64(properties.at(4)) << 24;
        if (needed < declared) {
            for (int i = 0; i < 4; ++i)
                properties[1 + i] = (unsigned char)(needed >> (8 * i));
        }
    }
    return properties;
}

/// Asks for large pages behind a big result: filling it page by page costs
/// one fault per 4 KiB otherwise, a noticeable share of decoding.
void adviseLargePages(QByteArray *out)
{
#if defined(Q_OS_LINUX) && defined(MADV_HUGEPAGE)
    const qint64 capacity = out->capacity();
    if (capacity < (8 << 20))
        return;
    const quintptr page = quintptr(sysconf(_SC_PAGESIZE));
    const quintptr begin = (quintptr(out->data()) + page - 1) & ~(page - 1);
    const quintptr end = (quintptr(out->data()) + quintptr(capacity)) & ~(page - 1);
    if (end > begin)
        madvise(reinterpret_cast<void *>(begin), end - begin, MADV_HUGEPAGE);
#else
    Q_UNUSED(out);
#endif
}

/// Grows @p out by @p n bytes for a decoder to write into.
char *extend(QByteArray *out, qint64 n)
{
    const int old = out->size();
    out->resize(old + int(n));
    return out->data() + old;
}

/// Runs a filter over @p input and appends exactly @p size bytes to @p out.
/// Damage is an error, never content: a decoder error, an end before
/// @p size bytes, input that runs out first, or a stream that goes on past
/// @p size (the folder's sizes disagree with its coder's) all fail.
bool runFilter(VyFilterBase *filter, Input &input, QByteArray *out, qint64 size, bool restartAtEnd)
{
    const int start = out->size();
    qint64 produced = 0;
    const char *in = nullptr;
    qint64 inSize = 0;
    bool inputDone = false;
    int idle = 0;
    // Room for one byte more than declared shows a longer stream; a stream
    // that ends, or whose input ends, at the declared size is whole. The
    // byte goes aside: the result is reserved to its exact size, and one
    // byte past it would move the whole block.
    const qint64 limit = size + 1;
    char probe = 0;
    while (produced < limit) {
        if (filter->inBufferAvailable() == 0 && !inputDone) {
            if (input.next(&in, &inSize))
                filter->setInBuffer(in, uint(inSize));
            else if (input.failed())
                break;
            else
                inputDone = true;
        }
        const bool probing = produced >= size;
        const qint64 want = probing ? 1 : qMin(size - produced, OutputChunk);
        filter->setOutBuffer(probing ? &probe : extend(out, want), uint(want));
        const int inBefore = filter->inBufferAvailable();
        const VyFilterBase::Result result = filter->uncompress();
        const qint64 got = want - filter->outBufferAvailable();
        produced += got;
        if (!probing)
            out->resize(start + int(produced));
        if (result == VyFilterBase::Error) {
            qCDebug(VypackLog) << " decode error";
            break;
        }
        if (result == VyFilterBase::End) {
            if (produced >= size || !restartAtEnd)
                break;
            // Concatenated streams (bzip2 written in parallel): go on with
            // a fresh decoder from where this stream ended.
            const int left = filter->inBufferAvailable();
            const char *rest = in ? in + (inSize - left) : nullptr;
            filter->terminate();
            filter->init(QIODevice::ReadOnly);
            filter->setInBuffer(rest, uint(left));
            continue;
        }
        if (got == 0 && filter->inBufferAvailable() == inBefore) {
            // No progress: the input is used up (a truncated stream), or the
            // decoder is stuck.
            if (inputDone || ++idle > 2)
                break;
        } else {
            idle = 0;
        }
    }
    filter->terminate();
    if (produced != size) {
        qCDebug(VypackLog) << "coder produced" << produced << "of" << size << "bytes";
        out->resize(start);
        return false;
    }
    return true;
}

bool copyInput(Input &input, QByteArray *out, qint64 size)
{
    const int start = out->size();
    qint64 produced = 0;
    const char *p;
    qint64 n;
    bool more = false;
    while (produced < size && input.next(&p, &n)) {
        const qint64 take = qMin(n, size - produced);
        memcpy(extend(out, take), p, size_t(take));
        produced += take;
        more = take < n;
    }
    // Stored bytes are as many as their output: more disagrees with the folder.
    if (!more && produced == size)
        more = input.next(&p, &n);
    if (produced != size || more) {
        qCDebug(VypackLog) << "stored stream does not hold the" << size << "bytes declared";
        out->resize(start);
        return false;
    }
    return true;
}

/// Decodes one folder, following its bind pairs.
class FolderDecoder
{
public:
    FolderDecoder(QIODevice *dev, const Vy7zFolder &folder, const QVector<qint64> &packPositions,
        const QVector<qint64> &packLengths)
        : m_dev(dev)
        , m_folder(folder)
        , m_packPositions(packPositions)
        , m_packLengths(packLengths)
        , m_visited(folder.folderInfos.size(), false)
    {
    }

    bool decode(QByteArray *out)
    {
        // Exactly one output may be left unbound: it is the folder's result,
        // and the substream sizes are laid over it.
        const int main = m_folder.mainOutStream();
        if (main < 0 || m_folder.unpackSizes.size() - m_folder.outIndexes.size() != 1) {
            qCDebug(VypackLog) << "folder without exactly one unbound output";
            return false;
        }
        return produce(quint64(main), out);
    }

private:
    /// Appends the out-stream's bytes (exactly its unpack size) to @p out.
    bool produce(quint64 outStream, QByteArray *out)
    {
        int coderIndex = 0;
        int sub = 0;
        if (!m_folder.findOutStream(outStream, &coderIndex, &sub) || outStream >= quint64(m_folder.unpackSizes.size()))
            return false;
        // Each coder runs once; meeting it again means the pairs form a cycle.
        if (m_visited.at(coderIndex))
            return false;
        m_visited[coderIndex] = true;

        const Vy7zCoder &coder = m_folder.folderInfos.at(coderIndex);
        const quint64 size = m_folder.unpackSizes.at(int(outStream));
        if (coder.numOutStreams != 1 || size > quint64(MaxDecoded - out->size())) {
            qCDebug(VypackLog) << "coder output of" << size << "bytes cannot be held";
            return false;
        }
        const quint64 firstIn = m_folder.getCoderInStreamIndex(coderIndex);

        switch (coder.methodID) {
        case k_Copy:
        case k_LZMA:
        case k_LZMA2:
        case k_BZip2: {
            std::unique_ptr<Input> input = inputFor(firstIn);
            if (!input || coder.numInStreams != 1)
                return false;
            if (coder.methodID == k_Copy)
                return copyInput(*input, out, qint64(size));
            return runCoder(coder.methodID, coder.properties, *input, out, qint64(size));
        }
        case k_BCJ: {
            // liblzma runs the x86 filter only on top of an LZMA decoder, so
            // the coder that feeds it is taken into the same chain.
            if (coder.numInStreams != 1)
                return false;
            const int pair = m_folder.findBindPairForInStream(firstIn);
            int feeder = 0;
            if (pair < 0 || !m_folder.findOutStream(m_folder.outIndexes.at(pair), &feeder, &sub)) {
                qCDebug(VypackLog) << "x86 filter not fed by an LZMA coder";
                return false;
            }
            // The filter keeps the size of what it is given.
            if (m_folder.unpackSizes.value(int(m_folder.outIndexes.at(pair))) != size) {
                qCDebug(VypackLog) << "x86 filter of" << size << "bytes fed by a coder of another size";
                return false;
            }
            const Vy7zCoder &lzma = m_folder.folderInfos.at(feeder);
            if ((lzma.methodID != k_LZMA && lzma.methodID != k_LZMA2) || !lzma.isSimpleCoder()
                || m_visited.at(feeder)) {
                // Any other feeder: decode its output, then the filter alone.
                QByteArray fed;
                std::unique_ptr<Input> input = inputFor(firstIn);
                if (!input || !input->readAll(&fed))
                    return false;
                StoredLzma2Input stored(std::move(fed));
                return runCoder(k_BCJ, StoredLzma2Input::properties(), stored, out, qint64(size));
            }
            m_visited[feeder] = true;
            std::unique_ptr<Input> input = inputFor(m_folder.getCoderInStreamIndex(feeder));
            if (!input)
                return false;
            return runCoder(k_BCJ, lzma.properties, *input, out, qint64(size));
        }
        case k_BCJ2:
            return decodeBcj2(coder, firstIn, out, qint64(size));
        default:
            qCDebug(VypackLog) << "unsupported coder method" << QByteArray::number(coder.methodID, 16);
            return false;
        }
    }

    bool decodeBcj2(const Vy7zCoder &coder, quint64 firstIn, QByteArray *out, qint64 size)
    {
#ifdef VY7Z_HAVE_BCJ2
        if (coder.numInStreams != 4)
            return false;
        QByteArray streams[4];
        for (int i = 0; i < 4; ++i) {
            std::unique_ptr<Input> input = inputFor(firstIn + quint64(i));
            if (!input || !input->readAll(&streams[i]))
                return false;
        }
        QByteArray result;
        if (!vyBcj2Decode(streams[0], streams[1], streams[2], streams[3], size, &result) || result.size() != size)
            return false;
        out->append(result);
        return true;
#else
        Q_UNUSED(coder);
        Q_UNUSED(firstIn);
        Q_UNUSED(out);
        Q_UNUSED(size);
        qCDebug(VypackLog) << "BCJ2 is not supported";
        return false;
#endif
    }

    /// The bytes feeding in-stream @p inStream: its packed stream, or the
    /// output of the coder its bind pair names, decoded now.
    std::unique_ptr<Input> inputFor(quint64 inStream)
    {
        const int packed = int(m_folder.packedStreams.indexOf(inStream));
        if (packed >= 0) {
            if (packed >= m_packPositions.size())
                return nullptr;
            return std::make_unique<Input>(m_dev, m_packPositions.at(packed), m_packLengths.at(packed));
        }
        const int pair = m_folder.findBindPairForInStream(inStream);
        if (pair < 0)
            return nullptr;
        QByteArray bytes;
        if (!produce(m_folder.outIndexes.at(pair), &bytes))
            return nullptr;
        return std::make_unique<Input>(std::move(bytes));
    }

    static bool runCoder(
        quint64 methodID, const QVector<unsigned char> &properties, Input &input, QByteArray *out, qint64 size)
    {
        const bool bzip2 = methodID == k_BZip2;
        std::unique_ptr<VyFilterBase> filter(VyCompressionDevice::filterForCompressionType(
            bzip2 ? VyCompressionDevice::BZip2 : VyCompressionDevice::Xz));
        if (!filter)
            return false;
        bool ok;
        if (bzip2) {
            ok = filter->init(QIODevice::ReadOnly);
        } else {
            const VyXzFilter::Flag flag = methodID == k_LZMA2 ? VyXzFilter::LZMA2
                : methodID == k_LZMA                          ? VyXzFilter::LZMA
                                                              : VyXzFilter::BCJ;
            auto *xz = static_cast<VyXzFilter *>(filter.get());
            xz->setUncompressedSize(size);
            ok = xz->init(QIODevice::ReadOnly, flag, boundedDictionary(properties, size));
        }
        if (!ok) {
            qCDebug(VypackLog) << "cannot set up the decoder of method" << QByteArray::number(methodID, 16);
            return false;
        }
        return runFilter(filter.get(), input, out, size, bzip2);
    }

    QIODevice *m_dev;
    const Vy7zFolder &m_folder;
    const QVector<qint64> &m_packPositions;
    const QVector<qint64> &m_packLengths;
    QVector<bool> m_visited;
};

/// The first coder of @p folder without a decoder here, or null.
const Vy7zCoder *undecodableCoder(const Vy7zFolder &folder)
{
    for (const Vy7zCoder &coder : folder.folderInfos) {
        switch (coder.methodID) {
        case k_Copy:
        case k_LZMA:
        case k_LZMA2:
        case k_BZip2:
        case k_BCJ:
#ifdef VY7Z_HAVE_BCJ2
        case k_BCJ2:
#endif
            break;
        default:
            return &coder;
        }
    }
    return nullptr;
}

} // namespace

QString vy7zMethodName(quint64 id)
{
    for (const MethodName &m : MethodNames) {
        if (m.id == id)
            return QLatin1String(m.name);
    }
    return QStringLiteral("0x") + QString::number(id, 16).toUpper();
}

QString vy7zFailureText(Vy7zFailure failure, const QString &method)
{
    switch (failure) {
    case Vy7zFailure::None:
        break;
    case Vy7zFailure::Damaged:
        return QStringLiteral("its data is damaged");
    case Vy7zFailure::Unsupported:
        return QStringLiteral("it is compressed with %1, which is not supported").arg(method);
    case Vy7zFailure::Encrypted:
        return QStringLiteral("it is encrypted (%1), which is not supported").arg(method);
    }
    return QString();
}

bool Vy7ZipPrivate::decodeFolders(QByteArray *result, QVector<FolderResult> *results, QString *error)
{
    results->clear();
    QIODevice *dev = q->device();
    if (!dev)
        return false;

    quint64 total = 0;
    for (const Vy7zFolder &folder : qAsConst(folders)) {
        const quint64 size = folder.getUnpackSize();
        total = size > quint64(MaxDecoded) ? size : total + size;
    }
    quint64 packedTotal = 0;
    for (quint64 size : qAsConst(packSizes))
        packedTotal = qMin(packedTotal + qMin(size, quint64(MaxDecoded)), quint64(MaxDecoded));
    if (total > quint64(MaxDecoded - result->size())) {
        *error = tr("The archive holds %1 bytes of data, more than can be held in memory").arg(total);
        return false;
    }
    result->reserve(int(qMin<qint64>(qint64(total) + result->size(),
        TrustedReserve + qMin<qint64>(qint64(packedTotal), MaxDecoded / PackedRatioReserve) * PackedRatioReserve)));
    adviseLargePages(result);

    for (int i = 0; i < folders.size(); ++i) {
        const Vy7zFolder &folder = folders.at(i);
        FolderResult r;
        QVector<qint64> positions;
        QVector<qint64> lengths;
        const bool placed = folder.packOffset >= 0;
        qint64 next = folder.packOffset;
        for (int j = 0; placed && j < folder.packedStreams.size(); ++j) {
            positions.append(next);
            lengths.append(qint64(packSizes.at(folder.firstPackStream + j)));
            next += lengths.last();
        }

        const int offset = result->size();
        if (const Vy7zCoder *coder = undecodableCoder(folder)) {
            // Encrypted data would only fail as damage: say what it is.
            r.failure = coder->methodID == k_AES ? Vy7zFailure::Encrypted : Vy7zFailure::Unsupported;
            r.method = vy7zMethodName(coder->methodID);
        } else if (placed && FolderDecoder(dev, folder, positions, lengths).decode(result)) {
            r.offset = offset;
            r.size = result->size() - offset;
            if (folder.unpackCRCDefined && vyCrc32(0, result->constData() + offset, r.size) != folder.unpackCRC) {
                qCDebug(VypackLog) << "wrong crc";
                r.offset = -1;
            }
        }
        if (r.offset < 0) {
            result->resize(offset);
            r.size = 0;
            if (r.failure == Vy7zFailure::None)
                r.failure = Vy7zFailure::Damaged;
            qCWarning(VypackLog) << "Vy7Zip: folder" << results->size()
                                 << "cannot be decoded:" << vy7zFailureText(r.failure, r.method);
        }
        results->append(r);
    }
    return true;
}

QByteArray Vy7ZipPrivate::readAndDecodePackedStreams(bool readMainStreamInfo, FolderResult *failed)
{
    *failed = FolderResult();
    failed->failure = Vy7zFailure::Damaged;
    if (readMainStreamInfo && !readMainStreamsInfo())
        return QByteArray();
    QByteArray result;
    QVector<FolderResult> results;
    QString error;
    if (!decodeFolders(&result, &results, &error))
        return QByteArray();
    for (const FolderResult &r : qAsConst(results)) {
        if (r.offset < 0) {
            *failed = r;
            return QByteArray();
        }
    }
    *failed = FolderResult();
    return result;
}
