#ifndef VYCOMPRESSIONDEVICE_H
#define VYCOMPRESSIONDEVICE_H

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
    enum CompressionType { GZip = 0, BZip2 = 1, Xz = 2, None = 3, Zstd = 4 };

    VyCompressionDevice(QIODevice *inputDevice, bool autoDeleteInputDevice, CompressionType type);
    VyCompressionDevice(const QString &fileName, CompressionType type);
    explicit VyCompressionDevice(const QString &fileName);
    ~VyCompressionDevice() override;

    CompressionType compressionType() const;

    bool open(QIODevice::OpenMode mode) override;
    void close() override;
    bool seek(qint64 pos) override;
    bool atEnd() const override;

    void setOrigFileName(const QByteArray &fileName);
    /// The stream is raw codec data: no header is read or written.
    void setSkipHeaders();

    QFileDevice::FileError error() const;

    static VyFilterBase *filterForCompressionType(CompressionType type);
    static CompressionType compressionTypeForMimeType(const QString &mimeType);

protected:
    /// The filter, for a subclass that re-initialises it with codec-specific
    /// parameters after open(). Formats inside the library reach it through
    /// VyCompressionDevicePrivate::get() instead.
    VyFilterBase *filterBase();

    qint64 readData(char *data, qint64 maxlen) override;
    qint64 writeData(const char *data, qint64 len) override;

private:
    friend class VyCompressionDevicePrivate;
    VyCompressionDevicePrivate *const d;
};

#endif
