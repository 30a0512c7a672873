/*
 * Moves archive bytes by position and turns a compressed archive into a device that can seek.
 * Decoding fills one buffer a piece at a time, and each new piece is also offered to an optional
 * copy, either a plain file or a chain of zstd frames. The decoded stream has to be opened and
 * started, and given its copy before the first read. Reads and forward seeks then pull the decoder
 * along, and a read behind the buffer sends it back to the start. The copy can be taken only once
 * the decoder has met the end of the stream.
 */
#include "vytar_p.h"
#include "vytardevices_p.h"

#include <QBuffer>
#include <QDir>

#include <cerrno>
#include <cstring>
#include <unistd.h>

namespace {

// One decoded piece: large, so that the decoder writes straight into it
// (past the compression device's own buffer) and skips cost few calls.
constexpr int ChunkSize = 256 * 1024;
// A copy is judged by how fast it grows once this much of the file is read.
constexpr qint64 ProjectionStart = 1024 * 1024;
// Each frame of a framed copy holds this much decoded data.
constexpr int FrameSize = 1024 * 1024;
// The progress handler hears at least this often.
constexpr qint64 ReportStep = 64 * 1024;
// One system call moves at most this much.
constexpr qint64 MaxTransfer = qint64(1) << 30;

} // namespace

template<class File> bool VyPositionalFile<File>::open(QIODevice::OpenMode mode)
{
    if (!File::open(mode | QIODevice::Unbuffered))
        return false;
    m_size = File::size();
    return true;
}

// size() answers from m_size while the file is open, so m_size has to follow each successful
// resize.
template<class File> bool VyPositionalFile<File>::resize(qint64 size)
{
    if (!File::resize(size))
        return false;
    m_size = size;
    return true;
}

// Loops until the request is filled or the file ends. An error after some bytes still returns
// those bytes; -1 means nothing was read.
template<class File> qint64 VyPositionalFile<File>::readData(char *data, qint64 maxlen)
{
    qint64 done = 0;
    while (done < maxlen) {
        const ssize_t n
            = ::pread(this->handle(), data + done, size_t(qMin(maxlen - done, MaxTransfer)), off_t(this->pos() + done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            this->setErrorString(qt_error_string(errno));
            return done > 0 ? done : -1;
        }
        if (n == 0)
            break;
        done += n;
    }
    return done;
}

template<class File> qint64 VyPositionalFile<File>::writeData(const char *data, qint64 len)
{
    qint64 done = 0;
    while (done < len) {
        const ssize_t n
            = ::pwrite(this->handle(), data + done, size_t(qMin(len - done, MaxTransfer)), off_t(this->pos() + done));
        if (n < 0 && errno == EINTR)
            continue;
        // A write that moves nothing is reported as a full disk, since errno is not set for it and
        // retrying could loop forever.
        if (n <= 0) {
            this->setErrorString(qt_error_string(n < 0 ? errno : ENOSPC));
            break;
        }
        done += n;
    }
    // pos() is still the position before this write. Overwriting 512 bytes at 1024 in a 10240-byte
    // file keeps the size, while writing them at 10240 makes it 10752.
    m_size = qMax(m_size, this->pos() + done);
    return done > 0 || len == 0 ? done : -1;
}

// The template's bodies are in a .cpp file, so each file type used elsewhere needs its
// instantiation here.
template class VyPositionalFile<QFile>;
template class VyPositionalFile<QTemporaryFile>;

VyTarTempFile::VyTarTempFile()
    : VyPositionalFile<QTemporaryFile>(QDir::tempPath() + QLatin1String("/vytar-XXXXXX.tar"))
{
}

VyTarFramedCopy::VyTarFramedCopy(qint64 limit)
    : m_limit(limit)
{
    // The leading 0 makes last() valid before the first frame. Frame i lies between offsets i and
    // i + 1, so the list is one longer than the number of frames.
    m_offsets.append(0);
}

bool VyTarFramedCopy::open(QIODevice::OpenMode mode)
{
    return m_file.open() && QIODevice::open(mode | QIODevice::Unbuffered);
}

// The frame is encoded in memory first, so its size is checked against the limit before the file
// is touched. m_offsets grows only after a full write.
bool VyTarFramedCopy::storeFrame(const char *data, int size)
{
    // Fast to write and several times faster to read than xz or bzip2.
    QBuffer out;
    VyCompressionDevice encoder(&out, false, VyCompressionDevice::Zstd);
    encoder.setCompressionLevel(1);
    if (!encoder.open(QIODevice::WriteOnly) || encoder.write(data, size) != size)
        return false;
    encoder.close();
    const QByteArray &frame = out.data();
    if (encoder.error() != QFileDevice::NoError || m_offsets.last() + frame.size() > m_limit
        || !m_file.seek(m_offsets.last()) || m_file.write(frame) != frame.size())
        return false;
    m_offsets.append(m_offsets.last() + frame.size());
    return true;
}

qint64 VyTarFramedCopy::writeData(const char *data, qint64 len)
{
    qint64 done = 0;
    while (done < len) {
        // With 1,000,000 bytes pending, a write of 100,000 first takes 48,576 to complete the
        // frame and leaves 51,424 for the next. Every frame but the last must be exactly
        // FrameSize, because reads find a frame by division.
        const qint64 n = qMin<qint64>(len - done, FrameSize - m_pending.size());
        m_pending.append(data + done, int(n));
        done += n;
        if (m_pending.size() == FrameSize) {
            if (!storeFrame(m_pending.constData(), m_pending.size()))
                return -1;
            m_pending.clear();
        }
    }
    m_size += len;
    return len;
}

bool VyTarFramedCopy::finish()
{
    if (!m_pending.isEmpty() && !storeFrame(m_pending.constData(), m_pending.size()))
        return false;
    m_pending = QByteArray();
    return true;
}

bool VyTarFramedCopy::loadFrame(int index)
{
    if (index == m_loaded)
        return true;
    // Cleared before m_frame is overwritten, so a failed load cannot leave a partial frame that
    // passes as cached.
    m_loaded = -1;
    if (!m_file.seek(m_offsets.at(index)))
        return false;
    QBuffer in;
    in.setData(m_file.read(m_offsets.at(index + 1) - m_offsets.at(index)));
    VyCompressionDevice decoder(&in, false, VyCompressionDevice::Zstd);
    // Only the last frame can be shorter: with m_size 2,500,000, frame 2 holds 402,848 bytes.
    const qint64 want = qMin<qint64>(FrameSize, m_size - qint64(index) * FrameSize);
    m_frame.resize(int(want));
    if (!decoder.open(QIODevice::ReadOnly) || decoder.read(m_frame.data(), want) != want)
        return false;
    m_loaded = index;
    return true;
}

qint64 VyTarFramedCopy::readData(char *data, qint64 maxSize)
{
    qint64 at = pos();
    qint64 done = 0;
    while (done < maxSize && at < m_size) {
        const int index = int(at / FrameSize);
        // m_size also counts pending bytes, so a position can lie in a frame not stored yet.
        // Position 1,500,000 is byte 451,424 of frame 1.
        if (index + 1 >= m_offsets.size() || !loadFrame(index))
            return done > 0 ? done : -1;
        const qint64 inFrame = at - qint64(index) * FrameSize;
        const qint64 n = qMin(maxSize - done, qint64(m_frame.size()) - inFrame);
        memcpy(data + done, m_frame.constData() + inFrame, size_t(n));
        done += n;
        at += n;
    }
    return done;
}

VyTarDecodedStream::VyTarDecodedStream(const QString &fileName, VyCompressionDevice::CompressionType type, int threads)
    : m_fileName(fileName)
    , m_type(type)
    , m_threads(threads)
{
}

VyTarDecodedStream::~VyTarDecodedStream()
{
    VyTarDecodedStream::close();
}

bool VyTarDecodedStream::open(QIODevice::OpenMode mode)
{
    return mode == QIODevice::ReadOnly && QIODevice::open(QIODevice::ReadOnly | QIODevice::Unbuffered);
}

bool VyTarDecodedStream::start()
{
    m_file = new QFile(m_fileName);
    // The decoder owns the file from here on.
    m_decoder = std::make_unique<VyCompressionDevice>(m_file, true, m_type);
    m_decoder->setThreadCount(m_threads);
    if (!m_decoder->open(QIODevice::ReadOnly)) {
        setErrorString(m_decoder->errorString());
        m_decoder.reset();
        m_file = nullptr;
        return false;
    }
    m_chunk.resize(ChunkSize);
    return true;
}

void VyTarDecodedStream::close()
{
    // The decoder owns the file, so m_file dangles after this and is cleared with it.
    m_decoder.reset();
    m_file = nullptr;
    m_chunk = QByteArray();
    QIODevice::close();
}

// feedCopy() casts the copy according to the framed flag, so the flag must match the object's real
// type.
void VyTarDecodedStream::copyInto(std::unique_ptr<QIODevice> copy, qint64 limit, bool framed)
{
    m_copy = std::move(copy);
    m_copyLimit = limit;
    m_copyFramed = framed;
    m_copyComplete = false;
}

// A framed copy may still hold its last partial frame in memory, so its finish() must run before
// the tail can be read.
std::unique_ptr<QIODevice> VyTarDecodedStream::takeCopy()
{
    return m_copyComplete ? std::move(m_copy) : nullptr;
}

void VyTarDecodedStream::feedCopy(const char *data, qint64 size)
{
    if (!m_copy)
        return;
    // A framed copy refuses what would take it past the limit by itself.
    bool keep = (m_copyFramed || m_copy->size() + size <= m_copyLimit) && m_copy->write(data, size) == size;
    const qint64 held = m_copyFramed ? static_cast<VyTarFramedCopy *>(m_copy.get())->stored() : m_copy->size();
    // One that will not fit at the rate it grows is given up early, before
    // it costs the disk and the time.
    const qint64 read = m_file->pos();
    // With a limit of 100 MiB and a tenth of the file read, 12 MiB held projects to 120 and stays;
    // 13 MiB projects to 130, above the allowed 125, and is dropped.
    if (keep && read >= ProjectionStart && m_file->size() > 0)
        keep = double(held) * double(m_file->size()) / double(read) <= 1.25 * double(m_copyLimit);
    if (!keep)
        m_copy.reset();
}

bool VyTarDecodedStream::decodeNext()
{
    if (m_ended || m_failure != Failure::None || !m_decoder)
        return false;
    const qint64 n = m_decoder->read(m_chunk.data(), m_chunk.size());
    if (m_progress && m_file->pos() >= m_nextReport) {
        m_nextReport = m_file->pos() + ReportStep;
        if (!m_progress(m_file->pos(), m_file->size())) {
            m_failure = Failure::Cancelled;
            return false;
        }
    }
    // Zero bytes mean the end only when the decoder reports no error. A failure stays set, and
    // stops further decoding, until restart().
    if (n < 0 || (n == 0 && m_decoder->error() != QFileDevice::NoError)) {
        m_failure = Failure::Corrupt;
        m_reason = vyTarDecodeFailure(*m_decoder);
        setErrorString(m_decoder->errorString());
        return false;
    }
    const qint64 start = m_chunkStart + m_filled;
    if (n == 0) {
        m_ended = true;
        m_size = start;
        m_chunkStart = start;
        m_filled = 0;
        m_copyComplete = m_copy != nullptr;
        return false;
    }
    feedCopy(m_chunk.constData(), n);
    m_chunkStart = start;
    m_filled = n;
    return true;
}

bool VyTarDecodedStream::restart()
{
    // Only the open's pass writes the copy, front to back.
    if (!m_copyComplete)
        m_copy.reset();
    m_failure = Failure::None;
    if (!m_decoder || !m_decoder->seek(0)) {
        m_failure = Failure::Corrupt;
        return false;
    }
    m_chunkStart = 0;
    m_filled = 0;
    m_ended = false;
    ++m_restarts;
    return true;
}

// At the end of a 10240-byte stream, position 10240 is reached though no byte is there, and 10241
// is not.
bool VyTarDecodedStream::reach(qint64 pos)
{
    if (pos < m_chunkStart && !restart())
        return false;
    while (pos >= m_chunkStart + m_filled) {
        if (!decodeNext())
            return pos == m_chunkStart + m_filled && m_ended;
    }
    return true;
}

bool VyTarDecodedStream::seek(qint64 pos)
{
    if (pos < 0)
        return false;
    // A backward seek does not restart the decoder here; that waits for a read that needs the
    // earlier data.
    if (pos > m_chunkStart + m_filled && !m_ended && !reach(pos))
        return false;
    if (m_ended && pos > m_size)
        return false;
    return QIODevice::seek(pos);
}

bool VyTarDecodedStream::atEnd() const
{
    return m_ended && pos() >= m_size;
}

qint64 VyTarDecodedStream::bytesAvailable() const
{
    if (m_ended)
        return qMax<qint64>(0, m_size - pos());
    // The extra 1 keeps the device from looking exhausted when the buffer is used up but the end
    // is not yet known.
    return qMax<qint64>(0, m_chunkStart + m_filled - pos()) + 1;
}

qint64 VyTarDecodedStream::readData(char *data, qint64 maxSize)
{
    qint64 at = pos();
    qint64 done = 0;
    while (done < maxSize) {
        if (at < m_chunkStart || at >= m_chunkStart + m_filled) {
            // reach() also succeeds exactly at the end, where the buffer has nothing to copy,
            // hence the second test.
            if (!reach(at) || at >= m_chunkStart + m_filled)
                break;
        }
        const qint64 n = qMin(maxSize - done, m_chunkStart + m_filled - at);
        memcpy(data + done, m_chunk.constData() + (at - m_chunkStart), size_t(n));
        done += n;
        at += n;
    }
    return done == 0 && m_failure != Failure::None ? -1 : done;
}

VyTarDecodedStream::Failure VyTarDecodedStream::finish()
{
    // These pieces pass through feedCopy() too, so this can complete a copy for takeCopy().
    while (decodeNext()) { }
    if (m_failure == Failure::None && m_progress && m_file)
        m_progress(m_file->size(), m_file->size());
    return m_failure;
}
