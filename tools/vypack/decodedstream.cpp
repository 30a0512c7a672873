/*
 * Decompresses on a worker thread and passes the result to the reader through a bounded queue of
 * chunks. decode() fills the queue through push(), which blocks while it is full; readData()
 * empties it, blocks while there is nothing to take, and wakes the worker afterwards. finish()
 * marks the end, failed or not, and the reader still drains what is queued before it learns of an
 * error. One mutex guards the queue, flags and error, and one condition variable serves both
 * sides.
 */
#include "decodedstream.h"

#include "vypacktool.h"

#include <QFile>
#include <QFileInfo>

#include <cstring>

namespace VypackTool {

namespace {

constexpr int ChunkSize = 64 * 1024;
// A few MiB decoded ahead are enough to keep both threads busy.
constexpr size_t MaxChunks = 8;

} // namespace

DecodedStream::DecodedStream(const QString &fileName, VyCompressionDevice::CompressionType type, int threads)
    : DecodedStream(std::make_unique<QFile>(fileName), QFileInfo(fileName).size(), type, threads)
{
}

DecodedStream::DecodedStream(
    std::unique_ptr<QIODevice> source, qint64 size, VyCompressionDevice::CompressionType type, int threads)
    : m_compressedSize(size)
{
    QIODevice::open(QIODevice::ReadOnly);
    QIODevice *input = source.release();
    m_worker = std::thread([this, input, type, threads] { decode(input, type, threads); });
}

DecodedStream::~DecodedStream()
{
    {
        // Set under the lock, so a worker about to sleep in push() cannot miss it. A device read
        // in progress finishes first, since only push() looks at the flag.
        std::lock_guard<std::mutex> lock(m_mutex);
        m_stop = true;
    }
    m_changed.notify_all();
    m_worker.join();
}

bool DecodedStream::atEnd() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // QIODevice may hold bytes in its own read buffer after the queue is empty, so its atEnd()
    // counts too.
    return m_ended && m_chunks.empty() && QIODevice::atEnd();
}

// From here on the source is the worker's alone.
void DecodedStream::decode(QIODevice *source, VyCompressionDevice::CompressionType type, int threads)
{
    VyCompressionDevice device(source, true, type);
    device.setThreadCount(threads);
    if (!source->isOpen() && !source->open(QIODevice::ReadOnly)) {
        finish(VypackError::ReadFailed, source->errorString());
        return;
    }
    if (!device.open(QIODevice::ReadOnly)) {
        finish(device.vypackError(), device.errorString());
        return;
    }
    for (;;) {
        QByteArray chunk(ChunkSize, Qt::Uninitialized);
        const qint64 n = device.read(chunk.data(), ChunkSize);
        if (!source->isSequential())
            m_compressedDone.store(source->pos());
        if (n < 0) {
            finish(device.vypackError(), device.errorString());
            return;
        }
        if (n == 0)
            break;
        chunk.truncate(int(n));
        if (!push(std::move(chunk)))
            return;
    }
    finish(VypackError::NoError, QString());
}

// Waits for room; false when the stream is being torn down.
bool DecodedStream::push(QByteArray chunk)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    // At most 8 chunks of 64 KiB, 512 KiB in all, are queued before the worker sleeps.
    m_changed.wait(lock, [this] { return m_stop || m_chunks.size() < MaxChunks; });
    if (m_stop)
        return false;
    m_chunks.push_back(std::move(chunk));
    lock.unlock();
    m_changed.notify_all();
    return true;
}

void DecodedStream::finish(VypackError failure, const QString &error)
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_ended = true;
        // A message without a code still becomes a failure, because readData() tests only
        // m_failure.
        m_failure = failure == VypackError::NoError && !error.isEmpty() ? VypackError::Unspecified : failure;
        // A failed read needs a message, whether the codec gave one or not.
        m_error = m_failure != VypackError::NoError && error.isEmpty() ? tr("the compressed data cannot be decoded")
                                                                       : error;
    }
    m_changed.notify_all();
}

VypackError DecodedStream::failure() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_failure;
}

qint64 DecodedStream::readData(char *data, qint64 maxSize)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    m_changed.wait(lock, [this] { return m_ended || !m_chunks.empty(); });
    qint64 got = 0;
    // With full chunks of 65536 bytes and maxSize 100000, the first is used up and popped, the
    // second gives 34464 bytes and stays in front with m_offset at 34464.
    while (got < maxSize && !m_chunks.empty()) {
        const QByteArray &front = m_chunks.front();
        const qint64 n = qMin<qint64>(maxSize - got, front.size() - m_offset);
        memcpy(data + got, front.constData() + m_offset, size_t(n));
        got += n;
        m_offset += int(n);
        if (m_offset == front.size()) {
            m_chunks.pop_front();
            m_offset = 0;
        }
    }
    const QString error = m_error;
    const bool failed = m_failure != VypackError::NoError;
    lock.unlock();
    m_changed.notify_all();
    if (got > 0)
        return got;
    if (failed) {
        setErrorString(error);
        return -1;
    }
    return 0;
}

} // namespace VypackTool
