// The kept flow of a grid (kept_flow.h): one record per pixel holds the
// node's residual, one word for the snapshot label (24 bits) and the tree
// link (8 bits), and the flows of the K pairs the pixel is first of, one
// per forward step of the neighbourhood (grid_neighbourhood.h): 16 bytes on
// a four-connected grid, 20 on a six-connected volume. Pair k of pixel o is
// pair term o * K + k.
//
// An arc is seen from one end as a slot: slot k < K goes to o + delta[k]
// (the end is first of the pair), slot K + k to o - delta[k] (the end is
// second); the slot is the arc's code in a tree link. A pair that does not
// exist (a step off the grid's side wraps to another row or slice) has no
// capacity, so no walk crosses it, and its flow stays 0; a neighbour index
// outside the grid, and a step that has no pairs on the grid at all, are
// skipped. The grid is walked row by row wherever it can be, so no pixel
// costs a division; filling a pixel's capacities on first use divides once
// (twice in a volume), by multiplication (GridCoordinates).
#ifndef LABRIX_OPTIMIZER_KEPT_GRID_FLOW_H
#define LABRIX_OPTIMIZER_KEPT_GRID_FLOW_H

#include "optimizer/grid_neighbourhood.h"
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

// Bytes of one label's kept flow and of a move's scratch on a grid whose
// neighbourhood has steps forward steps: 8 + 4 * steps and 16 + 8 * steps
// per pixel.
inline size_t keptGridBytes(int32_t num_pixels, int32_t steps) {
    return static_cast<size_t>(num_pixels) * (sizeof(KeptGridNode<1>) + static_cast<size_t>(steps - 1) * sizeof(EnergyValue));
}
inline size_t keptGridScratchBytes(int32_t num_pixels, int32_t steps) {
    return static_cast<size_t>(num_pixels) *
           (sizeof(KeptGridScratch<1>) + static_cast<size_t>(steps - 1) * 2 * sizeof(EnergyValue));
}

// Whether a grid's pair terms can be numbered o * K + k in 32 bits, as the
// kept flow numbers them (a 26-connected volume of over 330 million voxels
// cannot).
inline bool keptGridIndexable(int32_t num_pixels, int32_t steps) {
    return static_cast<uint64_t>(num_pixels) * static_cast<uint64_t>(steps) <= UINT32_MAX;
}

template <class Nbh, class Costs>
class KeptGridLayout {
public:
    static const uint32_t K = Nbh::K;
    typedef KeptGridNode<K> Node;
    typedef KeptGridScratch<K> Scratch;
    static_assert(sizeof(Node) == 8 + 4 * K && sizeof(Scratch) == 16 + 8 * K, "the byte counts above");

    KeptGridLayout(const MoveCosts& c, const Costs& costs, int32_t alpha, void* kept, void* scratch, uint32_t gen)
        : m_c(c),
          m_costs(costs),
          m_alpha(alpha),
          m_kept(static_cast<Node*>(kept)),
          m_scratch(static_cast<Scratch*>(scratch)),
          m_gen(gen),
          m_n(static_cast<uint32_t>(c.num_pixels)),
          m_g(GridShape::of<Nbh>(c.width, c.height, c.depth)),
          m_at(c.width, c.height),
          m_step_count(0) {
        for (uint32_t k = 0; k < K; ++k) {
            m_offset[k] = static_cast<uint32_t>(m_g.delta[k]);
            if (m_g.exists[k]) m_steps[m_step_count++] = k;
        }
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
        for (uint32_t s = 0; s < m_step_count; ++s) {
            const uint32_t k = m_steps[s];
            const uint32_t j = i + m_offset[k];
            if (j < m_n && f(j, KeptArc{i * K + k, j, k, true})) return true;
        }
        for (uint32_t s = 0; s < m_step_count; ++s) {
            const uint32_t k = m_steps[s];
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
    // with its later neighbours (their capacities into the scratch), at
    // which point its residual is complete (its other pairs were added at
    // earlier pixels) and so are those of its earlier neighbours, whose
    // direct paths with it are pushed. A pixel's last pair partner is the
    // one the largest step leads to, so links are planted that far behind.
    template <class Net, class Solver>
    bool plant(Net& net, Solver& solver) {
        const int32_t* lab = m_c.labels;
        for (int32_t z = 0, p = 0, r = 0; z < m_g.Z; ++z)
            for (int32_t y = 0; y < m_g.Y; ++y, ++r) {
                for (int32_t x = 0; x < m_g.X; ++x, ++p) {
                    Node& n = m_kept[p];
                    if (!dataTerm(p, x, y, lab[p], n.residual)) return false;
                    n.tag = static_cast<uint32_t>(lab[p]) << 8;
                    for (uint32_t k = 0; k < K; ++k) n.flow[k] = 0;
                }
                pollEveryRows(r);
            }
        const uint32_t lag = static_cast<uint32_t>(m_g.max_delta);
        bool ok = true;
        for (int32_t z = 0, p = 0, r = 0; z < m_g.Z; ++z)
            for (int32_t y = 0; y < m_g.Y; ++y, ++r) {
                const GridRow<Nbh> row(m_g, y, z);
                for (int32_t x = 0; x < m_g.X; ++x, ++p) {
                    Scratch& sc = m_scratch[p];
                    sc.gen = m_gen;
                    forEachStep<Nbh>([&](auto kc) {
                        constexpr int k = decltype(kc)::value;
                        KeptPairTerm t{0, 0, 0, 0};
                        if (ok && row.template ahead<k>(x)) {
                            const int32_t q = p + m_g.template step<Nbh, k>();
                            if (pairTerm<k>(p, x, y, lab[p], lab[q], t) != kPairSplit) {
                                ok = false;
                                return;
                            }
                            m_kept[p].residual += t.to_y;
                            m_kept[q].residual += t.to_x;
                        }
                        sc.cap[2 * k] = t.forward;
                        sc.cap[2 * k + 1] = t.backward;
                    });
                    if (!ok) return false;
                    const uint32_t u = static_cast<uint32_t>(p);
                    forEachStep<Nbh>([&](auto kc) {
                        constexpr int k = decltype(kc)::value;
                        if (!row.template behind<k>(x)) return;
                        const uint32_t e = u - static_cast<uint32_t>(m_g.template step<Nbh, k>());
                        net.pushDirect(u, e, KeptArc{e * K + k, e, K + k, false});
                    });
                    if (u >= lag) net.plantLink(u - lag, solver);
                }
                pollEveryRows(r);
            }
        for (uint32_t p = m_n > lag ? m_n - lag : 0; p < m_n; ++p) net.plantLink(p, solver);
        return true;
    }

    // Replaces, through net.replaceTerm, the data term of every changed
    // pixel and every pair term it takes part in (once for a pair of two
    // changed pixels), old terms from the snapshot's labels.
    template <class Net>
    bool replaceChanged(Net& net, const int32_t* changed, int32_t count) {
        const int32_t* lab = m_c.labels;
        GridCursor at(m_g.X, m_g.Y);
        GridRow<Nbh> row(m_g, 0, 0);
        for (int32_t i = 0; i < count; ++i) {
            const int32_t p = changed[i];
            if (at.moveTo(p)) row = GridRow<Nbh>(m_g, at.y, at.z);
            const int32_t x = at.x(p);
            const int32_t y = at.y;
            const int32_t before = snapshot(static_cast<uint32_t>(p));
            const int32_t now = lab[p];
            // The snapshot's terms were all checked when they were kept.
            EnergyValue old_data, new_data;
            dataTerm(p, x, y, before, old_data);
            if (!dataTerm(p, x, y, now, new_data)) return false;
            m_kept[p].residual += new_data - old_data;
            bool ok = true;
            forEachStep<Nbh>([&](auto kc) {
                constexpr int k = decltype(kc)::value;
                if (!ok || !row.template ahead<k>(x)) return;
                const int32_t q = p + m_g.template step<Nbh, k>();
                ok = replacePair<k>(net, p, x, y, before, snapshot(static_cast<uint32_t>(q)), now, lab[q]);
            });
            forEachStep<Nbh>([&](auto kc) {
                constexpr int k = decltype(kc)::value;
                constexpr GridStep st = Nbh::steps[k];
                if (!ok || !row.template behind<k>(x)) return;
                const int32_t e = p - m_g.template step<Nbh, k>();
                // A changed first pixel replaced the pair on its own visit.
                if (snapshot(static_cast<uint32_t>(e)) != lab[e]) return;
                ok = replacePair<k>(net, e, x - st.dx, y - st.dy, lab[e], before, lab[e], now);
            });
            if (!ok) return false;
            if ((i & 0xffff) == 0xffff) stopIfInterrupted();
        }
        return true;
    }

private:
    // The term of pair k of pixel o at (x, y), o at lo and its neighbour at lq.
    template <int k>
    LABRIX_ALWAYS_INLINE PairSplit pairTerm(int32_t o, int32_t x, int32_t y, int32_t lo, int32_t lq,
                                            KeptPairTerm& out) const {
        const int32_t q = o + m_g.template step<Nbh, k>();
        return keptPairTerm(
            m_alpha, lo, lq, [&](int32_t a, int32_t b) { return m_costs.template gridPair<Nbh, k>(o, q, x, y, a, b); },
            m_costs.smoothChecked(), out);
    }
    bool dataTerm(int32_t p, int32_t x, int32_t y, int32_t l, EnergyValue& out) const {
        return keptDataTerm(m_alpha, l, [&](int32_t label) { return m_costs.data(p, x, y, label); },
                            m_costs.dataChecked(), out);
    }

    template <int k, class Net>
    bool replacePair(Net& net, int32_t e, int32_t ex, int32_t ey, int32_t e_before, int32_t q_before, int32_t e_now,
                     int32_t q_now) {
        KeptPairTerm before, now;
        pairTerm<k>(e, ex, ey, e_before, q_before, before);
        if (pairTerm<k>(e, ex, ey, e_now, q_now, now) != kPairSplit) return false;
        const uint32_t first = static_cast<uint32_t>(e);
        net.replaceTerm(first * K + k, first, first + m_offset[k], before, now);
        return true;
    }

    // The capacities of o's pairs for the labels now, whose terms were all
    // checked when the flow was planted or brought up to date.
    void fillCaps(uint32_t o) {
        Scratch& sc = m_scratch[o];
        sc.gen = m_gen;
        int32_t x, y, z;
        m_at.template of<Nbh::kVolume>(o, &x, &y, &z);
        const GridRow<Nbh> row(m_g, y, z);
        const int32_t p = static_cast<int32_t>(o);
        const int32_t* lab = m_c.labels;
        forEachStep<Nbh>([&](auto kc) {
            constexpr int k = decltype(kc)::value;
            KeptPairTerm t{0, 0, 0, 0};
            if (row.template ahead<k>(x) &&
                pairTerm<k>(p, x, y, lab[p], lab[p + m_g.template step<Nbh, k>()], t) != kPairSplit)
                t = KeptPairTerm{0, 0, 0, 0};
            sc.cap[2 * k] = t.forward;
            sc.cap[2 * k + 1] = t.backward;
        });
    }

    void pollEveryRows(int32_t row) const {
        if ((row & 63) == 63) stopIfInterrupted();
    }

    const MoveCosts& m_c;
    Costs m_costs;
    int32_t m_alpha;
    Node* m_kept;
    Scratch* m_scratch;
    uint32_t m_gen;
    uint32_t m_n;
    GridShape m_g;
    GridCoordinates m_at;    // a pixel's coordinates on first use
    uint32_t m_offset[K];    // step k's delta (0 for a step without pairs)
    uint32_t m_steps[K];     // the steps that have pairs on the grid
    uint32_t m_step_count;
};

#endif
