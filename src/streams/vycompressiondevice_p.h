#ifndef VYCOMPRESSIONDEVICE_P_H
#define VYCOMPRESSIONDEVICE_P_H

#include "vycompressiondevice.h"
#include "vyfilterbase.h"

#include <QByteArray>
#include <QFileDevice>

class VyCompressionDevicePrivate
{
public:
    explicit VyCompressionDevicePrivate(VyCompressionDevice *qq)
        : q(qq)
    {
    }

    /// How formats inside the library reach a device's filter (7z re-initialises
    /// it with raw codec parameters, tar picks the lzma container), so that the
    /// installed header names no format.
    static VyCompressionDevicePrivate *get(VyCompressionDevice *dev) { return dev->d; }
    /// A device over @p inputDevice (deleted with it when
    /// @p autoDeleteInputDevice is set) that drives @p filter, which it takes
    /// over: for the codecs that zip and 7z name but no CompressionType does
    /// (Deflate64, PPMd). Its compressionType() is None.
    static VyCompressionDevice *create(QIODevice *inputDevice, bool autoDeleteInputDevice, VyFilterBase *filter);

    qint64 readPiece(char *data, qint64 maxlen);
    /// Filled: new input is staged. Drain: the input has ended inside a
    /// stream, the codec may still hold output. NoMore: the data has ended.
    /// Failed: the read failed and the error is set.
    enum class Refill { Filled, Drain, NoMore, Failed };
    Refill refill(QIODevice *dev);
    /// After a stream's end: go on with the next stream, stop (the data has
    /// ended), or fail with the error set.
    enum class AfterEnd { NextStream, Stop, Failed };
    AfterEnd afterStreamEnd();
    qint64 writePiece(const char *data, qint64 len);
    enum class Padding { StreamFollows, EndOfInput, ReadFailed };
    Padding skipPadding();
    bool nextStream();
    bool nextStreamFollows();
    void failRead(VypackError why, const QString &reason);
    /// Reports reading progress when a step of it is due; false (the read
    /// failed with Cancelled) when the handler asks to stop.
    bool reportRead(QIODevice *dev);
    /// The same for @p bytes more written.
    bool reportWritten(qint64 bytes);
    bool cancelled(QFileDevice::FileError code);
    bool flushStaging();
    void copyDeviceError(QIODevice *dev);
    void startStream();
    void applyThreadCount();
    void applyCompressionLevel();

    bool bNeedHeader = true;
    bool bSkipHeaders = false;
    bool bOpenedUnderlyingDevice = false;
    QByteArray buffer;
    QByteArray origFileName;
    VyFilterBase::Result result = VyFilterBase::Ok;
    VyFilterBase *filter = nullptr;
    VyCompressionDevice::CompressionType type = VyCompressionDevice::None;
    QFileDevice::FileError errorCode = QFileDevice::NoError;
    VypackError reason = VypackError::NoError;
    int level = -1;
    VypackProgressHandler progressHandler;
    // Progress: compressed bytes read from a sequential device (a random
    // access one tells its position), uncompressed bytes written, and where
    // the next report is due.
    qint64 bytesRead = 0;
    qint64 bytesWritten = 0;
    qint64 nextReport = 0;
    qint64 deviceReadPos = 0;
    VyCompressionDevice *q;
    int threads = 1;
    // The filter came from create(), not from the factory for `type`.
    bool givenFilter = false;

    // Reading: the current stream has been handed input, so running out of
    // input before its end means the data is truncated.
    bool streamStarted = false;
    // Reading: the filter copies its input through unchanged (no codec
    // stream to end), so the end of the input is the end of the data.
    bool passThrough = false;
    // Reading: the input ended inside a stream. More input may still come
    // (a growing file), so this is not final like Error.
    bool cutShort = false;
    // Reading: bytes that start no stream followed a complete one and were
    // left alone; the data has ended.
    bool trailingIgnored = false;
    // Reading: a read has returned -1 for the Error result.
    bool failureReported = false;
};

#endif
