// Reads arbitrary bytes through the forward-only reader from a device that
// cannot seek, every entry and its data; nothing may hand out more than the
// entry's size, or read after the reader has moved on.

#include "vypackreader.h"

#include <QIODevice>
#include <QLoggingCategory>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

namespace {

// The bytes once, front to back, in small pieces, as a pipe hands them out.
class Pipe : public QIODevice
{
public:
    Pipe(const uint8_t *data, size_t size)
        : m_data(reinterpret_cast<const char *>(data))
        , m_size(qint64(size))
    {
        open(QIODevice::ReadOnly | QIODevice::Unbuffered);
    }
    bool isSequential() const override { return true; }

protected:
    qint64 readData(char *data, qint64 maxlen) override
    {
        const qint64 n = qMin(qMin<qint64>(maxlen, 4093), m_size - m_at);
        memcpy(data, m_data + m_at, size_t(n));
        m_at += n;
        return n;
    }
    qint64 writeData(const char *, qint64) override { return -1; }

private:
    const char *m_data;
    qint64 m_size;
    qint64 m_at = 0;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    QLoggingCategory::setFilterRules(QStringLiteral("*=false"));
    Pipe pipe(data, size);
    VypackReader reader(&pipe);
    // The zip seeds' encrypted members have this password.
    reader.setPassword(QStringLiteral("fuzz"));
    std::unique_ptr<QIODevice> previous;
    // Bounded: a member may claim far more than the input holds (a sparse
    // member's holes, a bomb's zeros).
    qint64 budget = qint64(64) << 20;
    while (reader.next()) {
        if (previous && previous->read(1).size() != 0)
            __builtin_trap();
        const VypackEntry *e = reader.entry();
        if (!e || reader.path().isEmpty() || reader.path().startsWith(QLatin1Char('/')))
            __builtin_trap();
        const qint64 claimed = e->isDirectory() ? 0 : static_cast<const VypackFile *>(e)->size();
        previous.reset(e->isDirectory() ? nullptr : static_cast<const VypackFile *>(e)->createDevice());
        qint64 got = 0;
        char chunk[65536];
        while (budget > 0) {
            const qint64 n = reader.device()->read(chunk, sizeof chunk);
            if (n <= 0)
                break;
            got += n;
            budget -= n;
            if (claimed >= 0 && got > claimed)
                __builtin_trap();
        }
    }
    return 0;
}
