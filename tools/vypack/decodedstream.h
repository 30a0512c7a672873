#ifndef VYPACK_DECODEDSTREAM_H
#define VYPACK_DECODEDSTREAM_H

// A compressed file decoded on a thread of its own, read as a pipe: the
// reader of a tar writes files while the next megabytes are decoded, as
// tar piping through xz -d does, instead of adding the two costs up.

#include "vycompressiondevice.h"

#include <QByteArray>
#include <QIODevice>
#include <QString>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>

namespace VypackTool {

class DecodedStream : public QIODevice
{
public:
    /// Starts decoding @p fileName, compressed with @p type, on @p threads
    /// (xz of several blocks; 0 one per core). Open for reading at once.
    DecodedStream(const QString &fileName, VyCompressionDevice::CompressionType type, int threads);
    /// The same over @p source, open for reading, which is handed to the
    /// decoding thread and never touched here again; @p size is its size,
    /// -1 for a pipe.
    DecodedStream(
        std::unique_ptr<QIODevice> source, qint64 size, VyCompressionDevice::CompressionType type, int threads);
    /// Stops the decoding and waits for its thread.
    ~DecodedStream() override;
    DecodedStream(const DecodedStream &) = delete;
    DecodedStream &operator=(const DecodedStream &) = delete;

    bool isSequential() const override { return true; }
    bool atEnd() const override;
    /// Bytes of the compressed file decoded so far, and its size (-1 for a
    /// pipe, which counts none): the progress to show.
    qint64 compressedDone() const { return m_compressedDone.load(); }
    qint64 compressedSize() const { return m_compressedSize; }
    /// Why decoding failed, as the codec's device says (Corrupt, Truncated,
    /// ReadFailed, ...); NoError while it has not.
    VypackError failure() const;

protected:
    /// Blocks until decoded data is there; 0 at the end, -1 when decoding failed (errorString() says why).
    qint64 readData(char *data, qint64 maxSize) override;
    qint64 writeData(const char *, qint64) override { return -1; }

private:
    void decode(QIODevice *source, VyCompressionDevice::CompressionType type, int threads);
    bool push(QByteArray chunk);
    void finish(VypackError failure, const QString &error);

    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    std::deque<QByteArray> m_chunks;
    // How much of the front chunk was read already.
    int m_offset = 0;
    bool m_ended = false;
    bool m_stop = false;
    QString m_error;
    VypackError m_failure = VypackError::NoError;
    std::atomic<qint64> m_compressedDone { 0 };
    qint64 m_compressedSize = -1;
    std::thread m_worker;
};

} // namespace VypackTool

#endif
