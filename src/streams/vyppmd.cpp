/*
 * Decodes PPMd streams, in the 7z or the Zip form, through the filter interface. init sets the
 * first phase, and run moves on from reading parameters (Zip) through starting the range coder to
 * decoding symbols; a phase that lacks input returns Ok and is resumed by the next call. Input
 * passes from the caller's buffer into the stage, where the models read it. For the 7z form the
 * properties and the size must be set before init, which builds the model from them. An error is
 * kept and reported again until the filter is restarted.
 */
#include "vyppmd_p.h"
#include "vyppmdmodel_p.h"

#include <QIODevice>

#include <new>

using namespace VyPpmd;

namespace {

// The coded bytes are staged so that a symbol decoded in one go finds all
// the input it may need; only at the end of the input is each symbol
// decoded carefully (and undone when the input stops inside it).
constexpr int StageSize = 1 << 16;
constexpr int ZipHeaderSize = 2;
constexpr int SevenZipPropertiesSize = 5;
// One byte that must be 0, then the four bytes of the first code value, as Model7::startDecoder
// reads them.
constexpr int RangeStart7 = 5;
constexpr int RangeStart8 = 4;

} // namespace

class VyPpmdFilter::Private
{
public:
    enum class Phase { Parameters, RangeCoder, Symbols, Done };

    explicit Private(Variant v)
        : variant(v)
    {
    }

    bool start(QString *why);
    bool startModel7(QString *why);
    VyFilterBase::Result run();
    VyFilterBase::Result zipParameters();
    VyFilterBase::Result startRangeCoder();
    template<class Model> VyFilterBase::Result symbols(Model *model);
    template<class Model> VyFilterBase::Result finish(Model *model);
    VyFilterBase::Result fail(const QString &why)
    {
        error = why;
        return VyFilterBase::Error;
    }
    bool stageUp(int want);
    int staged() const { return stageEnd - stagePos; }

    const Variant variant;
    int mode = 0;
    QVector<unsigned char> properties;
    qint64 declaredSize = -1;

    Phase phase = Phase::Done;
    QString error;
    qint64 expected = -1; // symbols in this stream, -1 up to the end mark
    qint64 produced = 0;
    unsigned order = 0;
    Model8::Restore restore = Model8::Restart;
    std::unique_ptr<Model7> model7;
    std::unique_ptr<Model8> model8;

    // Start of the caller's current buffer; finish must not move the input pointer back past it.
    const uint8_t *inStart = nullptr;
    const uint8_t *in = nullptr;
    uint32_t inLeft = 0;
    char *out = nullptr;
    uint32_t outLeft = 0;

    uint8_t stage[StageSize];
    int stagePos = 0;
    int stageEnd = 0;
};

// Tries to have @p want bytes staged and tells whether they are. When too few are there, the
// unread ones move to the front and the stage is filled as far as the input reaches, so that many
// symbols can follow without another copy.
bool VyPpmdFilter::Private::stageUp(int want)
{
    if (staged() >= want || inLeft == 0)
        return staged() >= want;
    memmove(stage, stage + stagePos, size_t(staged()));
    stageEnd -= stagePos;
    stagePos = 0;
    const uint32_t n = qMin(inLeft, uint32_t(StageSize - stageEnd));
    memcpy(stage + stageEnd, in, n);
    stageEnd += int(n);
    in += n;
    inLeft -= n;
    return staged() >= want;
}

bool VyPpmdFilter::Private::start(QString *why)
{
    stagePos = stageEnd = 0;
    produced = 0;
    error.clear();
    if (variant == Zip) {
        // A size given by setUncompressedSize has no effect here: a Zip stream runs up to its end
        // mark.
        expected = -1;
        phase = Phase::Parameters;
        return true;
    }
    expected = declaredSize;
    phase = Phase::RangeCoder;
    return startModel7(why);
}

bool VyPpmdFilter::Private::startModel7(QString *why)
{
    if (properties.size() < SevenZipPropertiesSize) {
        *why = QStringLiteral("PPMd properties of %1 bytes, not 5").arg(properties.size());
        return false;
    }
    order = properties.at(0);
    // Little-endian, after the order byte: the properties 6, 0, 0, 0, 1 mean order 6 and 1 << 24
    // bytes, which is 16 MiB.
    const quint32 memory = quint32(properties.at(1)) | quint32(properties.at(2)) << 8 | quint32(properties.at(3)) << 16
        | quint32(properties.at(4)) << 24;
    if (order < Model7::MinOrder || order > Model7::MaxOrder) {
        *why = QStringLiteral("PPMd order %1 out of range").arg(order);
        return false;
    }
    if (memory < Model7::MinMemory || memory > MaxModelMemory) {
        *why
            = QStringLiteral("PPMd model memory of %1 bytes out of range (at most %2)").arg(memory).arg(MaxModelMemory);
        return false;
    }
    // The model object outlives a reset and is reused; allocate is called each time because the
    // memory size may differ.
    if (!model7)
        model7.reset(new (std::nothrow) Model7);
    if (!model7 || !model7->allocate(memory)) {
        *why = QStringLiteral("cannot allocate %1 bytes for the PPMd model").arg(memory);
        return false;
    }
    return true;
}

VyFilterBase::Result VyPpmdFilter::Private::run()
{
    if (phase == Phase::Parameters) {
        const VyFilterBase::Result r = zipParameters();
        // Ok with the phase unchanged means that the input ran out, so the caller has to supply
        // more before anything else can happen.
        if (r != VyFilterBase::Ok || phase == Phase::Parameters)
            return r;
    }
    if (phase == Phase::RangeCoder) {
        const VyFilterBase::Result r = startRangeCoder();
        if (r != VyFilterBase::Ok || phase == Phase::RangeCoder)
            return r;
    }
    if (phase == Phase::Done)
        return VyFilterBase::End;
    return variant == Zip ? symbols(model8.get()) : symbols(model7.get());
}

// Two bytes, little-endian: order less one (4 bits), memory in MiB less one
// (8 bits), restore method (4 bits).
VyFilterBase::Result VyPpmdFilter::Private::zipParameters()
{
    if (!stageUp(ZipHeaderSize))
        return VyFilterBase::Ok;
    // The bytes F7 00 give 0x00F7: order 7 + 1 = 8, memory (15 + 1) << 20 = 16 MiB, restore method
    // 0.
    const unsigned value = stage[stagePos] | unsigned(stage[stagePos + 1]) << 8;
    stagePos += ZipHeaderSize;
    order = (value & 0xF) + 1;
    const quint32 memory = (((value >> 4) & 0xFF) + 1) << 20;
    const unsigned method = value >> 12;
    if (order < Model8::MinOrder)
        return fail(QStringLiteral("PPMd order %1 out of range").arg(order));
    if (method == 2)
        return fail(QStringLiteral("PPMd restore method 2 (freeze) is not supported"));
    if (method > 2)
        return fail(QStringLiteral("unknown PPMd restore method %1").arg(method));
    restore = method == 0 ? Model8::Restart : Model8::CutOff;
    if (!model8)
        model8.reset(new (std::nothrow) Model8);
    if (!model8 || !model8->allocate(memory))
        return fail(QStringLiteral("cannot allocate %1 bytes for the PPMd model").arg(memory));
    phase = Phase::RangeCoder;
    return VyFilterBase::Ok;
}

VyFilterBase::Result VyPpmdFilter::Private::startRangeCoder()
{
    const int need = variant == Zip ? RangeStart8 : RangeStart7;
    if (!stageUp(need))
        return VyFilterBase::Ok;
    Input input { stage + stagePos, stage + stageEnd };
    const bool started = variant == Zip ? model8->startDecoder(input) : model7->startDecoder(input);
    // The start has a fixed length, so the stage moves on by that length and not by what the model
    // reports.
    stagePos += need;
    if (!started)
        return fail(QStringLiteral("not the start of a PPMd stream"));
    if (variant == Zip)
        model8->restart(order, restore);
    else
        model7->restart(order);
    phase = Phase::Symbols;
    return VyFilterBase::Ok;
}

template<class Model> VyFilterBase::Result VyPpmdFilter::Private::finish(Model *model)
{
    if (!model->finishedCleanly())
        return fail(QStringLiteral("the PPMd stream does not end where its coder was flushed"));
    phase = Phase::Done;
    // Staged bytes past the end that came from the caller's buffer go back.
    const int back = qMin(staged(), int(in - inStart));
    in -= back;
    inLeft += uint32_t(back);
    stagePos = stageEnd = 0;
    return VyFilterBase::End;
}

template<class Model> VyFilterBase::Result VyPpmdFilter::Private::symbols(Model *model)
{
    while (outLeft > 0) {
        // Tested before decoding, so that a stream with a declared size of 0 ends without a symbol
        // being read.
        if (expected >= 0 && produced == expected)
            return finish(model);
        // The result is not needed: a short stage leads to the careful branch below.
        stageUp(MaxSymbolInput);
        Input input { stage + stagePos, stage + stageEnd };
        qint64 room = outLeft;
        if (expected >= 0)
            room = qMin(room, expected - produced);
        qint64 n = 0;
        int sym = 0;
        if (staged() >= MaxSymbolInput) {
            // The input is checked before each symbol, because a symbol decoded without care
            // cannot be undone if the bytes run out inside it.
            while (n < room && input.end - input.pos >= MaxSymbolInput) {
                sym = model->decodeSymbol(input, false);
                if (sym < 0)
                    break;
                out[n++] = char(sym);
            }
        } else {
            sym = model->decodeSymbol(input, true);
            if (sym >= 0)
                out[n++] = char(sym);
        }
        out += n;
        outLeft -= uint32_t(n);
        produced += n;
        // After an undone symbol input.pos is back at that symbol's first byte, so its bytes stay
        // staged and are decoded again once more input has come.
        stagePos = int(input.pos - stage);
        if (sym >= 0)
            continue;
        if (sym == NeedInput)
            return VyFilterBase::Ok;
        if (sym != EndMark)
            return fail(QStringLiteral("invalid PPMd data"));
        // With a declared size, an end mark before that many symbols is an error; without one it
        // is the regular end.
        if (expected >= 0 && produced < expected)
            return fail(QStringLiteral("the PPMd stream ends before its size"));
        return finish(model);
    }
    // The last byte is checked with its stream's end at once: a driver that
    // knows the size may not call again.
    if (expected >= 0 && produced == expected)
        return finish(model);
    return VyFilterBase::Ok;
}

VyPpmdFilter::VyPpmdFilter(Variant variant)
    : d(new Private(variant))
{
}

VyPpmdFilter::~VyPpmdFilter() = default;

void VyPpmdFilter::setProperties(const QVector<unsigned char> &properties)
{
    d->properties = properties;
}

void VyPpmdFilter::setUncompressedSize(qint64 size)
{
    d->declaredSize = size;
}

bool VyPpmdFilter::init(int mode)
{
    // The mode stays 0 until the start has succeeded, which makes uncompress refuse to run after a
    // failed init.
    d->mode = 0;
    d->in = d->inStart = nullptr;
    d->inLeft = 0;
    if (mode != QIODevice::ReadOnly) {
        setErrorString(QStringLiteral("PPMd is only decoded"));
        return false;
    }
    QString why;
    if (!d->start(&why)) {
        setErrorString(why);
        return false;
    }
    d->mode = mode;
    return true;
}

int VyPpmdFilter::mode() const
{
    return d->mode;
}

bool VyPpmdFilter::terminate()
{
    // Frees the model memory; init has to be called before decoding again.
    d->model7.reset();
    d->model8.reset();
    d->mode = 0;
    return true;
}

void VyPpmdFilter::reset()
{
    init(QIODevice::ReadOnly);
}

bool VyPpmdFilter::readHeader()
{
    return true;
}

bool VyPpmdFilter::writeHeader(const QByteArray &)
{
    return false;
}

void VyPpmdFilter::setOutBuffer(char *data, uint maxlen)
{
    d->out = data;
    d->outLeft = maxlen;
}

void VyPpmdFilter::setInBuffer(const char *data, uint size)
{
    d->inStart = d->in = reinterpret_cast<const uint8_t *>(data);
    d->inLeft = size;
}

int VyPpmdFilter::inBufferAvailable() const
{
    return int(d->inLeft);
}

int VyPpmdFilter::outBufferAvailable() const
{
    return int(d->outLeft);
}

VyFilterBase::Result VyPpmdFilter::uncompress()
{
    if (d->mode != QIODevice::ReadOnly)
        return Error;
    if (!d->error.isEmpty()) {
        setErrorString(d->error);
        return Error;
    }
    // Compared after run to see whether this call wrote anything. If it did, the failure waits in
    // d->error and the next call reports it.
    const uint32_t outBefore = d->outLeft;
    const Result r = d->run();
    if (r != Error)
        return r;
    // The bytes decoded before the damage are handed out first.
    if (d->outLeft != outBefore)
        return Ok;
    setErrorString(d->error);
    return Error;
}

VyFilterBase::Result VyPpmdFilter::compress(bool)
{
    setErrorString(QStringLiteral("PPMd is only decoded"));
    return Error;
}

void VyPpmdFilter::virtual_hook(int id, void *data)
{
    VyFilterBase::virtual_hook(id, data);
}
