#ifndef VYBZIP2FILTER_H
#define VYBZIP2FILTER_H

#include "vyfilterbase.h"

/// bzip2 streams through libbzip2; the stream's own header and trailer are
/// libbzip2's business.
class VyBzip2Filter : public VyFilterBase
{
public:
    VyBzip2Filter();
    ~VyBzip2Filter() override;

    /// Compression threads from the next init; above 1 the output is a run
    /// of independent bzip2 streams, one per block, compressed in parallel.
    void setThreadCount(int threads);
    /// The block size in 100 kB, 1 to 9, from the next init; -1 is the default, 5.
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
    Private *const d;
};

#endif
