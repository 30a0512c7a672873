#include "vycompressiondevice.h"
#include "vybzip2filter.h"
#include "vycompressiondevice_p.h"
#include "vygzipfilter.h"
#include "vymimecompression_p.h"
#include "vynonefilter.h"
#include "vyxzfilter.h"
#include "vyzstdfilter.h"

#include "core/vypack_p.h"
#include "core/vypacklog.h"

#include <QCoreApplication>
#include <QFile>
#include <QThread>

#include <cstring>

namespace {
constexpr int BufferSize = 8192;
constexpr qint64 SeekChunk = 3 * BufferSize;
// The filters count in 32 bits; larger requests are served in pieces.
constexpr qint64 MaxPiece = qint64(1) << 30;
// What the gzip signature check wants to see before it decides.
constexpr qint64 MinHeaderBytes = 10;
// Beyond this more threads only cost memory.
constexpr int MaxThreads = 128;

VyCompressionDevice::CompressionType findCompressionByFileName(const QString &fileName)
{
    if (fileName.endsWith(QLatin1String(".gz"), Qt::CaseInsensitive))
        return VyCompressionDevice::GZip;
    if (fileName.endsWith(QLatin1String(".bz2"), Qt::CaseInsensitive))
        return VyCompressionDevice::BZip2;
    if (fileName.endsWith(QLatin1String(".lzma"), Qt::CaseInsensitive)
        || fileName.endsWith(QLatin1String(".xz"), Qt::CaseInsensitive))
        return VyCompressionDevice::Xz;
    if (fileName.endsWith(QLatin1String(".zst"), Qt::CaseInsensitive))
        return VyCompressionDevice::Zstd;
    return VyCompressionDevice::None;
}
} // namespace

VyCompressionDevice::VyCompressionDevice(QIODevice *inputDevice, bool autoDeleteInputDevice, CompressionType type)
    : d(new VyCompressionDevicePrivate(this))
{
    d->filter = filterForCompressionType(type);
    if (d->filter) {
        d->type = type;
        d->filter->setDevice(inputDevice, autoDeleteInputDevice);
    }
}

VyCompressionDevice::VyCompressionDevice(const QString &fileName, CompressionType type)
    : d(new VyCompressionDevicePrivate(this))
{
    d->filter = filterForCompressionType(type);
    if (d->filter) {
        d->type = type;
        d->filter->setDevice(new QFile(fileName), true);
    }
}

VyCompressionDevice::VyCompressionDevice(const QString &fileName)
    : VyCompressionDevice(fileName, findCompressionByFileName(fileName))
{
}

VyCompressionDevice *VyCompressionDevicePrivate::create(
    QIODevice *inputDevice, bool autoDeleteInputDevice, VyFilterBase *filter)
{
    auto *dev = new VyCompressionDevice(inputDevice, false, VyCompressionDevice::None);
    delete dev->d->filter;
    dev->d->filter = filter;
    dev->d->givenFilter = true;
    filter->setDevice(inputDevice, autoDeleteInputDevice);
    return dev;
}

VyCompressionDevice::~VyCompressionDevice()
{
    if (isOpen())
        close();
    delete d->filter;
    delete d;
}

VyCompressionDevice::CompressionType VyCompressionDevice::compressionType() const
{
    return d->type;
}

QFileDevice::FileError VyCompressionDevice::error() const
{
    return d->errorCode;
}

VypackError VyCompressionDevice::vypackError() const
{
    return d->reason;
}

void VyCompressionDevice::setProgressHandler(VypackProgressHandler handler)
{
    d->progressHandler = std::move(handler);
}

void VyCompressionDevice::setCompressionLevel(int level)
{
    d->level = level < 0 ? -1 : level;
}

int VyCompressionDevice::compressionLevel() const
{
    return d->level;
}

bool VyCompressionDevicePrivate::cancelled(QFileDevice::FileError code)
{
    errorCode = code;
    reason = VypackError::Cancelled;
    q->setErrorString(QCoreApplication::translate("VyCompressionDevice", "The operation was cancelled"));
    return false;
}

bool VyCompressionDevicePrivate::reportRead(QIODevice *dev)
{
    const bool sequential = dev->isSequential();
    const qint64 done = sequential ? bytesRead : dev->pos();
    if (done < nextReport)
        return true;
    nextReport = done + ProgressStep;
    if (progressHandler(VypackProgress { done, sequential ? -1 : dev->size(), QString() }))
        return true;
    result = VyFilterBase::Error;
    return cancelled(QFileDevice::ReadError);
}

bool VyCompressionDevicePrivate::reportWritten(qint64 bytes)
{
    bytesWritten += bytes;
    if (bytesWritten < nextReport)
        return true;
    nextReport = bytesWritten + ProgressStep;
    if (progressHandler(VypackProgress { bytesWritten, -1, QString() }))
        return true;
    return cancelled(QFileDevice::WriteError);
}

void VyCompressionDevice::setOrigFileName(const QByteArray &fileName)
{
    d->origFileName = fileName;
}

void VyCompressionDevice::setSkipHeaders()
{
    d->bSkipHeaders = true;
}

void VyCompressionDevice::setThreadCount(int threads)
{
    d->threads = threads == 0 ? QThread::idealThreadCount() : threads;
    d->threads = qBound(1, d->threads, MaxThreads);
}

int VyCompressionDevice::threadCount() const
{
    return d->threads;
}

// Calls @p set with the filter as the class the factory made for this type.
template<typename Setter> static void withCodec(VyCompressionDevicePrivate *d, Setter set)
{
    switch (d->type) {
    case VyCompressionDevice::GZip:
        set(static_cast<VyGzipFilter *>(d->filter));
        break;
    case VyCompressionDevice::BZip2:
        set(static_cast<VyBzip2Filter *>(d->filter));
        break;
    case VyCompressionDevice::Xz:
        set(static_cast<VyXzFilter *>(d->filter));
        break;
    case VyCompressionDevice::Zstd:
        set(static_cast<VyZstdFilter *>(d->filter));
        break;
    case VyCompressionDevice::None:
        break;
    }
}

void VyCompressionDevicePrivate::applyThreadCount()
{
    withCodec(this, [this](auto *codec) { codec->setThreadCount(threads); });
}

void VyCompressionDevicePrivate::applyCompressionLevel()
{
    withCodec(this, [this](auto *codec) { codec->setCompressionLevel(level); });
}

VyFilterBase *VyCompressionDevice::filterBase()
{
    return d->filter;
}

VyFilterBase *VyCompressionDevice::filterForCompressionType(CompressionType type)
{
    switch (type) {
    case GZip:
        return new VyGzipFilter;
    case BZip2:
        return new VyBzip2Filter;
    case Xz:
        return new VyXzFilter;
    case None:
        return new VyNoneFilter;
    case Zstd:
        return new VyZstdFilter;
    }
    return nullptr;
}

VyCompressionDevice::CompressionType VyCompressionDevice::compressionTypeForMimeType(const QString &mimeType)
{
    return vyCompressionTypeForMime(mimeType);
}

VyCompressionDevice::CompressionType VyCompressionDevice::compressionTypeForContent(QIODevice *device)
{
    if (!device)
        return None;
    const bool opened = !device->isOpen();
    if (opened && !device->open(QIODevice::ReadOnly))
        return None;
    const CompressionType type = vyCompressionTypeForHead(vyPeek(device, CompressionHeadSize));
    if (opened)
        device->close();
    return type;
}

void VyCompressionDevicePrivate::copyDeviceError(QIODevice *dev)
{
    auto *file = qobject_cast<QFileDevice *>(dev);
    if (file && file->error() != QFileDevice::NoError) {
        errorCode = file->error();
        const QIODevice::OpenMode mode
            = filter->mode() == QIODevice::WriteOnly ? QIODevice::WriteOnly : QIODevice::ReadOnly;
        reason = errorCode == QFileDevice::OpenError ? vypackOpenFailure(file->fileName(), mode)
            : errorCode == QFileDevice::ReadError    ? VypackError::ReadFailed
                                                     : VypackError::WriteFailed;
        q->setErrorString(file->errorString());
    }
}

void VyCompressionDevicePrivate::startStream()
{
    result = VyFilterBase::Ok;
    bNeedHeader = !bSkipHeaders;
    deviceReadPos = 0;
    streamStarted = false;
    passThrough = type == VyCompressionDevice::None && !givenFilter;
    cutShort = false;
    trailingIgnored = false;
    failureReported = false;
    bytesRead = 0;
    nextReport = 0;
}

void VyCompressionDevicePrivate::failRead(VypackError why, const QString &message)
{
    errorCode = QFileDevice::ReadError;
    reason = why;
    q->setErrorString(message);
}

bool VyCompressionDevice::open(QIODevice::OpenMode mode)
{
    if (isOpen())
        return true;
    if (!d->filter)
        return false;
    QIODevice *dev = d->filter->device();
    if (!dev)
        return false;

    d->bOpenedUnderlyingDevice = false;
    if (mode == QIODevice::ReadOnly) {
        // Never reallocated while reading: a decoder may still point into
        // the bytes it was last given (ISA-L hands back what it read ahead).
        d->buffer.reserve(BufferSize);
        d->buffer.resize(0);
    } else {
        d->buffer.resize(BufferSize);
        d->filter->setOutBuffer(d->buffer.data(), uint(d->buffer.size()));
    }

    if (!dev->isOpen()) {
        if (!dev->open(mode)) {
            d->copyDeviceError(dev);
            return false;
        }
        d->bOpenedUnderlyingDevice = true;
    }

    d->filter->setFilterFlags(d->bSkipHeaders ? VyFilterBase::NoHeaders : VyFilterBase::WithHeaders);
    d->applyThreadCount();
    d->applyCompressionLevel();
    if (!d->filter->init(int(mode))) {
        if (d->bOpenedUnderlyingDevice) {
            dev->close();
            d->bOpenedUnderlyingDevice = false;
        }
        return false;
    }

    d->startStream();
    d->bytesWritten = 0;
    setOpenMode(mode);
    return true;
}

void VyCompressionDevice::close()
{
    if (!isOpen())
        return;
    if (d->filter->mode() == QIODevice::WriteOnly && d->errorCode == QFileDevice::NoError)
        write(nullptr, 0); // finish signal
    // A stream abandoned after a failed write cannot end cleanly; the write
    // error is the one worth keeping.
    if (!d->filter->terminate() && d->errorCode == QFileDevice::NoError) {
        d->errorCode = QFileDevice::UnspecifiedError;
        d->reason = d->filter->mode() == QIODevice::WriteOnly ? VypackError::WriteFailed : VypackError::Corrupt;
    }
    if (d->bOpenedUnderlyingDevice) {
        QIODevice *dev = d->filter->device();
        dev->close();
        d->copyDeviceError(dev);
    }
    QIODevice::close();
}

bool VyCompressionDevice::seek(qint64 pos)
{
    if (pos < 0)
        return QIODevice::seek(pos); // refuses, with Qt's own warning
    if (pos == d->deviceReadPos)
        return QIODevice::seek(pos);
    // Ahead within what QIODevice has buffered: it skips there by itself
    // (and seeks to deviceReadPos, the branch above, once its buffer is
    // used up). Decoding again from the start would make windows read one
    // after another cost the stream's length each.
    if (pos > QIODevice::pos() && pos < d->deviceReadPos)
        return QIODevice::seek(pos);

    qint64 toSkip;
    if (pos == 0) {
        if (!QIODevice::seek(0))
            return false;
        d->startStream();
        d->filter->setInBuffer(nullptr, 0);
        d->filter->reset();
        return d->filter->device()->reset();
    } else if (pos > d->deviceReadPos) {
        if (!QIODevice::seek(d->deviceReadPos))
            return false;
        toSkip = pos - d->deviceReadPos;
    } else {
        if (!seek(0))
            return false;
        toSkip = pos;
    }

    QByteArray scratch(int(qMin(toSkip, SeekChunk)), Qt::Uninitialized);
    while (toSkip > 0) {
        const qint64 chunk = qMin(toSkip, qint64(scratch.size()));
        if (read(scratch.data(), chunk) != chunk)
            return false;
        toSkip -= chunk;
    }
    return true;
}

bool VyCompressionDevice::atEnd() const
{
    // Unread bytes in QIODevice's own buffer come first.
    if (!QIODevice::atEnd())
        return false;
    // Damage met while good bytes were handed out is reported by the next
    // read, which returns -1: until then the loop that reads until atEnd()
    // must go on, so that it sees the failure and not a whole stream.
    if (d->result == VyFilterBase::Error)
        return d->failureReported;
    if (d->trailingIgnored)
        return true;
    const QIODevice *dev = d->filter ? d->filter->device() : nullptr;
    if (dev && !dev->atEnd())
        return false;
    // The input is used up: the end of a stream, data copied through, an
    // empty input, or a stream cut short (until the input grows).
    return d->result == VyFilterBase::End || d->passThrough || !d->streamStarted || d->cutShort;
}

qint64 VyCompressionDevice::readData(char *data, qint64 maxlen)
{
    if (d->result == VyFilterBase::End)
        return 0;
    if (d->result == VyFilterBase::Error) {
        d->failureReported = true;
        return -1;
    }

    qint64 total = 0;
    while (total < maxlen) {
        const qint64 piece = qMin(maxlen - total, MaxPiece);
        const qint64 n = d->readPiece(data + total, piece);
        if (n < 0) {
            if (total == 0) {
                d->failureReported = d->result == VyFilterBase::Error;
                total = -1;
            }
            break;
        }
        total += n;
        if (n < piece || d->result != VyFilterBase::Ok)
            break;
    }
    if (total > 0)
        d->deviceReadPos += total;
    return total;
}

VyCompressionDevicePrivate::Padding VyCompressionDevicePrivate::skipPadding()
{
    // Zero bytes between or after streams are block padding (xz stream
    // padding, tape-blocked gzip files), which the codec tools skip too.
    QIODevice *dev = filter->device();
    for (;;) {
        int rest = filter->inBufferAvailable();
        const char *p = buffer.constData() + buffer.size() - rest;
        while (rest > 0 && *p == '\0') {
            ++p;
            --rest;
        }
        filter->setInBuffer(p, uint(rest));
        if (rest > 0)
            return Padding::StreamFollows;
        if (dev->atEnd())
            return Padding::EndOfInput;
        const int kept = buffer.size();
        buffer.resize(BufferSize);
        const qint64 n = dev->read(buffer.data(), buffer.size());
        if (n <= 0)
            buffer.resize(kept);
        if (n < 0) {
            failRead(VypackError::ReadFailed, dev->errorString());
            return Padding::ReadFailed;
        }
        if (n == 0)
            return Padding::EndOfInput;
        buffer.resize(int(n));
        filter->setInBuffer(buffer.constData(), uint(n));
    }
}

// Whether the bytes left after a complete stream start another one of this
// type; reads a few more when too few are at hand to tell.
bool VyCompressionDevicePrivate::nextStreamFollows()
{
    // Raw codec data (a zip member) has no downloads' tails: what follows
    // its end is decoded, and fails, as before.
    if (bSkipHeaders)
        return true;
    int need = 0;
    switch (type) {
    case VyCompressionDevice::GZip:
        need = 2;
        break;
    case VyCompressionDevice::BZip2:
        need = 3;
        break;
    case VyCompressionDevice::Xz:
        need = 6;
        break;
    case VyCompressionDevice::Zstd:
        need = 4;
        break;
    default:
        return true;
    }
    int rest = filter->inBufferAvailable();
    if (rest < need) {
        QByteArray head(buffer.constData() + buffer.size() - rest, rest);
        QIODevice *dev = filter->device();
        while (head.size() < need) {
            char more[8];
            const qint64 n = dev->read(more, need - head.size());
            if (n <= 0)
                break;
            head.append(more, int(n));
        }
        buffer.resize(0);
        buffer.append(head);
        rest = buffer.size();
        filter->setInBuffer(buffer.constData(), uint(rest));
    }
    const auto *p = reinterpret_cast<const unsigned char *>(buffer.constData() + buffer.size() - rest);
    if (rest < need)
        return false;
    switch (type) {
    case VyCompressionDevice::GZip:
        return p[0] == 0x1f && p[1] == 0x8b;
    case VyCompressionDevice::BZip2:
        return p[0] == 'B' && p[1] == 'Z' && p[2] == 'h';
    case VyCompressionDevice::Xz:
        // An lzma (alone) stream has no magic and is never followed by another.
        return memcmp(p,
                   "\xfd"
                   "7zXZ\0",
                   6)
            == 0;
    default:
        // A frame, or a skippable frame.
        return (p[0] == 0x28 && p[1] == 0xb5 && p[2] == 0x2f && p[3] == 0xfd)
            || ((p[0] & 0xf0) == 0x50 && p[1] == 0x2a && p[2] == 0x4d && p[3] == 0x18);
    }
}

bool VyCompressionDevicePrivate::nextStream()
{
    // Bytes of the next stream may already sit in the staging buffer behind
    // the end of this one; they belong to the re-initialised filter.
    const int rest = filter->inBufferAvailable();
    const char *restData = buffer.constData() + buffer.size() - rest;
    if (!filter->init(filter->mode()))
        return false;
    if (rest > 0)
        filter->setInBuffer(restData, uint(rest));
    streamStarted = rest > 0;
    result = VyFilterBase::Ok;
    return true;
}

VyCompressionDevicePrivate::Refill VyCompressionDevicePrivate::refill(QIODevice *dev)
{
    // The decoder's last input stays where it is until new input replaces it.
    const int kept = buffer.size();
    buffer.resize(BufferSize);
    const qint64 n = dev->read(buffer.data(), buffer.size());
    if (n <= 0)
        buffer.resize(kept);
    if (n < 0) {
        result = VyFilterBase::Error;
        failRead(VypackError::ReadFailed, dev->errorString());
        return Refill::Failed;
    }
    if (n == 0) {
        if (!streamStarted || passThrough)
            return Refill::NoMore;
        // A step whose output space ran full may have left decoded bytes
        // inside the codec; one more step without input collects them, or
        // tells that the stream is cut short.
        return Refill::Drain;
    }
    qint64 got = n;
    // The header check needs more than the first few bytes; a device that
    // hands out small pieces must not turn a compressed stream into
    // pass-through data.
    while (bNeedHeader && got < MinHeaderBytes) {
        const qint64 more = dev->read(buffer.data() + got, buffer.size() - got);
        if (more <= 0)
            break;
        got += more;
    }
    buffer.resize(int(got));
    filter->setInBuffer(buffer.constData(), uint(got));
    streamStarted = true;
    if (cutShort) {
        // The input grew after it had ended inside a stream.
        cutShort = false;
        errorCode = QFileDevice::NoError;
        reason = VypackError::NoError;
    }
    bytesRead += got;
    if (progressHandler && !reportRead(dev))
        return Refill::Failed;
    return Refill::Filled;
}

VyCompressionDevicePrivate::AfterEnd VyCompressionDevicePrivate::afterStreamEnd()
{
    const Padding padding = skipPadding();
    if (padding == Padding::EndOfInput)
        return AfterEnd::Stop;
    if (padding == Padding::ReadFailed) {
        result = VyFilterBase::Error;
        return AfterEnd::Failed;
    }
    if (!nextStreamFollows()) {
        // Real downloads carry such tails; the data itself is whole.
        qCWarning(VypackLog) << "Ignoring trailing bytes after the end of the compressed data";
        trailingIgnored = true;
        filter->setInBuffer(nullptr, 0);
        return AfterEnd::Stop;
    }
    if (!nextStream()) {
        result = VyFilterBase::Error;
        failRead(
            VypackError::Corrupt, QCoreApplication::translate("VyCompressionDevice", "The compressed data is corrupt"));
        return AfterEnd::Failed;
    }
    return AfterEnd::NextStream;
}

qint64 VyCompressionDevicePrivate::readPiece(char *data, qint64 maxlen)
{
    QIODevice *dev = filter->device();
    filter->setOutBuffer(data, uint(maxlen));
    qint64 delivered = 0;

    while (delivered < maxlen) {
        bool draining = false;
        if (filter->inBufferEmpty()) {
            const Refill refilled = refill(dev);
            if (refilled == Refill::Failed)
                return delivered > 0 ? delivered : -1;
            if (refilled == Refill::NoMore)
                break;
            draining = refilled == Refill::Drain;
        }
        if (bNeedHeader && !draining) {
            if (!filter->readHeader() && type == VyCompressionDevice::GZip)
                passThrough = true;
            bNeedHeader = false;
        }

        const int before = filter->outBufferAvailable();
        result = filter->uncompress();
        // What the step decoded before it met the damage is handed out too.
        const int produced = before - filter->outBufferAvailable();
        delivered += produced;
        data += produced;
        if (result == VyFilterBase::Error) {
            const QString why = filter->errorString();
            // A codec that fails only once its input has run out inside a
            // stream (xz does) met the end of a cut stream, not damage.
            failRead(draining && dev->atEnd() ? VypackError::Truncated : VypackError::Corrupt,
                why.isEmpty() ? QCoreApplication::translate("VyCompressionDevice", "The compressed data is corrupt")
                              : why);
            return delivered > 0 ? delivered : -1;
        }

        if (result == VyFilterBase::End) {
            const AfterEnd next = afterStreamEnd();
            if (next == AfterEnd::Failed)
                return delivered > 0 ? delivered : -1;
            if (next == AfterEnd::Stop)
                break;
        } else if (draining && produced == 0) {
            if (!dev->atEnd())
                break; // more input may still arrive
            // The input ended inside a stream: what was decoded is handed
            // out, then the read fails (until more input shows up).
            if (delivered > 0)
                return delivered;
            cutShort = true;
            failRead(VypackError::Truncated,
                QCoreApplication::translate("VyCompressionDevice", "Unexpected end of compressed data"));
            return -1;
        }
        filter->setOutBuffer(data, uint(maxlen - delivered));
    }
    return delivered;
}

qint64 VyCompressionDevice::writeData(const char *data, qint64 len)
{
    // A cancelled stream takes nothing more, and is not finished.
    if (d->reason == VypackError::Cancelled)
        return -1;
    if (!data)
        return qMax(d->writePiece(nullptr, 0), qint64(0));
    // In pieces of a progress step when someone watches.
    const qint64 maxPiece = d->progressHandler ? ProgressStep : MaxPiece;
    qint64 total = 0;
    while (total < len) {
        const qint64 piece = qMin(len - total, maxPiece);
        const qint64 n = d->writePiece(data + total, piece);
        if (n < 0)
            return 0; // the underlying device took less than it was given
        total += n;
        if (d->progressHandler && !d->reportWritten(n))
            return total > 0 ? total : -1;
        if (n < piece)
            break;
    }
    return total;
}

bool VyCompressionDevicePrivate::flushStaging()
{
    const int toWrite = buffer.size() - filter->outBufferAvailable();
    if (toWrite > 0 && filter->device()->write(buffer.constData(), toWrite) != toWrite) {
        errorCode = QFileDevice::WriteError;
        reason = VypackError::WriteFailed;
        q->setErrorString(QCoreApplication::translate("VyCompressionDevice", "Could not write. Partition full?"));
        return false;
    }
    buffer.resize(BufferSize);
    filter->setOutBuffer(buffer.data(), uint(buffer.size()));
    return true;
}

qint64 VyCompressionDevicePrivate::writePiece(const char *data, qint64 len)
{
    if (result != VyFilterBase::Ok)
        return 0;
    if (bNeedHeader) {
        filter->writeHeader(origFileName);
        bNeedHeader = false;
    }
    const bool finish = !data;
    if (!finish) {
        filter->setInBuffer(data, uint(len));
        if (len <= 0)
            return 0;
    }

    // A long name in the header can fill the staging buffer on its own.
    if (filter->outBufferFull() && !flushStaging())
        return -1;
    for (;;) {
        result = filter->compress(finish);
        const qint64 consumed = finish ? 0 : len - filter->inBufferAvailable();
        if (result == VyFilterBase::Error)
            return consumed;

        if (filter->outBufferFull() || result == VyFilterBase::End || finish) {
            if (result == VyFilterBase::End)
                return flushStaging() ? consumed : -1;
            if (!flushStaging())
                return -1;
        }
        if (!finish && consumed == len)
            return consumed;
    }
}
