#ifndef VYZIPLZMAFILTER_P_H
#define VYZIPLZMAFILTER_P_H

// LZMA as zip stores it (method 14): the encoder's version (2 bytes), the
// size of the properties (2 bytes, little-endian: 5), the LZMA properties,
// then a raw LZMA stream, which ends with an end marker when the member's
// flags say so and at the member's size otherwise. Coded by liblzma.

#include "vyfilterbase.h"

#include <memory>

/// Zip's LZMA framing around liblzma's raw LZMA coder, both ways. Decoding
/// needs setUncompressedSize() before init(); encoding writes the header
/// and ends the stream with an end marker (the member's flags must say so).
class VyZipLzmaFilter : public VyFilterBase
{
public:
    VyZipLzmaFilter();
    ~VyZipLzmaFilter() override;

    /// Decoding: the member's uncompressed size, which bounds the dictionary
    /// and, without @p endMarker, ends the stream; taken at the next init().
    void setUncompressedSize(qint64 size, bool endMarker);
    /// Encoding: the preset 0 to 9 (-1, the default, is 6); taken at the next init().
    void setCompressionLevel(int level);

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
