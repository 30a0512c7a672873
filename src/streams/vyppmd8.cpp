// PPMd variant I revision 1 with its carry-less range coder (zip's method
// 98), decoding only. The model follows Shkarin's variant I as 7-Zip keeps
// it, with 7-Zip's guard against a frequency sum above the range; the
// restore method "freeze" is not decoded (7-Zip does not either).

#include "vyppmdmodel_p.h"

namespace VyPpmd {

/// A context: as in variant H, with flags for the high symbols it holds and
/// whether it was rescaled; numStats counts its symbols less one.
struct __attribute__((__may_alias__)) Context8
{
    // One less than the number of symbols, so the 256 symbols of the root fit a byte as 255, and 0
    // means a single symbol kept inside the context itself. Loops over the states therefore run
    // numStats + 1 times.
    uint8_t numStats;
    uint8_t flags;
    uint16_t summFreq;
    uint32_t statsRef;
    uint32_t suffixRef;

    // Valid only while numStats is 0: the single state lies over summFreq and statsRef, so writing
    // it destroys both. Code that moves a state in here must fetch the states' address first;
    // suffixRef stays intact.
    State *oneState() { return reinterpret_cast<State *>(&summFreq); }
};

namespace {

constexpr uint32_t Top = 1u << 24;
constexpr uint32_t Bot = 1u << 15;
constexpr uint32_t EmptyNode = 0xFFFFFFFF;
constexpr unsigned FlagRescaled = 1 << 2;
constexpr unsigned FlagPrevHigh = 1 << 4;

// A free block: a stamp where live records keep a symbol count or a symbol
// and frequency that never read as all ones, its link and its size.
struct __attribute__((__may_alias__)) Node8
{
    // Lies over the first bytes of a context or of a states array, so a walk over neighbouring
    // units can tell free blocks from live records without a separate map.
    uint32_t stamp;
    uint32_t next;
    uint32_t nu;
};

inline unsigned hiBitsPrepare(unsigned sym)
{
    // Adding 0xC0 carries into bit 8 exactly when the symbol is 0x40 or more: 0x3F gives 0xFF,
    // 0x40 gives 0x100. Results may be combined with OR, and bit 8 then tells whether at least one
    // symbol was high.
    return sym + 0xC0;
}

inline unsigned hiBitsConvert3(unsigned flags)
{
    // Moves bit 8 down to bit 3, the flag for a high symbol held in the context itself.
    return (flags >> (8 - 3)) & (1 << 3);
}

inline unsigned hiBitsConvert4(unsigned flags)
{
    // Moves bit 8 down to bit 4, which is FlagPrevHigh: the flag for a high symbol that came
    // before.
    return (flags >> (8 - 4)) & (1 << 4);
}

inline unsigned hiBitsFlag3(unsigned sym)
{
    return hiBitsConvert3(hiBitsPrepare(sym));
}

inline unsigned hiBitsFlag4(unsigned sym)
{
    return hiBitsConvert4(hiBitsPrepare(sym));
}

void swapStates(State *t1, State *t2)
{
    const State tmp = *t1;
    *t1 = *t2;
    *t2 = tmp;
}

} // namespace

State *Model8::stats(const Context8 *c) const
{
    return ptr<State>(c->statsRef);
}

Context8 *Model8::suffix(const Context8 *c) const
{
    return ptr<Context8>(c->suffixRef);
}

Model8::Model8()
{
    // Classes of the suffix's numStats: 0 gives 0, 1 gives 2, 2 to 10 give 4, and 11 upwards give
    // 6. The values are even because binSumm() adds m_prevSuccess in bit 0.
    m_ns2BSIndx[0] = 0 << 1;
    m_ns2BSIndx[1] = 1 << 1;
    memset(m_ns2BSIndx + 2, 2 << 1, 9);
    memset(m_ns2BSIndx + 11, 3 << 1, 256 - 11);
    unsigned i = 0;
    for (; i < 5; ++i)
        m_ns2Indx[i] = uint8_t(i);
    // From here the classes widen by one entry at a time: 5 maps to 5, 6 and 7 to 6, 8 to 10 to 7,
    // and so on. The table thus stays fine for small counts and coarse for large ones.
    for (unsigned m = i, k = 1; i < 260; ++i) {
        m_ns2Indx[i] = uint8_t(m);
        if (--k == 0)
            k = (++m) - 4;
    }
}

void Model8::insertNode(void *node, unsigned indx)
{
    // The node is written over the first bytes of the freed block, so whatever the caller still
    // needs from there must be copied out before this call.
    auto *n = static_cast<Node8 *>(node);
    n->stamp = EmptyNode;
    n->next = m_freeList[indx];
    n->nu = i2u(indx);
    m_freeList[indx] = ref(node);
    // Counts the blocks in this list; usedMemory() and expandTextArea() rely on the count matching
    // the list.
    ++m_stamps[indx];
}

void *Model8::removeNode(unsigned indx)
{
    // The list must not be empty: the head is followed without a test, so callers check
    // m_freeList[indx] first or know that it is set.
    Node8 *node = ptr<Node8>(m_freeList[indx]);
    m_freeList[indx] = node->next;
    --m_stamps[indx];
    return node;
}

// Joins free blocks that lie next to each other and sorts them into the
// lists anew; a zero stamp at the low end of the free area stops a join.
void Model8::glueFreeBlocks()
{
    m_glueCount = 1 << 13;
    // The counts start again from zero because the second pass puts the blocks back through
    // insertNode(), which counts them anew.
    memset(m_stamps, 0, sizeof m_stamps);
    if (m_loUnit != m_hiUnit)
        reinterpret_cast<Node8 *>(m_loUnit)->stamp = 0;

    uint32_t n = 0;
    uint32_t *prev = &n;
    for (unsigned i = 0; i < NumIndexes; ++i) {
        // First pass: the lists are emptied and their blocks threaded into one chain starting at
        // n. Writing through prev is harmless to the walk, since node->next is read before prev is
        // pointed at it.
        uint32_t next = m_freeList[i];
        m_freeList[i] = 0;
        while (next != 0) {
            Node8 *node = ptr<Node8>(next);
            uint32_t nu = node->nu;
            *prev = next;
            next = node->next;
            if (nu != 0) {
                prev = &node->next;
                for (Node8 *node2; (node2 = node + nu)->stamp == EmptyNode;) {
                    nu += node2->nu;
                    // A swallowed block may already be in the chain or still wait in a later list,
                    // so it can't be unlinked here. Size zero marks it, and both passes then pass
                    // over it.
                    node2->nu = 0;
                    node->nu = nu;
                }
            }
        }
    }
    *prev = 0;

    while (n != 0) {
        Node8 *node = ptr<Node8>(n);
        uint32_t nu = node->nu;
        n = node->next;
        if (nu == 0)
            continue;
        // The last list holds the largest blocks, 128 units, so a longer run is cut into such
        // pieces first.
        for (; nu > 128; nu -= 128, node += 128)
            insertNode(node, NumIndexes - 1);
        unsigned i = u2i(nu);
        // When no list has exactly this size, the block is cut into the next smaller size and a
        // remainder. With lists for 4 and 6 units but none for 5, a run of 5 becomes 4 and 1. The
        // remainder is small enough that its list index is its unit count less one.
        if (i2u(i) != nu) {
            const unsigned k = i2u(--i);
            insertNode(node + k, nu - k - 1);
        }
        insertNode(node, i);
    }
}

void *Model8::shrinkUnits(void *oldPtr, unsigned oldNU, unsigned newNU)
{
    // Sizes are compared by list, not by units: if both fall in the same list the block stays as
    // it is. Otherwise the data may move, so the caller must store the returned pointer.
    const unsigned i0 = u2i(oldNU);
    const unsigned i1 = u2i(newNU);
    if (i0 == i1)
        return oldPtr;
    // A ready block of the right size is preferred, as it frees the larger one whole; splitting in
    // place is the fallback and needs no memory.
    if (m_freeList[i1] != 0) {
        void *p = removeNode(i1);
        copyUnits(p, oldPtr, newNU);
        insertNode(oldPtr, i0);
        return p;
    }
    splitBlock(oldPtr, i0, i1);
    return oldPtr;
}

void Model8::specialFreeUnit(void *p)
{
    // A unit at the very bottom of the units is not listed but handed to the text area by moving
    // the border up.
    if (static_cast<uint8_t *>(p) != m_unitsStart)
        insertNode(p, 0);
    else
        m_unitsStart += UnitSize;
}

// Gives free blocks at the bottom of the units back to the text area.
void Model8::expandTextArea()
{
    uint32_t count[NumIndexes] = {};
    // Stops the walk below at the unused gap, where an old stamp could otherwise be taken for a
    // free block.
    if (m_loUnit != m_hiUnit)
        reinterpret_cast<Node8 *>(m_loUnit)->stamp = 0;
    auto *node = reinterpret_cast<Node8 *>(m_unitsStart);
    while (node->stamp == EmptyNode) {
        const uint32_t nu = node->nu;
        // Clearing the stamp marks the block for the second loop, which must take it out of its
        // free list; count tells how many such blocks each list holds, so the search can end
        // early.
        node->stamp = 0;
        ++count[u2i(nu)];
        node += nu;
    }
    m_unitsStart = reinterpret_cast<uint8_t *>(node);

    for (unsigned i = 0; i < NumIndexes; ++i) {
        uint32_t cnt = count[i];
        if (cnt == 0)
            continue;
        uint32_t *prev = &m_freeList[i];
        uint32_t r = *prev;
        m_stamps[i] -= cnt;
        for (;;) {
            Node8 *n = ptr<Node8>(r);
            r = n->next;
            // Still stamped means the block lies above the border and stays listed.
            if (n->stamp != 0) {
                prev = &n->next;
                continue;
            }
            *prev = r;
            if (--cnt == 0)
                break;
        }
    }
}

uint32_t Model8::usedMemory() const
{
    // Free are the gap between the low and high units, the room between the text and the units,
    // and the listed blocks. The rest, with the text written so far, counts as used.
    uint32_t v = 0;
    for (unsigned i = 0; i < NumIndexes; ++i)
        v += m_stamps[i] * i2u(i);
    return m_size - uint32_t(m_hiUnit - m_loUnit) - uint32_t(m_unitsStart - m_text) - u2b(v);
}

void Model8::restart(unsigned maxOrder, Restore restore)
{
    m_maxOrder = maxOrder;
    m_restore = restore;
    restartModel();
}

void Model8::restartModel()
{
    resetUnits();
    memset(m_stamps, 0, sizeof m_stamps);
    m_orderFall = m_maxOrder;
    // For order 6 this gives -7. The run length starts negative, and binSumm() uses its sign, so
    // it takes a run of successes to reach the other half of the table.
    m_runLength = m_initRL = -int32_t(m_maxOrder < 12 ? m_maxOrder : 12) - 1;
    m_prevSuccess = 0;

    // The root context comes from the high end of the gap and its states from the low end; at two
    // states to a unit, 256 states take 128 units.
    auto *mc = reinterpret_cast<Context8 *>(m_hiUnit -= UnitSize);
    auto *s = reinterpret_cast<State *>(m_loUnit);
    m_loUnit += u2b(256 / 2);
    m_maxContext = m_minContext = mc;
    m_foundState = s;
    mc->flags = 0;
    mc->numStats = 256 - 1;
    // 256 symbols of frequency 1, and 1 for the escape.
    mc->summFreq = 256 + 1;
    mc->statsRef = ref(s);
    mc->suffixRef = 0;
    for (unsigned i = 0; i < 256; ++i, ++s) {
        s->symbol = uint8_t(i);
        s->freq = 1;
        s->setSuccessor(0);
    }

    for (unsigned i = 0, m = 0; m < 25; ++m) {
        // Moves i to the first entry past class m, so that i + 1 stands for a frequency typical of
        // the row. For row 0 that makes i 1 and the divisor 2.
        while (m_ns2Indx[i] == m)
            ++i;
        for (unsigned k = 0; k < 8; ++k) {
            // The start value depends only on the low three index bits (last success and suffix
            // class); the inner loop repeats it for the flag and run length bits above them.
            const uint16_t val = uint16_t(BinScale - InitBinEsc[k] / (i + 1));
            for (unsigned r = 0; r < 64; r += 8)
                m_binSumm[m][k + r] = val;
        }
    }
    for (unsigned i = 0, m = 0; m < 24; ++m) {
        while (m_ns2Indx[size_t(i) + 3] == m + 3)
            ++i;
        for (See &see : m_see[m]) {
            // The sum holds the mean scaled up by the shift, so makeEscFreq() first reads back 2 *
            // i + 5. In the first row i is 1 and the first escape frequency is 7.
            see.summ = uint16_t((2 * i + 5) << (PeriodBits - 4));
            see.shift = PeriodBits - 4;
            see.count = 7;
        }
    }
    // Stands in for a context with all 256 symbols, where makeEscFreq() gives a fixed escape
    // frequency of 1 and reads nothing from here.
    m_dummySee.summ = 0;
    m_dummySee.shift = PeriodBits;
    m_dummySee.count = 64;
}

// After symbols were removed from a context: its states' frequencies
// scaled down by @p scale halvings and the escape frequency with them.
void Model8::refresh(Context8 *c, unsigned oldNU, unsigned scale)
{
    // Needs at least two symbols left, since the loop below runs before it tests. The states array
    // is cut to its new size first and may move, hence the new statsRef.
    unsigned i = c->numStats;
    auto *s = static_cast<State *>(shrinkUnits(stats(c), oldNU, (i + 2) >> 1));
    c->statsRef = ref(s);
    // A sum of 2^15 or more forces a halving even when the caller asked for none, which keeps
    // summFreq within its 16 bits.
    scale |= c->summFreq >= (1u << 15);
    unsigned flags = hiBitsPrepare(s->symbol);
    unsigned freq = s->freq;
    // The escape's share is not stored; it is what remains of summFreq once the frequencies of the
    // remaining symbols are taken off. It is scaled by itself and added back at the end.
    unsigned escFreq = c->summFreq - freq;
    freq = (freq + scale) >> scale;
    unsigned sumFreq = freq;
    s->freq = uint8_t(freq);
    do {
        freq = (++s)->freq;
        escFreq -= freq;
        freq = (freq + scale) >> scale;
        sumFreq += freq;
        s->freq = uint8_t(freq);
        flags |= hiBitsPrepare(s->symbol);
    } while (--i);
    c->summFreq = uint16_t(sumFreq + ((escFreq + scale) >> scale));
    // The flag for high symbols is built anew because the removed symbol may have been the only
    // high one. FlagRescaled survives only if a halving took place.
    c->flags = uint8_t((c->flags & (FlagPrevHigh + FlagRescaled * scale)) + hiBitsConvert3(flags));
}

// Cuts the contexts below @p c down when memory runs out: successors past
// the longest order and those into the text go, and contexts left without
// successors with them. Recursion is bounded by the order (16).
uint32_t Model8::cutOff(Context8 *c, unsigned order)
{
    int ns = c->numStats;
    if (ns == 0) {
        State *s = c->oneState();
        uint32_t successor = s->successor();
        // A successor at or above m_unitsStart is a context; below it lies text, or zero for none.
        if (ptr<uint8_t>(successor) >= m_unitsStart) {
            successor = order < m_maxOrder ? cutOff(ctx(successor), order + 1) : 0;
            s->setSuccessor(successor);
            // Up to order 9 a context with one symbol is kept even if its successor has just been
            // cut. Otherwise the unit is freed, and the zero returned clears the link in the
            // parent.
            if (successor || order <= 9)
                return ref(c);
        }
        specialFreeUnit(c);
        return 0;
    }

    // Two states fill one unit, so ns + 1 states need (ns + 2) / 2 units: 3 states take 2.
    const unsigned nu = (unsigned(ns) + 2) >> 1;
    const unsigned indx = u2i(nu);
    State *stats0 = stats(c);
    // The second test also proves that the list isn't empty: statsRef is never zero here, so an
    // empty list's zero head fails it and removeNode() may be called.
    if (uint32_t(reinterpret_cast<uint8_t *>(stats0) - m_unitsStart) <= (1 << 14) && c->statsRef <= m_freeList[indx]) {
        // Moves the states up, away from the text area.
        void *p = removeNode(indx);
        c->statsRef = ref(p);
        copyUnits(p, stats0, nu);
        if (reinterpret_cast<uint8_t *>(stats0) != m_unitsStart)
            insertNode(stats0, indx);
        else
            m_unitsStart += u2b(i2u(indx));
        stats0 = static_cast<State *>(p);
    }

    // Runs from the last state down, so a state moved into a gap from the end has already been
    // handled.
    for (int k = ns; k >= 0; --k) {
        State *s = stats0 + k;
        const uint32_t successor = s->successor();
        if (ptr<uint8_t>(successor) < m_unitsStart) {
            // Goes: the last live state takes its place.
            State *s2 = stats0 + unsigned(ns--);
            if (order) {
                if (s != s2)
                    *s = *s2;
            } else {
                // The root (order 0) loses no symbols: the state is swapped to the back and only
                // its successor cleared, because each symbol must stay decodable somewhere.
                swapStates(s, s2);
                s2->setSuccessor(0);
            }
        } else {
            s->setSuccessor(order < m_maxOrder ? cutOff(ctx(successor), order + 1) : 0);
        }
    }

    if (ns != c->numStats && order) {
        if (ns < 0) {
            insertNode(stats0, u2i(nu));
            specialFreeUnit(c);
            return 0;
        }
        c->numStats = uint8_t(ns);
        if (ns == 0) {
            const uint8_t sym = stats0->symbol;
            c->flags = uint8_t((c->flags & FlagPrevHigh) + hiBitsFlag3(sym));
            State *one = c->oneState();
            const State moved = *stats0;
            *one = moved;
            // A single symbol's frequency is on a smaller scale than one among several: 13 becomes
            // (13 + 11) / 8 = 3.
            one->freq = uint8_t((unsigned(moved.freq) + 11) >> 3);
            insertNode(stats0, u2i(nu));
        } else {
            refresh(c, nu, c->summFreq > 16 * unsigned(ns));
        }
    }
    return ref(c);
}

// Memory ran out while the contexts from the longest down to @p ctxError
// were being given a new symbol: takes those back, then restarts the model
// or cuts it down to three quarters of its memory.
void Model8::restoreModel(Context8 *ctxError)
{
    // The whole text is dropped, so successors that point into it are now stale. Both ways out
    // below deal with them: a restart builds everything anew, and cutOff() removes them.
    m_text = m_base + m_alignOffset;
    Context8 *c = m_maxContext;
    // These contexts already received the new state as their last one, so lowering numStats
    // removes it. The one where memory ran out, and those below it, did not get it.
    for (; c != ctxError; c = suffix(c)) {
        if (--c->numStats == 0) {
            State *s = stats(c);
            c->flags = uint8_t((c->flags & FlagPrevHigh) + hiBitsFlag3(s->symbol));
            const State moved = *s;
            *c->oneState() = moved;
            c->oneState()->freq = uint8_t((unsigned(moved.freq) + 11) >> 3);
            specialFreeUnit(s);
        } else {
            refresh(c, (unsigned(c->numStats) + 3) >> 1, 0);
        }
    }
    // The contexts not reached are aged instead: single frequencies are halved, and larger
    // contexts get more escape weight, then a halving once their sum is high for their symbol
    // count.
    for (; c != m_minContext; c = suffix(c)) {
        if (c->numStats == 0)
            c->oneState()->freq = uint8_t((unsigned(c->oneState()->freq) + 1) >> 1);
        else if ((c->summFreq = uint16_t(c->summFreq + 4)) > 128 + 4 * c->numStats)
            refresh(c, (unsigned(c->numStats) + 2) >> 1, 1);
    }

    // Running out with less than half the memory in use means the free space is too scattered for
    // cutting to help, so the model starts over.
    if (m_restore == Restart || usedMemory() < (m_size >> 1)) {
        restartModel();
    } else {
        // cutOff() recurses through successors and has to begin at the root, the context without a
        // suffix.
        while (m_maxContext->suffixRef)
            m_maxContext = suffix(m_maxContext);
        do {
            cutOff(m_maxContext, 0);
            expandTextArea();
        } while (usedMemory() > 3 * (m_size >> 2));
        m_glueCount = 0;
        m_orderFall = m_maxOrder;
    }
    m_minContext = m_maxContext;
}

Context8 *Model8::createSuccessors(bool skip, State *s1, Context8 *c)
{
    // The found state's text pointer. States for the same symbol in the suffixes that carry the
    // same pointer still lack a context; they are gathered in ps, longest first.
    const uint32_t upBranch = m_foundState->successor();
    State *ps[MaxOrder + 1];
    unsigned numPs = 0;
    if (!skip)
        ps[numPs++] = m_foundState;

    while (c->suffixRef) {
        c = suffix(c);
        State *s;
        // The caller has already found and raised the state in the first suffix, so it is used as
        // is and not raised twice.
        if (s1) {
            s = s1;
            s1 = nullptr;
        } else if (c->numStats != 0) {
            const uint8_t sym = m_foundState->symbol;
            // No end test: a suffix context holds the symbols of the longer contexts above it, and
            // this search depends on that.
            for (s = stats(c); s->symbol != sym; ++s) { }
            if (s->freq < MaxFreq - 9) {
                ++s->freq;
                ++c->summFreq;
            }
        } else {
            s = c->oneState();
            s->freq = uint8_t(s->freq + (!suffix(c)->numStats & (s->freq < 24)));
        }
        const uint32_t successor = s->successor();
        // This suffix already has a real context for the symbol. It becomes the suffix of the new
        // ones, or the result itself if nothing was gathered.
        if (successor != upBranch) {
            c = ctx(successor);
            if (numPs == 0)
                return c;
            break;
        }
        if (numPs == MaxOrder + 1)
            return nullptr; // deeper than the model can be: treated as full
        ps[numPs++] = s;
    }

    // The text byte at the old pointer is the symbol that followed there, and becomes the one
    // symbol of each new context. Its successor points at the byte after it.
    const uint8_t newSym = *ptr<uint8_t>(upBranch);
    const uint32_t upNext = upBranch + 1;
    const uint8_t flags = uint8_t(hiBitsFlag4(m_foundState->symbol) + hiBitsFlag3(newSym));
    uint8_t newFreq;
    if (c->numStats == 0) {
        newFreq = c->oneState()->freq;
    } else {
        State *s;
        for (s = stats(c); s->symbol != newSym; ++s) { }
        // Estimates the new frequency from the symbol's share in the suffix. With numStats 3 and
        // summFreq 20, a frequency of 5 gives cf 4, s0 13 and a result of 2; a frequency of 11
        // gives cf 10, s0 7 and 1 + 21 / 7 = 4.
        const uint32_t cf = uint32_t(s->freq) - 1;
        const uint32_t s0 = uint32_t(c->summFreq) - c->numStats - cf;
        newFreq = uint8_t(1 + ((2 * cf <= s0) ? (5 * cf > s0) : ((cf + 2 * s0 - 3) / s0)));
    }

    do {
        // Built from the shortest to the longest, since each new context needs the one before as
        // its suffix.
        auto *c1 = static_cast<Context8 *>(allocContext());
        if (!c1)
            return nullptr;
        c1->flags = flags;
        c1->numStats = 0;
        c1->oneState()->symbol = newSym;
        c1->oneState()->freq = newFreq;
        c1->oneState()->setSuccessor(upNext);
        c1->suffixRef = ref(c);
        ps[--numPs]->setSuccessor(ref(c1));
        c = c1;
    } while (numPs != 0);
    return c;
}

// The found state has no successor: points it and the states of the
// suffixes without one at the text, and finds the context to go on with.
Context8 *Model8::reduceOrder(State *s1, Context8 *c)
{
    State *s = nullptr;
    Context8 *c1 = c;
    const uint32_t upBranch = ref(m_text);
    m_foundState->setSuccessor(upBranch);
    ++m_orderFall;
    for (;;) {
        if (s1) {
            c = suffix(c);
            s = s1;
            s1 = nullptr;
        } else {
            if (!c->suffixRef)
                return c;
            c = suffix(c);
            if (c->numStats) {
                s = stats(c);
                while (s->symbol != m_foundState->symbol)
                    ++s;
                if (s->freq < MaxFreq - 9) {
                    s->freq = uint8_t(s->freq + 2);
                    c->summFreq = uint16_t(c->summFreq + 2);
                }
            } else {
                s = c->oneState();
                s->freq = uint8_t(s->freq + (s->freq < 32));
            }
        }
        // The first suffix state with a successor ends the walk; those passed on the way now share
        // the found state's text pointer.
        if (s->successor())
            break;
        s->setSuccessor(upBranch);
        ++m_orderFall;
    }

    // At or below upBranch the successor is text, not a context, so contexts are made for it.
    // createSuccessors() works from m_foundState, which is therefore lent to it and put back
    // afterwards.
    if (s->successor() <= upBranch) {
        State *s2 = m_foundState;
        m_foundState = s;
        Context8 *successor = createSuccessors(false, nullptr, c);
        s->setSuccessor(successor ? ref(successor) : 0);
        m_foundState = s2;
    }
    const uint32_t successor = s->successor();
    // Only one order was lost, and from the longest context: the found state can point straight at
    // the context, and the symbol just written to the text is not needed.
    if (m_orderFall == 1 && c1 == m_maxContext) {
        m_foundState->setSuccessor(successor);
        --m_text;
    }
    return successor ? ctx(successor) : nullptr;
}

// The symbol is also one more time in the suffix context; its state there.
State *Model8::raiseInSuffix()
{
    Context8 *c = suffix(m_minContext);
    if (c->numStats == 0) {
        State *s = c->oneState();
        if (s->freq < 32)
            ++s->freq;
        return s;
    }
    const uint8_t sym = m_foundState->symbol;
    State *s = stats(c);
    if (s->symbol != sym) {
        do
            ++s;
        while (s->symbol != sym);
        // One step forward is enough to keep the states roughly sorted by frequency, so that
        // likely symbols are found early.
        if (s[0].freq >= s[-1].freq) {
            swapStates(&s[0], &s[-1]);
            --s;
        }
    }
    if (s->freq < MaxFreq - 9) {
        s->freq = uint8_t(s->freq + 2);
        c->summFreq = uint16_t(c->summFreq + 2);
    }
    return s;
}

// After a symbol: the suffix's frequency, the context the next symbol is
// decoded in, and the symbol added to the contexts it was escaped from;
// when memory runs out on the way, the model is restored.
void Model8::updateModel()
{
    uint32_t minSuccessor = m_foundState->successor();
    // Frequency and symbol are taken now, because later steps can change m_foundState or the state
    // it points to.
    const unsigned fFreq = m_foundState->freq;
    const uint8_t fSymbol = m_foundState->symbol;
    State *s = nullptr;
    if (m_foundState->freq < MaxFreq / 4 && m_minContext->suffixRef != 0)
        s = raiseInSuffix();

    Context8 *c = m_maxContext;
    // Found in the longest context with a text successor: no context lacks the symbol, and only
    // the missing successor contexts are made. The found state itself is skipped in there and
    // linked here.
    if (m_orderFall == 0 && minSuccessor) {
        Context8 *cs = createSuccessors(true, s, m_minContext);
        if (!cs) {
            m_foundState->setSuccessor(0);
            restoreModel(c);
            return;
        }
        m_foundState->setSuccessor(ref(cs));
        m_minContext = m_maxContext = cs;
        return;
    }

    *m_text++ = m_foundState->symbol;
    if (m_text >= m_unitsStart) {
        restoreModel(c);
        return;
    }
    // The place where the next symbol will be written, and so the successor for states added at
    // the longest orders.
    uint32_t maxSuccessor = ref(m_text);
    if (!minSuccessor || ptr<uint8_t>(minSuccessor) < m_unitsStart) {
        Context8 *cs = minSuccessor ? createSuccessors(false, s, m_minContext) : reduceOrder(s, m_minContext);
        if (!cs) {
            restoreModel(c);
            return;
        }
        minSuccessor = ref(cs);
    }
    // Back at full order, the new states can point at the real context instead of the text. The
    // text byte then has no use and is taken back, unless reduceOrder() has already done so.
    if (--m_orderFall == 0) {
        maxSuccessor = minSuccessor;
        m_text -= (m_maxContext != m_minContext);
    }
    if (Context8 *failed = addToContexts(c, maxSuccessor, fFreq, fSymbol)) {
        restoreModel(failed);
        return;
    }
    m_maxContext = m_minContext = ctx(minSuccessor);
}

// A new state for the found symbol in every context from @p c down to (not
// including) the one it was found in; the context where memory ran out, or
// null.
Context8 *Model8::addToContexts(Context8 *c, uint32_t successor, unsigned fFreq, uint8_t fSymbol)
{
    const unsigned flag = hiBitsFlag3(fSymbol);
    const unsigned ns = m_minContext->numStats;
    // What the found context's sum holds beyond the found symbol, with one taken off for each
    // other symbol. It weighs how strongly the symbol was predicted there.
    const unsigned s0 = m_minContext->summFreq - ns - fFreq;
    for (; c != m_minContext; c = suffix(c)) {
        const unsigned ns1 = c->numStats;
        uint32_t sum;
        if (ns1 != 0) {
            // An odd numStats means an even number of states and no half unit free. The array
            // moves only if one more unit belongs to another list; otherwise its block already has
            // the room.
            if ((ns1 & 1) != 0) {
                // The states fill their units: one more unit.
                const unsigned oldNU = (ns1 + 1) >> 1;
                const unsigned i = u2i(oldNU);
                if (i != u2i(oldNU + 1)) {
                    void *p = allocUnits(i + 1);
                    if (!p)
                        return c;
                    void *oldPtr = stats(c);
                    copyUnits(p, oldPtr, oldNU);
                    insertNode(oldPtr, i);
                    c->statsRef = ref(p);
                }
            }
            sum = c->summFreq;
            // Adds a little escape weight if this context holds far fewer symbols than the one the
            // symbol was found in: 2 against 8 gives 7 < 8 and adds 1.
            sum += unsigned(3 * ns1 + 1 < ns);
        } else {
            // One symbol becomes two: the state moves out of the context.
            auto *st = static_cast<State *>(allocUnits(0));
            if (!st)
                return c;
            unsigned freq = c->oneState()->freq;
            *st = *c->oneState();
            c->statsRef = ref(st);
            // Undoes the smaller scale of a single symbol by doubling, with a cap that leaves room
            // below MaxFreq.
            freq = freq < MaxFreq / 4 - 1 ? freq << 1 : MaxFreq - 4;
            st->freq = uint8_t(freq);
            sum = uint32_t(freq + m_initEsc + (ns > 2));
        }

        State *st = stats(c) + ns1 + 1;
        uint32_t cf = 2 * (sum + 6) * uint32_t(fFreq);
        const uint32_t sf = uint32_t(s0) + sum;
        st->symbol = fSymbol;
        c->numStats = uint8_t(ns1 + 1);
        st->setSuccessor(successor);
        c->flags = uint8_t(c->flags | flag);
        // The new symbol starts at 1 to 3 here and at 4 to 7 below. With sum 10, s0 20 and fFreq
        // 4, cf is 128 and sf 30, so it gets 3 and the sum 14; with fFreq 20, cf is 640 and it
        // gets 7 and the sum 17.
        if (cf < 6 * sf) {
            cf = 1 + (cf > sf) + (cf >= 4 * sf);
            sum += 4;
        } else {
            cf = 4 + (cf > 9 * sf) + (cf > 12 * sf) + (cf > 15 * sf);
            sum += cf;
        }
        c->summFreq = uint16_t(sum);
        st->freq = uint8_t(cf);
    }
    return nullptr;
}

void Model8::rescale()
{
    State *stats0 = stats(m_minContext);
    State *s = m_foundState;
    // The found state goes to the front and the others shift back by one, which keeps their order.
    if (s != stats0) {
        const State tmp = *s;
        do
            s[0] = s[-1];
        while (--s != stats0);
        *s = tmp;
    }
    unsigned sumFreq = s->freq;
    unsigned escFreq = m_minContext->summFreq - sumFreq;
    // Rounds up unless the model is at full order. So only at full order can a frequency of 1 fall
    // to 0 and its symbol be dropped below.
    const unsigned adder = m_orderFall != 0;
    sumFreq = (sumFreq + 4 + adder) >> 1;
    unsigned i = m_minContext->numStats;
    s->freq = uint8_t(sumFreq);
    do {
        unsigned freq = (++s)->freq;
        escFreq -= freq;
        freq = (freq + adder) >> 1;
        sumFreq += freq;
        s->freq = uint8_t(freq);
        // Rounding and the moved state can break the falling order, so the state is inserted
        // further forward where it belongs.
        if (freq > s[-1].freq) {
            const State tmp = *s;
            State *s1 = s;
            do
                s1[0] = s1[-1];
            while (--s1 != stats0 && freq > s1[-1].freq);
            *s1 = tmp;
        }
    } while (--i);

    // The states are sorted, so those at zero are together at the end. Each one dropped adds 1 to
    // the escape's share.
    if (s->freq == 0) {
        i = 0;
        do
            ++i;
        while ((--s)->freq == 0);
        escFreq += i;
        Context8 *mc = m_minContext;
        const unsigned numStats = mc->numStats;
        const unsigned numStatsNew = numStats - i;
        mc->numStats = uint8_t(numStatsNew);
        const unsigned n0 = (numStats + 2) >> 1;
        if (numStatsNew == 0) {
            unsigned freq = (2 * unsigned(stats0->freq) + escFreq - 1) / escFreq;
            if (freq > MaxFreq / 3)
                freq = MaxFreq / 3;
            // FlagRescaled must go here: in a context with one symbol, binSumm() uses that index
            // bit for the suffix class.
            mc->flags = uint8_t((mc->flags & FlagPrevHigh) + hiBitsFlag3(stats0->symbol));
            s = mc->oneState();
            *s = *stats0;
            s->freq = uint8_t(freq);
            m_foundState = s;
            insertNode(stats0, u2i(n0));
            return;
        }
        const unsigned n1 = (numStatsNew + 2) >> 1;
        if (n0 != n1)
            mc->statsRef = ref(shrinkUnits(stats0, n0, n1));
    }
    Context8 *mc = m_minContext;
    // The escape's share is halved and rounded up: 5 becomes 5 - 2 = 3.
    mc->summFreq = uint16_t(sumFreq + escFreq - (escFreq >> 1));
    mc->flags = uint8_t(mc->flags | FlagRescaled);
    m_foundState = stats(mc);
}

See *Model8::makeEscFreq(unsigned numMasked, uint32_t *escFreq, Journal *journal)
{
    const Context8 *mc = m_minContext;
    const unsigned numStats = mc->numStats;
    if (numStats == 0xFF) {
        *escFreq = 1;
        return &m_dummySee;
    }
    // The row follows the number of symbols; the column packs two tests into bits 0 and 1 and the
    // context's flags into bits 2 to 4. At least two symbols are needed, or the row would be
    // negative.
    See *see = m_see[size_t(m_ns2Indx[size_t(numStats) + 2]) - 3] + (mc->summFreq > 11 * (numStats + 1))
        + 2 * unsigned(2 * numStats < unsigned(suffix(mc)->numStats) + numMasked) + mc->flags;
    if (journal)
        journal->note(&see->summ);
    const unsigned summ = see->summ;
    // The mean is taken out of the sum now and paid back later: by update() if a symbol is found,
    // or by adding freqSum in decodeEscapes() on another escape. The caller never sees an escape
    // frequency of zero.
    const unsigned r = summ >> see->shift;
    see->summ = uint16_t(summ - r);
    *escFreq = r + (r == 0);
    return see;
}

void Model8::nextContext()
{
    Context8 *c = ctx(m_foundState->successor());
    // Full order and a real context as successor: nothing to add, so the costly update is skipped.
    if (m_orderFall == 0 && reinterpret_cast<uint8_t *>(c) >= m_unitsStart)
        m_maxContext = m_minContext = c;
    else
        updateModel();
}

void Model8::update1()
{
    State *s = m_foundState;
    const unsigned freq = s->freq + 4u;
    m_minContext->summFreq = uint16_t(m_minContext->summFreq + 4);
    s->freq = uint8_t(freq);
    if (freq > s[-1].freq) {
        swapStates(s, &s[-1]);
        m_foundState = --s;
        // Testing within the swap is enough: the state before is at most MaxFreq, so a frequency
        // above MaxFreq has passed the outer test too.
        if (freq > MaxFreq)
            rescale();
    }
    nextContext();
}

void Model8::update1_0()
{
    State *s = m_foundState;
    Context8 *mc = m_minContext;
    const unsigned freq = s->freq;
    const unsigned summFreq = mc->summFreq;
    // Counts as a success only when the first symbol held at least half of the sum, such as 10 of
    // 20.
    m_prevSuccess = 2 * freq >= summFreq;
    m_runLength += int32_t(m_prevSuccess);
    mc->summFreq = uint16_t(summFreq + 4);
    s->freq = uint8_t(freq + 4);
    if (freq + 4 > MaxFreq)
        rescale();
    nextContext();
}

void Model8::update2()
{
    State *s = m_foundState;
    const unsigned freq = s->freq + 4u;
    // The symbol came after an escape, so the run of good predictions starts over.
    m_runLength = m_initRL;
    m_minContext->summFreq = uint16_t(m_minContext->summFreq + 4);
    s->freq = uint8_t(freq);
    if (freq > MaxFreq)
        rescale();
    updateModel();
}

bool Model8::startDecoder(Input &in)
{
    m_code = 0;
    m_range = 0xFFFFFFFF;
    m_low = 0;
    for (int i = 0; i < 4; ++i)
        m_code = (m_code << 8) | in.next();
    // The code must lie below the range, so four bytes of 0xFF can't begin a stream.
    return m_code < 0xFFFFFFFF;
}

// The range is renewed when its top byte is settled, or when it has grown
// too small, by cutting it at the next multiple of 2^15 (no carries).
inline void Model8::normalize(Input &in)
{
    for (;;) {
        // If the low end and the high end agree in the top byte, it can't change any more and is
        // shifted out.
        if ((m_low ^ (m_low + m_range)) >= Top) {
            if (m_range >= Bot)
                return;
            m_range = (0 - m_low) & (Bot - 1);
        }
        m_code = (m_code << 8) | in.next();
        m_range <<= 8;
        m_low <<= 8;
    }
}

uint16_t *Model8::binSumm()
{
    const State *s = m_minContext->oneState();
    // Bit 0 is the last success, bits 1 and 2 the suffix class, bits 3 and 4 the flags. The shift
    // brings the run length's sign bit down to bit 5.
    return &m_binSumm[m_ns2Indx[size_t(s->freq) - 1]][m_prevSuccess + ((uint32_t(m_runLength) >> 26) & 0x20)
        + m_ns2BSIndx[suffix(m_minContext)->numStats] + m_minContext->flags];
}

void Model8::saveState()
{
    // Holds just what decoding changes before its last check for input. Run length, found state
    // and longest context change after it and need no copy; the input position is stored by
    // decodeSymbol().
    m_journal.clear();
    m_saved.range = m_range;
    m_saved.code = m_code;
    m_saved.low = m_low;
    m_saved.minContext = m_minContext;
    m_saved.orderFall = m_orderFall;
    m_saved.initEsc = m_initEsc;
    m_saved.prevSuccess = m_prevSuccess;
}

int Model8::undo(Input &in)
{
    if (!m_journal.undo())
        return DataError;
    in.pos = m_saved.pos;
    in.starved = false;
    m_range = m_saved.range;
    m_code = m_saved.code;
    m_low = m_saved.low;
    m_minContext = m_saved.minContext;
    m_orderFall = m_saved.orderFall;
    m_initEsc = m_saved.initEsc;
    m_prevSuccess = m_saved.prevSuccess;
    return NeedInput;
}

int Model8::decodeBinary(Input &in, Journal *journal, uint8_t *charMask)
{
    State *s = m_minContext->oneState();
    uint16_t *prob = binSumm();
    uint32_t pr = *prob;
    // The symbol's part of the range, out of 2^14 parts; the escape takes the rest.
    const uint32_t size0 = (m_range >> 14) * pr;
    pr -= getMean(pr);
    if (journal)
        journal->note(prob);
    if (m_code < size0) {
        *prob = uint16_t(pr + (1 << IntBits));
        m_range = size0;
        normalize(in);
        if (in.starved)
            return NeedInput;
        // The symbol's bytes are all there, so from here the model may be changed without the
        // journal.
        const uint8_t sym = s->symbol;
        const unsigned freq = s->freq;
        Context8 *c = ctx(s->successor());
        m_foundState = s;
        m_prevSuccess = 1;
        ++m_runLength;
        s->freq = uint8_t(freq + (freq < 196));
        if (m_orderFall == 0 && reinterpret_cast<uint8_t *>(c) >= m_unitsStart)
            m_maxContext = m_minContext = c;
        else
            updateModel();
        return sym;
    }
    *prob = uint16_t(pr);
    m_initEsc = ExpEscape[pr >> 10];
    m_low += size0;
    m_code -= size0;
    // The whole is (range >> 14) * 2^14, the range with its low 14 bits cleared; less size0, that
    // leaves the escape's part.
    m_range = (m_range & ~(BinScale - 1)) - size0;
    memset(charMask, 0xFF, 256);
    // A mask of 0 hides the symbol from the shorter contexts, since it would have been coded here;
    // 0xFF lets a frequency through unchanged.
    charMask[s->symbol] = 0;
    m_prevSuccess = 0;
    return Escaped;
}

int Model8::decodeEscapes(Input &in, Journal *journal, uint8_t *charMask)
{
    for (;;) {
        normalize(in);
        if (in.starved)
            return NeedInput;
        Context8 *mc = m_minContext;
        // A suffix holds the symbols of the longer context, so an equal count means the same
        // symbols, all masked. Nothing could be coded there and it is passed over.
        const unsigned numMasked = mc->numStats;
        do {
            ++m_orderFall;
            // An escape from the root leaves no context to try, which ends the data.
            if (!mc->suffixRef)
                return EndMark;
            mc = suffix(mc);
        } while (mc->numStats == numMasked);

        State *s = stats(mc);
        uint32_t hiCnt = visibleFreq(s, mc->numStats + 1u, charMask);
        m_minContext = mc;
        uint32_t freqSum;
        See *see = makeEscFreq(numMasked, &freqSum, journal);
        freqSum += hiCnt;
        // 7-Zip's guard: the original divides by zero here in rare cases.
        const uint32_t freqSum2 = freqSum > m_range ? m_range : freqSum;
        uint32_t count = threshold(freqSum2);
        if (count < hiCnt) {
            hiCnt = count;
            for (;;) {
                // Masked states subtract 0, so the walk passes them and stops at a visible one. It
                // has stepped one too far by then, hence the step back.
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
            // Left until the input check has passed, so it needs no note in the journal.
            see->update();
            m_foundState = s;
            const uint8_t sym = s->symbol;
            update2();
            return sym;
        }
        if (count >= freqSum2)
            return DataError;
        decode(hiCnt, freqSum2 - hiCnt);
        if (journal)
            journal->note(&see->summ);
        // A further escape raises the estimate for this slot. It is noted first, because the next
        // round may still run out of input.
        see->summ = uint16_t(see->summ + freqSum);
        maskStates(s, mc->numStats + 1u, charMask);
    }
}

int Model8::decodeSymbol(Input &in, bool careful)
{
    Journal *journal = nullptr;
    // Without careful nothing is saved, so running out of input midway can't be taken back and is
    // reported as a data error.
    if (careful) {
        saveState();
        m_saved.pos = in.pos;
        journal = &m_journal;
    }
    uint8_t charMask[256];
    int result;
    if (m_minContext->numStats == 0) {
        result = decodeBinary(in, journal, charMask);
    } else {
        State *s = stats(m_minContext);
        uint32_t summFreq = m_minContext->summFreq;
        // The sum is capped at the range so that dividing the range by it can't give zero.
        if (summFreq > m_range)
            summFreq = m_range;
        uint32_t count = threshold(summFreq);
        uint32_t hiCnt = count;
        // The first state is tried by itself because it is usually the most frequent, and has its
        // own update with the success test.
        if (int32_t(count -= s->freq) < 0) {
            decode(0, s->freq);
            normalize(in);
            if (in.starved)
                return careful ? undo(in) : DataError;
            m_foundState = s;
            const uint8_t sym = s->symbol;
            update1_0();
            return sym;
        }
        m_prevSuccess = 0;
        for (unsigned i = m_minContext->numStats; i > 0; --i) {
            if (int32_t(count -= (++s)->freq) < 0) {
                // hiCnt - count is the sum up to and including this symbol. With frequencies 5, 3,
                // 2 and a value of 6, count goes to 1 and then -2, so the sum is 8 and the symbol
                // starts at 5.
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
        // No symbol matched, so this is the sum of all frequencies, and the escape owns what lies
        // between it and summFreq.
        hiCnt -= count;
        decode(hiCnt, summFreq - hiCnt);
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
