#ifndef VYTARSPARSE_P_H
#define VYTARSPARSE_P_H

// A sparse member of a tar archive (GNU's three forms): the archive stores
// only the fragments that hold data; the entry reads as the whole file, with
// zeros in the holes, straight from the fragments (never the whole file in
// memory).

#include "core/vypack.h"

#include <QIODevice>
#include <QPointer>
#include <QVector>

/// One stored fragment: where it lies in the file and in the archive's device.
struct VyTarSparseChunk
{
    qint64 offset;
    qint64 length;
    qint64 dataPos;
};

class VyTarSparseFile : public VypackFile
{
public:
    /// @p pos is where the first fragment's data starts; @p size the real size.
    VyTarSparseFile(Vypack *archive, const QString &name, int access, const QString &user, const QString &group,
        qint64 pos, qint64 size, QVector<VyTarSparseChunk> chunks);

    QByteArray data() const override;
    QIODevice *createDevice() const override;

private:
    QVector<VyTarSparseChunk> m_chunks;
};

/// Reads a sparse member: holes as zeros, fragments from the archive's
/// device, each read starting where this device stands. Once the archive's
/// device is closed or deleted (the archive was closed), reads fail.
class VyTarSparseDevice : public QIODevice
{
public:
    VyTarSparseDevice(QIODevice *dev, qint64 size, const QVector<VyTarSparseChunk> &chunks);

    bool isSequential() const override { return false; }
    qint64 size() const override { return m_size; }

protected:
    qint64 readData(char *data, qint64 maxlen) override;
    qint64 writeData(const char *, qint64) override { return -1; }

private:
    // The caller owns this device and may keep it past the archive's close,
    // which deletes the archive's own devices.
    QPointer<QIODevice> m_dev;
    qint64 m_size;
    QVector<VyTarSparseChunk> m_chunks;
};

#endif
