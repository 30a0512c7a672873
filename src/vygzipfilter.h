#ifndef VYGZIPFILTER_H
#define VYGZIPFILTER_H

#include "vyfilterbase.h"

/// Deflate codec over zlib: gzip files, raw deflate and (for reading) zlib
/// framing. Compression always asks zlib for raw deflate; the gzip header
/// and trailer are written here.
class VyGzipFilter : public VyFilterBase
{
public:
    enum Flag { RawDeflate = 0, ZlibHeader = 1, GZipHeader = 2 };

    VyGzipFilter();
    ~VyGzipFilter() override;

    bool init(int mode) override;
    bool init(int mode, Flag flag);
    int mode() const override;
    bool terminate() override;
    void reset() override;
    bool readHeader() override;
    bool writeHeader(const QByteArray &fileName) override;
    void writeFooter();
    void setOutBuffer(char *data, uint maxlen) override;
    void setInBuffer(const char *data, uint size) override;
    int inBufferAvailable() const override;
    int outBufferAvailable() const override;
    Result uncompress() override;
    Result compress(bool finish) override;

private:
    Result uncompress_noop();

    class Private;
    Private *const d;
};

#endif
