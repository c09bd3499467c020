// Kept flows: the state an expansion move on label alpha ends with, kept
// for the next expansion move on alpha, and the net the resumed move solves
// it through (cutengine/two_tree_solver.h).
//
// The graph of alpha's move, as kept, has one node per pixel and one arc
// pair per pair term, whatever the labels: a pixel at alpha is a node
// without capacities (its pairs with active pixels are unary terms of
// those), so pixels can join and leave the move without the graph changing
// shape. A pair's first pixel y (in the energy's orientation: the smaller
// index on a grid, the larger on a general graph) and second pixel x split
// its term as the plain move does (splitPairTerms): the arc pair x -> y
// carries (forward, backward), x's net terminal capacity gets later1 -
// later0 and y's gets -earlier_sink.
//
// What is kept: per pixel, the node's net terminal residual, the label the
// pixel had when the flow was last brought up to date (the snapshot) and
// the node's tree link; per pair term, its flow from its second pixel to
// its first. A layout (kept_graph_flow.h) stores them; a grid keeps the grid
// solver's own records instead (gridflow/grid_flow.h).
// The capacities are not kept: they follow from the costs and the
// snapshot's labels, and a solve reads them through a scratch record filled
// on first use. Flows are kept rather than residuals because a pair's
// capacities change with its labels while its flow stays what it was, and a
// residual is a capacity less a flow.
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
#include <type_traits>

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
// An object keeps flows only while its tables are within it, so only the
// values of cost functions are checked one by one (checked).
const EnergyValue kKeptCostLimit = 1e23f;

LABRIX_ALWAYS_INLINE bool keptCostInRange(EnergyValue v, bool checked) {
    return !checked || std::fabs(v) <= kKeptCostLimit;
}

// A pair's term in the expansion move on alpha, first pixel y at label ly,
// second x at lx: the arc pair (zero unless both are active) and what the
// term adds to each node's net terminal capacity.
struct KeptPairTerm {
    EnergyValue forward;
    EnergyValue backward;
    EnergyValue to_x;
    EnergyValue to_y;
};

// V(a, b) is the pair's cost with y at a and x at b. kPairOutOfRange also
// for a cost beyond kKeptCostLimit.
template <class Cost>
LABRIX_ALWAYS_INLINE PairSplit keptPairTerm(int32_t alpha, int32_t ly, int32_t lx, const Cost& V, bool checked,
                                            KeptPairTerm& out) {
    out = KeptPairTerm{0, 0, 0, 0};
    if (ly == alpha) {
        if (lx == alpha) return kPairSplit;
        const EnergyValue keep = V(alpha, lx);
        const EnergyValue take = V(alpha, alpha);
        if (!keptCostInRange(keep, checked) || !keptCostInRange(take, checked)) return kPairOutOfRange;
        out.to_x = keep - take;
        return kPairSplit;
    }
    if (lx == alpha) {
        const EnergyValue keep = V(ly, alpha);
        const EnergyValue take = V(alpha, alpha);
        if (!keptCostInRange(keep, checked) || !keptCostInRange(take, checked)) return kPairOutOfRange;
        out.to_y = keep - take;
        return kPairSplit;
    }
    const EnergyValue D = V(ly, lx);
    const EnergyValue C = V(alpha, lx);
    const EnergyValue B = V(ly, alpha);
    const EnergyValue A = V(alpha, alpha);
    if (!keptCostInRange(A, checked) || !keptCostInRange(B, checked) || !keptCostInRange(C, checked) ||
        !keptCostInRange(D, checked))
        return kPairOutOfRange;
    PairTerms t{0, 0, 0, 0, 0};  // set by the split; zeroed for the compiler's flow analysis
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
LABRIX_ALWAYS_INLINE bool keptDataTerm(int32_t alpha, int32_t l, const Cost& d, bool checked, EnergyValue& out) {
    out = 0;
    if (l == alpha) return true;
    const EnergyValue keep = d(l);
    const EnergyValue take = d(alpha);
    if (!keptCostInRange(keep, checked) || !keptCostInRange(take, checked)) return false;
    out = keep - take;
    return true;
}

// The costs a kept flow reads, through the plain moves' builders
// (term_builders.h), so both read the same values. The kept flows and their
// solver are compiled once per neighbourhood and reader (the plain moves,
// whose building is their hot path, keep one more copy per weighted and
// unweighted table): KeptTableCosts, the reader of TableCosts, reads the
// tables the modules build, weighted or not, directly; KeptAnyCosts, that
// of FunctionCosts, reads every form, choosing at run time. Either branch
// goes the same way for a whole move.
struct KeptTableCosts {
    DataFromTable d;
    GridFromEitherTable s;

    static KeptTableCosts of(const MoveCosts& c) {
        const size_t N = static_cast<size_t>(c.num_pixels);
        return KeptTableCosts{DataFromTable{c.data_table, N},
                              GridFromEitherTable{GridFromWeightedTable{
                                  c.smooth_table, static_cast<size_t>(c.num_labels), c.pair_weights, N}}};
    }
    // An object keeps flows only while its tables are within range.
    bool dataChecked() const { return false; }
    bool smoothChecked() const { return false; }
    LABRIX_ALWAYS_INLINE EnergyValue data(int32_t p, int32_t, int32_t, int32_t l) const { return d(p, l); }
    template <class Nbh, int k>
    LABRIX_ALWAYS_INLINE EnergyValue gridPair(int32_t first, int32_t second, int32_t xf, int32_t yf, int32_t lf,
                                              int32_t ls) const {
        return s.template pair<Nbh, k>(first, second, xf, yf, lf, ls);
    }
    LABRIX_ALWAYS_INLINE EnergyValue graphPair(int32_t hi, int32_t lo, EnergyValue w, int32_t lhi, int32_t llo) const {
        return GraphFromTable{s.weighted.table, s.weighted.L}.pair(hi, lo, w, lhi, llo);
    }
};

struct KeptAnyCosts {
    const MoveCosts& c;

    static KeptAnyCosts of(const MoveCosts& c) { return KeptAnyCosts{c}; }
    // Function values are checked one by one.
    bool dataChecked() const { return c.data_kind != COST_TABLE; }
    bool smoothChecked() const { return c.smooth_kind != COST_TABLE; }
    EnergyValue data(int32_t p, int32_t x, int32_t y, int32_t l) const { return DataFromAny{&c}.at(p, x, y, l); }
    template <class Nbh, int k>
    EnergyValue gridPair(int32_t first, int32_t second, int32_t xf, int32_t yf, int32_t lf, int32_t ls) const {
        return GridFromAny{&c}.template pair<Nbh, k>(first, second, xf, yf, lf, ls);
    }
    EnergyValue graphPair(int32_t hi, int32_t lo, EnergyValue w, int32_t lhi, int32_t llo) const {
        return GraphFromAny{&c}.pair(hi, lo, w, lhi, llo);
    }
};

// An arc pair as seen from one of its ends: its pair term, the other end,
// whether the end it is seen from is the pair's first pixel, and the
// layout's code for it in a tree link.
struct KeptArc {
    uint32_t pair;
    uint32_t other;
    uint32_t code;
    bool first;
};

// The net a resumed move solves: the solver's interface over a layout's
// kept flow, and the steps of the move that do not depend on the layout.
//
// A Layout stores the kept flow and the move's scratch and knows the pairs:
//   residual(i) (a reference), link(i), setLink(i, l), snapshot(i),
//   setSnapshot(i, l), node(i) (the scratch record: stamp, depth,
//   queue_next), flow(m) (a reference), caps(m) (forward, backward of pair m
//   for the labels now), forEachArc(i, f) (f(j, KeptArc)), reverseCode(a),
//   arcOf(i, code, &a) (the arc a link code names, returns its other end),
//   pixelCount(), labels(), alpha(),
//   plant(net, solver): every node's net capacity, the capacities, the
//   direct paths pushed (net.pushDirect) and the trees planted
//   (net.plantLink);
//   replaceChanged(net, changed, count): every term that a changed pixel
//   takes part in replaced through net.replaceTerm.
// Both steps return false at a term a kept flow cannot hold.
template <class Layout>
class KeptFlowNet {
public:
    typedef KeptArc Arc;

    explicit KeptFlowNet(const Layout& layout)
        : m_layout(layout), m_joined(nullptr), m_joined_count(0), m_joined_room(0), m_queue_head(0), m_queue_tail(0) {}
    Layout& layout() { return m_layout; }

    // Records, in joined (room for room nodes), every node that is hung in
    // the source tree from now on, so that the write-back can visit those
    // instead of every pixel; past room it visits every pixel.
    void trackJoins(uint32_t* joined, uint32_t room) {
        m_joined = joined;
        m_joined_count = 0;
        m_joined_room = room;
    }

    // ---- the solver's interface ----
    LABRIX_ALWAYS_INLINE uint32_t link(uint32_t i) const { return m_layout.link(i); }
    LABRIX_ALWAYS_INLINE void setLink(uint32_t i, uint32_t l) {
        m_layout.setLink(i, l);
        if (m_joined && !(l & LINK_SINK_TREE) && l != LINK_NONE && !twotree::isOrphanLink(l)) {
            if (m_joined_count < m_joined_room) m_joined[m_joined_count] = i;
            ++m_joined_count;
        }
    }
    LABRIX_ALWAYS_INLINE EnergyValue terminal(uint32_t i) { return m_layout.residual(i); }
    LABRIX_ALWAYS_INLINE void setTerminal(uint32_t i, EnergyValue r) { m_layout.residual(i) = r; }
    LABRIX_ALWAYS_INLINE int32_t stamp(uint32_t i) const { return m_layout.node(i).stamp; }
    LABRIX_ALWAYS_INLINE int32_t depth(uint32_t i) const { return m_layout.node(i).depth; }
    LABRIX_ALWAYS_INLINE void setDepth(uint32_t i, int32_t stamp, int32_t depth) {
        m_layout.node(i).stamp = stamp;
        m_layout.node(i).depth = depth;
    }
    // The active queue: first in, first out, linked through the nodes'
    // scratch records (queue_next: 0 when not queued, else 1 + the next
    // node, the node itself when last).
    LABRIX_ALWAYS_INLINE void markActive(uint32_t i) {
        if (queueNext(i)) return;
        if (m_queue_tail) setQueueNext(m_queue_tail - 1, i + 1);
        else m_queue_head = i + 1;
        m_queue_tail = i + 1;
        setQueueNext(i, i + 1);
    }
    LABRIX_ALWAYS_INLINE uint32_t popActive() {
        while (m_queue_head) {
            const uint32_t i = m_queue_head - 1;
            const uint32_t next = queueNext(i);
            if (next == i + 1) m_queue_head = m_queue_tail = 0;
            else m_queue_head = next;
            setQueueNext(i, 0);
            if (link(i) != LINK_NONE) return i;
        }
        return twotree::kNoNode;
    }
    // A self-link keeps markActive off the node being grown.
    LABRIX_ALWAYS_INLINE void holdActive(uint32_t i) { setQueueNext(i, i + 1); }
    LABRIX_ALWAYS_INLINE void releaseActive(uint32_t i) { setQueueNext(i, 0); }
    // A waiting orphan's list link, in its stamp field.
    LABRIX_ALWAYS_INLINE uint32_t orphanNext(uint32_t i) const { return static_cast<uint32_t>(m_layout.node(i).stamp); }
    LABRIX_ALWAYS_INLINE void setOrphanNext(uint32_t i, uint32_t v) { m_layout.node(i).stamp = static_cast<int32_t>(v); }
    template <class F>
    LABRIX_ALWAYS_INLINE bool forEachArc(uint32_t i, F f) {
        return m_layout.forEachArc(i, f);
    }
    // i -> j: from the first pixel toward the second is the backward
    // direction (backward capacity plus the flow), the other way forward.
    LABRIX_ALWAYS_INLINE EnergyValue residualOut(uint32_t, const Arc& a) {
        const EnergyValue* c = m_layout.caps(a.pair);
        const EnergyValue f = m_layout.flow(a.pair);
        return a.first ? c[1] + f : c[0] - f;
    }
    LABRIX_ALWAYS_INLINE EnergyValue residualIn(uint32_t, const Arc& a) {
        const EnergyValue* c = m_layout.caps(a.pair);
        const EnergyValue f = m_layout.flow(a.pair);
        return a.first ? c[0] - f : c[1] + f;
    }
    LABRIX_ALWAYS_INLINE EnergyValue push(uint32_t, const Arc& a, EnergyValue x) {
        return a.first ? towardSecond(a.pair, x) : towardFirst(a.pair, x);
    }
    LABRIX_ALWAYS_INLINE EnergyValue pushIn(uint32_t, const Arc& a, EnergyValue x) {
        return a.first ? towardFirst(a.pair, x) : towardSecond(a.pair, x);
    }
    LABRIX_ALWAYS_INLINE uint32_t arcLink(const Arc& a) const { return (a.code + 4) << 1; }
    LABRIX_ALWAYS_INLINE uint32_t reverseLink(const Arc& a) const { return (m_layout.reverseCode(a) + 4) << 1; }
    LABRIX_ALWAYS_INLINE uint32_t parentOf(uint32_t i, uint32_t link, Arc* a) const {
        return m_layout.arcOf(i, (link >> 1) - 4, a);
    }
    LABRIX_ALWAYS_INLINE uint32_t parentIndex(uint32_t i, uint32_t link) const {
        Arc a;
        return m_layout.arcOf(i, (link >> 1) - 4, &a);
    }
    bool poll() {
        stopIfInterrupted();
        return true;
    }
    void fail(const char* message) { reportFlowError(message); }

    // ---- the move's steps ----

    // A fresh flow for the labelling (the layout's plant): every node's net
    // capacity, the flow of every path source -> i -> j -> sink of one arc
    // (pushDirect: most of a vision move's flow runs along such paths, and
    // pushing them here costs a few operations a pair, where the search
    // would grow a tree step to find each), the trees planted (plantLink:
    // each node with a terminal capacity left hangs from its terminal and is
    // active, in ascending order).
    template <class Solver>
    bool plant(Solver& solver) {
        return m_layout.plant(*this, solver);
    }

    // Pushes along the arc a between i and j whatever the one-arc path
    // source -> i -> j -> sink (or source -> j -> i -> sink) allows.
    LABRIX_ALWAYS_INLINE void pushDirect(uint32_t i, uint32_t j, const Arc& a) {
        EnergyValue& ri = m_layout.residual(i);
        EnergyValue& rj = m_layout.residual(j);
        if (ri > 0 && rj < 0) {
            EnergyValue f = residualOut(i, a);
            if (ri < f) f = ri;
            if (-rj < f) f = -rj;
            if (!(f > 0)) return;
            push(i, a, f);
            ri -= f;
            rj += f;
        } else if (ri < 0 && rj > 0) {
            EnergyValue f = residualIn(i, a);
            if (-ri < f) f = -ri;
            if (rj < f) f = rj;
            if (!(f > 0)) return;
            pushIn(i, a, f);
            ri += f;
            rj -= f;
        }
    }

    // Node i, whose residual is final, hangs from its terminal (and is
    // active) when the residual is nonzero, and is free otherwise.
    template <class Solver>
    LABRIX_ALWAYS_INLINE void plantLink(uint32_t i, Solver& solver) {
        const EnergyValue r = m_layout.residual(i);
        if (r == 0) return;
        setLink(i, LINK_TERMINAL | (r < 0 ? LINK_SINK_TREE : 0));
        solver.markActive(i);
    }

    // Brings the kept flow up to date with the pixels whose label differs
    // from the snapshot (changed, ascending): every term they take part in
    // is replaced, the snapshot takes the labels now, and the trees are
    // repaired around every node whose residual or arcs changed (the changed
    // pixels and their neighbours), once each: marks has a zero byte per
    // pixel, set while a node is repaired and cleared again before return.
    template <class Solver>
    bool update(const int32_t* changed, int32_t count, uint8_t* marks, Solver& solver) {
        if (!m_layout.replaceChanged(*this, changed, count)) return false;
        const int32_t* lab = m_layout.labels();
        for (int32_t i = 0; i < count; ++i) m_layout.setSnapshot(static_cast<uint32_t>(changed[i]), lab[changed[i]]);
        auto once = [&](uint32_t u) {
            if (marks[u]) return;
            marks[u] = 1;
            repair(u, solver);
        };
        for (int32_t i = 0; i < count; ++i) {
            const uint32_t p = static_cast<uint32_t>(changed[i]);
            once(p);
            forEachArc(p, [&](uint32_t j, const Arc&) {
                once(j);
                return false;
            });
        }
        for (int32_t i = 0; i < count; ++i) {
            const uint32_t p = static_cast<uint32_t>(changed[i]);
            marks[p] = 0;
            forEachArc(p, [&](uint32_t j, const Arc&) {
                marks[j] = 0;
                return false;
            });
        }
        return true;
    }

    // Restores the trees at node u after its residual alone changed (a data
    // cost did, no arc did), or leaves it for later (true):
    // twotree::restoreTerminal.
    template <class Solver>
    bool repairTerminal(uint32_t u, Solver& solver, bool defer) {
        return twotree::restoreTerminal(*this, solver, u, defer, [&] { repair(u, solver); });
    }
    LABRIX_ALWAYS_INLINE void hangFromTerminal(uint32_t i, uint32_t l) { m_layout.setLink(i, l); }

    // Replaces the term of pair m (first pixel y, second x) and its part of
    // the two nodes' net capacities. A flow beyond the pair's new capacities
    // is cut back to them: the difference leaves the pair's second pixel to
    // the sink, or reaches it from the source, and the reverse at its first
    // pixel (both terminal capacities of each node rise by the same amount,
    // which adds a constant to every cut), so every node's residual stays
    // its net capacity less its net outflow.
    void replaceTerm(uint32_t m, uint32_t y, uint32_t x, const KeptPairTerm& before, const KeptPairTerm& now) {
        EnergyValue& ry = m_layout.residual(y);
        EnergyValue& rx = m_layout.residual(x);
        ry += now.to_y - before.to_y;
        rx += now.to_x - before.to_x;
        EnergyValue& f = m_layout.flow(m);
        if (f > now.forward) {
            const EnergyValue excess = f - now.forward;
            f = now.forward;
            rx += excess;
            ry -= excess;
        } else if (f < -now.backward) {
            const EnergyValue excess = -now.backward - f;
            f = -now.backward;
            rx -= excess;
            ry += excess;
        }
    }

    // Writes alpha into every active pixel of the source tree. After a move
    // brought up to date with joins tracked, the only pixels that can be
    // there are those whose label changed since alpha's last move (a pixel
    // there at the end of that move took alpha then) and those hung in the
    // source tree since; touched(visit) calls visit(p) for a superset of the
    // first (every pixel of the blocks a change event touched: a pixel set
    // back to its old label does not differ from the snapshot).
    template <class Touched>
    void writeBack(ChangeRecorder& changes, const Touched& touched) {
        if (m_joined && m_joined_count <= m_joined_room) {
            touched([&](uint32_t p) { writeBackAt(p, changes); });
            for (uint32_t i = 0; i < m_joined_count; ++i) writeBackAt(m_joined[i], changes);
            return;
        }
        const uint32_t n = m_layout.pixelCount();
        for (uint32_t p = 0; p < n; ++p) writeBackAt(p, changes);
    }

private:
    LABRIX_ALWAYS_INLINE void writeBackAt(uint32_t p, ChangeRecorder& changes) {
        int32_t* lab = m_layout.labels();
        const int32_t l = lab[p];
        const int32_t alpha = m_layout.alpha();
        if (l == alpha) return;
        const uint32_t link = m_layout.link(p);
        if (link == LINK_NONE || (link & LINK_SINK_TREE)) return;
        lab[p] = alpha;
        changes.note(static_cast<int32_t>(p), l, alpha);
    }

    LABRIX_ALWAYS_INLINE uint32_t queueNext(uint32_t i) const { return m_layout.node(i).queue_next; }
    LABRIX_ALWAYS_INLINE void setQueueNext(uint32_t i, uint32_t v) { m_layout.node(i).queue_next = v; }

    // Flow of pair m toward its first pixel grows by x, up to the forward
    // capacity; returns the forward residual left (exactly 0 when x takes
    // it all).
    LABRIX_ALWAYS_INLINE EnergyValue towardFirst(uint32_t m, EnergyValue x) {
        const EnergyValue cap = m_layout.caps(m)[0];
        EnergyValue& f = m_layout.flow(m);
        if (x >= cap - f) {
            f = cap;
            return 0;
        }
        f += x;
        return cap - f;
    }
    // The same toward its second pixel, up to the backward capacity.
    LABRIX_ALWAYS_INLINE EnergyValue towardSecond(uint32_t m, EnergyValue x) {
        const EnergyValue cap = m_layout.caps(m)[1];
        EnergyValue& f = m_layout.flow(m);
        if (x >= cap + f) {
            f = -cap;
            return 0;
        }
        f -= x;
        return cap + f;
    }

    // Restores the trees' invariants at node u, whose residual or arcs may
    // have changed: hung from its terminal exactly when its residual is
    // nonzero, otherwise a tree arc with residual toward it from its parent
    // (source tree) or toward its parent (sink tree), or an orphan. It ends
    // active whatever tree it is in or adopted by, since its arcs may now
    // lead out of its tree (an orphan the solver frees is skipped). A node
    // that changes tree takes its neighbours with it into the active queue:
    // a passive neighbour of its old tree may now have a residual arc out of
    // that tree, which only its own growth is sure to find (u may be
    // orphaned and freed before it grows); its children in its old tree lose
    // their parent.
    template <class Solver>
    void repair(uint32_t u, Solver& solver) {
        const EnergyValue r = m_layout.residual(u);
        const uint32_t link = this->link(u);
        if (r != 0) {
            const uint32_t want = LINK_TERMINAL | (r < 0 ? LINK_SINK_TREE : 0);
            if (link != want) {
                if (link != LINK_NONE && twotree::treeOf(link) != twotree::treeOf(want)) {
                    const uint32_t old_tree = twotree::treeOf(link);
                    forEachArc(u, [&](uint32_t j, const Arc& a) {
                        const uint32_t jl = this->link(j);
                        if (jl == LINK_NONE) return false;
                        if (twotree::isArcLink(jl) && twotree::treeOf(jl) == old_tree &&
                            (jl & ~LINK_SINK_TREE) == reverseLink(a))
                            solver.makeOrphan(j);
                        solver.markActive(j);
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

    Layout m_layout;
    uint32_t* m_joined;
    uint32_t m_joined_count;
    uint32_t m_joined_room;
    uint32_t m_queue_head;  // 1 + node, 0 for none
    uint32_t m_queue_tail;
};

#endif
