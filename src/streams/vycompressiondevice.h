#ifndef VYCOMPRESSIONDEVICE_H
#define VYCOMPRESSIONDEVICE_H

#include "vypack.h"
#include "vypack_export.h"

#include <QFileDevice>
#include <QIODevice>
#include <QString>

class VyFilterBase;
class VyCompressionDevicePrivate;

/// A QIODevice that decompresses what is read from it and compresses what is
/// written to it, over an underlying device. Reading emulates random access
/// by rewinding and re-decoding.
class VYPACK_EXPORT VyCompressionDevice : public QIODevice
{
    Q_OBJECT
public:
    /// The codecs: gzip (and raw deflate), bzip2, xz (and lzma), pass-through, zstd.
    enum CompressionType { GZip = 0, BZip2 = 1, Xz = 2, None = 3, Zstd = 4 };

    /// A device of @p type over @p inputDevice, which it deletes with itself when @p autoDeleteInputDevice is set.
    VyCompressionDevice(QIODevice *inputDevice, bool autoDeleteInputDevice, CompressionType type);
    /// A device of @p type over a file it makes and owns.
    VyCompressionDevice(const QString &fileName, CompressionType type);
    /// As above, the type chosen by the name's suffix (.gz, .bz2, .xz, .lzma, .zst; anything else: None).
    explicit VyCompressionDevice(const QString &fileName);
    /// Closes the device, finishing a stream being written, and deletes the filter.
    ~VyCompressionDevice() override;

    /// The type of the filter in use; None also when the type asked for was unknown.
    CompressionType compressionType() const;

    /// Opens for exactly ReadOnly (decompressing) or WriteOnly (compressing), opening the underlying device if needed.
    bool open(QIODevice::OpenMode mode) override;
    /// Finishes a stream being written and closes the underlying device if open() opened it.
    void close() override;
    /// Moves in the decompressed stream; backwards means decoding again from the start.
    bool seek(qint64 pos) override;
    /// True once the last stream has ended and nothing is left to read.
    bool atEnd() const override;

    /// The name a gzip header records; set before the first write.
    void setOrigFileName(const QByteArray &fileName);
    /// The stream is raw codec data: no header is read or written.
    void setSkipHeaders();

    /// Threads that compress the stream from the next open (and decode it,
    /// for xz files of several blocks): 1, the default, writes exactly what
    /// one thread writes; 0 means one per processor core.
    void setThreadCount(int threads);
    /// The number of threads the next open uses (0 resolved to the cores).
    int threadCount() const;

    /// The compression level from the next open for writing; -1 (the default) is the codec's own default. Values
    /// beyond a codec's range are taken as its nearest end: gzip 0 (stored) to 9, default 6; bzip2 1 to 9 (the block
    /// size in 100 kB), default 5; xz and lzma 0 to 9 (the presets of `xz -0` to `xz -9`), default 6; zstd 1 to 19,
    /// and 20 to 22 at the price of much memory, default 3. The pass-through type has none.
    void setCompressionLevel(int level);
    /// The level set by setCompressionLevel(); -1 for the codec's default.
    int compressionLevel() const;

    /// Sets (or, with an empty function, removes) the handler that reads and writes report their progress to, as
    /// VypackProgress describes it; returning false fails the read or write that reported, and every later one, with
    /// vypackError() VypackError::Cancelled, and a stream being written is not finished.
    void setProgressHandler(VypackProgressHandler handler);

    /// The last error; NoError until something failed.
    QFileDevice::FileError error() const;
    /// The reason of the last error, for applications that act on it (VypackError::Corrupt for damaged data,
    /// Truncated for data that ends inside a stream, ReadFailed and WriteFailed for the underlying device, NotFound
    /// and PermissionDenied when it would not open, Cancelled); NoError until something failed.
    VypackError vypackError() const;

    /// A new filter of @p type, owned by the caller; null for an unknown type.
    static VyFilterBase *filterForCompressionType(CompressionType type);
    /// The codec a MIME type names (directly or by inheritance); None when it names none.
    static CompressionType compressionTypeForMimeType(const QString &mimeType);
    /// The codec whose stream starts at the current position of @p device, from its first bytes: GZip, BZip2, Xz
    /// (xz, and lzma files by their header's values), Zstd, or None for anything else. The bytes are only peeked at,
    /// so a pipe stays whole for whoever reads it next; a device that is not open is opened for reading and closed
    /// again.
    static CompressionType compressionTypeForContent(QIODevice *device);

protected:
    /// The filter, for a subclass that re-initialises it with codec-specific
    /// parameters after open(). Formats inside the library reach it through
    /// VyCompressionDevicePrivate::get() instead.
    VyFilterBase *filterBase();

    /// Decompresses up to @p maxlen bytes; -1 after a codec error.
    qint64 readData(char *data, qint64 maxlen) override;
    /// Compresses @p len bytes; a null @p data finishes the stream.
    qint64 writeData(const char *data, qint64 len) override;

private:
    friend class VyCompressionDevicePrivate;
    VyCompressionDevicePrivate *const d;
};

#endif
