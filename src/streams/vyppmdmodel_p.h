#ifndef VYPPMDMODEL_P_H
#define VYPPMDMODEL_P_H

// The two PPMd models the archive formats use, after Dmitry Shkarin's
// published PPMd variants H (2001) and I revision 1 (2002), with 7-Zip's
// range coders: variant H as 7z stores it (vyppmd7.cpp) and variant I as
// zip stores it (vyppmd8.cpp). What they share is here: the records in the
// model's memory, its allocator of 12-byte units, the input reader, and the
// journal that undoes a symbol cut short by the end of the input.
//
// A model's behaviour depends only on the symbols decoded, never on the
// coded bytes themselves, and any sequence of symbols is one an encoder
// could have met: hostile input can choose symbols or end the stream, and
// the model stays consistent whatever it chooses.

#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace VyPpmd {

constexpr unsigned UnitSize = 12;
constexpr unsigned MaxFreq = 124;
constexpr unsigned IntBits = 7;
constexpr unsigned PeriodBits = 7;
constexpr unsigned BinScale = 1u << (IntBits + PeriodBits);
// Unit counts of the free lists: 4 lists of steps of 1, 4 of 2, 4 of 3,
// then steps of 4 up to 128 units.
constexpr unsigned NumIndexes = 4 + 4 + 4 + (128 + 3 - 1 * 4 - 2 * 4 - 3 * 4) / 4;

/// What decodeSymbol() returns besides a byte.
enum : int {
    EndMark = -1, ///< the end-of-data symbol
    DataError = -2, ///< the coded bytes cannot come from an encoder
    NeedInput = -3, ///< the input ran out inside the symbol; nothing was taken
    Escaped = -4, ///< inside a model: the symbol is in a shorter context
};

inline unsigned getMean(unsigned summ)
{
    return (summ + (1u << (PeriodBits - 2))) >> PeriodBits;
}

// The records overlay one another in the model's memory (a context holds
// its only state inside itself; freed units become list nodes), so every
// record type may alias any other.
struct __attribute__((__may_alias__)) State
{
    uint8_t symbol;
    uint8_t freq;
    uint16_t successorLow;
    uint16_t successorHigh;

    uint32_t successor() const { return successorLow | (uint32_t(successorHigh) << 16); }
    void setSuccessor(uint32_t ref)
    {
        successorLow = uint16_t(ref);
        successorHigh = uint16_t(ref >> 16);
    }
};

/// The summed frequencies of the states among @p n that @p charMask (0 or
/// 0xFF per symbol) leaves visible: what a context still offers after an
/// escape. Two sums at a time, as the loads do not depend on each other.
inline uint32_t visibleFreq(const State *s, unsigned n, const uint8_t *charMask)
{
    uint32_t a = 0;
    uint32_t b = 0;
    unsigned i = 0;
    for (; i + 1 < n; i += 2) {
        a += s[i].freq & charMask[s[i].symbol];
        b += s[i + 1].freq & charMask[s[i + 1].symbol];
    }
    if (i < n)
        a += s[i].freq & charMask[s[i].symbol];
    return a + b;
}

inline void maskStates(const State *s, unsigned n, uint8_t *charMask)
{
    for (unsigned i = 0; i < n; ++i)
        charMask[s[i].symbol] = 0;
}

/// An adaptive escape estimate for contexts with masked symbols.
struct See
{
    uint16_t summ;
    uint8_t shift;
    uint8_t count;

    void update()
    {
        if (shift < PeriodBits && --count == 0) {
            summ = uint16_t(summ << 1);
            count = uint8_t(3 << shift++);
        }
    }
};

/// The coded bytes at hand. Past the end it reads zeros and says so, and
/// the symbol being decoded is undone.
struct Input
{
    const uint8_t *pos;
    const uint8_t *end;
    bool starved = false;

    uint32_t next()
    {
        if (pos != end)
            return *pos++;
        starved = true;
        return 0;
    }
};

/// The 16-bit fields a symbol changed before its last byte was read, with
/// their old values.
class Journal
{
public:
    void clear()
    {
        m_count = 0;
        m_full = false;
    }
    void note(uint16_t *field)
    {
        if (m_count == Capacity) {
            m_full = true;
            return;
        }
        m_fields[m_count] = field;
        m_values[m_count++] = *field;
    }
    /// False when more was changed than noted (which the order of the
    /// models bounds well below the capacity).
    bool undo()
    {
        while (m_count > 0) {
            --m_count;
            *m_fields[m_count] = m_values[m_count];
        }
        return !m_full;
    }

private:
    // One binary probability, and two notes of an escape estimate per
    // context the symbol escapes from: at most 65 contexts.
    static constexpr int Capacity = 256;
    uint16_t *m_fields[Capacity];
    uint16_t m_values[Capacity];
    int m_count = 0;
    bool m_full = false;
};

/// The model's memory and its allocator of 12-byte units. The memory is one
/// block: text grows from its start, contexts from its end downwards, state
/// arrays upwards from the units' start; references are 32-bit offsets from
/// the base, 0 meaning none. @p Model supplies the free lists' nodes
/// (insertNode, removeNode, glueFreeBlocks), where the variants differ.
template<class Model> class Heap
{
public:
    Heap(const Heap &) = delete;
    Heap &operator=(const Heap &) = delete;
    ~Heap() { std::free(m_base); }

    /// Room for a model of @p size bytes, kept for later streams of the
    /// same size; false when the memory cannot be had.
    bool allocate(uint32_t size)
    {
        if (m_base && m_size == size)
            return true;
        std::free(m_base);
        m_size = 0;
        // Contexts at the block's end must be 4-byte aligned.
        m_alignOffset = (4 - size) & 3;
        m_base = static_cast<uint8_t *>(std::malloc(size_t(m_alignOffset) + size));
        if (!m_base)
            return false;
        m_size = size;
        return true;
    }

protected:
    Heap()
    {
        for (unsigned i = 0, k = 0; i < NumIndexes; ++i) {
            unsigned step = i >= 12 ? 4 : (i >> 2) + 1;
            do
                m_units2Indx[k++] = uint8_t(i);
            while (--step);
            m_indx2Units[i] = uint8_t(k);
        }
    }

    template<class T> T *ptr(uint32_t ref) const { return reinterpret_cast<T *>(m_base + ref); }
    uint32_t ref(const void *p) const { return uint32_t(static_cast<const uint8_t *>(p) - m_base); }
    unsigned u2i(unsigned nu) const { return m_units2Indx[nu - 1]; }
    unsigned i2u(unsigned indx) const { return m_indx2Units[indx]; }
    static uint32_t u2b(unsigned nu) { return nu * UnitSize; }
    static void copyUnits(void *dest, const void *src, unsigned nu) { memcpy(dest, src, u2b(nu)); }

    void resetUnits()
    {
        memset(m_freeList, 0, sizeof m_freeList);
        m_text = m_base + m_alignOffset;
        m_hiUnit = m_text + m_size;
        m_loUnit = m_unitsStart = m_hiUnit - m_size / 8 / UnitSize * 7 * UnitSize;
        m_glueCount = 0;
    }

    void splitBlock(void *block, unsigned oldIndx, unsigned newIndx)
    {
        const unsigned nu = i2u(oldIndx) - i2u(newIndx);
        uint8_t *p = static_cast<uint8_t *>(block) + u2b(i2u(newIndx));
        unsigned i = u2i(nu);
        if (i2u(i) != nu) {
            const unsigned k = i2u(--i);
            model()->insertNode(p + u2b(k), nu - k - 1);
        }
        model()->insertNode(p, i);
    }

    void *allocUnitsRare(unsigned indx)
    {
        if (m_glueCount == 0) {
            model()->glueFreeBlocks();
            if (m_freeList[indx] != 0)
                return model()->removeNode(indx);
        }
        unsigned i = indx;
        do {
            if (++i == NumIndexes) {
                // The last resort: units taken from the top of the text area.
                const uint32_t numBytes = u2b(i2u(indx));
                --m_glueCount;
                if (uint32_t(m_unitsStart - m_text) <= numBytes)
                    return nullptr;
                m_unitsStart -= numBytes;
                return m_unitsStart;
            }
        } while (m_freeList[i] == 0);
        void *block = model()->removeNode(i);
        splitBlock(block, i, indx);
        return block;
    }

    void *allocUnits(unsigned indx)
    {
        if (m_freeList[indx] != 0)
            return model()->removeNode(indx);
        const uint32_t numBytes = u2b(i2u(indx));
        if (uint32_t(m_hiUnit - m_loUnit) >= numBytes) {
            void *p = m_loUnit;
            m_loUnit += numBytes;
            return p;
        }
        return allocUnitsRare(indx);
    }

    void *allocContext()
    {
        if (m_hiUnit != m_loUnit)
            return m_hiUnit -= UnitSize;
        if (m_freeList[0] != 0)
            return model()->removeNode(0);
        return allocUnitsRare(0);
    }

    uint8_t *m_base = nullptr;
    uint32_t m_size = 0;
    uint32_t m_alignOffset = 0;
    uint8_t *m_loUnit = nullptr;
    uint8_t *m_hiUnit = nullptr;
    uint8_t *m_text = nullptr;
    uint8_t *m_unitsStart = nullptr;
    uint32_t m_glueCount = 0;
    uint32_t m_freeList[NumIndexes] = {};
    uint8_t m_indx2Units[NumIndexes] = {};
    uint8_t m_units2Indx[128] = {};

private:
    Model *model() { return static_cast<Model *>(this); }
};

struct Context7;
struct Context8;

/// Variant H with 7z's range coder: the 7z coder 03 04 01.
class Model7 : public Heap<Model7>
{
public:
    static constexpr unsigned MinOrder = 2;
    static constexpr unsigned MaxOrder = 64;
    static constexpr uint32_t MinMemory = 1u << 11;

    Model7();
    /// Starts a stream with contexts of up to @p maxOrder symbols.
    void restart(unsigned maxOrder);
    /// Reads the range coder's first five bytes; false when they cannot
    /// start a stream. Needs five bytes at hand.
    bool startDecoder(Input &in);
    /// The next byte, or EndMark, DataError; with @p careful also NeedInput
    /// (the model then stands as before). Without it there must be enough
    /// input for any symbol: MaxSymbolInput bytes.
    int decodeSymbol(Input &in, bool careful);
    /// The coder ends where the encoder flushed it.
    bool finishedCleanly() const { return m_code == 0; }

private:
    friend class Heap<Model7>;
    void insertNode(void *node, unsigned indx);
    void *removeNode(unsigned indx);
    void glueFreeBlocks();
    void restartModel();
    Context7 *createSuccessors();
    void raiseInSuffix();
    void updateModel();
    bool addToContexts(Context7 *c, Context7 *mc, uint32_t successor);
    void rescale();
    void nextContext();
    void update1();
    void update1_0();
    void update2();
    See *makeEscFreq(unsigned numMasked, uint32_t *escFreq, Journal *journal);
    uint16_t *binSumm();
    int decodeBinary(Input &in, Journal *journal, uint8_t *charMask);
    int decodeEscapes(Input &in, Journal *journal, uint8_t *charMask);
    void saveState();
    int undo(Input &in);

    Context7 *ctx(uint32_t ref) const { return ptr<Context7>(ref); }
    State *stats(const Context7 *c) const;
    Context7 *suffix(const Context7 *c) const;

    // The range decoder.
    uint32_t threshold(uint32_t total)
    {
        m_range /= total;
        return m_code / m_range;
    }
    void decode(uint32_t start, uint32_t size)
    {
        m_code -= start * m_range;
        m_range *= size;
    }
    inline void normalize(Input &in) __attribute__((__always_inline__));

    uint32_t m_range = 0;
    uint32_t m_code = 0;

    Context7 *m_minContext = nullptr;
    Context7 *m_maxContext = nullptr;
    State *m_foundState = nullptr;
    unsigned m_orderFall = 0;
    unsigned m_initEsc = 0;
    unsigned m_prevSuccess = 0;
    unsigned m_maxOrder = 0;
    unsigned m_hiBitsFlag = 0;
    int32_t m_runLength = 0;
    int32_t m_initRL = 0;

    // A careful symbol's starting point.
    struct Saved
    {
        const uint8_t *pos;
        uint32_t range, code;
        Context7 *minContext;
        unsigned orderFall, initEsc, prevSuccess, hiBitsFlag;
    } m_saved {};
    Journal m_journal;

    uint8_t m_ns2BSIndx[256];
    uint8_t m_ns2Indx[256];
    See m_dummySee {};
    See m_see[25][16];
    uint16_t m_binSumm[128][64];
};

/// Variant I revision 1 with its carry-less range coder: zip's method 98.
class Model8 : public Heap<Model8>
{
public:
    static constexpr unsigned MinOrder = 2;
    static constexpr unsigned MaxOrder = 16;
    /// How the model goes on when its memory is full.
    enum Restore { Restart = 0, CutOff = 1 };

    Model8();
    void restart(unsigned maxOrder, Restore restore);
    /// Reads the range coder's first four bytes; false when they cannot
    /// start a stream. Needs four bytes at hand.
    bool startDecoder(Input &in);
    /// As Model7::decodeSymbol().
    int decodeSymbol(Input &in, bool careful);
    bool finishedCleanly() const { return m_code == 0; }

private:
    friend class Heap<Model8>;
    void insertNode(void *node, unsigned indx);
    void *removeNode(unsigned indx);
    void glueFreeBlocks();
    void *shrinkUnits(void *oldPtr, unsigned oldNU, unsigned newNU);
    void specialFreeUnit(void *p);
    void expandTextArea();
    uint32_t usedMemory() const;
    void restartModel();
    void refresh(Context8 *c, unsigned oldNU, unsigned scale);
    uint32_t cutOff(Context8 *c, unsigned order);
    void restoreModel(Context8 *ctxError);
    Context8 *createSuccessors(bool skip, State *s1, Context8 *c);
    Context8 *reduceOrder(State *s1, Context8 *c);
    State *raiseInSuffix();
    void updateModel();
    Context8 *addToContexts(Context8 *c, uint32_t successor, unsigned fFreq, uint8_t fSymbol);
    void rescale();
    void nextContext();
    void update1();
    void update1_0();
    void update2();
    See *makeEscFreq(unsigned numMasked, uint32_t *escFreq, Journal *journal);
    uint16_t *binSumm();
    int decodeBinary(Input &in, Journal *journal, uint8_t *charMask);
    int decodeEscapes(Input &in, Journal *journal, uint8_t *charMask);
    void saveState();
    int undo(Input &in);

    Context8 *ctx(uint32_t ref) const { return ptr<Context8>(ref); }
    State *stats(const Context8 *c) const;
    Context8 *suffix(const Context8 *c) const;

    // The carry-less range decoder.
    uint32_t threshold(uint32_t total)
    {
        m_range /= total;
        return m_code / m_range;
    }
    void decode(uint32_t start, uint32_t size)
    {
        start *= m_range;
        m_low += start;
        m_code -= start;
        m_range *= size;
    }
    inline void normalize(Input &in) __attribute__((__always_inline__));

    uint32_t m_range = 0;
    uint32_t m_code = 0;
    uint32_t m_low = 0;

    Context8 *m_minContext = nullptr;
    Context8 *m_maxContext = nullptr;
    State *m_foundState = nullptr;
    unsigned m_orderFall = 0;
    unsigned m_initEsc = 0;
    unsigned m_prevSuccess = 0;
    unsigned m_maxOrder = 0;
    Restore m_restore = Restart;
    int32_t m_runLength = 0;
    int32_t m_initRL = 0;

    struct Saved
    {
        const uint8_t *pos;
        uint32_t range, code, low;
        Context8 *minContext;
        unsigned orderFall, initEsc, prevSuccess;
    } m_saved {};
    Journal m_journal;

    uint32_t m_stamps[NumIndexes] = {};
    uint8_t m_ns2BSIndx[256];
    uint8_t m_ns2Indx[260];
    See m_dummySee {};
    See m_see[24][32];
    uint16_t m_binSumm[25][64];
};

/// Bytes of input that any one symbol can need: a few per context it
/// escapes from, at most MaxOrder + 1 of them.
constexpr int MaxSymbolInput = 512;

/// The initial escape estimates and binary probabilities both variants use.
extern const uint8_t ExpEscape[16];
extern const uint16_t InitBinEsc[8];

} // namespace VyPpmd

#endif
