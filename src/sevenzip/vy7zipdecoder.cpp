// Decoding the folders of a 7z archive as streams. A folder is a small graph
// of coders; its result is the one output no bind pair consumes. Each
// coder's inputs are resolved through the bind pairs (whatever order the
// coders are stored in) to a packed stream on the device or to another
// coder's output stream, and every coder pulls from its inputs as its reader
// pulls from it: nothing is held whole, only each coder's state and a buffer.

#include "vy7zip_layout_p.h"
#include "vy7zip_p.h"

#include "core/vycrc32_p.h"
#include "core/vypacklog.h"
#include "streams/vybzip2filter.h"
#include "streams/vydeflate64_p.h"
#include "streams/vygzipfilter.h"
#include "streams/vyppmd_p.h"
#include "streams/vyxzfilter.h"
#include "vybcj2_p.h"

#include <QCoreApplication>
#include <QIODevice>

#include <cstring>
#include <memory>
#include <new>

using namespace Vy7z;

namespace {

inline QString tr(const char *text)
{
    return QCoreApplication::translate("Vy7Zip", text);
}

// What a coder pulls from its input at a time.
constexpr qint64 InputChunk = 256 << 10;
// What one filter step is asked to write at most (its buffers take uint).
constexpr qint64 MaxStep = 1 << 30;
// An encoded header is read whole; a claimed size is reserved only up to this.
constexpr qint64 HeaderReserve = 16 << 20;
constexpr qint64 MaxHeaderSize = 0x7FFFF000;
// liblzma chains at most three filters over its LZMA coder.
constexpr int MaxChainedFilters = 3;
// The dictionary of stored LZMA2 chunks: one chunk, 64 KiB, fits.
constexpr unsigned char StoredChunkDictionary = 16;

/// A packed stream, read from the archive's device where it lies. Several
/// streams of one folder take turns on the device, so each read seeks.
class PackedStream : public Vy7zStream
{
public:
    PackedStream(QIODevice *dev, qint64 pos, qint64 size)
        : m_dev(dev)
        , m_pos(pos)
        , m_left(size)
    {
    }

    qint64 read(char *out, qint64 size) override
    {
        if (m_left == 0)
            return 0;
        if (m_dev->pos() != m_pos && !m_dev->seek(m_pos))
            return fail(VypackError::ReadFailed, m_dev->errorString());
        const qint64 got = m_dev->read(out, qMin(size, m_left));
        if (got < 0)
            return fail(VypackError::ReadFailed, m_dev->errorString());
        if (got == 0)
            return fail(VypackError::Truncated, QStringLiteral("the archive ends inside a packed stream"));
        m_pos += got;
        m_left -= got;
        return got;
    }

private:
    QIODevice *m_dev;
    qint64 m_pos;
    qint64 m_left;
};

/// Stored bytes: exactly as many as the coder's output.
class CopyStream : public Vy7zStream
{
public:
    CopyStream(std::unique_ptr<Vy7zStream> input, qint64 size)
        : m_input(std::move(input))
        , m_left(size)
    {
    }

    qint64 read(char *out, qint64 size) override
    {
        if (m_left == 0) {
            char more;
            const qint64 got = m_input->read(&more, 1);
            if (got < 0)
                return failFrom(*m_input);
            if (got > 0)
                return fail(VypackError::Corrupt, QStringLiteral("stored data holds more than its coder declares"));
            return 0;
        }
        const qint64 got = m_input->read(out, qMin(size, m_left));
        if (got < 0)
            return failFrom(*m_input);
        if (got == 0)
            return fail(VypackError::Corrupt, QStringLiteral("stored data holds less than its coder declares"));
        m_left -= got;
        return got;
    }

private:
    std::unique_ptr<Vy7zStream> m_input;
    qint64 m_left;
};

/// A stream in memory framed as stored LZMA2 chunks. liblzma runs branch
/// filters only on top of an LZMA decoder; this is how it undoes a filter
/// behind a coder that is not LZMA (7-Zip puts the x86 filter in front of
/// bzip2, Deflate, PPMd and stored folders of programs too).
class StoredLzma2Framing : public Vy7zStream
{
public:
    explicit StoredLzma2Framing(std::unique_ptr<Vy7zStream> input)
        : m_input(std::move(input))
    {
    }

    qint64 read(char *out, qint64 size) override
    {
        if (m_sliceLeft == 0 && !m_ended) {
            // The next chunk: its header, then up to ChunkSize bytes.
            m_chunk.resize(3 + ChunkSize);
            qint64 got = 0;
            while (got < ChunkSize) {
                const qint64 n = m_input->read(m_chunk.data() + 3 + got, ChunkSize - got);
                if (n < 0)
                    return failFrom(*m_input);
                if (n == 0)
                    break;
                got += n;
            }
            if (got == 0) {
                m_chunk[0] = 0x00; // the end of the LZMA2 stream
                m_sliceAt = 0;
                m_sliceLeft = 1;
                m_ended = true;
            } else {
                m_chunk[0] = char(m_first ? 0x01 : 0x02); // stored, the first one resets the dictionary
                m_chunk[1] = char((got - 1) >> 8);
                m_chunk[2] = char((got - 1) & 0xFF);
                m_sliceAt = 0;
                m_sliceLeft = 3 + got;
                m_first = false;
            }
        }
        const qint64 n = qMin(size, m_sliceLeft);
        memcpy(out, m_chunk.constData() + m_sliceAt, size_t(n));
        m_sliceAt += n;
        m_sliceLeft -= n;
        return n;
    }

private:
    static constexpr qint64 ChunkSize = 1 << 16;
    std::unique_ptr<Vy7zStream> m_input;
    QByteArray m_chunk;
    qint64 m_sliceAt = 0;
    qint64 m_sliceLeft = 0;
    bool m_first = true;
    bool m_ended = false;
};

/// A coder run through a filter of the stream library: exactly @p size
/// bytes. Damage is an error, never content: a decoder error, an end before
/// the size, input that runs out first, or a stream that goes on past the
/// size (the folder's sizes disagree with its coder's) all fail.
class FilterStream : public Vy7zStream
{
public:
    FilterStream(
        std::unique_ptr<VyFilterBase> filter, std::unique_ptr<Vy7zStream> input, qint64 size, bool restartAtEnd = false)
        : m_filter(std::move(filter))
        , m_input(std::move(input))
        , m_size(size)
        , m_restartAtEnd(restartAtEnd)
    {
        m_in.resize(InputChunk);
    }

    ~FilterStream() override { m_filter->terminate(); }

    qint64 read(char *out, qint64 size) override
    {
        if (m_produced == m_size)
            return finish() ? 0 : -1;
        if (m_endedEarly)
            return endedEarly();
        const qint64 want = qMin(qMin(size, m_size - m_produced), MaxStep);
        for (int idle = 0;;) {
            if (m_filter->inBufferAvailable() == 0 && !m_inputDone && !refill())
                return -1;
            m_filter->setOutBuffer(out, uint(want));
            const int inBefore = m_filter->inBufferAvailable();
            const VyFilterBase::Result result = m_filter->uncompress();
            const qint64 got = want - m_filter->outBufferAvailable();
            m_produced += got;
            if (result == VyFilterBase::Error)
                return fail(VypackError::Corrupt, m_filter->errorString());
            if (result == VyFilterBase::End && m_produced < m_size && !restart())
                m_endedEarly = true;
            if (result == VyFilterBase::End && m_produced == m_size)
                m_ended = true;
            if (got > 0)
                return got;
            if (m_endedEarly)
                return endedEarly();
            if (m_filter->inBufferAvailable() == inBefore) {
                // No progress: the input is used up (a truncated stream), or
                // the decoder is stuck.
                if (m_inputDone || ++idle > 2)
                    return fail(VypackError::Corrupt,
                        QStringLiteral("the coder's data ends after %1 of %2 bytes").arg(m_produced).arg(m_size));
            } else {
                idle = 0;
            }
        }
    }

private:
    qint64 endedEarly()
    {
        return fail(VypackError::Corrupt,
            QStringLiteral("the coder's stream ends after %1 of %2 bytes").arg(m_produced).arg(m_size));
    }

    bool refill()
    {
        const qint64 n = m_input->read(m_in.data(), m_in.size());
        if (n < 0) {
            failFrom(*m_input);
            return false;
        }
        if (n == 0)
            m_inputDone = true;
        m_lastFill = n;
        m_filter->setInBuffer(m_in.constData(), uint(n));
        return true;
    }

    /// Concatenated streams (bzip2 written in parallel): a fresh decoder goes
    /// on from where the ended one stopped.
    bool restart()
    {
        if (!m_restartAtEnd || (m_inputDone && m_filter->inBufferAvailable() == 0))
            return false;
        const int left = m_filter->inBufferAvailable();
        const char *rest = m_in.constData() + (m_lastFill - left);
        m_filter->terminate();
        if (!m_filter->init(QIODevice::ReadOnly))
            return false;
        m_filter->setInBuffer(rest, uint(left));
        return true;
    }

    /// Once the size is reached the stream must end there: one byte more
    /// shows a longer one. A stream whose input ends there is whole too, and
    /// what a decoder finds wrong past the size is not the data's.
    bool finish()
    {
        if (m_ended)
            return true;
        m_ended = true;
        char probe = 0;
        for (int idle = 0; idle <= 2;) {
            if (m_filter->inBufferAvailable() == 0 && !m_inputDone && !refill())
                return false;
            m_filter->setOutBuffer(&probe, 1);
            const int inBefore = m_filter->inBufferAvailable();
            const VyFilterBase::Result result = m_filter->uncompress();
            if (m_filter->outBufferAvailable() == 0) {
                fail(VypackError::Corrupt,
                    QStringLiteral("the coder gives more than the %1 bytes declared").arg(m_size));
                return false;
            }
            if (result != VyFilterBase::Ok)
                return true;
            if (m_filter->inBufferAvailable() == inBefore) {
                if (m_inputDone)
                    return true;
                ++idle;
            }
        }
        return true;
    }

    std::unique_ptr<VyFilterBase> m_filter;
    std::unique_ptr<Vy7zStream> m_input;
    QByteArray m_in;
    qint64 m_lastFill = 0;
    qint64 m_size;
    qint64 m_produced = 0;
    bool m_restartAtEnd;
    bool m_inputDone = false;
    bool m_ended = false;
    bool m_endedEarly = false;
};

/// BCJ2: four inputs joined into one output of a known size.
class Bcj2Stream : public Vy7zStream
{
public:
    Bcj2Stream(std::unique_ptr<Vy7zStream> inputs[VyBcj2Decoder::InputCount], qint64 size)
        : m_decoder(size)
    {
        for (int i = 0; i < VyBcj2Decoder::InputCount; ++i) {
            m_inputs[i] = std::move(inputs[i]);
            m_buffers[i].resize(i == VyBcj2Decoder::Main ? InputChunk : InputChunk / 4);
        }
    }

    qint64 read(char *out, qint64 size) override
    {
        for (;;) {
            qsizetype produced = 0;
            const VyBcj2Decoder::Status status
                = m_decoder.decode(reinterpret_cast<uchar *>(out), qsizetype(qMin(size, MaxStep)), &produced);
            if (status == VyBcj2Decoder::Error)
                return fail(VypackError::Corrupt, QStringLiteral("the BCJ2 streams do not fit together"));
            if (produced > 0 || status == VyBcj2Decoder::End)
                return produced;
            if (status == VyBcj2Decoder::NeedInput && !refill(m_decoder.needed()))
                return -1;
        }
    }

private:
    bool refill(VyBcj2Decoder::Input which)
    {
        QByteArray &buffer = m_buffers[which];
        const qint64 n = m_inputs[which]->read(buffer.data(), buffer.size());
        if (n < 0) {
            failFrom(*m_inputs[which]);
            return false;
        }
        if (n == 0)
            m_decoder.setInputEnded(which);
        else
            m_decoder.setInput(which, reinterpret_cast<const uchar *>(buffer.constData()), qsizetype(n));
        return true;
    }

    VyBcj2Decoder m_decoder;
    std::unique_ptr<Vy7zStream> m_inputs[VyBcj2Decoder::InputCount];
    QByteArray m_buffers[VyBcj2Decoder::InputCount];
};

/// 7z AES: whole blocks decrypted, the padding after the declared size dropped.
class AesStream : public Vy7zStream
{
public:
    AesStream(std::unique_ptr<Vy7zStream> input, qint64 size)
        : m_input(std::move(input))
        , m_left(size)
    {
        m_cipher.resize(BufferSize);
        m_plain.resize(BufferSize);
    }

    bool start(const QByteArray &key, const QByteArray &iv) { return m_aes.start(key, iv); }

    qint64 read(char *out, qint64 size) override
    {
        if (m_left == 0)
            return 0;
        if (m_plainLeft == 0) {
            // Fill the cipher buffer with whole blocks, keeping a broken one for the next turn.
            while (m_cipherHave < Vy7zAes::BlockSize) {
                const qint64 n = m_input->read(m_cipher.data() + m_cipherHave, m_cipher.size() - m_cipherHave);
                if (n < 0)
                    return failFrom(*m_input);
                if (n == 0)
                    return fail(VypackError::Corrupt, QStringLiteral("the encrypted data ends before its size"));
                m_cipherHave += n;
            }
            const int whole = int(m_cipherHave - m_cipherHave % Vy7zAes::BlockSize);
            if (!m_aes.decrypt(m_cipher.constData(), m_plain.data(), whole))
                return fail(VypackError::Corrupt, QStringLiteral("libcrypto cannot decrypt the data"));
            memmove(m_cipher.data(), m_cipher.constData() + whole, size_t(m_cipherHave - whole));
            m_cipherHave -= whole;
            m_plainAt = 0;
            m_plainLeft = whole;
        }
        const qint64 n = qMin(qMin(size, m_plainLeft), m_left);
        memcpy(out, m_plain.constData() + m_plainAt, size_t(n));
        m_plainAt += n;
        m_plainLeft -= n;
        m_left -= n;
        return n;
    }

private:
    static constexpr qint64 BufferSize = 64 << 10;
    std::unique_ptr<Vy7zStream> m_input;
    Vy7zAesDecryptor m_aes;
    QByteArray m_cipher;
    QByteArray m_plain;
    qint64 m_cipherHave = 0;
    qint64 m_plainAt = 0;
    qint64 m_plainLeft = 0;
    qint64 m_left;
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

/// The liblzma filter of a branch converter or Delta coder; AUTO for any
/// other method.
VyXzFilter::Flag filterFlag(quint64 methodID)
{
    switch (methodID) {
    case k_BCJ:
        return VyXzFilter::BCJ;
    case k_PPC:
        return VyXzFilter::POWERPC;
    case k_IA64:
        return VyXzFilter::IA64;
    case k_ARM:
        return VyXzFilter::ARM;
    case k_ARMT:
        return VyXzFilter::ARMTHUMB;
    case k_SPARC:
        return VyXzFilter::SPARC;
    case k_ARM64:
        return VyXzFilter::ARM64;
    case k_Delta:
        return VyXzFilter::DELTA;
    default:
        return VyXzFilter::AUTO;
    }
}

bool isLzma(const Vy7zCoder &coder)
{
    return (coder.methodID == k_LZMA || coder.methodID == k_LZMA2) && coder.isSimpleCoder();
}

/// Builds the streams of one folder, following its bind pairs from the
/// folder's result back to its packed streams.
class FolderGraph
{
public:
    FolderGraph(Vy7ZipPrivate *zip, int index, const Vy7zMember *member, Vy7ZipPrivate::OpenedFolder *result)
        : m_zip(zip)
        , m_folder(zip->folders.at(index))
        , m_member(member)
        , m_result(result)
        , m_visited(m_folder.folderInfos.size(), false)
    {
    }

    std::unique_ptr<Vy7zStream> build()
    {
        // Exactly one output may be left unbound: it is the folder's result,
        // and the substream sizes are laid over it.
        const int main = m_folder.mainOutStream();
        if (main < 0 || m_folder.unpackSizes.size() - m_folder.outIndexes.size() != 1)
            return fail(VypackError::Corrupt, QStringLiteral("folder without exactly one unbound output"));
        if (m_folder.packOffset < 0)
            return fail(VypackError::Truncated, QStringLiteral("its packed streams run past the end of the archive"));
        return output(quint64(main));
    }

private:
    std::unique_ptr<Vy7zStream> fail(VypackError code, const QString &detail)
    {
        if (m_result->error == VypackError::NoError) {
            m_result->error = code;
            m_result->detail = detail;
        }
        return nullptr;
    }

    /// The stream of out-stream @p outStream, its coder's output.
    std::unique_ptr<Vy7zStream> output(quint64 outStream)
    {
        int coderIndex = 0;
        int sub = 0;
        if (!m_folder.findOutStream(outStream, &coderIndex, &sub) || outStream >= quint64(m_folder.unpackSizes.size()))
            return fail(VypackError::Corrupt, QStringLiteral("a bind pair names no coder"));
        // Each coder runs once; meeting it again means the pairs form a cycle.
        if (m_visited.at(coderIndex))
            return fail(VypackError::Corrupt, QStringLiteral("the bind pairs form a cycle"));
        m_visited[coderIndex] = true;
        const Vy7zCoder &coder = m_folder.folderInfos.at(coderIndex);
        const qint64 size = qint64(m_folder.unpackSizes.at(int(outStream)));
        if (coder.numOutStreams != 1)
            return fail(VypackError::Corrupt, QStringLiteral("a coder of several outputs"));
        const quint64 firstIn = m_folder.getCoderInStreamIndex(coderIndex);
        if (coder.methodID == k_BCJ2)
            return bcj2(coder, firstIn, size);
        if (coder.numInStreams != 1)
            return fail(VypackError::Corrupt, QStringLiteral("a coder of several inputs"));
        if (filterFlag(coder.methodID) != VyXzFilter::AUTO)
            return filterChain(coderIndex, size);
        std::unique_ptr<Vy7zStream> in = input(firstIn);
        if (!in)
            return nullptr;
        switch (coder.methodID) {
        case k_Copy:
            return std::make_unique<CopyStream>(std::move(in), size);
        case k_AES:
            return aes(coder, std::move(in), size);
        default:
            return decoder(coder, std::move(in), size);
        }
    }

    /// The bytes feeding in-stream @p inStream: its packed stream, or the
    /// output of the coder its bind pair names.
    std::unique_ptr<Vy7zStream> input(quint64 inStream)
    {
        const int packed = int(m_folder.packedStreams.indexOf(inStream));
        if (packed >= 0) {
            qint64 pos = m_folder.packOffset;
            for (int j = 0; j < packed; ++j)
                pos += qint64(m_zip->packSizes.at(m_folder.firstPackStream + j));
            const qint64 size = qint64(m_zip->packSizes.at(m_folder.firstPackStream + packed));
            return std::make_unique<PackedStream>(m_zip->q->device(), pos, size);
        }
        const int pair = m_folder.findBindPairForInStream(inStream);
        if (pair < 0)
            return fail(VypackError::Corrupt, QStringLiteral("an input fed by nothing"));
        return output(m_folder.outIndexes.at(pair));
    }

    std::unique_ptr<Vy7zStream> decoder(const Vy7zCoder &coder, std::unique_ptr<Vy7zStream> in, qint64 size)
    {
        std::unique_ptr<VyFilterBase> filter;
        bool ok = false;
        bool restartAtEnd = false;
        switch (coder.methodID) {
        case k_LZMA:
        case k_LZMA2: {
            auto *xz = new VyXzFilter;
            filter.reset(xz);
            xz->setUncompressedSize(size);
            ok = xz->init(QIODevice::ReadOnly, coder.methodID == k_LZMA ? VyXzFilter::LZMA : VyXzFilter::LZMA2,
                boundedDictionary(coder.properties, size));
            break;
        }
        case k_BZip2:
            filter.reset(new VyBzip2Filter);
            ok = filter->init(QIODevice::ReadOnly);
            restartAtEnd = true;
            break;
        case k_Deflate: {
            auto *gzip = new VyGzipFilter;
            filter.reset(gzip);
            ok = gzip->init(QIODevice::ReadOnly, VyGzipFilter::RawDeflate);
            break;
        }
        case k_Deflate64:
            filter.reset(new VyDeflate64Filter);
            ok = filter->init(QIODevice::ReadOnly);
            break;
        case k_PPMD: {
            auto *ppmd = new VyPpmdFilter(VyPpmdFilter::SevenZip);
            filter.reset(ppmd);
            ppmd->setProperties(coder.properties);
            ppmd->setUncompressedSize(size);
            ok = ppmd->init(QIODevice::ReadOnly);
            break;
        }
        default:
            return fail(VypackError::UnsupportedMethod,
                QStringLiteral("no decoder for %1").arg(vy7zMethodName(coder.methodID)));
        }
        if (!ok)
            return fail(VypackError::Corrupt,
                QStringLiteral("the decoder of %1 refuses its properties or has no memory")
                    .arg(vy7zMethodName(coder.methodID)));
        return std::make_unique<FilterStream>(std::move(filter), std::move(in), size, restartAtEnd);
    }

    /// Branch converters and Delta, run by liblzma on top of the LZMA coder
    /// that feeds them where there is one (one chain, no copy between),
    /// else over their input framed as stored LZMA2.
    std::unique_ptr<Vy7zStream> filterChain(int coderIndex, qint64 size)
    {
        QVector<QPair<VyXzFilter::Flag, QVector<unsigned char>>> chain;
        int current = coderIndex;
        for (;;) {
            const Vy7zCoder &coder = m_folder.folderInfos.at(current);
            chain.append({ filterFlag(coder.methodID), coder.properties });
            const quint64 inStream = m_folder.getCoderInStreamIndex(current);
            const int pair = m_folder.findBindPairForInStream(inStream);
            int feeder = 0;
            int sub = 0;
            if (pair < 0 || !m_folder.findOutStream(m_folder.outIndexes.at(pair), &feeder, &sub))
                return framed(chain, input(inStream), size);
            // A filter keeps the size of what it is given.
            if (m_folder.unpackSizes.value(int(m_folder.outIndexes.at(pair))) != quint64(size))
                return fail(VypackError::Corrupt, QStringLiteral("a filter fed by a coder of another size"));
            const Vy7zCoder &next = m_folder.folderInfos.at(feeder);
            if (m_visited.at(feeder))
                return fail(VypackError::Corrupt, QStringLiteral("the bind pairs form a cycle"));
            if (filterFlag(next.methodID) != VyXzFilter::AUTO && next.isSimpleCoder()
                && chain.size() < MaxChainedFilters) {
                m_visited[feeder] = true;
                current = feeder;
                continue;
            }
            if (!isLzma(next))
                return framed(chain, input(inStream), size);
            m_visited[feeder] = true;
            std::unique_ptr<Vy7zStream> in = input(m_folder.getCoderInStreamIndex(feeder));
            if (!in)
                return nullptr;
            auto xz = std::make_unique<VyXzFilter>();
            xz->setUncompressedSize(size);
            if (!xz->initDecoderChain(chain, next.methodID == k_LZMA ? VyXzFilter::LZMA : VyXzFilter::LZMA2,
                    boundedDictionary(next.properties, size)))
                return fail(VypackError::Corrupt, QStringLiteral("liblzma refuses the filters' properties"));
            return std::make_unique<FilterStream>(std::move(xz), std::move(in), size);
        }
    }

    std::unique_ptr<Vy7zStream> framed(const QVector<QPair<VyXzFilter::Flag, QVector<unsigned char>>> &chain,
        std::unique_ptr<Vy7zStream> in, qint64 size)
    {
        if (!in)
            return nullptr;
        auto xz = std::make_unique<VyXzFilter>();
        if (!xz->initDecoderChain(chain, VyXzFilter::LZMA2, { StoredChunkDictionary }))
            return fail(VypackError::Corrupt, QStringLiteral("liblzma refuses the filters' properties"));
        return std::make_unique<FilterStream>(std::move(xz), std::make_unique<StoredLzma2Framing>(std::move(in)), size);
    }

    std::unique_ptr<Vy7zStream> bcj2(const Vy7zCoder &coder, quint64 firstIn, qint64 size)
    {
        if (coder.numInStreams != VyBcj2Decoder::InputCount)
            return fail(VypackError::Corrupt, QStringLiteral("a BCJ2 coder without four inputs"));
        std::unique_ptr<Vy7zStream> inputs[VyBcj2Decoder::InputCount];
        for (int i = 0; i < VyBcj2Decoder::InputCount; ++i) {
            inputs[i] = input(firstIn + quint64(i));
            if (!inputs[i])
                return nullptr;
        }
        return std::make_unique<Bcj2Stream>(inputs, size);
    }

    std::unique_ptr<Vy7zStream> aes(const Vy7zCoder &coder, std::unique_ptr<Vy7zStream> in, qint64 size)
    {
        Vy7zAesParams params;
        if (!Vy7zAes::parseProperties(coder.properties, &params))
            return fail(VypackError::UnsupportedMethod, QStringLiteral("AES properties that 7-Zip does not write"));
        const int key = m_zip->aesKey(params, m_member);
        if (key < 0)
            return fail(VypackError::Encrypted, QStringLiteral("no password"));
        m_result->key = key;
        auto stream = std::make_unique<AesStream>(std::move(in), size);
        if (!stream->start(m_zip->keys.at(key).key, params.iv))
            return fail(VypackError::Corrupt, QStringLiteral("libcrypto cannot set up AES"));
        return stream;
    }

    Vy7ZipPrivate *m_zip;
    const Vy7zFolder &m_folder;
    const Vy7zMember *m_member;
    Vy7ZipPrivate::OpenedFolder *m_result;
    QVector<bool> m_visited;
};

} // namespace

Vy7zStream::~Vy7zStream() = default;

qint64 Vy7zStream::fail(VypackError code, const QString &detail)
{
    m_error = code;
    m_detail = detail;
    return -1;
}

qint64 Vy7zStream::failFrom(const Vy7zStream &input)
{
    return fail(input.error(), input.detail());
}

QString vy7zMethodName(quint64 id)
{
    for (const MethodName &m : MethodNames) {
        if (m.id == id)
            return QLatin1String(m.name);
    }
    return QStringLiteral("0x") + QString::number(id, 16).toUpper();
}

const Vy7zCoder *Vy7ZipPrivate::unsupportedCoder(int index) const
{
    for (const Vy7zCoder &coder : folders.at(index).folderInfos) {
        switch (coder.methodID) {
        case k_Copy:
        case k_LZMA:
        case k_LZMA2:
        case k_BZip2:
        case k_Deflate:
        case k_Deflate64:
        case k_PPMD:
        case k_BCJ2:
        case k_AES:
            break;
        default:
            if (filterFlag(coder.methodID) == VyXzFilter::AUTO)
                return &coder;
        }
    }
    return nullptr;
}

Vy7ZipPrivate::OpenedFolder Vy7ZipPrivate::openFolder(int index, const Vy7zMember *member)
{
    OpenedFolder result;
    if (const Vy7zCoder *coder = unsupportedCoder(index)) {
        result.error = VypackError::UnsupportedMethod;
        result.detail = vy7zMethodName(coder->methodID);
        return result;
    }
    // Decoders allocate their state here (a dictionary, a PPMd model):
    // memory that cannot be had is the folder's failure, not the process's.
    try {
        result.stream = FolderGraph(this, index, member, &result).build();
    } catch (const std::bad_alloc &) {
        result.stream.reset();
        result.error = VypackError::TooLarge;
        result.detail = QStringLiteral("no memory for the decoders");
    }
    return result;
}

bool Vy7ZipPrivate::readPackedHeader(QByteArray *out)
{
    out->clear();
    const QString damaged = tr("Wrong header type");
    if (!readMainStreamsInfo()) {
        q->setError(VypackError::Corrupt, damaged);
        return false;
    }
    for (int i = 0; i < folders.size(); ++i) {
        const Vy7zFolder &folder = folders.at(i);
        bool encrypted = false;
        for (const Vy7zCoder &coder : folder.folderInfos)
            encrypted = encrypted || coder.methodID == k_AES;
        headersEncrypted = headersEncrypted || encrypted;
        const quint64 size = folder.getUnpackSize();
        if (size > quint64(MaxHeaderSize - out->size())) {
            q->setError(VypackError::TooLarge, tr("The archive's headers are too large to be read"));
            return false;
        }
        OpenedFolder opened = openFolder(i, nullptr);
        VypackError failure = opened.error;
        QString detail = opened.detail;
        const int start = out->size();
        if (opened.stream) {
            out->reserve(start + int(qMin<quint64>(size, HeaderReserve)));
            char buffer[64 * 1024];
            for (qint64 n; (n = opened.stream->read(buffer, sizeof buffer)) != 0;) {
                if (n < 0) {
                    failure = opened.stream->error();
                    detail = opened.stream->detail();
                    break;
                }
                out->append(buffer, int(n));
            }
            if (failure == VypackError::NoError && folder.unpackCRCDefined
                && vyCrc32(0, out->constData() + start, out->size() - start) != folder.unpackCRC) {
                failure = VypackError::Corrupt;
                detail = QStringLiteral("CRC mismatch");
            }
        }
        if (failure == VypackError::NoError)
            continue;
        if (failure == VypackError::Encrypted || (encrypted && failure == VypackError::Corrupt))
            qCDebug(VypackLog) << "Vy7Zip: the archive's headers cannot be decrypted:" << detail;
        else
            qCWarning(VypackLog) << "Vy7Zip: the archive's headers cannot be decoded:" << detail;
        // With a password the header's CRC tells a wrong one: nothing else
        // decrypts to bytes that pass it.
        if (encrypted && failure == VypackError::Corrupt && opened.key >= 0) {
            VypackPrivate::get(q)->passwordRejected();
            forgetKeys();
            q->setError(VypackError::WrongPassword, tr("Wrong password: the archive's headers do not decrypt"));
        } else if (failure == VypackError::Encrypted) {
            q->setError(failure, tr("The archive's headers are encrypted: a password is needed to list it"));
        } else if (failure == VypackError::UnsupportedMethod) {
            q->setError(
                failure, tr("The archive's headers are compressed with %1, which is not supported").arg(detail));
        } else if (failure == VypackError::TooLarge) {
            q->setError(failure, tr("There is not enough memory to read the archive's headers"));
        } else {
            q->setError(failure == VypackError::Truncated ? failure : VypackError::Corrupt, damaged);
        }
        return false;
    }
    if (!keys.isEmpty()) {
        for (Vy7zKey &k : keys)
            k.verified = true;
    }
    return true;
}
