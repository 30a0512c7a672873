// PPMd variant H with 7z's range coder (7z coder 03 04 01), decoding only.
// The model follows Shkarin's variant H as 7-Zip keeps it; every rounding
// and every order of updates matters, since the decoder must build exactly
// the model the encoder built.

#include "vyppmdmodel_p.h"

namespace VyPpmd {

// Indexed in decodeBinary by pr >> 10. The value becomes m_initEsc, which addToContexts adds to
// the frequency sum when a context of one symbol gets its second.
const uint8_t ExpEscape[16] = { 25, 14, 9, 7, 5, 5, 4, 4, 4, 3, 3, 3, 2, 2, 2, 2 };
const uint16_t InitBinEsc[8] = { 0x3CDD, 0x1F3F, 0x59BF, 0x48F3, 0x64A1, 0x5ABC, 0x6632, 0x6051 };

/// A context: its symbols' states (or, with one symbol, that state itself
/// in place of the frequency sum and the states' reference), and the
/// context one symbol shorter.
struct __attribute__((__may_alias__)) Context7
{
    uint16_t numStats;
    uint16_t summFreq;
    uint32_t statsRef;
    uint32_t suffixRef;

    // Valid only while numStats is 1. The state lies over summFreq and statsRef, so writing it
    // destroys both.
    State *oneState() { return reinterpret_cast<State *>(&summFreq); }
};

namespace {

constexpr uint32_t TopValue = 1u << 24;

// A free block's first word links it to the next one. While glueing, free
// blocks are marked by a stamp of 0 where a context's symbol count or a
// state's symbol and frequency stand, and carry their size in units.
struct __attribute__((__may_alias__)) Node7
{
    uint16_t stamp;
    uint16_t nu;
    uint32_t next;
    uint32_t prev;
};

// Gives 8 for symbols from 0x40 up and 0 below: 0x41 + 0xC0 = 0x101, shifted by 5 is 8; 0x20 +
// 0xC0 = 0xE0, shifted by 5 is 7, which lacks the bit. hiBitsFlag4 does the same with 16.
inline unsigned hiBitsFlag3(unsigned sym)
{
    return ((sym + 0xC0) >> (8 - 3)) & (1 << 3);
}

inline unsigned hiBitsFlag4(unsigned sym)
{
    return ((sym + 0xC0) >> (8 - 4)) & (1 << 4);
}

// Swaps a state with the one before it, so @p s must not be the first of its context.
void swapStates(State *s)
{
    const State tmp = s[0];
    s[0] = s[-1];
    s[-1] = tmp;
}

} // namespace

State *Model7::stats(const Context7 *c) const
{
    return ptr<State>(c->statsRef);
}

Context7 *Model7::suffix(const Context7 *c) const
{
    return ptr<Context7>(c->suffixRef);
}

Model7::Model7()
{
    m_ns2BSIndx[0] = 0 << 1;
    m_ns2BSIndx[1] = 1 << 1;
    memset(m_ns2BSIndx + 2, 2 << 1, 9);
    memset(m_ns2BSIndx + 11, 3 << 1, 256 - 11);
    unsigned i = 0;
    for (; i < 3; ++i)
        m_ns2Indx[i] = uint8_t(i);
    // From index 3 on, each value covers one entry more than the value before: 3 once, 4 twice, 5
    // three times. The 253 entries end exactly with 24, the last row of m_see.
    for (unsigned m = i, k = 1; i < 256; ++i) {
        m_ns2Indx[i] = uint8_t(m);
        if (--k == 0)
            k = (++m) - 2;
    }
}

// The link overwrites the block's first four bytes, so anything still needed from the block must
// be copied out before.
void Model7::insertNode(void *node, unsigned indx)
{
    *static_cast<uint32_t *>(node) = m_freeList[indx];
    m_freeList[indx] = ref(node);
}

// The list must not be empty; callers test m_freeList first.
void *Model7::removeNode(unsigned indx)
{
    uint32_t *node = ptr<uint32_t>(m_freeList[indx]);
    m_freeList[indx] = *node;
    return node;
}

// Joins free blocks that lie next to each other and sorts them into the
// lists anew. The last unit of the memory is the root context, and a stamp
// at the low end of the free area stops the walk there.
void Model7::glueFreeBlocks()
{
    m_glueCount = 255;
    if (m_loUnit != m_hiUnit)
        reinterpret_cast<Node7 *>(m_loUnit)->stamp = 1;

    // First pass: empties the lists into one chain and stamps each block as free with its size, so
    // that a neighbour can recognise it.
    uint32_t n = 0;
    for (unsigned i = 0; i < NumIndexes; ++i) {
        const uint16_t nu = uint16_t(i2u(i));
        uint32_t next = m_freeList[i];
        m_freeList[i] = 0;
        while (next != 0) {
            Node7 *node = ptr<Node7>(next);
            const uint32_t here = next;
            // The link has to be read first, because stamp and nu share its four bytes.
            next = *reinterpret_cast<uint32_t *>(node);
            node->stamp = 0;
            node->nu = nu;
            node->next = n;
            n = here;
        }
    }

    const uint32_t head = n;
    uint32_t *prev = &n;
    for (uint32_t r = head; r != 0;) {
        Node7 *node = ptr<Node7>(r);
        uint32_t nu = node->nu;
        r = node->next;
        // A block of size 0 was absorbed by the one below it in memory and leaves the chain.
        if (nu == 0) {
            *prev = r;
            continue;
        }
        prev = &node->next;
        for (;;) {
            // A node is as large as a unit, so this is whatever follows the block in memory.
            // Joining stops at a block in use or when the size would no longer fit the 16 bits of
            // nu.
            Node7 *node2 = node + nu;
            nu += node2->nu;
            if (node2->stamp != 0 || nu >= 0x10000)
                break;
            node->nu = uint16_t(nu);
            node2->nu = 0;
        }
    }

    for (uint32_t r = n; r != 0;) {
        Node7 *node = ptr<Node7>(r);
        uint32_t nu = node->nu;
        r = node->next;
        // A block absorbed after the second pass had gone by it is still chained and is skipped
        // here.
        if (nu == 0)
            continue;
        for (; nu > 128; nu -= 128, node += 128)
            insertNode(node, NumIndexes - 1);
        unsigned i = u2i(nu);
        // No list holds this exact size: the block is cut to the next smaller one, and the rest is
        // so small that its index is its number of units less one.
        if (i2u(i) != nu) {
            const unsigned k = i2u(--i);
            insertNode(node + k, nu - k - 1);
        }
        insertNode(node, i);
    }
}

void Model7::restart(unsigned maxOrder)
{
    m_maxOrder = maxOrder;
    restartModel();
}

void Model7::restartModel()
{
    resetUnits();
    m_orderFall = m_maxOrder;
    // The run length starts below zero, at -7 for order 6 and at -13 for orders from 12 up.
    // binSumm uses its sign to choose between two halves of the table.
    m_runLength = m_initRL = -int32_t(m_maxOrder < 12 ? m_maxOrder : 12) - 1;
    m_prevSuccess = 0;

    // The root context takes the top unit and its 256 states the low end, two states to a unit.
    // Later allocations come from the space between them.
    auto *mc = reinterpret_cast<Context7 *>(m_hiUnit -= UnitSize);
    auto *s = reinterpret_cast<State *>(m_loUnit);
    m_loUnit += u2b(256 / 2);
    m_maxContext = m_minContext = mc;
    m_foundState = s;
    mc->numStats = 256;
    // Each symbol counts once, and the extra one is the share of the escape.
    mc->summFreq = 256 + 1;
    mc->statsRef = ref(s);
    mc->suffixRef = 0;
    for (unsigned i = 0; i < 256; ++i, ++s) {
        s->symbol = uint8_t(i);
        s->freq = 1;
        // Successor 0 means that nothing has followed this symbol yet; updateModel fills it in.
        s->setSuccessor(0);
    }

    for (unsigned i = 0; i < 128; ++i) {
        for (unsigned k = 0; k < 8; ++k) {
            // The divisor grows from 2 to 129 with the row, so a symbol seen more often starts
            // with a probability nearer to BinScale.
            const uint16_t val = uint16_t(BinScale - InitBinEsc[k] / (i + 2));
            // The low three bits of the column, which hold m_prevSuccess and the suffix size
            // class, choose the start value; the flags above them start out alike.
            for (unsigned m = 0; m < 64; m += 8)
                m_binSumm[i][k + m] = val;
        }
    }
    for (unsigned i = 0; i < 25; ++i) {
        for (See &see : m_see[i]) {
            // Shifted back by see.shift this gives 5 * i + 10 as the first escape estimate: 10 in
            // row 0 and 130 in row 24.
            see.summ = uint16_t((5 * i + 10) << (PeriodBits - 4));
            see.shift = PeriodBits - 4;
            see.count = 4;
        }
    }
    m_dummySee.summ = 0;
    m_dummySee.shift = PeriodBits;
    m_dummySee.count = 64;
}

// The found state's successor points into the text: makes real contexts
// for it and for the identical text successors in the suffixes above it.
Context7 *Model7::createSuccessors()
{
    Context7 *c = m_minContext;
    const uint32_t upBranch = m_foundState->successor();
    State *ps[MaxOrder];
    unsigned numPs = 0;
    // With m_orderFall at 0 the found state is left out, because updateModel itself links it to
    // the context returned.
    if (m_orderFall != 0)
        ps[numPs++] = m_foundState;

    while (c->suffixRef) {
        c = suffix(c);
        State *s;
        if (c->numStats != 1) {
            const uint8_t sym = m_foundState->symbol;
            for (s = stats(c); s->symbol != sym; ++s) { }
        } else {
            s = c->oneState();
        }
        const uint32_t successor = s->successor();
        // A different successor means that this suffix already leads to a real context, and the
        // new ones are hung below it.
        if (successor != upBranch) {
            c = ctx(successor);
            if (numPs == 0)
                return c;
            break;
        }
        if (numPs == MaxOrder)
            return nullptr; // deeper than the model can be: treated as full
        ps[numPs++] = s;
    }

    // The byte in the text after the context is the one symbol known to follow it. The new
    // contexts get that symbol, with the next text position as its successor.
    const uint8_t newSym = *ptr<uint8_t>(upBranch);
    const uint32_t upNext = upBranch + 1;
    uint8_t newFreq;
    if (c->numStats == 1) {
        newFreq = c->oneState()->freq;
    } else {
        State *s;
        for (s = stats(c); s->symbol != newSym; ++s) { }
        const uint32_t cf = uint32_t(s->freq) - 1;
        const uint32_t s0 = uint32_t(c->summFreq) - c->numStats - cf;
        // Estimates the frequency from the symbol's share in context c. With cf 4 and s0 10, 8 <=
        // 10 and 20 > 10 give 1 + 1 = 2; with cf 10 and s0 4, 23 / 8 + 1 = 3 gives 4.
        newFreq = uint8_t(1 + ((2 * cf <= s0) ? (5 * cf > s0) : (2 * cf + s0 - 1) / (2 * s0) + 1));
    }

    // Works from the shortest context to the longest, since each new one needs the one before as
    // its suffix. The last, longest one is returned.
    do {
        auto *c1 = static_cast<Context7 *>(allocContext());
        if (!c1)
            return nullptr;
        c1->numStats = 1;
        c1->oneState()->symbol = newSym;
        c1->oneState()->freq = newFreq;
        c1->oneState()->setSuccessor(upNext);
        c1->suffixRef = ref(c);
        ps[--numPs]->setSuccessor(ref(c1));
        c = c1;
    } while (numPs != 0);
    return c;
}

// The symbol is also one more time in the suffix context.
void Model7::raiseInSuffix()
{
    Context7 *c = suffix(m_minContext);
    if (c->numStats == 1) {
        State *s = c->oneState();
        if (s->freq < 32)
            ++s->freq;
        return;
    }
    State *s = stats(c);
    const uint8_t sym = m_foundState->symbol;
    if (s->symbol != sym) {
        // The search has no end test: it relies on a context's symbols also being present in its
        // suffix.
        do
            ++s;
        while (s->symbol != sym);
        // Moving up by one place before the raise keeps the frequent symbols near the front, where
        // decodeSymbol looks first.
        if (s[0].freq >= s[-1].freq) {
            swapStates(s);
            --s;
        }
    }
    if (s->freq < MaxFreq - 9) {
        s->freq = uint8_t(s->freq + 2);
        c->summFreq = uint16_t(c->summFreq + 2);
    }
}

// After a symbol: the suffix's frequency, the context the next symbol is
// decoded in, and the symbol added to the contexts it was escaped from.
void Model7::updateModel()
{
    if (m_foundState->freq < MaxFreq / 4 && m_minContext->suffixRef != 0)
        raiseInSuffix();

    // The context already has the full order, so no symbol is added anywhere; the found state's
    // text position is just replaced by a real context.
    if (m_orderFall == 0) {
        m_maxContext = m_minContext = createSuccessors();
        if (!m_minContext) {
            restartModel();
            return;
        }
        m_foundState->setSuccessor(ref(m_minContext));
        return;
    }

    *m_text++ = m_foundState->symbol;
    // The text grows up towards the units. When they meet, the model starts over, as the encoder's
    // must at the same symbol.
    if (m_text >= m_unitsStart) {
        restartModel();
        return;
    }
    uint32_t maxSuccessor = ref(m_text);
    uint32_t minSuccessor = m_foundState->successor();
    if (minSuccessor) {
        // The text lies below the contexts, so a successor up to the text's end is a text position
        // that still needs real contexts.
        if (minSuccessor <= maxSuccessor) {
            Context7 *cs = createSuccessors();
            if (!cs) {
                restartModel();
                return;
            }
            minSuccessor = ref(cs);
        }
        // Back at the full order, the states added below point straight at the next context, and
        // the byte just written to the text is taken back if the symbol came after an escape.
        if (--m_orderFall == 0) {
            maxSuccessor = minSuccessor;
            m_text -= (m_maxContext != m_minContext);
        }
    } else {
        m_foundState->setSuccessor(maxSuccessor);
        // Nothing has followed this symbol here before, so the next symbol is decoded in the
        // context where this one was found.
        minSuccessor = ref(m_minContext);
    }

    Context7 *mc = m_minContext;
    Context7 *c = m_maxContext;
    m_maxContext = m_minContext = ctx(minSuccessor);
    // The two differ after an escape; the contexts from c down to mc did not know the symbol and
    // learn it now.
    if (c != mc && !addToContexts(c, mc, maxSuccessor))
        restartModel();
}

// A new state for the found symbol in every context from @p c down to
// (not including) @p mc, where it was found; false when memory ran out.
bool Model7::addToContexts(Context7 *c, Context7 *mc, uint32_t successor)
{
    const unsigned ns = mc->numStats;
    const unsigned s0 = mc->summFreq - ns - (unsigned(m_foundState->freq) - 1);
    do {
        const unsigned ns1 = c->numStats;
        uint32_t sum;
        if (ns1 != 1) {
            if ((ns1 & 1) == 0) {
                // The states fill their units: one more unit.
                const unsigned oldNU = ns1 >> 1;
                const unsigned i = u2i(oldNU);
                // Blocks come in fixed sizes, so the one in use may already have room for another
                // unit. The states move only when the size index changes.
                if (i != u2i(oldNU + 1)) {
                    void *p = allocUnits(i + 1);
                    if (!p)
                        return false;
                    void *oldPtr = stats(c);
                    copyUnits(p, oldPtr, oldNU);
                    insertNode(oldPtr, i);
                    c->statsRef = ref(p);
                }
            }
            sum = c->summFreq;
            // Raises the sum of a context much smaller than the one the symbol was found in: ns1 =
            // 2, ns = 8 and sum = 10 give 1 + 2 = 3 more.
            sum += unsigned((2 * ns1 < ns) + 2 * ((unsigned(4 * ns1 <= ns)) & unsigned(sum <= 8 * ns1)));
        } else {
            // One symbol becomes two: the state moves out of the context.
            auto *s = static_cast<State *>(allocUnits(0));
            if (!s)
                return false;
            unsigned freq = c->oneState()->freq;
            *s = *c->oneState();
            c->statsRef = ref(s);
            freq = freq < MaxFreq / 4 - 1 ? freq << 1 : MaxFreq - 4;
            s->freq = uint8_t(freq);
            sum = uint32_t(freq + m_initEsc + (ns > 3));
        }

        State *s = stats(c) + ns1;
        // Sets the new symbol's frequency from its share where it was found. With sum 10, found
        // frequency 3 and s0 14, cf is 2 * 16 * 3 = 96 and sf is 24; 96 < 144, so the frequency
        // becomes 1 + 1 + 1 = 3 and the sum 13.
        uint32_t cf = 2 * (sum + 6) * uint32_t(m_foundState->freq);
        const uint32_t sf = uint32_t(s0) + sum;
        s->symbol = m_foundState->symbol;
        c->numStats = uint16_t(ns1 + 1);
        s->setSuccessor(successor);
        if (cf < 6 * sf) {
            cf = 1 + (cf > sf) + (cf >= 4 * sf);
            sum += 3;
        } else {
            cf = 4 + (cf >= 9 * sf) + (cf >= 12 * sf) + (cf >= 15 * sf);
            sum += cf;
        }
        c->summFreq = uint16_t(sum);
        s->freq = uint8_t(cf);
        c = suffix(c);
    } while (c != mc);
    return true;
}

// Halves the frequencies of the current context, keeps its states sorted,
// and drops those that reach zero (only in contexts of the longest order).
void Model7::rescale()
{
    State *stats0 = stats(m_minContext);
    State *s = m_foundState;
    // The found state goes to the front before halving; the states it passes keep their order.
    if (s != stats0) {
        const State tmp = *s;
        do
            s[0] = s[-1];
        while (--s != stats0);
        *s = tmp;
    }
    unsigned sumFreq = s->freq;
    // Holds everything but the found symbol's share. The loop takes off the other symbols, which
    // leaves the escape's part.
    unsigned escFreq = m_minContext->summFreq - sumFreq;
    // With 1 added before halving, a frequency of 1 stays 1 and no symbol is lost; at the full
    // order it becomes 0 and the symbol is dropped.
    const unsigned adder = m_orderFall != 0;
    sumFreq = (sumFreq + 4 + adder) >> 1;
    unsigned i = unsigned(m_minContext->numStats) - 1;
    s->freq = uint8_t(sumFreq);
    do {
        unsigned freq = (++s)->freq;
        escFreq -= freq;
        freq = (freq + adder) >> 1;
        sumFreq += freq;
        s->freq = uint8_t(freq);
        if (freq > s[-1].freq) {
            const State tmp = *s;
            State *s1 = s;
            do
                s1[0] = s1[-1];
            while (--s1 != stats0 && freq > s1[-1].freq);
            *s1 = tmp;
        }
    } while (--i);

    // The states are sorted, so those with frequency 0 stand at the end and the last one tells
    // whether there are any.
    if (s->freq == 0) {
        i = 0;
        do
            ++i;
        while ((--s)->freq == 0);
        escFreq += i;
        Context7 *mc = m_minContext;
        const unsigned numStats = mc->numStats;
        const unsigned numStatsNew = numStats - i;
        mc->numStats = uint16_t(numStatsNew);
        const unsigned n0 = (numStats + 1) >> 1;
        if (numStatsNew == 1) {
            unsigned freq = stats0->freq;
            // Halves the frequency as often as the escape share needs to fall to 1 or 0: with
            // escFreq 5 and freq 60 it takes two rounds, and freq goes to 30 and then 15.
            do {
                escFreq >>= 1;
                freq = (freq + 1) >> 1;
            } while (escFreq > 1);
            // This state overlays the reference to the old states, which are reached through
            // stats0 from here on. Their block is freed after the copy, because freeing overwrites
            // its start.
            s = mc->oneState();
            *s = *stats0;
            s->freq = uint8_t(freq);
            m_foundState = s;
            insertNode(stats0, u2i(n0));
            return;
        }
        const unsigned n1 = (numStatsNew + 1) >> 1;
        if (n0 != n1) {
            const unsigned i0 = u2i(n0);
            const unsigned i1 = u2i(n1);
            if (i0 != i1) {
                // A free block of the smaller size is preferred and the states move into it;
                // without one the present block is split where it stands.
                if (m_freeList[i1] != 0) {
                    void *p = removeNode(i1);
                    mc->statsRef = ref(p);
                    copyUnits(p, stats0, n1);
                    insertNode(stats0, i0);
                } else {
                    splitBlock(stats0, i0, i1);
                }
            }
        }
    }
    // The escape share is halved too, rounding up: 5 becomes 3.
    m_minContext->summFreq = uint16_t(sumFreq + escFreq - (escFreq >> 1));
    m_foundState = stats(m_minContext);
}

// Estimates how often a context escapes once the symbols of longer contexts are excluded. The
// estimate is shared by contexts alike in unmasked symbols, suffix size, mean frequency and
// previous symbol. A context with all 256 symbols uses a fixed frequency of 1.
See *Model7::makeEscFreq(unsigned numMasked, uint32_t *escFreq, Journal *journal)
{
    const Context7 *mc = m_minContext;
    const unsigned numStats = mc->numStats;
    if (numStats == 256) {
        *escFreq = 1;
        return &m_dummySee;
    }
    const unsigned nonMasked = numStats - numMasked;
    See *see = m_see[m_ns2Indx[nonMasked - 1]] + (nonMasked < unsigned(suffix(mc)->numStats) - numStats)
        + 2 * unsigned(mc->summFreq < 11 * numStats) + 4 * unsigned(numMasked > nonMasked) + m_hiBitsFlag;
    if (journal)
        journal->note(&see->summ);
    const unsigned summ = see->summ;
    const unsigned r = summ >> see->shift;
    // The estimate is taken off at once, and decodeEscapes adds the whole frequency sum back if
    // the context does escape: 160 with shift 3 gives 20 and leaves 140.
    see->summ = uint16_t(summ - r);
    *escFreq = r + (r == 0);
    return see;
}

// At the full order with a real context as successor there is nothing to add to the model, so
// decoding goes straight on in that context.
void Model7::nextContext()
{
    Context7 *c = ctx(m_foundState->successor());
    if (m_orderFall == 0 && reinterpret_cast<uint8_t *>(c) > m_text)
        m_maxContext = m_minContext = c;
    else
        updateModel();
}

// For a symbol found behind the first state, so that s[-1] exists.
void Model7::update1()
{
    State *s = m_foundState;
    const unsigned freq = s->freq + 4u;
    m_minContext->summFreq = uint16_t(m_minContext->summFreq + 4);
    s->freq = uint8_t(freq);
    if (freq > s[-1].freq) {
        swapStates(s);
        m_foundState = --s;
        // Tested only after a swap, since a frequency above MaxFreq also exceeds that of the state
        // before it.
        if (freq > MaxFreq)
            rescale();
    }
    nextContext();
}

void Model7::update1_0()
{
    State *s = m_foundState;
    Context7 *mc = m_minContext;
    const unsigned freq = s->freq;
    const unsigned summFreq = mc->summFreq;
    // Set when the first symbol held more than half of the sum: 10 of 18 counts, 10 of 20 does
    // not.
    m_prevSuccess = 2 * freq > summFreq;
    m_runLength += int32_t(m_prevSuccess);
    mc->summFreq = uint16_t(summFreq + 4);
    s->freq = uint8_t(freq + 4);
    if (freq + 4 > MaxFreq)
        rescale();
    nextContext();
}

void Model7::update2()
{
    State *s = m_foundState;
    const unsigned freq = s->freq + 4u;
    m_runLength = m_initRL;
    m_minContext->summFreq = uint16_t(m_minContext->summFreq + 4);
    s->freq = uint8_t(freq);
    if (freq > MaxFreq)
        rescale();
    // An escape came before, so m_orderFall is above 0 and the model has to be extended;
    // nextContext's short cut cannot apply.
    updateModel();
}

bool Model7::startDecoder(Input &in)
{
    m_code = 0;
    m_range = 0xFFFFFFFF;
    if (in.next() != 0)
        return false;
    for (int i = 0; i < 4; ++i)
        m_code = (m_code << 8) | in.next();
    // The code has to stay below the range, which starts at 0xFFFFFFFF.
    return m_code < 0xFFFFFFFF;
}

// Two bytes are enough: with a frequency sum below 2^16, a range of at least 2^24 shrinks to no
// less than 2^8, and two shifts of 8 bits bring it back.
inline void Model7::normalize(Input &in)
{
    if (m_range < TopValue) {
        m_code = (m_code << 8) | in.next();
        m_range <<= 8;
        if (m_range < TopValue) {
            m_code = (m_code << 8) | in.next();
            m_range <<= 8;
        }
    }
}

uint16_t *Model7::binSumm()
{
    State *s = m_minContext->oneState();
    m_hiBitsFlag = hiBitsFlag3(m_foundState->symbol);
    // The column packs five facts without overlap: 1 for the previous success, 0 to 6 for the
    // suffix size, 8 and 16 for the two symbol flags, 32 for a negative run length, at most 63 in
    // sum.
    return &m_binSumm[size_t(s->freq) - 1][m_prevSuccess + ((uint32_t(m_runLength) >> 26) & 0x20)
        + m_ns2BSIndx[size_t(suffix(m_minContext)->numStats) - 1] + hiBitsFlag4(s->symbol) + m_hiBitsFlag];
}

// Saves the members that may change before a symbol's last input check; changed table words go to
// the journal. The found state, the run length and the contexts change after that check, so a new
// change made before it must be saved here as well.
void Model7::saveState()
{
    m_journal.clear();
    m_saved.range = m_range;
    m_saved.code = m_code;
    m_saved.minContext = m_minContext;
    m_saved.orderFall = m_orderFall;
    m_saved.initEsc = m_initEsc;
    m_saved.prevSuccess = m_prevSuccess;
    m_saved.hiBitsFlag = m_hiBitsFlag;
}

int Model7::undo(Input &in)
{
    if (!m_journal.undo())
        return DataError;
    in.pos = m_saved.pos;
    in.starved = false;
    m_range = m_saved.range;
    m_code = m_saved.code;
    m_minContext = m_saved.minContext;
    m_orderFall = m_saved.orderFall;
    m_initEsc = m_saved.initEsc;
    m_prevSuccess = m_saved.prevSuccess;
    m_hiBitsFlag = m_saved.hiBitsFlag;
    return NeedInput;
}

// A context of one symbol: one binary decision, the symbol or an escape.
int Model7::decodeBinary(Input &in, Journal *journal, uint8_t *charMask)
{
    State *s = m_minContext->oneState();
    uint16_t *prob = binSumm();
    uint32_t pr = *prob;
    // The part of the range below size0 stands for the symbol, the rest for the escape.
    const uint32_t size0 = (m_range >> 14) * pr;
    pr -= getMean(pr);
    if (journal)
        journal->note(prob);
    if (m_code < size0) {
        *prob = uint16_t(pr + (1 << IntBits));
        m_range = size0;
        // One step is enough: the smallest probability is above 2^6.
        if (m_range < TopValue) {
            m_code = (m_code << 8) | in.next();
            m_range <<= 8;
        }
        // Must come before the model is touched, because undo restores neither frequencies nor
        // contexts.
        if (in.starved)
            return NeedInput;
        const uint8_t sym = s->symbol;
        const unsigned freq = s->freq;
        Context7 *c = ctx(s->successor());
        m_foundState = s;
        m_prevSuccess = 1;
        ++m_runLength;
        // Stops at 128, since the frequency less one selects one of the 128 rows of m_binSumm.
        s->freq = uint8_t(freq + (freq < 128));
        if (m_orderFall == 0 && reinterpret_cast<uint8_t *>(c) > m_text)
            m_maxContext = m_minContext = c;
        else
            updateModel();
        return sym;
    }
    *prob = uint16_t(pr);
    m_initEsc = ExpEscape[pr >> 10];
    m_code -= size0;
    m_range -= size0;
    // 0xFF keeps a symbol and 0 excludes it, so that a plain AND with the frequency gives either
    // the frequency or 0.
    memset(charMask, 0xFF, 256);
    charMask[s->symbol] = 0;
    m_prevSuccess = 0;
    return Escaped;
}

// After an escape: shorter contexts in turn, each without the symbols the
// longer ones offered, until one codes the symbol or the shortest escapes
// too (the end mark).
int Model7::decodeEscapes(Input &in, Journal *journal, uint8_t *charMask)
{
    for (;;) {
        normalize(in);
        if (in.starved)
            return NeedInput;
        Context7 *mc = m_minContext;
        const unsigned numMasked = mc->numStats;
        // A suffix with as many symbols as the context just left offers nothing new, so it is
        // passed over; each step still counts in m_orderFall.
        do {
            ++m_orderFall;
            if (!mc->suffixRef)
                return EndMark;
            mc = suffix(mc);
        } while (mc->numStats == numMasked);

        State *s = stats(mc);
        uint32_t hiCnt = visibleFreq(s, mc->numStats, charMask);
        m_minContext = mc;
        uint32_t freqSum;
        See *see = makeEscFreq(numMasked, &freqSum, journal);
        freqSum += hiCnt;
        uint32_t count = threshold(freqSum);
        if (count < hiCnt) {
            hiCnt = count;
            for (;;) {
                // With open frequencies 3 and 4 and a count of 5, the count goes to 2 and then -2,
                // so the second symbol is meant; its part starts at 5 + 2 - 4 = 3.
                count -= s->freq & charMask[s->symbol];
                ++s;
                if (int32_t(count) < 0)
                    break;
            }
            --s;
            decode((hiCnt - count) - s->freq, s->freq);
            normalize(in);
            if (in.starved)
                return NeedInput;
            see->update();
            m_foundState = s;
            const uint8_t sym = s->symbol;
            update2();
            return sym;
        }
        // A count outside the whole sum cannot come from an encoder.
        if (count >= freqSum)
            return DataError;
        decode(hiCnt, freqSum - hiCnt);
        if (journal)
            journal->note(&see->summ);
        // Only an escape raises the sum, so contexts that escape often get a larger estimate.
        see->summ = uint16_t(see->summ + freqSum);
        maskStates(s, mc->numStats, charMask);
    }
}

// Decodes one symbol and updates the model, or returns a negative code. With @p careful, input
// that ends inside the symbol undoes everything and gives NeedInput; without it the caller must
// have MaxSymbolInput bytes ready, and running out counts as damage.
int Model7::decodeSymbol(Input &in, bool careful)
{
    Journal *journal = nullptr;
    if (careful) {
        saveState();
        m_saved.pos = in.pos;
        journal = &m_journal;
    }
    uint8_t charMask[256];
    int result;
    if (m_minContext->numStats == 1) {
        result = decodeBinary(in, journal, charMask);
    } else {
        State *s = stats(m_minContext);
        const uint32_t summFreq = m_minContext->summFreq;
        uint32_t count = threshold(summFreq);
        uint32_t hiCnt = count;
        // The unsigned count wraps round when the frequency is larger, and the cast shows that as
        // a negative number: the symbol is this one.
        if (int32_t(count -= s->freq) < 0) {
            decode(0, s->freq);
            normalize(in);
            if (in.starved)
                return careful ? undo(in) : DataError;
            m_foundState = s;
            // Copied before the update, which may move the state or restart the model.
            const uint8_t sym = s->symbol;
            update1_0();
            return sym;
        }
        m_prevSuccess = 0;
        for (unsigned i = unsigned(m_minContext->numStats) - 1; i > 0; --i) {
            if (int32_t(count -= (++s)->freq) < 0) {
                decode((hiCnt - count) - s->freq, s->freq);
                normalize(in);
                if (in.starved)
                    return careful ? undo(in) : DataError;
                m_foundState = s;
                const uint8_t sym = s->symbol;
                update1();
                return sym;
            }
        }
        if (hiCnt >= summFreq)
            return DataError;
        // The count now holds what is left after all frequencies, so the difference is their
        // total, where the escape's part of the range begins.
        hiCnt -= count;
        decode(hiCnt, summFreq - hiCnt);
        // m_foundState still belongs to the previous symbol here, and that symbol's flag helps
        // makeEscFreq choose its estimate.
        m_hiBitsFlag = hiBitsFlag3(m_foundState->symbol);
        memset(charMask, 0xFF, 256);
        for (State *t = stats(m_minContext); t <= s; ++t)
            charMask[t->symbol] = 0;
        result = Escaped;
    }
    if (result == Escaped)
        result = decodeEscapes(in, journal, charMask);
    if (result == NeedInput)
        return careful ? undo(in) : DataError;
    return result;
}

} // namespace VyPpmd
