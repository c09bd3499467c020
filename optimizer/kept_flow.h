// Kept flows: the state an expansion move on label alpha ends with, kept
// for the next expansion move on alpha, and the net the resumed move solves
// it through (cutengine/two_tree_solver.h).
//
// The graph of alpha's move, as kept, has one node per pixel and one arc
// pair per neighbour pair, whatever the labels: a pixel at alpha is a node
// without capacities (its pairs with active pixels are unary terms of
// those), so pixels can join and leave the move without the graph changing
// shape. A pair's first pixel y (left or upper) and second pixel x split its
// term as the plain move does (splitPairTerms): the arc pair x -> y carries
// (forward, backward), x's net terminal capacity gets later1 - later0 and
// y's gets -earlier_sink.
//
// What is kept per pixel, 8 + 4K bytes for K pairs per pixel (16 on a
// four-connected grid): the node's net terminal residual, one word holding
// the label the pixel had when the flow was last brought up to date (the
// snapshot, 24 bits) and the node's tree link (8 bits), and the flow of each
// pair the pixel is first of, from its second pixel to it. The capacities
// are not kept: they follow from the costs and the snapshot's labels, and a
// solve reads them through a per-pixel scratch record filled on first use
// (GridScratchNode). Flows are kept rather than residuals because the
// capacities of a pair change with its labels while its flow stays what it
// was, and a residual is a capacity less a flow.
//
// Invariants of a valid kept flow: every flow lies within its pair's
// capacities for the snapshot's labels; every node's residual is its net
// capacity less its net outflow; the trees are those of a finished solve
// (two_tree_solver.h): no augmenting path is left, so the source tree is the
// smallest source side of a minimum cut, the cut the plain move takes.
#ifndef LABRIX_OPTIMIZER_KEPT_FLOW_H
#define LABRIX_OPTIMIZER_KEPT_FLOW_H

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "cutengine/two_tree_solver.h"
#include "optimizer/host_interrupt.h"
#include "optimizer/move_reuse.h"
#include "optimizer/report_error.h"
#include "optimizer/term_builders.h"

// Cost values a resumed move accepts: with every value within it, no move's
// graph can come near the capacity bound that maxflow() refuses (kCapacityLimit
// is some 1e13 times more than the largest graph's capacities could sum to),
// so a resumed move refuses exactly what a plain move refuses. A move that
// meets a larger value, or one that is not finite, is built afresh instead.
const EnergyValue kKeptCostLimit = 1e23f;

template <int K>
struct KeptGridNode {
    EnergyValue residual;  // net terminal residual: > 0 from the source
    uint32_t tag;          // snapshot label << 8 | tree link
    EnergyValue flow[K];   // flow of pair k, from its second pixel to this one
};

// A solve's per-pixel record: the solver's stamp, depth and queue link, and
// the capacities of the pixel's pairs, valid when gen is the move's.
template <int K>
struct GridScratchNode {
    int32_t stamp;
    int32_t depth;
    uint32_t queue_next;
    uint32_t gen;
    EnergyValue cap[2 * K];  // pair k: forward (second -> first) at 2k, backward at 2k + 1
};

// Bytes of one label's kept flow.
inline size_t keptFlowBytes(bool grid, int32_t num_pixels) {
    return grid ? static_cast<size_t>(num_pixels) * sizeof(KeptGridNode<2>) : SIZE_MAX;
}

inline bool keptCostInRange(EnergyValue v) { return std::fabs(v) <= kKeptCostLimit; }

// A pair's term in the expansion move on alpha, first pixel y at label ly,
// second x at lx: the arc pair (zero unless both are active) and what the
// term adds to each node's net terminal capacity. V(a, b) is the pair's
// cost with y at a and x at b. kPairOutOfRange also for a cost beyond
// kKeptCostLimit.
struct KeptPairTerm {
    EnergyValue forward;
    EnergyValue backward;
    EnergyValue to_x;
    EnergyValue to_y;
};

template <class Cost>
LABRIX_ALWAYS_INLINE PairSplit keptPairTerm(int32_t alpha, int32_t ly, int32_t lx, const Cost& V, KeptPairTerm& out) {
    out.forward = 0;
    out.backward = 0;
    out.to_x = 0;
    out.to_y = 0;
    if (ly == alpha) {
        if (lx == alpha) return kPairSplit;
        const EnergyValue keep = V(alpha, lx);
        const EnergyValue take = V(alpha, alpha);
        if (!keptCostInRange(keep) || !keptCostInRange(take)) return kPairOutOfRange;
        out.to_x = keep - take;
        return kPairSplit;
    }
    if (lx == alpha) {
        const EnergyValue keep = V(ly, alpha);
        const EnergyValue take = V(alpha, alpha);
        if (!keptCostInRange(keep) || !keptCostInRange(take)) return kPairOutOfRange;
        out.to_y = keep - take;
        return kPairSplit;
    }
    const EnergyValue D = V(ly, lx);
    const EnergyValue C = V(alpha, lx);
    const EnergyValue B = V(ly, alpha);
    const EnergyValue A = V(alpha, alpha);
    if (!keptCostInRange(A) || !keptCostInRange(B) || !keptCostInRange(C) || !keptCostInRange(D))
        return kPairOutOfRange;
    PairTerms t;
    const PairSplit split = splitPairTerms(A, B, C, D, t);
    if (split != kPairSplit) return split;
    out.forward = t.forward;
    out.backward = t.backward;
    out.to_x = t.later1 - t.later0;
    out.to_y = -t.earlier_sink;
    return kPairSplit;
}

// The data term of a pixel at label l: what it adds to the node's net
// terminal capacity (keeping l costs d(l), taking alpha d(alpha)); none at
// alpha. False for a cost beyond kKeptCostLimit.
template <class Cost>
LABRIX_ALWAYS_INLINE bool keptDataTerm(int32_t alpha, int32_t l, const Cost& d, EnergyValue& out) {
    out = 0;
    if (l == alpha) return true;
    const EnergyValue keep = d(l);
    const EnergyValue take = d(alpha);
    if (!keptCostInRange(keep) || !keptCostInRange(take)) return false;
    out = keep - take;
    return true;
}

// The net of a four-connected grid's kept flow for TwoTreeSolver. Pair k of
// pixel o joins o (first) to o + offset[k] (second): k = 0 the pixel to the
// right, k = 1 the pixel below. An arc is seen from one end as a slot: slot
// k < K goes to o + offset[k] (the end is first of the pair), slot K + k to
// o - offset[k] (the end is second). A pair that does not exist (a last
// column's right neighbour wraps to the next row) has no capacity, so no
// walk crosses it; a neighbour index outside the grid is skipped.
template <class Data, class Smooth>
class KeptGridNet {
public:
    static const int K = 2;
    typedef KeptGridNode<K> Node;
    typedef GridScratchNode<K> Scratch;
    struct Arc {
        uint32_t slot;
        uint32_t other;
    };

    KeptGridNet(const MoveCosts& c, const Data& d, const Smooth& s, int32_t alpha, Node* kept, Scratch* scratch,
                uint32_t gen)
        : m_c(c),
          m_d(d),
          m_s(s),
          m_alpha(alpha),
          m_kept(kept),
          m_scratch(scratch),
          m_gen(gen),
          m_n(static_cast<uint32_t>(c.num_pixels)),
          m_w(c.width),
          m_h(c.height) {
        m_offset[0] = 1;
        m_offset[1] = static_cast<uint32_t>(c.width);
    }

    // ---- the solver's interface ----
    LABRIX_ALWAYS_INLINE uint32_t link(uint32_t i) const { return m_kept[i].tag & 0xffu; }
    LABRIX_ALWAYS_INLINE void setLink(uint32_t i, uint32_t link) { m_kept[i].tag = (m_kept[i].tag & ~0xffu) | link; }
    LABRIX_ALWAYS_INLINE EnergyValue terminal(uint32_t i) const { return m_kept[i].residual; }
    LABRIX_ALWAYS_INLINE void setTerminal(uint32_t i, EnergyValue r) { m_kept[i].residual = r; }
    LABRIX_ALWAYS_INLINE int32_t stamp(uint32_t i) const { return m_scratch[i].stamp; }
    LABRIX_ALWAYS_INLINE int32_t depth(uint32_t i) const { return m_scratch[i].depth; }
    LABRIX_ALWAYS_INLINE void setDepth(uint32_t i, int32_t stamp, int32_t depth) {
        m_scratch[i].stamp = stamp;
        m_scratch[i].depth = depth;
    }
    LABRIX_ALWAYS_INLINE uint32_t queueNext(uint32_t i) const { return m_scratch[i].queue_next; }
    LABRIX_ALWAYS_INLINE void setQueueNext(uint32_t i, uint32_t v) { m_scratch[i].queue_next = v; }

    template <class F>
    LABRIX_ALWAYS_INLINE bool forEachArc(uint32_t i, F f) {
        for (uint32_t k = 0; k < K; ++k) {
            const uint32_t j = i + m_offset[k];
            if (j < m_n && f(j, Arc{k, j})) return true;
        }
        for (uint32_t k = 0; k < K; ++k) {
            if (i < m_offset[k]) continue;
            const uint32_t j = i - m_offset[k];
            if (f(j, Arc{K + k, j})) return true;
        }
        return false;
    }

    LABRIX_ALWAYS_INLINE EnergyValue residualOut(uint32_t i, const Arc& a) {
        if (a.slot < K) return caps(i)[2 * a.slot + 1] + m_kept[i].flow[a.slot];
        const uint32_t k = a.slot - K;
        return caps(a.other)[2 * k] - m_kept[a.other].flow[k];
    }
    LABRIX_ALWAYS_INLINE EnergyValue residualIn(uint32_t i, const Arc& a) {
        if (a.slot < K) return caps(i)[2 * a.slot] - m_kept[i].flow[a.slot];
        const uint32_t k = a.slot - K;
        return caps(a.other)[2 * k + 1] + m_kept[a.other].flow[k];
    }
    // Flow along i -> j; a push of the whole residual leaves it exactly 0.
    LABRIX_ALWAYS_INLINE EnergyValue push(uint32_t i, const Arc& a, EnergyValue x) {
        if (a.slot < K) return towardSecond(i, a.slot, x);
        return towardFirst(a.other, a.slot - K, x);
    }
    LABRIX_ALWAYS_INLINE EnergyValue pushIn(uint32_t i, const Arc& a, EnergyValue x) {
        if (a.slot < K) return towardFirst(i, a.slot, x);
        return towardSecond(a.other, a.slot - K, x);
    }
    LABRIX_ALWAYS_INLINE uint32_t arcLink(const Arc& a) const { return (a.slot + 4) << 1; }
    LABRIX_ALWAYS_INLINE uint32_t reverseLink(const Arc& a) const { return ((a.slot < K ? a.slot + K : a.slot - K) + 4) << 1; }
    LABRIX_ALWAYS_INLINE uint32_t parentOf(uint32_t i, uint32_t link, Arc* a) const {
        const uint32_t slot = (link >> 1) - 4;
        const uint32_t j = slot < K ? i + m_offset[slot] : i - m_offset[slot - K];
        *a = Arc{slot, j};
        return j;
    }
    void poll() { stopIfInterrupted(); }
    void fail(const char* message) { reportFlowError(message); }

    // ---- the move's steps ----

    // The term of pair k of pixel o at (x, y), o at lo and its neighbour q
    // at lq.
    LABRIX_ALWAYS_INLINE PairSplit pairTerm(uint32_t k, int32_t o, int32_t x, int32_t y, int32_t lo, int32_t lq, KeptPairTerm& out) const {
        const int32_t q = o + static_cast<int32_t>(m_offset[k]);
        if (k == 0)
            return keptPairTerm(m_alpha, lo, lq, [&](int32_t a, int32_t b) { return m_s.horz(o, q, x, y, a, b); }, out);
        return keptPairTerm(m_alpha, lo, lq, [&](int32_t a, int32_t b) { return m_s.vert(o, q, x, y, a, b); }, out);
    }
    bool dataTerm(int32_t p, int32_t x, int32_t y, int32_t l, EnergyValue& out) const {
        return keptDataTerm(m_alpha, l, [&](int32_t label) { return m_d.at(p, x, y, label); }, out);
    }
    bool hasPair(uint32_t k, int32_t x, int32_t y) const { return k == 0 ? x + 1 < m_w : y + 1 < m_h; }

    // A fresh flow for the labelling: every node's net capacity, no flow,
    // the trees planted (each node with a terminal capacity hangs from its
    // terminal and is active). False when a term cannot be kept.
    template <class Solver>
    bool plant(Solver& solver) {
        const int32_t* lab = m_c.labels;
        for (int32_t y = 0, p = 0; y < m_h; ++y) {
            for (int32_t x = 0; x < m_w; ++x, ++p) {
                Node& n = m_kept[p];
                if (!dataTerm(p, x, y, lab[p], n.residual)) return false;
                n.tag = static_cast<uint32_t>(lab[p]) << 8;
                for (int k = 0; k < K; ++k) n.flow[k] = 0;
            }
            pollSometimes(y);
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
                const EnergyValue r = m_kept[p].residual;
                if (r != 0) {
                    setLink(static_cast<uint32_t>(p), LINK_TERMINAL | (r < 0 ? LINK_SINK_TREE : 0));
                    solver.markActive(static_cast<uint32_t>(p));
                }
            }
            pollSometimes(y);
        }
        return true;
    }

    // Brings the kept flow up to date with the pixels whose label differs
    // from the snapshot (changed, ascending): each changed term's part of
    // the net capacities is replaced, each flow beyond its pair's new
    // capacities is cut back to them (the difference leaves the pair's second
    // pixel to the sink, or reaches it from the source, and the reverse at
    // its first pixel: a change of both terminal capacities by the same
    // amount, which adds a constant to every cut), and the snapshot takes the
    // new labels. The trees are then repaired around every node whose
    // residual or arcs changed. False when a new term cannot be kept.
    template <class Solver>
    bool update(const int32_t* changed, int32_t count, Solver& solver) {
        const int32_t* lab = m_c.labels;
        int32_t y = 0, row = 0;
        for (int32_t i = 0; i < count; ++i) {
            const int32_t p = changed[i];
            while (p - row >= m_w) {
                row += m_w;
                ++y;
            }
            const int32_t x = p - row;
            const int32_t before = snapshot(p);
            const int32_t now = lab[p];
            // The snapshot's terms were all checked when they were kept.
            EnergyValue old_data, new_data;
            dataTerm(p, x, y, before, old_data);
            if (!dataTerm(p, x, y, now, new_data)) return false;
            m_kept[p].residual += new_data - old_data;
            for (uint32_t k = 0; k < K; ++k) {
                if (!hasPair(k, x, y)) continue;
                const int32_t q = p + static_cast<int32_t>(m_offset[k]);
                if (!replaceTerm(k, p, x, y, before, snapshot(q), now, lab[q])) return false;
            }
            for (uint32_t k = 0; k < K; ++k) {
                const int32_t e = p - static_cast<int32_t>(m_offset[k]);
                if (!(k == 0 ? x > 0 : y > 0)) continue;
                if (snapshot(e) != lab[e]) continue;  // e is changed too: its own visit replaced the term
                const int32_t ex = k == 0 ? x - 1 : x;
                const int32_t ey = k == 0 ? y : y - 1;
                if (!replaceTerm(k, e, ex, ey, lab[e], before, lab[e], now)) return false;
            }
            if ((i & 0xffff) == 0xffff) poll();
        }
        for (int32_t i = 0; i < count; ++i) {
            const int32_t p = changed[i];
            m_kept[p].tag = (static_cast<uint32_t>(lab[p]) << 8) | (m_kept[p].tag & 0xffu);
        }
        for (int32_t i = 0; i < count; ++i) {
            const uint32_t p = static_cast<uint32_t>(changed[i]);
            repair(p, solver);
            forEachArc(p, [&](uint32_t j, const Arc&) {
                repair(j, solver);
                return false;
            });
        }
        return true;
    }

    // Writes alpha into every active pixel of the source tree; returns the
    // number of active pixels (the move's variables).
    int32_t writeBack(ChangeRecorder& changes) {
        int32_t* lab = m_c.labels;
        int32_t variables = 0;
        for (uint32_t p = 0; p < m_n; ++p) {
            const int32_t l = lab[p];
            if (l == m_alpha) continue;
            ++variables;
            const uint32_t link = m_kept[p].tag & 0xffu;
            if (link == LINK_NONE || (link & LINK_SINK_TREE)) continue;
            lab[p] = m_alpha;
            changes.note(static_cast<int32_t>(p), l, m_alpha);
        }
        return variables;
    }

    int32_t snapshot(int32_t p) const { return static_cast<int32_t>(m_kept[p].tag >> 8); }

private:
    LABRIX_ALWAYS_INLINE const EnergyValue* caps(uint32_t o) {
        if (m_scratch[o].gen != m_gen) fillCaps(o);
        return m_scratch[o].cap;
    }

    // The capacities of o's pairs for the labels now, which every term the
    // move reads was checked for when it was planted or brought up to date.
    void fillCaps(uint32_t o) {
        Scratch& sc = m_scratch[o];
        sc.gen = m_gen;
        const int32_t y = static_cast<int32_t>(o / static_cast<uint32_t>(m_w));
        const int32_t x = static_cast<int32_t>(o) - y * m_w;
        const int32_t* lab = m_c.labels;
        for (uint32_t k = 0; k < K; ++k) {
            KeptPairTerm t{0, 0, 0, 0};
            if (hasPair(k, x, y)) {
                const int32_t p = static_cast<int32_t>(o);
                if (pairTerm(k, p, x, y, lab[p], lab[p + static_cast<int32_t>(m_offset[k])], t) != kPairSplit)
                    t = KeptPairTerm{0, 0, 0, 0};
            }
            sc.cap[2 * k] = t.forward;
            sc.cap[2 * k + 1] = t.backward;
        }
    }

    // Flow of pair k of o toward o (second -> first) grows by x, up to the
    // forward capacity; returns the forward residual left.
    LABRIX_ALWAYS_INLINE EnergyValue towardFirst(uint32_t o, uint32_t k, EnergyValue x) {
        const EnergyValue cap = caps(o)[2 * k];
        EnergyValue& f = m_kept[o].flow[k];
        if (x >= cap - f) {
            f = cap;
            return 0;
        }
        f += x;
        return cap - f;
    }
    // Flow of pair k of o away from o (first -> second) grows by x, up to the
    // backward capacity; returns the backward residual left.
    LABRIX_ALWAYS_INLINE EnergyValue towardSecond(uint32_t o, uint32_t k, EnergyValue x) {
        const EnergyValue cap = caps(o)[2 * k + 1];
        EnergyValue& f = m_kept[o].flow[k];
        if (x >= cap + f) {
            f = -cap;
            return 0;
        }
        f -= x;
        return cap + f;
    }

    // Replaces the term of pair k of e (at (ex, ey)), whose labels were
    // (e_before, q_before) and are (e_now, q_now).
    bool replaceTerm(uint32_t k, int32_t e, int32_t ex, int32_t ey, int32_t e_before, int32_t q_before, int32_t e_now,
                     int32_t q_now) {
        const int32_t q = e + static_cast<int32_t>(m_offset[k]);
        KeptPairTerm old_term, new_term;
        pairTerm(k, e, ex, ey, e_before, q_before, old_term);
        if (pairTerm(k, e, ex, ey, e_now, q_now, new_term) != kPairSplit) return false;
        Node& first = m_kept[e];
        Node& second = m_kept[q];
        first.residual += new_term.to_y - old_term.to_y;
        second.residual += new_term.to_x - old_term.to_x;
        EnergyValue& f = first.flow[k];
        if (f > new_term.forward) {
            const EnergyValue excess = f - new_term.forward;
            f = new_term.forward;
            second.residual += excess;
            first.residual -= excess;
        } else if (f < -new_term.backward) {
            const EnergyValue excess = -new_term.backward - f;
            f = -new_term.backward;
            second.residual -= excess;
            first.residual += excess;
        }
        return true;
    }

    // Restores the trees' invariants at node u, whose residual or arcs may
    // have changed: hung from its terminal exactly when its residual is
    // nonzero (its children in its old tree lose their parent when it
    // changes tree), otherwise a tree arc with residual toward it from its
    // parent (source tree) or toward its parent (sink tree), or an orphan.
    // It ends active whatever tree it is in or adopted by, since its arcs
    // may now lead out of its tree (an orphan the solver frees is skipped).
    template <class Solver>
    void repair(uint32_t u, Solver& solver) {
        const EnergyValue r = m_kept[u].residual;
        const uint32_t link = this->link(u);
        if (r != 0) {
            const uint32_t want = LINK_TERMINAL | (r < 0 ? LINK_SINK_TREE : 0);
            if (link != want) {
                if (link != LINK_NONE && twotree::treeOf(link) != twotree::treeOf(want)) {
                    const uint32_t old_tree = twotree::treeOf(link);
                    forEachArc(u, [&](uint32_t j, const Arc& a) {
                        const uint32_t jl = this->link(j);
                        if (twotree::isArcLink(jl) && twotree::treeOf(jl) == old_tree &&
                            (jl & ~LINK_SINK_TREE) == reverseLink(a))
                            solver.makeOrphan(j);
                        return false;
                    });
                }
                setLink(u, want);
            }
        } else if (twotree::isTerminalLink(link)) {
            solver.makeOrphan(u);
        } else if (twotree::isArcLink(link)) {
            const uint32_t tree = twotree::treeOf(link);
            Arc a;
            const uint32_t parent = parentOf(u, link, &a);
            const uint32_t parent_link = this->link(parent);
            const EnergyValue toward = tree ? residualOut(u, a) : residualIn(u, a);
            if (parent_link == LINK_NONE || twotree::treeOf(parent_link) != tree || !(toward > 0))
                solver.makeOrphan(u);
        }
        if (this->link(u) != LINK_NONE) solver.markActive(u);
    }

    void pollSometimes(int32_t row) {
        if ((row & 63) == 63) poll();
    }

    const MoveCosts& m_c;
    const Data& m_d;
    const Smooth& m_s;
    const int32_t m_alpha;
    Node* const m_kept;
    Scratch* const m_scratch;
    const uint32_t m_gen;
    const uint32_t m_n;
    const int32_t m_w;
    const int32_t m_h;
    uint32_t m_offset[K];
};

#endif
