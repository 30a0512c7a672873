#ifndef VYXZFILTER_H
#define VYXZFILTER_H

#include "vyfilterbase.h"

#include <QPair>
#include <QVector>

/// xz and legacy lzma files through liblzma, plus the raw LZMA, LZMA2 and
/// x86+LZMA chains that 7z coders need.
class VyXzFilter : public VyFilterBase
{
public:
    // LZMA_ALONE writes the legacy .lzma container (reading detects it under AUTO).
    enum Flag {
        AUTO = 0,
        LZMA = 1,
        LZMA2 = 2,
        BCJ = 3,
        POWERPC = 4,
        IA64 = 5,
        ARM = 6,
        ARMTHUMB = 7,
        SPARC = 8,
        LZMA_ALONE = 9,
        ARM64 = 10,
        DELTA = 11,
    };

    VyXzFilter();
    ~VyXzFilter() override;

    /// Threads of the xz encoder, and of the decoder for xz files (legacy
    /// lzma files decode on the calling thread); taken at the next init.
    void setThreadCount(int threads);
    /// The preset 0 to 9 of every encoder from the next init; -1 is the default, 6.
    void setCompressionLevel(int level);
    /// The dictionary size in bytes of the LZMA2 encoder at @p level (as setCompressionLevel() takes it).
    static quint32 dictionarySize(int level);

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

public:
    /// Container-less chains for 7z: @p properties are the coder's property
    /// bytes (5 for LZMA, 1 for LZMA2).
    virtual bool init(int mode, Flag flag, const QVector<unsigned char> &properties);
    /// A raw decoder for 7z: @p filters (branch converters and DELTA, each
    /// with its property bytes, which 7z and xz store alike; the one that
    /// decoding runs last comes first) over the LZMA or LZMA2 coder @p flag
    /// with its @p properties. At most three filters.
    bool initDecoderChain(const QVector<QPair<Flag, QVector<unsigned char>>> &filters, Flag flag,
        const QVector<unsigned char> &properties);
    /// The decoded size of the raw LZMA1 stream that the next init() sets
    /// up, or -1 when unknown (the default).
    void setUncompressedSize(qint64 size);

private:
    class Private;
    Private *const d;
};

#endif
