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
    /// Who inflates: ISA-L when the build has it, else zlib. Both read the
    /// same streams with the same results; ISA-L is two to three times faster.
    enum Decoder { ZlibDecoder, IsalDecoder };

    /// The decoder of filters initialised for reading from now on, in the
    /// whole process (tests run every decoding test with each); asking for
    /// ISA-L in a build without it keeps zlib.
    static void setDefaultDecoder(Decoder decoder);
    static Decoder defaultDecoder();
    static bool isalAvailable();

    VyGzipFilter();
    ~VyGzipFilter() override;

    /// Compression threads from the next init; above 1 the stream is made of
    /// blocks compressed in parallel (still one standard deflate stream).
    void setThreadCount(int threads);
    /// zlib's level 0 to 9 from the next init; -1, the default, is zlib's (6).
    void setCompressionLevel(int level);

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
