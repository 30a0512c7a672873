#ifndef VYTARDEVICES_P_H
#define VYTARDEVICES_P_H

// The devices a tar archive reads and writes through: the archive's file
// and its temporary copy read positionally, and the decoded stream of a
// compressed archive read without a copy.

#include "streams/vycompressiondevice.h"

#include <QFile>
#include <QIODevice>
#include <QTemporaryFile>
#include <QVector>

#include <functional>
#include <memory>

/// A file read and written at the position the device stands at (pread,
/// pwrite), always unbuffered: seeking is bookkeeping only, so member
/// windows reading one after another cost one system call per read and
/// never a seek, and no byte is read twice into a buffer that the next
/// seek throws away. The size is asked once, at open.
template<class File> class VyPositionalFile : public File
{
public:
    using File::File;
    using File::open;

    bool open(QIODevice::OpenMode mode) override;
    qint64 size() const override { return this->isOpen() ? m_size : File::size(); }
    bool seek(qint64 pos) override { return pos >= 0 && QIODevice::seek(pos); }
    bool resize(qint64 size) override;

protected:
    qint64 readData(char *data, qint64 maxlen) override;
    qint64 writeData(const char *data, qint64 len) override;

private:
    qint64 m_size = 0;
};

/// The archive's own file, read in place.
using VyTarFile = VyPositionalFile<QFile>;

/// The decompressed copy of an archive opened for updating (or a small
/// one opened for reading).
class VyTarTempFile : public VyPositionalFile<QTemporaryFile>
{
public:
    using VyPositionalFile<QTemporaryFile>::VyPositionalFile;
    /// One in the temporary folder.
    VyTarTempFile();
};

/// Decoded data kept compressed in a temporary file, in independent zstd
/// frames of 1 MiB each, so that any read decodes at most one frame: the
/// copy of an archive that decodes slowly (xz, bzip2), whose data would not
/// fit the copy's limit as it is. Written front to back while the archive is
/// listed; finish() ends the writing, and reads go anywhere after it.
class VyTarFramedCopy : public QIODevice
{
public:
    /// A copy whose file may grow to @p limit bytes; writes fail beyond.
    explicit VyTarFramedCopy(qint64 limit);

    bool open(QIODevice::OpenMode mode) override;
    bool isSequential() const override { return false; }
    qint64 size() const override { return m_size; }
    /// Compresses the last frame; false if that fails.
    bool finish();
    /// The bytes of its file.
    qint64 stored() const { return m_offsets.last(); }

protected:
    qint64 readData(char *data, qint64 maxSize) override;
    qint64 writeData(const char *data, qint64 len) override;

private:
    bool storeFrame(const char *data, int size);
    bool loadFrame(int index);

    VyTarTempFile m_file;
    qint64 m_limit;
    QVector<qint64> m_offsets; ///< of every frame in the file, and its end
    QByteArray m_pending; ///< decoded bytes of the frame being written
    QByteArray m_frame; ///< the decoded frame last read
    int m_loaded = -1;
    qint64 m_size = 0;
};

/// The decoded stream of a compressed tar file as a device that can seek:
/// reads move one decoder forward through a buffer of its own, and a read
/// behind that buffer starts the decoder again at the start of the file.
/// Reading the members in archive order thus decodes the file once.
///
/// During the open's pass, what is decoded can also go into a copy: an
/// archive that decodes to no more than the copy's limit is then read from
/// the copy, which any order of reads finds cheap.
class VyTarDecodedStream : public QIODevice
{
public:
    enum class Failure { None, Corrupt, Cancelled };

    VyTarDecodedStream(const QString &fileName, VyCompressionDevice::CompressionType type, int threads);
    ~VyTarDecodedStream() override;

    /// Opens for reading; the file is opened by start().
    bool open(QIODevice::OpenMode mode) override;
    /// Opens the file and its decoder; false if the file cannot be read.
    bool start();
    void close() override;
    bool isSequential() const override { return false; }
    /// The decoded size, once the decoder has met the end; 0 until then.
    qint64 size() const override { return m_size; }
    /// Backwards (and anywhere once the size is known) this only moves the
    /// position; forwards into the unknown it decodes up to @p pos, false
    /// if the stream ends first.
    bool seek(qint64 pos) override;
    bool atEnd() const override;
    qint64 bytesAvailable() const override;

    /// Writes what is decoded from the start on into @p copy as well (a
    /// VyTarFramedCopy when @p framed, else a file), until it would hold
    /// more than @p limit bytes, or would at the rate it grows, or a write
    /// fails: then it is deleted, which frees its disk at once.
    void copyInto(std::unique_ptr<QIODevice> copy, qint64 limit, bool framed);
    /// The copy, once it holds the whole decoded stream; null otherwise.
    std::unique_ptr<QIODevice> takeCopy();
    /// Decodes whatever is left of the stream, to know it decodes whole.
    Failure finish();
    Failure failure() const { return m_failure; }
    /// Why decoding failed: Corrupt, Truncated or ReadFailed.
    VypackError reason() const { return m_reason; }
    /// How often a read behind the decoder started it again from the start.
    int restarts() const { return m_restarts; }

    /// Called with the compressed bytes read and the file's size at least
    /// every 64 KiB of the file while decoding; returning false cancels.
    void setProgress(std::function<bool(qint64, qint64)> progress) { m_progress = std::move(progress); }

protected:
    qint64 readData(char *data, qint64 maxSize) override;
    qint64 writeData(const char *, qint64) override { return -1; }

private:
    /// Decodes the next piece after the buffer into the buffer; false at
    /// the end of the stream or on a failure.
    bool decodeNext();
    /// Gives the copy what was just decoded; drops it when it cannot take it.
    void feedCopy(const char *data, qint64 size);
    bool restart();
    /// Decodes until the buffer holds @p pos (or ends just before it).
    bool reach(qint64 pos);

    QString m_fileName;
    VyCompressionDevice::CompressionType m_type;
    int m_threads;
    QFile *m_file = nullptr;
    std::unique_ptr<VyCompressionDevice> m_decoder;
    QByteArray m_chunk;
    qint64 m_chunkStart = 0;
    qint64 m_filled = 0;
    qint64 m_size = 0;
    bool m_ended = false;
    Failure m_failure = Failure::None;
    VypackError m_reason = VypackError::NoError;
    std::unique_ptr<QIODevice> m_copy;
    qint64 m_copyLimit = 0;
    bool m_copyFramed = false;
    bool m_copyComplete = false;
    std::function<bool(qint64, qint64)> m_progress;
    qint64 m_nextReport = 0;
    int m_restarts = 0;
};

#endif
