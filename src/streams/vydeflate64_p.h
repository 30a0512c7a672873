#ifndef VYDEFLATE64_P_H
#define VYDEFLATE64_P_H

// Deflate64, PKWARE's "enhanced deflate" (zip method 9, 7z coder 04 01 09):
// deflate's bit stream with a 64 KiB window, distance codes 30 and 31, and
// length code 285 carrying 16 extra bits (lengths up to 65538). zlib cannot
// read it and no library at hand does, so it is decoded here. Decoding only.

#include "vyfilterbase.h"

#include <memory>

/// A raw Deflate64 stream (no header or trailer), decoded through the
/// buffer protocol: input in pieces of any size, output into any space.
/// End once the final block has ended and all its bytes are handed out;
/// damage is an Error with the reason in errorString(); input that stops
/// inside the stream leaves the filter waiting for more (Ok, no progress).
/// init(WriteOnly) fails: there is no encoder.
class VyDeflate64Filter : public VyFilterBase
{
public:
    /// Deflate reads the same bit stream by plain deflate's rules (32 KiB
    /// window, lengths up to 258, no distance codes 30 and 31). The library
    /// inflates plain deflate with zlib; this reading exists so that tests
    /// and fuzzing can hold the decoder's common parts against zlib's.
    enum Format { Deflate64, Deflate };

    explicit VyDeflate64Filter(Format format = Deflate64);
    ~VyDeflate64Filter() override;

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
