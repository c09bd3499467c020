// The kept flow of a four-connected grid (kept_flow.h): one 16-byte record
// per pixel holds the node's residual, one word for the snapshot label (24
// bits) and the tree link (8 bits), and the flows of the pixel's two pairs
// as their first pixel: k = 0 with the pixel to the right, k = 1 with the
// pixel below. Pair k of pixel o is pair term o * K + k.
//
// An arc is seen from one end as a slot: slot k < K goes to o + offset[k]
// (the end is first of the pair), slot K + k to o - offset[k] (the end is
// second); the slot is the arc's code in a tree link. A pair that does not
// exist (a last column's right neighbour wraps to the next row) has no
// capacity, so no walk crosses it, and its flow stays 0; a neighbour index
// outside the grid is skipped. The grid is walked row by row wherever it
// can be, so no pixel costs a division; filling a pixel's capacities on
// first use divides once.
#ifndef LABRIX_OPTIMIZER_KEPT_GRID_FLOW_H
#define LABRIX_OPTIMIZER_KEPT_GRID_FLOW_H

#include "optimizer/fast_divider.h"
#include "optimizer/kept_flow.h"

template <int K>
struct KeptGridNode {
    EnergyValue residual;  // net terminal residual: > 0 from the source
    uint32_t tag;          // snapshot label << 8 | tree link
    EnergyValue flow[K];   // flow of pair k, from its second pixel to this one
};

// A solve's per-pixel record: the solver's stamp, depth and queue link, and
// the capacities of the pixel's pairs, valid when gen is the move's.
template <int K>
struct KeptGridScratch {
    int32_t stamp;
    int32_t depth;
    uint32_t queue_next;
    uint32_t gen;
    EnergyValue cap[2 * K];  // pair k: forward (second -> first) at 2k, backward at 2k + 1
};

// Bytes of one label's kept flow and of a move's scratch.
inline size_t keptGridBytes(int32_t num_pixels) { return static_cast<size_t>(num_pixels) * sizeof(KeptGridNode<2>); }
inline size_t keptGridScratchBytes(int32_t num_pixels) {
    return static_cast<size_t>(num_pixels) * sizeof(KeptGridScratch<2>);
}

template <class Data, class Smooth>
class KeptGridLayout {
public:
    static const uint32_t K = 2;
    typedef KeptGridNode<K> Node;
    typedef KeptGridScratch<K> Scratch;

    KeptGridLayout(const MoveCosts& c, const Data& d, const Smooth& s, int32_t alpha, void* kept, void* scratch,
                   uint32_t gen)
        : m_c(c),
          m_d(d),
          m_s(s),
          m_alpha(alpha),
          m_kept(static_cast<Node*>(kept)),
          m_scratch(static_cast<Scratch*>(scratch)),
          m_gen(gen),
          m_n(static_cast<uint32_t>(c.num_pixels)),
          m_w(c.width),
          m_h(c.height),
          m_row_of(static_cast<uint32_t>(c.width > 0 ? c.width : 1)) {
        m_offset[0] = 1;
        m_offset[1] = static_cast<uint32_t>(c.width);
    }

    uint32_t pixelCount() const { return m_n; }
    int32_t* labels() const { return m_c.labels; }
    int32_t alpha() const { return m_alpha; }
    LABRIX_ALWAYS_INLINE EnergyValue& residual(uint32_t i) { return m_kept[i].residual; }
    LABRIX_ALWAYS_INLINE uint32_t link(uint32_t i) const { return m_kept[i].tag & 0xffu; }
    LABRIX_ALWAYS_INLINE void setLink(uint32_t i, uint32_t link) { m_kept[i].tag = (m_kept[i].tag & ~0xffu) | link; }
    LABRIX_ALWAYS_INLINE int32_t snapshot(uint32_t i) const { return static_cast<int32_t>(m_kept[i].tag >> 8); }
    void setSnapshot(uint32_t i, int32_t label) {
        m_kept[i].tag = (static_cast<uint32_t>(label) << 8) | (m_kept[i].tag & 0xffu);
    }
    LABRIX_ALWAYS_INLINE Scratch& node(uint32_t i) const { return m_scratch[i]; }
    LABRIX_ALWAYS_INLINE EnergyValue& flow(uint32_t m) { return m_kept[m / K].flow[m % K]; }
    LABRIX_ALWAYS_INLINE const EnergyValue* caps(uint32_t m) {
        const uint32_t o = m / K;
        if (m_scratch[o].gen != m_gen) fillCaps(o);
        return m_scratch[o].cap + 2 * (m % K);
    }

    template <class F>
    LABRIX_ALWAYS_INLINE bool forEachArc(uint32_t i, F f) {
        for (uint32_t k = 0; k < K; ++k) {
            const uint32_t j = i + m_offset[k];
            if (j < m_n && f(j, KeptArc{i * K + k, j, k, true})) return true;
        }
        for (uint32_t k = 0; k < K; ++k) {
            if (i < m_offset[k]) continue;
            const uint32_t j = i - m_offset[k];
            if (f(j, KeptArc{j * K + k, j, K + k, false})) return true;
        }
        return false;
    }
    LABRIX_ALWAYS_INLINE uint32_t reverseCode(const KeptArc& a) const { return a.code < K ? a.code + K : a.code - K; }
    LABRIX_ALWAYS_INLINE uint32_t arcOf(uint32_t i, uint32_t code, KeptArc* a) const {
        if (code < K) {
            const uint32_t j = i + m_offset[code];
            *a = KeptArc{i * K + code, j, code, true};
            return j;
        }
        const uint32_t k = code - K;
        const uint32_t j = i - m_offset[k];
        *a = KeptArc{j * K + k, j, code, false};
        return j;
    }

    // Two passes: every record's residual the node's data term, its flows 0
    // and the snapshot the labels now; then, pixel by pixel, its pair terms
    // with its right and lower neighbours (their capacities into the
    // scratch), at which point its residual is complete and so are those of
    // its left and upper neighbours, whose direct paths with it are pushed;
    // a pixel's last pair partner is the one below it, so links are planted
    // a row behind.
    template <class Net, class Solver>
    bool plant(Net& net, Solver& solver) {
        const int32_t* lab = m_c.labels;
        for (int32_t y = 0, p = 0; y < m_h; ++y) {
            for (int32_t x = 0; x < m_w; ++x, ++p) {
                Node& n = m_kept[p];
                if (!dataTerm(p, x, y, lab[p], n.residual)) return false;
                n.tag = static_cast<uint32_t>(lab[p]) << 8;
                for (uint32_t k = 0; k < K; ++k) n.flow[k] = 0;
            }
            pollEveryRows(y);
        }
        for (int32_t y = 0, p = 0; y < m_h; ++y) {
            for (int32_t x = 0; x < m_w; ++x, ++p) {
                Scratch& sc = m_scratch[p];
                sc.gen = m_gen;
                for (uint32_t k = 0; k < K; ++k) {
                    KeptPairTerm t{0, 0, 0, 0};
                    if (hasPair(k, x, y)) {
                        const int32_t q = p + static_cast<int32_t>(m_offset[k]);
                        if (pairTerm(k, p, x, y, lab[p], lab[q], t) != kPairSplit) return false;
                        m_kept[p].residual += t.to_y;
                        m_kept[q].residual += t.to_x;
                    }
                    sc.cap[2 * k] = t.forward;
                    sc.cap[2 * k + 1] = t.backward;
                }
                const uint32_t u = static_cast<uint32_t>(p);
                if (x > 0) net.pushDirect(u, u - 1, KeptArc{(u - 1) * K, u - 1, K, false});
                if (y > 0) {
                    const uint32_t up = u - m_offset[1];
                    net.pushDirect(u, up, KeptArc{up * K + 1, up, K + 1, false});
                    net.plantLink(up, solver);
                }
            }
            pollEveryRows(y);
        }
        const uint32_t last_row = m_h > 0 ? static_cast<uint32_t>(m_h - 1) * static_cast<uint32_t>(m_w) : 0;
        for (uint32_t p = last_row; p < m_n; ++p) net.plantLink(p, solver);
        return true;
    }

    // Replaces, through net.replaceTerm, the data term of every changed
    // pixel and every pair term it takes part in (once for a pair of two
    // changed pixels), old terms from the snapshot's labels.
    template <class Net>
    bool replaceChanged(Net& net, const int32_t* changed, int32_t count) {
        const int32_t* lab = m_c.labels;
        int32_t y = 0, row = 0;
        for (int32_t i = 0; i < count; ++i) {
            const int32_t p = changed[i];
            while (p - row >= m_w) {
                row += m_w;
                ++y;
            }
            const int32_t x = p - row;
            const int32_t before = snapshot(static_cast<uint32_t>(p));
            const int32_t now = lab[p];
            // The snapshot's terms were all checked when they were kept.
            EnergyValue old_data, new_data;
            dataTerm(p, x, y, before, old_data);
            if (!dataTerm(p, x, y, now, new_data)) return false;
            m_kept[p].residual += new_data - old_data;
            for (uint32_t k = 0; k < K; ++k) {
                if (!hasPair(k, x, y)) continue;
                const int32_t q = p + static_cast<int32_t>(m_offset[k]);
                if (!replacePair(net, k, p, x, y, before, snapshot(static_cast<uint32_t>(q)), now, lab[q])) return false;
            }
            for (uint32_t k = 0; k < K; ++k) {
                if (!(k == 0 ? x > 0 : y > 0)) continue;
                const int32_t e = p - static_cast<int32_t>(m_offset[k]);
                // A changed first pixel replaced the pair on its own visit.
                if (snapshot(static_cast<uint32_t>(e)) != lab[e]) continue;
                if (!replacePair(net, k, e, k == 0 ? x - 1 : x, k == 0 ? y : y - 1, lab[e], before, lab[e], now))
                    return false;
            }
            if ((i & 0xffff) == 0xffff) stopIfInterrupted();
        }
        return true;
    }

private:
    bool hasPair(uint32_t k, int32_t x, int32_t y) const { return k == 0 ? x + 1 < m_w : y + 1 < m_h; }

    // The term of pair k of pixel o at (x, y), o at lo and its neighbour at lq.
    LABRIX_ALWAYS_INLINE PairSplit pairTerm(uint32_t k, int32_t o, int32_t x, int32_t y, int32_t lo, int32_t lq,
                                            KeptPairTerm& out) const {
        const int32_t q = o + static_cast<int32_t>(m_offset[k]);
        if (k == 0)
            return keptPairTerm<!Smooth::kFromTable>(m_alpha, lo, lq, [&](int32_t a, int32_t b) { return m_s.horz(o, q, x, y, a, b); }, out);
        return keptPairTerm<!Smooth::kFromTable>(m_alpha, lo, lq, [&](int32_t a, int32_t b) { return m_s.vert(o, q, x, y, a, b); }, out);
    }
    bool dataTerm(int32_t p, int32_t x, int32_t y, int32_t l, EnergyValue& out) const {
        return keptDataTerm<!Data::kFromTable>(m_alpha, l, [&](int32_t label) { return m_d.at(p, x, y, label); }, out);
    }

    template <class Net>
    bool replacePair(Net& net, uint32_t k, int32_t e, int32_t ex, int32_t ey, int32_t e_before, int32_t q_before,
                     int32_t e_now, int32_t q_now) {
        KeptPairTerm before, now;
        pairTerm(k, e, ex, ey, e_before, q_before, before);
        if (pairTerm(k, e, ex, ey, e_now, q_now, now) != kPairSplit) return false;
        const uint32_t first = static_cast<uint32_t>(e);
        net.replaceTerm(first * K + k, first, first + m_offset[k], before, now);
        return true;
    }

    // The capacities of o's pairs for the labels now, whose terms were all
    // checked when the flow was planted or brought up to date.
    void fillCaps(uint32_t o) {
        Scratch& sc = m_scratch[o];
        sc.gen = m_gen;
        const int32_t y = static_cast<int32_t>(m_row_of(o));
        const int32_t x = static_cast<int32_t>(o) - y * m_w;
        const int32_t p = static_cast<int32_t>(o);
        const int32_t* lab = m_c.labels;
        for (uint32_t k = 0; k < K; ++k) {
            KeptPairTerm t{0, 0, 0, 0};
            if (hasPair(k, x, y) &&
                pairTerm(k, p, x, y, lab[p], lab[p + static_cast<int32_t>(m_offset[k])], t) != kPairSplit)
                t = KeptPairTerm{0, 0, 0, 0};
            sc.cap[2 * k] = t.forward;
            sc.cap[2 * k + 1] = t.backward;
        }
    }

    void pollEveryRows(int32_t row) const {
        if ((row & 63) == 63) stopIfInterrupted();
    }

    const MoveCosts& m_c;
    const Data& m_d;
    const Smooth& m_s;
    int32_t m_alpha;
    Node* m_kept;
    Scratch* m_scratch;
    uint32_t m_gen;
    uint32_t m_n;
    int32_t m_w;
    int32_t m_h;
    FastDivider m_row_of;
    uint32_t m_offset[K];
};

#endif
