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
    /// What one step of a filter ended with: more to do, the stream's end, or a failure (errorString() says why).
    enum Result { Ok = 0, End = 1, Error = 2 };
    /// The framing a filter reads and writes: raw codec data, the codec's own headers, or zlib's.
    enum FilterFlags { NoHeaders = 0, WithHeaders = 1, ZlibHeaders = 2 };

    /// A filter without a device.
    VyFilterBase();
    /// Deletes the device when it was handed over with auto-delete.
    virtual ~VyFilterBase();

    VyFilterBase(const VyFilterBase &) = delete;
    VyFilterBase &operator=(const VyFilterBase &) = delete;

    /// The device the driver reads from or writes to; deleted with the filter when @p autodelete is set.
    void setDevice(QIODevice *dev, bool autodelete = false);
    /// The device set by setDevice(), or null.
    QIODevice *device();

    /// Starts the codec for @p mode (QIODevice::ReadOnly decodes, WriteOnly encodes); false if it cannot.
    virtual bool init(int mode) = 0;
    /// The mode of the last successful init().
    virtual int mode() const = 0;
    /// Releases the codec; false if it reported an error on the way out.
    virtual bool terminate();
    /// Restarts the codec in its current mode, for a stream read again from the start.
    virtual void reset();
    /// Reads and checks the stream's header from the input buffer; false if it is not one.
    virtual bool readHeader() = 0;
    /// Writes the stream's header (recording @p fileName where the format can) into the output buffer.
    virtual bool writeHeader(const QByteArray &fileName) = 0;
    /// The caller's space for the next step's output.
    virtual void setOutBuffer(char *data, uint maxlen) = 0;
    /// The caller's bytes for the next step's input; they must stay valid until consumed.
    virtual void setInBuffer(const char *data, uint size) = 0;
    /// True when all input handed in has been consumed.
    virtual bool inBufferEmpty() const;
    /// Input bytes not consumed yet.
    virtual int inBufferAvailable() const = 0;
    /// True when the output space is used up.
    virtual bool outBufferFull() const;
    /// Output space not used yet.
    virtual int outBufferAvailable() const = 0;
    /// Decodes input into output; End when the stream is complete.
    virtual Result uncompress() = 0;
    /// Encodes input into output; with @p finish, flushes and ends the stream (End when done).
    virtual Result compress(bool finish) = 0;

    /// Which headers the stream has (none, the format's own, or zlib's).
    void setFilterFlags(FilterFlags flags);
    /// The flags set by setFilterFlags().
    FilterFlags filterFlags() const;

    /// Why the last step returned Error, in the codec's words; empty when
    /// the codec gave no reason.
    QString errorString() const;

protected:
    /// Sets what errorString() returns; for codecs that fail a step.
    void setErrorString(const QString &reason);
    /// Reserved for extensions without a new virtual function; does nothing here.
    virtual void virtual_hook(int id, void *data);

private:
    VyFilterBasePrivate *const d;
};

#endif
