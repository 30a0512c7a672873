#include "vydeflate64_p.h"

#include <QIODevice>
#include <QtEndian>

#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {

constexpr unsigned MaxCodeBits = 15;
constexpr int HistorySize = 1 << 16;
constexpr int MaxMatch = 65538;
// Output decoded between two slides of the window.
constexpr int AreaSize = 4 * HistorySize;
// A match is copied eight bytes at a time and may write this far past its end.
constexpr int CopySlack = 16;
constexpr int BufferSize = HistorySize + AreaSize + MaxMatch + CopySlack;
// No symbol starts past this position, so that the longest match (after a
// literal) still fits.
constexpr int DecodeLimit = BufferSize - MaxMatch - CopySlack - 1;
// Stored bytes may fill the buffer to its end.
constexpr int StoredLimit = BufferSize - CopySlack;
// The fast loop reads eight bytes at most twice per symbol.
constexpr int FastInput = 16;

constexpr unsigned LitRootBits = 10;
constexpr unsigned DistRootBits = 8;
constexpr unsigned LenRootBits = 7; // code-length codes are at most 7 bits long
// Root tables plus sub-tables for the longer codes. zlib's "enough" program
// gives 1332 entries for 288 symbols at 10 root bits and fewer than 600 for
// 32 at 8; the builder refuses to pass these bounds anyway.
constexpr int LitTableSize = 2048;
constexpr int DistTableSize = 1024;
constexpr int LenTableSize = 1 << LenRootBits;

constexpr int MaxLitCodes = 288;
constexpr int MaxDeflateLitCodes = 286;
constexpr int MaxDistCodes = 32;
constexpr int MaxDeflateDistCodes = 30;
constexpr int NumLenCodes = 19;
constexpr int EndOfBlockSymbol = 256;

// A table entry: bits 0-4 the code's length, 5-7 its kind, 8-15 its extra
// bits (for a link, the sub-table's index bits), 16-31 its value (a byte, a
// base, or the sub-table's offset).
enum Kind : uint32_t { Literal = 0, Base = 1, EndOfBlock = 2, Link = 3, Invalid = 4 };

constexpr uint32_t makeEntry(Kind kind, uint32_t value = 0, uint32_t extra = 0, uint32_t len = 0)
{
    return (value << 16) | (extra << 8) | (uint32_t(kind) << 5) | len;
}

inline unsigned lenOf(uint32_t e)
{
    return e & 31;
}

inline Kind kindOf(uint32_t e)
{
    return Kind((e >> 5) & 7);
}

inline unsigned extraOf(uint32_t e)
{
    return (e >> 8) & 0xff;
}

inline uint32_t valueOf(uint32_t e)
{
    return e >> 16;
}

inline uint64_t lowBits(unsigned n)
{
    return (uint64_t(1) << n) - 1;
}

const uint16_t LengthBase[29] = { 3, 4, 5, 6, 7, 8, 9, 10, 11, 13, 15, 17, 19, 23, 27, 31, 35, 43, 51, 59, 67, 83, 99,
    115, 131, 163, 195, 227, 258 };
const uint8_t LengthExtra[29]
    = { 0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0 };
const uint16_t DistBase[32] = { 1, 2, 3, 4, 5, 7, 9, 13, 17, 25, 33, 49, 65, 97, 129, 193, 257, 385, 513, 769, 1025,
    1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577, 32769, 49153 };
const uint8_t DistExtra[32]
    = { 0, 0, 0, 0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6, 6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13, 14, 14 };
const uint8_t CodeLengthOrder[NumLenCodes] = { 16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15 };

// What a literal/length symbol stands for. Deflate64's code 285 is a base
// of 3 with 16 extra bits; codes 286 and 287 are reserved in both.
uint32_t litTemplate(int sym, bool deflate64)
{
    if (sym < EndOfBlockSymbol)
        return makeEntry(Literal, uint32_t(sym));
    if (sym == EndOfBlockSymbol)
        return makeEntry(EndOfBlock);
    if (sym >= MaxDeflateLitCodes)
        return makeEntry(Invalid);
    if (sym == 285 && deflate64)
        return makeEntry(Base, 3, 16);
    return makeEntry(Base, LengthBase[sym - 257], LengthExtra[sym - 257]);
}

uint32_t distTemplate(int sym, bool deflate64)
{
    if (sym >= MaxDeflateDistCodes && !deflate64)
        return makeEntry(Invalid);
    return makeEntry(Base, DistBase[sym], DistExtra[sym]);
}

uint32_t reverseBits(uint32_t code, unsigned len)
{
    uint32_t r = 0;
    for (unsigned i = 0; i < len; ++i, code >>= 1)
        r = (r << 1) | (code & 1);
    return r;
}

enum class CodeKind { CodeLengths, Lengths, Distances };

/// Fills @p table with the canonical code of @p lengths: a root table of
/// @p rootBits index bits and sub-tables behind it for longer codes, each
/// entry the symbol's @p templates entry with its code length. False for
/// lengths that make no code deflate allows (zlib's rules): oversubscribed,
/// or incomplete unless one code of length 1 (literals and distances) or
/// none at all (distances). Indices that no code reaches decode as Invalid.
bool buildTable(const uint8_t *lengths, int count, const uint32_t *templates, unsigned rootBits, uint32_t *table,
    int capacity, CodeKind kind)
{
    int numOfLen[MaxCodeBits + 1] = {};
    for (int s = 0; s < count; ++s)
        ++numOfLen[lengths[s]];
    unsigned maxLen = MaxCodeBits;
    while (maxLen > 0 && numOfLen[maxLen] == 0)
        --maxLen;
    const int rootSize = 1 << rootBits;
    for (int i = 0; i < rootSize; ++i)
        table[i] = makeEntry(Invalid, 0, 0, 1);
    if (maxLen == 0)
        return kind == CodeKind::Distances;
    int left = 1;
    for (unsigned len = 1; len <= MaxCodeBits; ++len) {
        left = (left << 1) - numOfLen[len];
        if (left < 0)
            return false;
    }
    if (left > 0 && (kind == CodeKind::CodeLengths || maxLen != 1))
        return false;

    // Symbols by code length, then by value: the canonical order.
    int offset[MaxCodeBits + 2] = {};
    for (unsigned len = 1; len <= MaxCodeBits; ++len)
        offset[len + 1] = offset[len] + numOfLen[len];
    uint16_t sorted[MaxLitCodes];
    for (int s = 0; s < count; ++s) {
        if (lengths[s])
            sorted[offset[lengths[s]]++] = uint16_t(s);
    }

    int used = rootSize;
    int subStart = 0;
    unsigned subBits = 0;
    int subPrefix = -1;
    uint32_t code = 0;
    int next = 0;
    for (unsigned len = 1; len <= maxLen; ++len, code <<= 1) {
        for (; numOfLen[len] > 0; --numOfLen[len], ++code) {
            const uint32_t e = templates[sorted[next++]] | len;
            const uint32_t rev = reverseBits(code, len);
            if (len <= rootBits) {
                for (uint32_t r = rev; r < uint32_t(rootSize); r += 1u << len)
                    table[r] = e;
                continue;
            }
            const int prefix = int(rev & uint32_t(rootSize - 1));
            if (prefix != subPrefix) {
                // Big enough for every code left that shares this prefix.
                subBits = len - rootBits;
                int room = (1 << subBits) - numOfLen[len];
                while (room > 0 && subBits + rootBits < maxLen) {
                    ++subBits;
                    room = (room << 1) - numOfLen[subBits + rootBits];
                }
                if (used + (1 << subBits) > capacity)
                    return false;
                table[prefix] = makeEntry(Link, uint32_t(used), subBits, rootBits);
                subStart = used;
                subPrefix = prefix;
                used += 1 << subBits;
            }
            for (uint32_t r = rev >> rootBits; r < (1u << subBits); r += 1u << (len - rootBits))
                table[subStart + int(r)] = e;
        }
    }
    return true;
}

/// The entry for the code at the bottom of @p bits.
inline uint32_t lookup(const uint32_t *table, unsigned rootBits, uint64_t bits)
{
    uint32_t e = table[bits & lowBits(rootBits)];
    if (kindOf(e) == Link)
        e = table[valueOf(e) + ((bits >> rootBits) & lowBits(extraOf(e)))];
    return e;
}

} // namespace

class VyDeflate64Filter::Private
{
public:
    enum class State { BlockHeader, StoredLengths, Stored, TableSizes, CodeLengthCodes, CodeLengths, Codes, Done };
    /// Progress: the step went as far as it could and left room; NeedInput:
    /// it stopped where more input is needed, without taking any part of
    /// the symbol or field it stopped at.
    enum class Step { Progress, NeedInput, Failed, Finished };

    explicit Private(Format format)
        : deflate64(format == Deflate64)
    {
    }
    ~Private() { std::free(window); }

    bool start();
    Step run();
    Step fail(const char *why)
    {
        error = why;
        failed = true;
        return Step::Failed;
    }
    void flush();
    void slide();
    void giveBackInput();

    // ---- bits. Above bitCount the buffer holds zeros or the bits of the
    // bytes at `in`, so that adding those bytes again changes nothing.
    bool need(unsigned n)
    {
        while (bitCount < n) {
            if (in == inEnd)
                return false;
            bitBuf |= uint64_t(*in++) << bitCount;
            bitCount += 8;
        }
        return true;
    }
    void pull()
    {
        while (bitCount <= 56 && in != inEnd) {
            bitBuf |= uint64_t(*in++) << bitCount;
            bitCount += 8;
        }
    }
    // Needs eight readable bytes at `in`; leaves 56 to 63 bits.
    void refillFast()
    {
        bitBuf |= qFromLittleEndian<quint64>(in) << bitCount;
        in += (63 - bitCount) >> 3;
        bitCount |= 56;
    }
    uint32_t peek(unsigned n) const { return uint32_t(bitBuf & lowBits(n)); }
    void drop(unsigned n)
    {
        bitBuf >>= n;
        bitCount -= n;
    }

    Step blockHeader();
    Step storedLengths();
    Step stored();
    Step tableSizes();
    Step codeLengthCodes();
    Step codeLengths();
    Step codesFast();
    Step codeSlow();
    bool fixedTables();
    void copyMatch(uint32_t distance, uint32_t length);

    const bool deflate64;
    int mode = 0;
    bool failed = false;
    const char *error = nullptr;

    const uint8_t *inStart = nullptr;
    const uint8_t *in = nullptr;
    const uint8_t *inEnd = nullptr;
    char *out = nullptr;
    uint32_t outLeft = 0;

    uint64_t bitBuf = 0;
    unsigned bitCount = 0;

    // The last 64 KiB of output (the window) and what was decoded since;
    // bytes before `flushed` have been handed out.
    uint8_t *window = nullptr;
    int pos = 0;
    int flushed = 0;

    State state = State::BlockHeader;
    bool finalBlock = false;
    uint32_t storedLeft = 0;
    int numLit = 0;
    int numDist = 0;
    int numLenCodes = 0;
    int have = 0;
    uint8_t lengths[MaxLitCodes + MaxDistCodes] = {};
    uint8_t lenCodeLengths[NumLenCodes] = {};
    uint32_t litTable[LitTableSize];
    uint32_t distTable[DistTableSize];
    uint32_t lenTable[LenTableSize];
};

bool VyDeflate64Filter::Private::start()
{
    if (!window) {
        window = static_cast<uint8_t *>(std::malloc(BufferSize));
        if (!window)
            return false;
    }
    failed = false;
    error = nullptr;
    inStart = in = inEnd = nullptr;
    bitBuf = 0;
    bitCount = 0;
    pos = flushed = 0;
    state = State::BlockHeader;
    finalBlock = false;
    return true;
}

void VyDeflate64Filter::Private::flush()
{
    const uint32_t n = qMin(outLeft, uint32_t(pos - flushed));
    if (n == 0)
        return;
    memcpy(out, window + flushed, n);
    out += n;
    outLeft -= n;
    flushed += int(n);
}

void VyDeflate64Filter::Private::slide()
{
    memmove(window, window + pos - HistorySize, HistorySize);
    pos = flushed = HistorySize;
}

// Whole bytes left in the bit buffer after the end belong to whatever
// follows the stream; those still in the caller's buffer are handed back.
void VyDeflate64Filter::Private::giveBackInput()
{
    drop(bitCount & 7);
    const unsigned back = qMin(bitCount >> 3, unsigned(in - inStart));
    in -= back;
    bitBuf = 0;
    bitCount = 0;
}

VyDeflate64Filter::Private::Step VyDeflate64Filter::Private::run()
{
    for (;;) {
        if (pos > DecodeLimit)
            return Step::Progress;
        Step step = Step::Progress;
        switch (state) {
        case State::Codes:
            step = codesFast();
            if (step == Step::Progress && state == State::Codes && pos <= DecodeLimit)
                step = codeSlow();
            break;
        case State::BlockHeader:
            step = blockHeader();
            break;
        case State::StoredLengths:
            step = storedLengths();
            break;
        case State::Stored:
            step = stored();
            break;
        case State::TableSizes:
            step = tableSizes();
            break;
        case State::CodeLengthCodes:
            step = codeLengthCodes();
            break;
        case State::CodeLengths:
            step = codeLengths();
            break;
        case State::Done:
            return Step::Finished;
        }
        if (step != Step::Progress)
            return step;
    }
}

VyDeflate64Filter::Private::Step VyDeflate64Filter::Private::blockHeader()
{
    if (!need(3))
        return Step::NeedInput;
    finalBlock = peek(1) != 0;
    const uint32_t type = (bitBuf >> 1) & 3;
    drop(3);
    switch (type) {
    case 0:
        state = State::StoredLengths;
        return Step::Progress;
    case 1:
        if (!fixedTables())
            return fail("invalid fixed tables");
        state = State::Codes;
        return Step::Progress;
    case 2:
        state = State::TableSizes;
        return Step::Progress;
    default:
        return fail("invalid block type");
    }
}

VyDeflate64Filter::Private::Step VyDeflate64Filter::Private::storedLengths()
{
    drop(bitCount & 7);
    if (!need(32))
        return Step::NeedInput;
    const uint32_t len = peek(16);
    const uint32_t nlen = uint32_t(bitBuf >> 16) & 0xffff;
    if (len != (~nlen & 0xffff))
        return fail("invalid stored block lengths");
    drop(32);
    storedLeft = len;
    state = State::Stored;
    return Step::Progress;
}

VyDeflate64Filter::Private::Step VyDeflate64Filter::Private::stored()
{
    while (storedLeft > 0 && bitCount >= 8 && pos < StoredLimit) {
        window[pos++] = uint8_t(bitBuf);
        drop(8);
        --storedLeft;
    }
    if (storedLeft > 0 && bitCount == 0) {
        // The buffer's upper bits would go stale once `in` moves past them.
        bitBuf = 0;
        const uint32_t n = qMin(storedLeft, qMin(uint32_t(inEnd - in), uint32_t(StoredLimit - pos)));
        memcpy(window + pos, in, n);
        in += n;
        pos += int(n);
        storedLeft -= n;
    }
    if (storedLeft == 0) {
        state = finalBlock ? State::Done : State::BlockHeader;
        return Step::Progress;
    }
    return pos >= StoredLimit ? Step::Progress : Step::NeedInput;
}

VyDeflate64Filter::Private::Step VyDeflate64Filter::Private::tableSizes()
{
    if (!need(14))
        return Step::NeedInput;
    numLit = int(peek(5)) + 257;
    numDist = int((bitBuf >> 5) & 31) + 1;
    numLenCodes = int((bitBuf >> 10) & 15) + 4;
    drop(14);
    if (!deflate64 && (numLit > MaxDeflateLitCodes || numDist > MaxDeflateDistCodes))
        return fail("too many length or distance symbols");
    memset(lenCodeLengths, 0, sizeof lenCodeLengths);
    have = 0;
    state = State::CodeLengthCodes;
    return Step::Progress;
}

VyDeflate64Filter::Private::Step VyDeflate64Filter::Private::codeLengthCodes()
{
    for (; have < numLenCodes; ++have) {
        if (!need(3))
            return Step::NeedInput;
        lenCodeLengths[CodeLengthOrder[have]] = uint8_t(peek(3));
        drop(3);
    }
    uint32_t templates[NumLenCodes];
    for (int s = 0; s < NumLenCodes; ++s)
        templates[s] = makeEntry(Base, uint32_t(s));
    if (!buildTable(lenCodeLengths, NumLenCodes, templates, LenRootBits, lenTable, LenTableSize, CodeKind::CodeLengths))
        return fail("invalid code lengths set");
    have = 0;
    state = State::CodeLengths;
    return Step::Progress;
}

VyDeflate64Filter::Private::Step VyDeflate64Filter::Private::codeLengths()
{
    const int total = numLit + numDist;
    while (have < total) {
        pull();
        const uint32_t e = lenTable[bitBuf & lowBits(LenRootBits)];
        const unsigned len = lenOf(e);
        if (len > bitCount)
            return Step::NeedInput;
        if (kindOf(e) != Base)
            return fail("invalid code lengths set");
        const uint32_t sym = valueOf(e);
        if (sym < 16) {
            lengths[have++] = uint8_t(sym);
            drop(len);
            continue;
        }
        // 16: the last length 3 to 6 times; 17: 3 to 10 zeros; 18: 11 to 138.
        const unsigned extra = sym == 16 ? 2 : sym == 17 ? 3 : 7;
        if (len + extra > bitCount)
            return Step::NeedInput;
        const int repeat = int((bitBuf >> len) & lowBits(extra)) + (sym == 18 ? 11 : 3);
        if ((sym == 16 && have == 0) || have + repeat > total)
            return fail("invalid bit length repeat");
        const uint8_t value = sym == 16 ? lengths[have - 1] : 0;
        memset(lengths + have, value, size_t(repeat));
        have += repeat;
        drop(len + extra);
    }
    if (lengths[EndOfBlockSymbol] == 0)
        return fail("invalid code -- missing end-of-block");
    uint32_t templates[MaxLitCodes];
    for (int s = 0; s < numLit; ++s)
        templates[s] = litTemplate(s, deflate64);
    if (!buildTable(lengths, numLit, templates, LitRootBits, litTable, LitTableSize, CodeKind::Lengths))
        return fail("invalid literal/lengths set");
    for (int s = 0; s < numDist; ++s)
        templates[s] = distTemplate(s, deflate64);
    if (!buildTable(lengths + numLit, numDist, templates, DistRootBits, distTable, DistTableSize, CodeKind::Distances))
        return fail("invalid distances set");
    state = State::Codes;
    return Step::Progress;
}

bool VyDeflate64Filter::Private::fixedTables()
{
    uint8_t fixed[MaxLitCodes];
    uint32_t templates[MaxLitCodes];
    memset(fixed, 8, 144);
    memset(fixed + 144, 9, 256 - 144);
    memset(fixed + 256, 7, 280 - 256);
    memset(fixed + 280, 8, MaxLitCodes - 280);
    for (int s = 0; s < MaxLitCodes; ++s)
        templates[s] = litTemplate(s, deflate64);
    if (!buildTable(fixed, MaxLitCodes, templates, LitRootBits, litTable, LitTableSize, CodeKind::Lengths))
        return false;
    memset(fixed, 5, MaxDistCodes);
    for (int s = 0; s < MaxDistCodes; ++s)
        templates[s] = distTemplate(s, deflate64);
    return buildTable(fixed, MaxDistCodes, templates, DistRootBits, distTable, DistTableSize, CodeKind::Distances);
}

void VyDeflate64Filter::Private::copyMatch(uint32_t distance, uint32_t length)
{
    uint8_t *dst = window + pos;
    const uint8_t *src = dst - distance;
    pos += int(length);
    if (distance >= 8) {
        // Each piece's source lies wholly before its destination.
        for (uint32_t i = 0; i < length; i += 8)
            memcpy(dst + i, src + i, 8);
    } else if (distance == 1) {
        memset(dst, *src, length);
    } else {
        for (uint32_t i = 0; i < length; ++i)
            dst[i] = src[i];
    }
}

// Symbols while the input holds enough for any of them and the window room
// for any match: no check of the bits at hand is needed.
VyDeflate64Filter::Private::Step VyDeflate64Filter::Private::codesFast()
{
    while (inEnd - in >= FastInput && pos <= DecodeLimit) {
        refillFast();
        uint32_t e = lookup(litTable, LitRootBits, bitBuf);
        if (kindOf(e) == Literal) {
            drop(lenOf(e));
            window[pos++] = uint8_t(valueOf(e));
            // At least 41 bits are left: a second code needs no refill.
            e = lookup(litTable, LitRootBits, bitBuf);
            if (kindOf(e) == Literal) {
                drop(lenOf(e));
                window[pos++] = uint8_t(valueOf(e));
                continue;
            }
        }
        if (kindOf(e) != Base) {
            if (kindOf(e) == Invalid)
                return fail("invalid literal/length code");
            drop(lenOf(e));
            state = finalBlock ? State::Done : State::BlockHeader;
            return Step::Progress;
        }
        drop(lenOf(e));
        const uint32_t length = valueOf(e) + peek(extraOf(e));
        drop(extraOf(e));
        refillFast();
        const uint32_t de = lookup(distTable, DistRootBits, bitBuf);
        if (kindOf(de) != Base)
            return fail("invalid distance code");
        drop(lenOf(de));
        const uint32_t distance = valueOf(de) + peek(extraOf(de));
        drop(extraOf(de));
        if (distance > uint32_t(pos))
            return fail("invalid distance too far back");
        copyMatch(distance, length);
    }
    return Step::Progress;
}

// One symbol, or a whole length and distance, from the bits at hand; when
// they are too few, nothing is taken.
VyDeflate64Filter::Private::Step VyDeflate64Filter::Private::codeSlow()
{
    pull();
    const uint32_t e = lookup(litTable, LitRootBits, bitBuf);
    unsigned used = lenOf(e);
    if (used > bitCount)
        return Step::NeedInput;
    switch (kindOf(e)) {
    case Literal:
        drop(used);
        window[pos++] = uint8_t(valueOf(e));
        return Step::Progress;
    case EndOfBlock:
        drop(used);
        state = finalBlock ? State::Done : State::BlockHeader;
        return Step::Progress;
    case Base:
        break;
    default:
        return fail("invalid literal/length code");
    }
    if (used + extraOf(e) > bitCount)
        return Step::NeedInput;
    const uint32_t length = valueOf(e) + uint32_t((bitBuf >> used) & lowBits(extraOf(e)));
    used += extraOf(e);
    const uint32_t de = lookup(distTable, DistRootBits, bitBuf >> used);
    if (used + lenOf(de) > bitCount)
        return Step::NeedInput;
    if (kindOf(de) != Base)
        return fail("invalid distance code");
    used += lenOf(de);
    if (used + extraOf(de) > bitCount)
        return Step::NeedInput;
    const uint32_t distance = valueOf(de) + uint32_t((bitBuf >> used) & lowBits(extraOf(de)));
    used += extraOf(de);
    if (distance > uint32_t(pos))
        return fail("invalid distance too far back");
    drop(used);
    copyMatch(distance, length);
    return Step::Progress;
}

VyDeflate64Filter::VyDeflate64Filter(Format format)
    : d(new Private(format))
{
}

VyDeflate64Filter::~VyDeflate64Filter() = default;

bool VyDeflate64Filter::init(int mode)
{
    d->mode = 0;
    if (mode != QIODevice::ReadOnly) {
        setErrorString(QStringLiteral("Deflate64 is only decoded"));
        return false;
    }
    if (!d->start()) {
        setErrorString(QStringLiteral("cannot allocate memory"));
        return false;
    }
    d->mode = mode;
    return true;
}

int VyDeflate64Filter::mode() const
{
    return d->mode;
}

bool VyDeflate64Filter::terminate()
{
    std::free(d->window);
    d->window = nullptr;
    d->mode = 0;
    return true;
}

void VyDeflate64Filter::reset()
{
    init(QIODevice::ReadOnly);
}

bool VyDeflate64Filter::readHeader()
{
    return true;
}

bool VyDeflate64Filter::writeHeader(const QByteArray &)
{
    return false;
}

void VyDeflate64Filter::setOutBuffer(char *data, uint maxlen)
{
    d->out = data;
    d->outLeft = maxlen;
}

void VyDeflate64Filter::setInBuffer(const char *data, uint size)
{
    d->inStart = d->in = reinterpret_cast<const uint8_t *>(data);
    d->inEnd = d->in + size;
}

int VyDeflate64Filter::inBufferAvailable() const
{
    return int(d->inEnd - d->in);
}

int VyDeflate64Filter::outBufferAvailable() const
{
    return int(d->outLeft);
}

VyFilterBase::Result VyDeflate64Filter::uncompress()
{
    if (d->mode != QIODevice::ReadOnly)
        return Error;
    for (;;) {
        d->flush();
        if (d->failed) {
            // What was decoded before the damage is handed out first.
            if (d->flushed < d->pos)
                return Ok;
            setErrorString(QString::fromLatin1(d->error));
            return Error;
        }
        if (d->state == Private::State::Done && d->flushed == d->pos)
            return End;
        if (d->outLeft == 0)
            return Ok;
        if (d->pos > DecodeLimit)
            d->slide();
        const Private::Step step = d->run();
        if (step == Private::Step::Failed)
            continue;
        if (step == Private::Step::Finished)
            d->giveBackInput();
        if (step == Private::Step::NeedInput) {
            d->flush();
            return Ok;
        }
    }
}

VyFilterBase::Result VyDeflate64Filter::compress(bool)
{
    setErrorString(QStringLiteral("Deflate64 is only decoded"));
    return Error;
}

void VyDeflate64Filter::virtual_hook(int id, void *data)
{
    VyFilterBase::virtual_hook(id, data);
}
