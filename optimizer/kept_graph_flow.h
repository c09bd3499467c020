// The kept flow of a general graph (kept_flow.h). The pair terms come from
// the neighbour lists once, into KeptGraphPairs, which every label's kept
// flow shares: pair m joins its first pixel (the larger index, as the energy
// orients it) and its second, with the record's weight, and each pixel has a
// row of its pairs. A pair listed twice is two pair terms, as in the plain
// move; a pixel paired with itself is none.
//
// Per label: a 12-byte record per pixel (residual, tree link, snapshot
// label) and the flow of each pair term (4 bytes). An arc is seen from one
// end as its row entry, pair << 1 | (the end is the pair's first pixel),
// which is also its code in a tree link.
#ifndef LABRIX_OPTIMIZER_KEPT_GRAPH_FLOW_H
#define LABRIX_OPTIMIZER_KEPT_GRAPH_FLOW_H

#include "optimizer/kept_flow.h"

// The pair terms of a general graph, in one block: this header, then its
// arrays.
struct KeptGraphPairs {
    int32_t num_pixels;
    uint32_t num_pairs;
    uint32_t* row;       // num_pixels + 1 starts into entries
    uint32_t* entries;   // 2 * num_pairs: pair << 1 | (the row's pixel is the pair's first)
    int32_t* first;      // per pair: the larger pixel index
    int32_t* second;     // per pair: the smaller pixel index
    EnergyValue* weight;  // per pair
};

struct KeptGraphNode {
    EnergyValue residual;
    uint32_t link;
    int32_t snapshot;
};

struct KeptGraphScratch {
    int32_t stamp;
    int32_t depth;
    uint32_t queue_next;
    uint32_t unused;
};

struct KeptGraphPairScratch {
    uint32_t gen;
    EnergyValue cap[2];  // forward (second -> first), backward
};

// Pair terms a kept graph flow may hold (its tree links name them).
const uint32_t kMaxKeptGraphPairs = 1u << 29;

inline size_t keptGraphPairsBytes(int32_t num_pixels, size_t num_pairs) {
    return sizeof(KeptGraphPairs) + (static_cast<size_t>(num_pixels) + 1) * sizeof(uint32_t) +
           num_pairs * (2 * sizeof(uint32_t) + 2 * sizeof(int32_t) + sizeof(EnergyValue));
}
inline size_t keptGraphBytes(int32_t num_pixels, size_t num_pairs) {
    return static_cast<size_t>(num_pixels) * sizeof(KeptGraphNode) + num_pairs * sizeof(EnergyValue);
}
inline size_t keptGraphScratchBytes(int32_t num_pixels, size_t num_pairs) {
    return static_cast<size_t>(num_pixels) * sizeof(KeptGraphScratch) + num_pairs * sizeof(KeptGraphPairScratch);
}

template <class Costs>
class KeptGraphLayout {
public:
    typedef KeptGraphScratch Scratch;

    KeptGraphLayout(const MoveCosts& c, const Costs& costs, int32_t alpha, const KeptGraphPairs& pairs, void* kept,
                    void* scratch, uint32_t gen)
        : m_c(c),
          m_costs(costs),
          m_alpha(alpha),
          m_g(pairs),
          m_nodes(static_cast<KeptGraphNode*>(kept)),
          m_flows(reinterpret_cast<EnergyValue*>(static_cast<KeptGraphNode*>(kept) + pairs.num_pixels)),
          m_scratch(static_cast<Scratch*>(scratch)),
          m_pair_scratch(reinterpret_cast<KeptGraphPairScratch*>(static_cast<Scratch*>(scratch) + pairs.num_pixels)),
          m_gen(gen) {}

    uint32_t pixelCount() const { return static_cast<uint32_t>(m_g.num_pixels); }
    int32_t* labels() const { return m_c.labels; }
    int32_t alpha() const { return m_alpha; }
    LABRIX_ALWAYS_INLINE EnergyValue& residual(uint32_t i) { return m_nodes[i].residual; }
    LABRIX_ALWAYS_INLINE uint32_t link(uint32_t i) const { return m_nodes[i].link; }
    LABRIX_ALWAYS_INLINE void setLink(uint32_t i, uint32_t link) { m_nodes[i].link = link; }
    LABRIX_ALWAYS_INLINE int32_t snapshot(uint32_t i) const { return m_nodes[i].snapshot; }
    void setSnapshot(uint32_t i, int32_t label) { m_nodes[i].snapshot = label; }
    LABRIX_ALWAYS_INLINE Scratch& node(uint32_t i) const { return m_scratch[i]; }
    LABRIX_ALWAYS_INLINE EnergyValue& flow(uint32_t m) { return m_flows[m]; }
    LABRIX_ALWAYS_INLINE const EnergyValue* caps(uint32_t m) {
        KeptGraphPairScratch& ps = m_pair_scratch[m];
        if (ps.gen != m_gen) fillCaps(m);
        return ps.cap;
    }

    template <class F>
    LABRIX_ALWAYS_INLINE bool forEachArc(uint32_t i, F f) {
        for (uint32_t e = m_g.row[i], end = m_g.row[i + 1]; e < end; ++e) {
            KeptArc a;
            const uint32_t j = arcOf(i, m_g.entries[e], &a);
            if (f(j, a)) return true;
        }
        return false;
    }
    LABRIX_ALWAYS_INLINE uint32_t reverseCode(const KeptArc& a) const { return a.code ^ 1u; }
    LABRIX_ALWAYS_INLINE uint32_t arcOf(uint32_t, uint32_t code, KeptArc* a) const {
        const uint32_t m = code >> 1;
        const bool first = (code & 1u) != 0;
        const uint32_t j = static_cast<uint32_t>(first ? m_g.second[m] : m_g.first[m]);
        *a = KeptArc{m, j, code, first};
        return j;
    }

    template <class Net, class Solver>
    bool plant(Net& net, Solver& solver) {
        const int32_t* lab = m_c.labels;
        const int32_t N = m_g.num_pixels;
        for (int32_t p = 0; p < N; ++p) {
            KeptGraphNode& n = m_nodes[p];
            if (!dataTerm(p, lab[p], n.residual)) return false;
            n.link = LINK_NONE;
            n.snapshot = lab[p];
            if ((p & 0xffff) == 0xffff) stopIfInterrupted();
        }
        for (uint32_t m = 0; m < m_g.num_pairs; ++m) {
            const int32_t y = m_g.first[m];
            const int32_t x = m_g.second[m];
            KeptPairTerm t;
            if (pairTerm(m, lab[y], lab[x], t) != kPairSplit) return false;
            m_nodes[y].residual += t.to_y;
            m_nodes[x].residual += t.to_x;
            m_flows[m] = 0;
            m_pair_scratch[m] = KeptGraphPairScratch{m_gen, {t.forward, t.backward}};
            if ((m & 0xffff) == 0xffff) stopIfInterrupted();
        }
        for (uint32_t m = 0; m < m_g.num_pairs; ++m) {
            const uint32_t y = static_cast<uint32_t>(m_g.first[m]);
            const uint32_t x = static_cast<uint32_t>(m_g.second[m]);
            net.pushDirect(y, x, KeptArc{m, x, (m << 1) | 1u, true});
        }
        for (uint32_t p = 0; p < static_cast<uint32_t>(N); ++p) net.plantLink(p, solver);
        return true;
    }

    template <class Net>
    bool replaceChanged(Net& net, const int32_t* changed, int32_t count) {
        const int32_t* lab = m_c.labels;
        for (int32_t i = 0; i < count; ++i) {
            const int32_t p = changed[i];
            const int32_t before = m_nodes[p].snapshot;
            // The snapshot's terms were all checked when they were kept.
            EnergyValue old_data, new_data;
            dataTerm(p, before, old_data);
            if (!dataTerm(p, lab[p], new_data)) return false;
            m_nodes[p].residual += new_data - old_data;
            for (uint32_t e = m_g.row[p], end = m_g.row[p + 1]; e < end; ++e) {
                KeptArc a;
                const int32_t q = static_cast<int32_t>(arcOf(static_cast<uint32_t>(p), m_g.entries[e], &a));
                // A pair of two changed pixels is replaced from the smaller.
                if (q < p && m_nodes[q].snapshot != lab[q]) continue;
                const int32_t y = a.first ? p : q;
                const int32_t x = a.first ? q : p;
                KeptPairTerm old_term, new_term;
                pairTerm(a.pair, m_nodes[y].snapshot, m_nodes[x].snapshot, old_term);
                if (pairTerm(a.pair, lab[y], lab[x], new_term) != kPairSplit) return false;
                net.replaceTerm(a.pair, static_cast<uint32_t>(y), static_cast<uint32_t>(x), old_term, new_term);
            }
            if ((i & 0xffff) == 0xffff) stopIfInterrupted();
        }
        return true;
    }

private:
    LABRIX_ALWAYS_INLINE PairSplit pairTerm(uint32_t m, int32_t ly, int32_t lx, KeptPairTerm& out) const {
        const int32_t y = m_g.first[m];
        const int32_t x = m_g.second[m];
        const EnergyValue w = m_g.weight[m];
        return keptPairTerm(
            m_alpha, ly, lx, [&](int32_t a, int32_t b) { return m_costs.graphPair(y, x, w, a, b); },
            m_costs.smoothChecked(), out);
    }
    bool dataTerm(int32_t p, int32_t l, EnergyValue& out) const {
        return keptDataTerm(m_alpha, l, [&](int32_t label) { return m_costs.data(p, 0, 0, label); },
                            m_costs.dataChecked(), out);
    }
    void fillCaps(uint32_t m) {
        const int32_t* lab = m_c.labels;
        KeptPairTerm t;
        if (pairTerm(m, lab[m_g.first[m]], lab[m_g.second[m]], t) != kPairSplit) t = KeptPairTerm{0, 0, 0, 0};
        m_pair_scratch[m] = KeptGraphPairScratch{m_gen, {t.forward, t.backward}};
    }

    const MoveCosts& m_c;
    Costs m_costs;
    int32_t m_alpha;
    const KeptGraphPairs& m_g;
    KeptGraphNode* m_nodes;
    EnergyValue* m_flows;
    Scratch* m_scratch;
    KeptGraphPairScratch* m_pair_scratch;
    uint32_t m_gen;
};

#endif
