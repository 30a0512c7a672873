#ifndef VYZSTDFILTER_H
#define VYZSTDFILTER_H

#include "vyfilterbase.h"

#include <memory>

/// Zstandard frames through libzstd's streaming interface.
class VyZstdFilter : public VyFilterBase
{
public:
    VyZstdFilter();
    ~VyZstdFilter() override;

    /// libzstd's compression workers from the next init (1: none, the
    /// calling thread compresses).
    void setThreadCount(int threads);
    /// libzstd's level 1 to 22 from the next init; -1 is its default, 3.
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
