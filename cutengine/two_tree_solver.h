// TwoTreeSolver: the two-search-tree augmenting-path max-flow method over a
// graph described by a Net, for graphs that outlive one solve and for the
// grid solver, whose graph is the grid itself. The flow, the terminal
// residuals and the search trees stay in the Net between solves; a caller
// that changes some capacities repairs the trees around them (makeOrphan,
// markActive) and calls run() again, which continues from the flow it finds
// instead of from zero. That is the method of dynamic cuts: after a small
// change, the new maximum flow is a short walk from the old one.
//
// The method is FlowGraph's (maxflow.cpp): a source tree and a sink tree of
// residual arcs, grown from active nodes in the order the Net's queue gives
// them (first in, first out); a growth step that touches the other tree
// augments the path through both by its bottleneck; nodes cut off by a
// saturated arc become orphans and look for the shallowest new parent in
// their own tree, or are freed. When no node is active the source tree is
// exactly what the source reaches in the residual graph, the smallest
// source side of a minimum cut, whatever flow the solve started from and
// whatever order the nodes were grown in.
//
// Net interface (every member inline, nodes named by uint32 indices):
//   link(i), setLink(i, l)    tree link: LINK_NONE (free), LINK_TERMINAL or
//                             LINK_ORPHAN with the tree bit, or an arc link
//                             (>= 8, Net-defined) with the tree bit
//   terminal(i), setTerminal  net terminal residual: > 0 from the source,
//                             < 0 (negated) to the sink
//   stamp(i), depth(i), setDepth(i, stamp, depth)
//   markActive(i)             queues a node for growth (once: a queued node
//                             stays queued)
//   popActive()               the next queued node, taken off the queue, or
//                             kNoNode when none is left
//   holdActive(i), releaseActive(i)  the node being grown: a queue that can
//                             keep markActive off it meanwhile does so
//   forEachArc(i, f)          f(j, arc) for every arc pair of i; stops and
//                             returns true when f returns true
//   residualOut(i, a), residualIn(i, a)   residual i -> j and j -> i
//   push(i, a, x), pushIn(i, a, x)        move x along i -> j (j -> i) and
//                             return what is left of that residual; x equal
//                             to the residual must leave exactly 0
//   arcLink(a), reverseLink(a)  the arc link naming a as the parent arc of
//                             the node it is seen from, and of the other end
//   parentOf(i, link, &a)     the parent of an arc-linked node and its arc
//   parentIndex(i, link)      the parent alone
//   orphanNext(i), setOrphanNext(i, v)  a waiting orphan's list link (1 +
//                             the next node, 0 at the end), kept where the
//                             node's stamp is (an orphan's stamp means
//                             nothing until it is adopted)
//   poll()                    true to go on; false stops the run (a net that
//                             may not end the host call, on a worker
//                             thread, stops this way); it may also end the
//                             host call
//   fail(message)             reports; a net that may not end the host call
//                             (a worker thread's) returns, and the run stops
//
// Depths steer growth and adoption toward shallow trees; a depth is trusted
// only when its stamp is at least the solve's base (the first step of this
// run). Older stamps belong to earlier solves: such a node counts as depth 1,
// stamped at the base, when terminal-linked (its depth is 1 whenever it was
// stamped), and as kUnknownDepth otherwise, which keeps depths
// non-decreasing down every tree (so a reparenting in growth can never make
// a cycle) without touching every node at the start of a solve.
//
// Orphans wait in two lists threaded through the nodes themselves (their
// stamp fields): those an augmentation or a caller's repair makes on a
// stack, and the orphans that settling the top one frees, first in first
// out. So a solve needs no memory beyond the Net's nodes, and a worker
// thread can run one without asking its host for any. A walk up a tree
// looks at a node's link before its stamp, so an orphan's list link is
// never taken for a stamp; a waiting orphan that a caller's repair linked
// again leaves the stack, with a stale stamp, before the run walks a tree.
//
// Invariants between runs: a node is terminal-linked exactly when its
// terminal residual is nonzero, in the tree of its sign; every tree arc has
// residual capacity toward the child (source tree) or toward the parent
// (sink tree); no node is queued and no orphan waits. The caller restores
// them around whatever it changed before it calls run().
//
// run() returns false when poll() stopped it: the flow is then feasible but
// not maximum, and the caller drops it. Not supported: negative residuals.
// Nothing here allocates.
#ifndef LABRIX_CUTENGINE_TWO_TREE_SOLVER_H
#define LABRIX_CUTENGINE_TWO_TREE_SOLVER_H

#include <cfloat>
#include <cstdint>

#include "cutengine/flow_graph.h"

namespace twotree {

const int32_t kInfiniteDepth = 1000000000;
const int32_t kUnknownDepth = 1 << 29;

inline bool isArcLink(uint32_t link) { return link >= 8; }
inline bool isTerminalLink(uint32_t link) { return (link >> 1) == (LINK_TERMINAL >> 1); }
inline bool isOrphanLink(uint32_t link) { return (link >> 1) == (LINK_ORPHAN >> 1); }
inline uint32_t treeOf(uint32_t link) { return link & LINK_SINK_TREE; }

const uint32_t kNoNode = UINT32_MAX;
// A stamp below every solve's base: the node's depth is not trusted.
const int32_t kStaleStamp = INT32_MIN;

// Restores the trees' invariants at node i after a caller changed its
// terminal residual alone (no arc changed). As long as i keeps its tree,
// the tree holds the same nodes and every arc between the trees is as
// saturated as before, so no augmenting path is new: a node that gained a
// residual of its tree's sign just hangs from its terminal now
// (net.hangFromTerminal: it joins nothing), one that lost its residual is an
// orphan, one that keeps its sign is as it was. A node hung by an arc whose
// residual now has the other tree's sign lies on a path from the source to
// the sink: what the path takes is pushed (solver.augmentTerminal); if that
// uses up the residual, the node keeps its tree. Otherwise the node must
// change tree, which repair() does for a free node at once; with defer, a
// node in a tree is left for later instead (true is returned), and one
// hung from its terminal is made an orphan first, so that settling the
// orphans can give it a path through its tree before it is tried again
// without defer.
template <class Net, class Solver, class Repair>
bool restoreTerminal(Net& net, Solver& solver, uint32_t i, bool defer, Repair&& repair) {
    const EnergyValue r = net.terminal(i);
    const uint32_t l = net.link(i);
    if (r == 0) {
        if (isTerminalLink(l)) solver.makeOrphan(i);
        return false;
    }
    const uint32_t want = LINK_TERMINAL | (r < 0 ? LINK_SINK_TREE : 0u);
    if (l == want) return false;
    if (l != LINK_NONE && treeOf(l) == treeOf(want)) {
        // A waiting orphan stays on the orphan list: adoption hangs it from
        // its terminal. Relinking it here would leave it listed while later
        // repairs could orphan it a second time.
        if (!isOrphanLink(l)) net.hangFromTerminal(i, want);
        return false;
    }
    if (isArcLink(l) && solver.augmentTerminal(i) && net.terminal(i) == 0) return false;
    if (defer && net.link(i) != LINK_NONE) {
        if (isTerminalLink(net.link(i))) solver.makeOrphan(i);
        return true;
    }
    repair();
    return false;
}

}  // namespace twotree

template <class Net>
class TwoTreeSolver {
public:
    typedef typename Net::Arc Arc;

    // first_step: a step above every stamp a node holds from an earlier run
    // with depths worth keeping.
    TwoTreeSolver(Net& net, int32_t first_step)
        : m_net(net),
          m_stack(0),
          m_fifo_head(0),
          m_fifo_tail(0),
          m_base(first_step),
          m_step(first_step + 1) {}

    LABRIX_ALWAYS_INLINE void markActive(uint32_t i) { m_net.markActive(i); }

    // Cuts a tree node off its parent; it looks for a new one in run().
    // Orphans wait on a stack, newest first: an augmentation makes them from
    // the path's end toward the terminal, so the one nearest the terminal is
    // settled first and those below it find parents through it.
    LABRIX_ALWAYS_INLINE void makeOrphan(uint32_t i) {
        m_net.setLink(i, LINK_ORPHAN | twotree::treeOf(m_net.link(i)));
        m_net.setOrphanNext(i, m_stack);
        m_stack = i + 1;
    }

    // Node i hangs in a tree by an arc, and a caller changed its terminal
    // residual to the other tree's sign: a path runs from the source to the
    // sink through i's tree path and i's new terminal residual. Pushes its
    // bottleneck along it, as an augmentation through i would, and orphans
    // the nodes whose tree arc (or the root, whose terminal residual) it
    // saturates; i keeps its tree if its residual is used up. Pushes
    // nothing and returns false when the path meets an orphan or a root
    // whose residual no longer has its tree's sign (a change not repaired
    // yet): the caller repairs i instead.
    bool augmentTerminal(uint32_t i) {
        Net& net = m_net;
        const uint32_t link = net.link(i);
        if (!twotree::isArcLink(link)) return false;
        const bool sink = twotree::treeOf(link) != 0;
        const EnergyValue r = net.terminal(i);
        EnergyValue b = sink ? r : -r;
        if (!(b > 0)) return false;
        for (uint32_t k = i;;) {
            const uint32_t l = net.link(k);
            if (twotree::isTerminalLink(l)) {
                const EnergyValue root = sink ? -net.terminal(k) : net.terminal(k);
                if (!(root > 0)) return false;
                if (!(root >= b)) b = root;
                break;
            }
            if (!twotree::isArcLink(l)) return false;
            Arc a;
            const uint32_t parent = net.parentOf(k, l, &a);
            const EnergyValue cap = sink ? net.residualOut(k, a) : net.residualIn(k, a);
            if (!(cap >= b)) b = cap;
            k = parent;
        }
        if (!(b > 0 && b <= FLT_MAX)) return false;
        net.setTerminal(i, sink ? r - b : r + b);
        for (uint32_t k = i;;) {
            const uint32_t l = net.link(k);
            if (!twotree::isArcLink(l)) {
                const EnergyValue t = net.terminal(k);
                const EnergyValue left = sink ? (b >= -t ? 0 : t + b) : (b >= t ? 0 : t - b);
                net.setTerminal(k, left);
                if (left == 0) makeOrphan(k);
                break;
            }
            Arc a;
            const uint32_t parent = net.parentOf(k, l, &a);
            if ((sink ? net.push(k, a, b) : net.pushIn(k, a, b)) == 0) makeOrphan(k);
            k = parent;
        }
        return true;
    }

    // Settles the orphans waiting now, as run() does first. The caller may
    // change the trees before run() (orphans, nodes hung from their
    // terminal): the depths found now would be wrong for those, so run()
    // then starts as a new solve does, every stamp older than its base.
    void settleOrphans() {
        dropRelinkedOrphans();
        processOrphans();
        m_base = m_step + 1;
        m_step = m_base + 1;
    }

    // Settles the orphans, then grows and augments until no node is active;
    // false when poll() stopped it first.
    bool run() {
        dropRelinkedOrphans();
        processOrphans();
        uint32_t current = twotree::kNoNode;
        int32_t until_poll = 1;
        for (;;) {
            if (--until_poll == 0) {
                until_poll = kPollPeriod;
                if (!m_net.poll()) return false;
            }
            if (current != twotree::kNoNode) {
                m_net.releaseActive(current);
                if (m_net.link(current) == LINK_NONE) current = twotree::kNoNode;
            }
            if (current == twotree::kNoNode) {
                current = m_net.popActive();
                if (current == twotree::kNoNode) break;
            }
            Path path;
            const bool found = twotree::treeOf(m_net.link(current)) ? growTree<LINK_SINK_TREE>(current, path)
                                                                      : growTree<0>(current, path);
            m_step += 1;
            if (found) {
                // The node grows again once its path is worked off.
                m_net.holdActive(current);
                if (!augment(path)) return false;
                processOrphans();
            } else {
                current = twotree::kNoNode;
            }
        }
        return true;
    }

    int32_t step() const { return m_step; }
    bool hasOrphans() const { return m_stack != 0; }

    // A caller's repair may have linked a waiting orphan again (to its
    // terminal); it leaves the stack here, before any walk up a tree could
    // take its list link for a stamp, with a stale stamp, and before any
    // later repair could list it a second time.
    void dropRelinkedOrphans() {
        uint32_t kept = 0;  // the orphans that stay, in reverse
        while (m_stack) {
            const uint32_t i = m_stack - 1;
            m_stack = m_net.orphanNext(i);
            if (twotree::isOrphanLink(m_net.link(i))) {
                m_net.setOrphanNext(i, kept);
                kept = i + 1;
            } else {
                m_net.setDepth(i, twotree::kStaleStamp, 0);
            }
        }
        // Back in their order, newest first.
        while (kept) {
            const uint32_t i = kept - 1;
            kept = m_net.orphanNext(i);
            m_net.setOrphanNext(i, m_stack);
            m_stack = i + 1;
        }
    }

private:
    // The path found by a growth step: the node of the source tree, the node
    // of the sink tree, and the arc between them as seen from `from`, which
    // is the one of the two that grew.
    struct Path {
        uint32_t s_end;
        uint32_t t_end;
        uint32_t from;
        Arc middle;
    };

    // A terminal-linked node's depth is 1 whenever it was stamped, so it
    // counts as stamped at the run's start: the nodes growth hangs below it
    // get trusted depths.
    LABRIX_ALWAYS_INLINE int32_t effectiveStamp(uint32_t i) const {
        const int32_t s = m_net.stamp(i);
        if (s >= m_base) return s;
        return twotree::isTerminalLink(m_net.link(i)) ? m_base : m_base - 1;
    }
    LABRIX_ALWAYS_INLINE int32_t effectiveDepth(uint32_t i) const {
        if (m_net.stamp(i) >= m_base) return m_net.depth(i);
        return twotree::isTerminalLink(m_net.link(i)) ? 1 : twotree::kUnknownDepth;
    }

    // One growth step of tree kTree from i over its residual arcs: the source
    // tree follows i -> j, the sink tree j -> i.
    template <uint32_t kTree>
    bool growTree(uint32_t i, Path& path) {
        const int32_t stamp = effectiveStamp(i);
        const int32_t depth = effectiveDepth(i);
        Net& net = m_net;
        return net.forEachArc(i, [&](uint32_t j, const Arc& a) LABRIX_INLINE_LAMBDA {
            const EnergyValue residual = kTree ? net.residualIn(i, a) : net.residualOut(i, a);
            if (!(residual > 0)) return false;
            const uint32_t link = net.link(j);
            const bool free = link == LINK_NONE;
            if (!free && twotree::treeOf(link) != kTree) {
                path.s_end = kTree ? j : i;
                path.t_end = kTree ? i : j;
                path.from = i;
                path.middle = a;
                return true;
            }
            if (free || (effectiveStamp(j) <= stamp && effectiveDepth(j) > depth)) {
                net.setLink(j, net.reverseLink(a) | kTree);
                net.setDepth(j, stamp, depth + 1);
                if (free) net.markActive(j);
            }
            return false;
        });
    }

    // Pushes the bottleneck of the path; nodes whose tree arc (or terminal
    // residual) it saturates become orphans. False, pushing nothing, when
    // the bottleneck is not finite and positive (after fail(), for a net
    // whose fail() returns).
    bool augment(const Path& path) {
        Net& net = m_net;
        const bool from_source = path.from == path.s_end;
        EnergyValue b = from_source ? net.residualOut(path.from, path.middle) : net.residualIn(path.from, path.middle);
        for (uint32_t k = path.s_end;;) {
            const uint32_t link = net.link(k);
            if (!twotree::isArcLink(link)) {
                const EnergyValue r = net.terminal(k);
                if (!(r >= b)) b = r;
                break;
            }
            Arc a;
            const uint32_t parent = net.parentOf(k, link, &a);
            const EnergyValue cap = net.residualIn(k, a);  // parent -> k
            if (!(cap >= b)) b = cap;  // a NaN capacity becomes the bottleneck
            k = parent;
        }
        for (uint32_t k = path.t_end;;) {
            const uint32_t link = net.link(k);
            if (!twotree::isArcLink(link)) {
                const EnergyValue r = -net.terminal(k);
                if (!(r >= b)) b = r;
                break;
            }
            Arc a;
            const uint32_t parent = net.parentOf(k, link, &a);
            const EnergyValue cap = net.residualOut(k, a);  // k -> parent
            if (!(cap >= b)) b = cap;
            k = parent;
        }
        // Written so that a NaN anywhere on the path fails too.
        if (!(b > 0 && b <= FLT_MAX)) {
            net.fail("The max-flow solver met a capacity that is not finite; scale the costs down");
            return false;
        }

        if (from_source) net.push(path.from, path.middle, b);
        else net.pushIn(path.from, path.middle, b);
        for (uint32_t k = path.s_end;;) {
            const uint32_t link = net.link(k);
            if (!twotree::isArcLink(link)) {
                const EnergyValue r = net.terminal(k);
                const EnergyValue left = b >= r ? 0 : r - b;
                net.setTerminal(k, left);
                if (left == 0) makeOrphan(k);
                break;
            }
            Arc a;
            const uint32_t parent = net.parentOf(k, link, &a);
            if (net.pushIn(k, a, b) == 0) makeOrphan(k);
            k = parent;
        }
        for (uint32_t k = path.t_end;;) {
            const uint32_t link = net.link(k);
            if (!twotree::isArcLink(link)) {
                const EnergyValue r = net.terminal(k);
                const EnergyValue left = b >= -r ? 0 : r + b;
                net.setTerminal(k, left);
                if (left == 0) makeOrphan(k);
                break;
            }
            Arc a;
            const uint32_t parent = net.parentOf(k, link, &a);
            if (net.push(k, a, b) == 0) makeOrphan(k);
            k = parent;
        }
        return true;
    }

    // The orphan on top of the stack is settled, and the orphans its
    // adoption makes (the children of a freed node) queue behind it and are
    // settled, first in first out, before the next one.
    void processOrphans() {
        while (m_stack) {
            const uint32_t top = m_stack - 1;
            m_stack = m_net.orphanNext(top);
            m_net.setOrphanNext(top, 0);
            m_fifo_head = m_fifo_tail = top + 1;
            while (m_fifo_head) {
                const uint32_t i = m_fifo_head - 1;
                m_fifo_head = m_net.orphanNext(i);
                if (!m_fifo_head) m_fifo_tail = 0;
                const uint32_t link = m_net.link(i);
                if (twotree::treeOf(link)) adopt<LINK_SINK_TREE>(i);
                else adopt<0>(i);
            }
        }
    }

    // An orphan made while one is being settled: at the queue's tail.
    void queueOrphan(uint32_t i) {
        m_net.setLink(i, LINK_ORPHAN | twotree::treeOf(m_net.link(i)));
        m_net.setOrphanNext(i, 0);
        if (m_fifo_tail) m_net.setOrphanNext(m_fifo_tail - 1, i + 1);
        else m_fifo_head = i + 1;
        m_fifo_tail = i + 1;
    }

    // Depth of candidate parent j in its tree, or kInfiniteDepth when its
    // path to the terminal passes an orphan; exact depths found are stamped
    // with the current step so that later candidates of the step stop there.
    int32_t candidateDepth(uint32_t j) {
        Net& net = m_net;
        const int32_t step = m_step;
        int32_t d = 0;
        for (uint32_t k = j;;) {
            const uint32_t link = net.link(k);
            if (twotree::isOrphanLink(link)) return twotree::kInfiniteDepth;
            if (net.stamp(k) == step) {
                d += net.depth(k);
                break;
            }
            d += 1;
            if (twotree::isTerminalLink(link)) {
                net.setDepth(k, step, 1);
                break;
            }
            k = net.parentIndex(k, link);
        }
        int32_t dd = d;
        for (uint32_t k = j; net.stamp(k) != step;) {
            net.setDepth(k, step, dd);
            dd -= 1;
            k = net.parentIndex(k, net.link(k));
        }
        return d;
    }

    // A source-tree parent j must reach i (j -> i), a sink-tree parent must
    // be reached from i (i -> j).
    template <uint32_t kTree>
    void adopt(uint32_t i) {
        Net& net = m_net;
        // An orphan whose terminal residual has its tree's sign hangs from
        // its terminal again. Only a caller's change of that residual
        // (new data costs on a kept flow) leaves one so: a solve gives an
        // orphan no terminal residual.
        const EnergyValue r = net.terminal(i);
        if (kTree ? r < 0 : r > 0) {
            net.setLink(i, LINK_TERMINAL | kTree);
            net.setDepth(i, m_step, 1);
            return;
        }
        auto towardI = [&](const Arc& a) { return kTree ? net.residualOut(i, a) : net.residualIn(i, a); };
        auto inTree = [](uint32_t link) { return link != LINK_NONE && twotree::treeOf(link) == kTree; };
        uint32_t best = LINK_NONE;
        int32_t best_depth = twotree::kInfiniteDepth;
        net.forEachArc(i, [&](uint32_t j, const Arc& a) {
            if (!inTree(net.link(j)) || !(towardI(a) > 0)) return false;
            const int32_t d = candidateDepth(j);
            if (d < best_depth) {
                best = net.arcLink(a) | kTree;
                best_depth = d;
            }
            // No depth is below 1: the later candidates could only tie.
            return d == 1;
        });
        if (best != LINK_NONE) {
            net.setLink(i, best);
            net.setDepth(i, m_step, best_depth + 1);
            return;
        }
        // Freed: neighbours of its former tree that could link to i again
        // may grow into it, and its children lose their parent.
        net.setLink(i, LINK_NONE);
        net.setDepth(i, twotree::kStaleStamp, 0);
        net.forEachArc(i, [&](uint32_t j, const Arc& a) {
            const uint32_t link = net.link(j);
            if (!inTree(link)) return false;
            if (towardI(a) > 0) markActive(j);
            if (twotree::isArcLink(link) && (link & ~LINK_SINK_TREE) == net.reverseLink(a)) queueOrphan(j);
            return false;
        });
    }

    Net& m_net;
    uint32_t m_stack;      // 1 + the newest waiting orphan, 0 for none
    uint32_t m_fifo_head;  // the queue of orphans freed while settling one
    uint32_t m_fifo_tail;
    int32_t m_base;
    int32_t m_step;
};

#endif
