/*
 * Declares a filter that moves bytes without coding them and keeps its buffer pointers and counts
 * behind a private pointer.
 */
#ifndef VYNONEFILTER_H
#define VYNONEFILTER_H

#include "vyfilterbase.h"

/// Pass-through filter: copies input to output unchanged, in either direction.
class VyNoneFilter : public VyFilterBase
{
public:
    VyNoneFilter();
    ~VyNoneFilter() override;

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

private:
    // Serves both uncompress and compress; one call moves as many bytes as the smaller of the two
    // buffers allows.
    Result copyData();

    class Private;
    Private *const d;
};

#endif
