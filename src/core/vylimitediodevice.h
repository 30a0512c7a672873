#ifndef VYLIMITEDIODEVICE_H
#define VYLIMITEDIODEVICE_H

#include <QIODevice>
#include <QPointer>

/// Read-only window onto the range [start, start + length) of another device.
/// The window is open right after construction. It never owns or closes the
/// underlying device; each read starts where the window stands, whatever else
/// moved the (random-access) underlying device meanwhile. Once that device is
/// closed or deleted (its archive closed), every read fails.
class VyLimitedIODevice : public QIODevice
{
    Q_OBJECT
public:
    VyLimitedIODevice(QIODevice *dev, qint64 start, qint64 length);
    ~VyLimitedIODevice() override;

    bool isSequential() const override;
    bool open(QIODevice::OpenMode mode) override;
    void close() override;
    qint64 size() const override;
    bool seek(qint64 pos) override;
    qint64 bytesAvailable() const override;

protected:
    qint64 readData(char *data, qint64 maxlen) override;
    qint64 writeData(const char *data, qint64 len) override;

private:
    /// False (with the reason set) when the underlying device is gone.
    bool usable();

    // Watched: a member's device may be kept after its archive closed.
    QPointer<QIODevice> m_dev;
    qint64 m_start;
    qint64 m_length;
    // Bytes taken from a sequential underlying device, which has no position.
    qint64 m_taken = 0;
};

#endif
