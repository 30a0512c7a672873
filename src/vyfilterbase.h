#ifndef VYFILTERBASE_H
#define VYFILTERBASE_H

#include "vypack_export.h"

#include <QByteArray>
#include <QString>

class QIODevice;
class VyFilterBasePrivate;

/// One stream codec step by step over caller-owned buffers. A filter never
/// touches its device; it only carries it for the driver.
class VYPACK_EXPORT VyFilterBase
{
public:
    enum Result { Ok = 0, End = 1, Error = 2 };
    enum FilterFlags { NoHeaders = 0, WithHeaders = 1, ZlibHeaders = 2 };

    VyFilterBase();
    virtual ~VyFilterBase();

    VyFilterBase(const VyFilterBase &) = delete;
    VyFilterBase &operator=(const VyFilterBase &) = delete;

    void setDevice(QIODevice *dev, bool autodelete = false);
    QIODevice *device();

    virtual bool init(int mode) = 0;
    virtual int mode() const = 0;
    virtual bool terminate();
    virtual void reset();
    virtual bool readHeader() = 0;
    virtual bool writeHeader(const QByteArray &fileName) = 0;
    virtual void setOutBuffer(char *data, uint maxlen) = 0;
    virtual void setInBuffer(const char *data, uint size) = 0;
    virtual bool inBufferEmpty() const;
    virtual int inBufferAvailable() const = 0;
    virtual bool outBufferFull() const;
    virtual int outBufferAvailable() const = 0;
    virtual Result uncompress() = 0;
    virtual Result compress(bool finish) = 0;

    void setFilterFlags(FilterFlags flags);
    FilterFlags filterFlags() const;

    /// Why the last step returned Error, in the codec's words; empty when
    /// the codec gave no reason.
    QString errorString() const;

protected:
    void setErrorString(const QString &reason);
    virtual void virtual_hook(int id, void *data);

private:
    VyFilterBasePrivate *const d;
};

#endif
