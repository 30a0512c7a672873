#ifndef VYPPMD_P_H
#define VYPPMD_P_H

// PPMd streams as the archive formats store them, decoding only: 7z's
// coder 03 04 01 (variant H, 7z's range coder, five property bytes in the
// coder record, no end mark: the folder's size ends it) and zip's method 98
// (variant I revision 1, a two-byte parameter header opening the member's
// data, an end mark closing it). No Debian library offers either.

#include "vyfilterbase.h"

#include <QVector>

#include <memory>

/// A PPMd stream driven through the buffer protocol: input in pieces of
/// any size, output into any space. End once the stream has ended cleanly;
/// damage (bytes no encoder writes, a stream that ends early or not where
/// its coder was flushed) is an Error with the reason in errorString();
/// input that stops inside the stream leaves the filter waiting for more
/// (Ok, no progress). init(WriteOnly) fails: there is no encoder.
///
/// The model's memory is what the stream asks for, allocated at init()
/// (7z) or at the parameter header (zip), and touched only as the model
/// grows. More than MaxModelMemory is refused, as is memory that cannot be
/// had; either is an error, never an exception.
class VyPpmdFilter : public VyFilterBase
{
public:
    enum Variant {
        SevenZip, ///< variant H as 7z stores it; needs setProperties()
        Zip, ///< variant I revision 1 as zip stores it
    };

    /// The most model memory a stream may ask for: 2 GiB, all that 7-Zip's
    /// levels ever choose (256 MiB) and then some, and all a 32-bit 7-Zip
    /// can read; 64-bit 7-Zip could write up to 4 GiB. Zip's header cannot
    /// ask for more than 256 MiB.
    static constexpr quint32 MaxModelMemory = quint32(1) << 31;

    explicit VyPpmdFilter(Variant variant);
    ~VyPpmdFilter() override;

    /// 7z: the coder's properties (order, then the model's memory size,
    /// 32-bit little-endian), taken at the next init().
    void setProperties(const QVector<unsigned char> &properties);
    /// 7z: the folder's unpacked size, which ends the stream; -1 (the
    /// default) decodes up to an end mark instead (7-Zip writes one only on
    /// request). Taken at the next init().
    void setUncompressedSize(qint64 size);

    bool init(int mode) override;
    int mode() const override;
    bool terminate() override;
    void reset() override;
    bool readHeader() override;
    bool writeHeader(const QByteArray &fileName) override;
    void setOutBuffer(char *data, uint maxlen) override;
    void setInBuffer(const char *data, uint size) override;
    int inBufferAvailable() const override;
    int outBufferAvailable() const override;
    Result uncompress() override;
    Result compress(bool finish) override;

protected:
    void virtual_hook(int id, void *data) override;

private:
    class Private;
    const std::unique_ptr<Private> d;
};

#endif
