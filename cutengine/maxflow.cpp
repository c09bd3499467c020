// The max-flow solver: two search trees over residual arcs, one hanging from
// the source and one from the sink, grown from active nodes in FIFO order.
// When a growth step touches the other tree, the path through both trees is
// augmented by its bottleneck; nodes whose tree arc (or terminal capacity)
// the augmentation saturates become orphans and look for a new parent in
// their own tree, preferring the shallowest one, or are freed. Depths are
// trusted only when their stamp equals the current growth step, so each
// node's depth is recomputed at most once per step. The loop ends when no
// node is active; the source tree is then exactly what the source reaches
// in the residual graph, the smallest source side of a minimum cut.
//
// A non-finite value would make an augmentation change nothing and the loop
// find the same path forever; maxflow() refuses graphs whose capacities
// could produce one (checkCapacityBound), the bottleneck of every path is
// checked to be finite and positive all the same, and debug builds assert
// that every residual the augmentation leaves is finite and nonnegative.
#include <cassert>
#include <cfloat>

#include "cutengine/flow_graph.h"

namespace {

const int32_t DEPTH_INFINITE = 1000000000;

inline bool isArcLink(uint32_t link) { return link >= 8; }
inline bool isTerminalLink(uint32_t link) { return (link >> 1) == (LINK_TERMINAL >> 1); }
inline bool isOrphanLink(uint32_t link) { return (link >> 1) == (LINK_ORPHAN >> 1); }
inline uint32_t treeOf(uint32_t link) { return link & LINK_SINK_TREE; }
inline FlowArc* linkArc(FlowArc* arcs, uint32_t link) { return arcs + ((link >> 2) - 2); }
inline FlowNode* headNode(FlowNode* tail, const FlowArc* a) { return tail + a->head_delta; }
inline FlowNode* tailNode(FlowNode* head, const FlowArc* a) { return head - a->head_delta; }

#ifndef NDEBUG
inline bool isResidual(EnergyValue v) { return v >= 0 && v <= FLT_MAX; }
#endif

}  // namespace

// Before the search: every path source -> i -> j -> sink of one arc gets
// as much flow as its three capacities allow, in one pass over the
// out-runs. On the graphs of vision problems most nodes have a terminal
// capacity and neighbours on the other side, and these paths are a large
// share of the flow; pushing them here costs a few operations an arc,
// where the search would grow a tree step to find each. Any flow is a
// start the search completes to a maximum one, and what the source reaches
// in the residual graph of a maximum flow does not depend on which one, so
// the cut is the one the search alone would find. Each push takes a
// minimum of three nonnegative values and moves it between residuals, so
// every value stays within the capacity bound.
void FlowGraph::pushDirectPaths() {
    FlowNode* const nodes = m_nodes;
    FlowArc* const arcs = m_arcs;
    const uint32_t node_count = m_node_count;
    EnergyValue pushed = 0;
    for (uint32_t i = 0; i < node_count; ++i) {
        FlowNode* const n = nodes + i;
        EnergyValue r = n->terminal_residual;
        if (r == 0) continue;
        FlowArc* const end = arcs + nodes[i + 1].out_begin;
        for (FlowArc* a = arcs + n->out_begin; a < end && r != 0; ++a) {
            FlowNode* const j = headNode(n, a);
            const EnergyValue rj = j->terminal_residual;
            if (r > 0 && rj < 0) {
                // source -> i -> j -> sink over the arc's forward residual.
                EnergyValue f = a->cap_forward;
                if (r < f) f = r;
                if (-rj < f) f = -rj;
                if (!(f > 0)) continue;
                a->cap_forward -= f;
                a->cap_backward += f;
                r -= f;
                j->terminal_residual = rj + f;
                pushed += f;
            } else if (r < 0 && rj > 0) {
                // source -> j -> i -> sink over the backward residual.
                EnergyValue f = a->cap_backward;
                if (-r < f) f = -r;
                if (rj < f) f = rj;
                if (!(f > 0)) continue;
                a->cap_backward -= f;
                a->cap_forward += f;
                r += f;
                j->terminal_residual = rj - f;
                pushed += f;
            }
        }
        n->terminal_residual = r;
    }
    m_flow += pushed;
}

EnergyValue FlowGraph::maxflow() {
    checkCapacityBound();
    prepareArcs();  // also plants the two trees (initTreeNode)

    FlowNode* current = nullptr;
    int32_t until_poll = 1;
    for (;;) {
        if (--until_poll == 0) {
            until_poll = kPollPeriod;
            if (m_poll_fn) m_poll_fn();
        }
        if (current) {
            current->queue_next = 0;
            if (current->tree_link == LINK_NONE) current = nullptr;
        }
        if (!current) {
            current = popActive();
            if (!current) break;
        }
        FlowNode* s_end;
        FlowNode* t_end;
        FlowArc* middle;
        bool middle_forward;
        bool found = treeOf(current->tree_link)
                         ? growTree<LINK_SINK_TREE>(current, &s_end, &t_end, &middle, &middle_forward)
                         : growTree<0>(current, &s_end, &t_end, &middle, &middle_forward);
        m_step += 1;
        if (found) {
            // The self-link keeps markActive off the node while the path is
            // worked off; it then grows again from the start of its runs.
            current->queue_next = static_cast<uint32_t>(current - m_nodes) + 1;
            augmentPath(s_end, t_end, middle, middle_forward);
            processOrphans();
        } else {
            current = nullptr;
        }
    }

    return m_flow;
}

inline void FlowGraph::markActive(FlowNode* n) {
    if (n->queue_next) return;
    const uint32_t link = static_cast<uint32_t>(n - m_nodes) + 1;
    if (m_fill_tail) m_fill_tail->queue_next = link;
    else m_fill_head = n;
    m_fill_tail = n;
    n->queue_next = link;
}

FlowNode* FlowGraph::popActive() {
    for (;;) {
        if (!m_drain_head) {
            m_drain_head = m_fill_head;
            m_drain_tail = m_fill_tail;
            m_fill_head = m_fill_tail = nullptr;
            if (!m_drain_head) return nullptr;
        }
        FlowNode* n = m_drain_head;
        FlowNode* next = m_nodes + (n->queue_next - 1);
        if (next == n) m_drain_head = m_drain_tail = nullptr;
        else m_drain_head = next;
        n->queue_next = 0;
        if (n->tree_link != LINK_NONE) return n;
    }
}

// Grows tree kTree from i by one step over i's residual arcs. The source
// tree follows cap_forward of out-arcs and cap_backward of in-arcs
// (i -> j), the sink tree the reverse (j -> i); middle receives the arc that
// joins the two trees, middle_forward whether the path crosses it tail to
// head.
template <uint32_t kTree>
bool FlowGraph::growTree(FlowNode* i, FlowNode** s_end, FlowNode** t_end, FlowArc** middle, bool* middle_forward) {
    const int32_t stamp = i->stamp;
    const int32_t depth = i->depth;
    FlowArc* const arcs = m_arcs;
    const uint32_t index = static_cast<uint32_t>(i - m_nodes);
    // An arc link of a neighbour whose parent is i, less the arc part.
    const uint32_t out_link = LINK_AT_HEAD | kTree;  // i is the tail, the neighbour the head
    const uint32_t in_link = kTree;
    // Neighbour j over arc a (index arc, link bits tag): hung from i when it
    // is free, or when the path through i is shorter; true, with the path's
    // ends, when j belongs to the other tree.
    auto visit = [&](FlowNode* j, FlowArc* a, uint32_t arc, uint32_t tag, bool crosses_forward) {
        const uint32_t link = j->tree_link;
        const bool free = link == LINK_NONE;
        if (!free && treeOf(link) != kTree) {
            *s_end = kTree ? j : i;
            *t_end = kTree ? i : j;
            *middle = a;
            *middle_forward = crosses_forward;
            return true;
        }
        if (free || (j->stamp <= stamp && j->depth > depth)) {
            j->tree_link = arcLinkOf(arc, tag, 0);
            j->parent = index;
            j->stamp = stamp;
            j->depth = depth + 1;
            if (free) markActive(j);
        }
        return false;
    };
    FlowArc* const out_end = arcs + (i + 1)->out_begin;
    for (FlowArc* a = arcs + i->out_begin; a < out_end; ++a) {
        if ((kTree ? a->cap_backward : a->cap_forward) == 0) continue;
        if (visit(headNode(i, a), a, static_cast<uint32_t>(a - arcs), out_link, !kTree)) return true;
    }
    const InArcRef* const in_end = m_in + (i + 1)->in_begin;
    for (const InArcRef* r = m_in + i->in_begin; r < in_end; ++r) {
        FlowArc* a = arcs + *r;
        if ((kTree ? a->cap_forward : a->cap_backward) == 0) continue;
        if (visit(tailNode(i, a), a, *r, in_link, kTree)) return true;
    }
    return false;
}

// The orphan lists are threaded through the nodes' parent fields, which an
// orphan does not use: nothing reads an orphan's parent (walks up a tree
// stop at an orphan link, or at a node whose depth is current before they
// would read it), and growth, the only other writer, never runs while
// orphans wait. So the solver needs no memory beyond the graph. Links are
// 1 + a node index, 0 ending a list.
inline void FlowGraph::pushOrphan(FlowNode* n) {
    n->tree_link = LINK_ORPHAN | treeOf(n->tree_link);
    n->parent = m_orphan_top;
    m_orphan_top = static_cast<uint32_t>(n - m_nodes) + 1;
}

inline void FlowGraph::queueOrphan(FlowNode* n) {
    n->tree_link = LINK_ORPHAN | treeOf(n->tree_link);
    n->parent = 0;
    const uint32_t link = static_cast<uint32_t>(n - m_nodes) + 1;
    if (m_orphan_tail) m_nodes[m_orphan_tail - 1].parent = link;
    else m_orphan_head = link;
    m_orphan_tail = link;
}

void FlowGraph::augmentPath(FlowNode* s_end, FlowNode* t_end, FlowArc* middle, bool middle_forward) {
    FlowArc* const arcs = m_arcs;
    FlowNode* const nodes = m_nodes;
    EnergyValue b = middle_forward ? middle->cap_forward : middle->cap_backward;
    // Bottleneck on the source side: capacities from parent to child.
    FlowNode* k = s_end;
    for (;;) {
        uint32_t link = k->tree_link;
        if (!isArcLink(link)) {
            if (!(k->terminal_residual >= b)) b = k->terminal_residual;
            break;
        }
        FlowArc* a = linkArc(arcs, link);
        EnergyValue cap = (link & LINK_AT_HEAD) ? a->cap_forward : a->cap_backward;
        if (!(cap >= b)) b = cap;  // a NaN capacity becomes the bottleneck
        k = nodes + k->parent;
    }
    // Sink side: capacities from child to parent.
    k = t_end;
    for (;;) {
        uint32_t link = k->tree_link;
        if (!isArcLink(link)) {
            if (!(-k->terminal_residual >= b)) b = -k->terminal_residual;
            break;
        }
        FlowArc* a = linkArc(arcs, link);
        EnergyValue cap = (link & LINK_AT_HEAD) ? a->cap_backward : a->cap_forward;
        if (!(cap >= b)) b = cap;  // a NaN capacity becomes the bottleneck
        k = nodes + k->parent;
    }

    // Written so that a NaN anywhere on the path fails too.
    if (!(b > 0 && b <= FLT_MAX)) fail("The max-flow solver met a capacity that is not finite; scale the costs down");

    if (middle_forward) {
        middle->cap_backward += b;
        middle->cap_forward -= b;
    } else {
        middle->cap_forward += b;
        middle->cap_backward -= b;
    }
    assert(isResidual(middle->cap_forward) && isResidual(middle->cap_backward));

    k = s_end;
    for (;;) {
        uint32_t link = k->tree_link;
        if (!isArcLink(link)) {
            k->terminal_residual -= b;
            assert(isResidual(k->terminal_residual));
            if (k->terminal_residual == 0) pushOrphan(k);
            break;
        }
        FlowArc* a = linkArc(arcs, link);
        FlowNode* parent = nodes + k->parent;
        EnergyValue* down;
        if (link & LINK_AT_HEAD) {
            down = &a->cap_forward;
            a->cap_backward += b;
        } else {
            down = &a->cap_backward;
            a->cap_forward += b;
        }
        *down -= b;
        assert(isResidual(*down) && isResidual(a->cap_forward) && isResidual(a->cap_backward));
        if (*down == 0) pushOrphan(k);
        k = parent;
    }
    k = t_end;
    for (;;) {
        uint32_t link = k->tree_link;
        if (!isArcLink(link)) {
            k->terminal_residual += b;
            assert(isResidual(-k->terminal_residual));
            if (k->terminal_residual == 0) pushOrphan(k);
            break;
        }
        FlowArc* a = linkArc(arcs, link);
        FlowNode* parent = nodes + k->parent;
        EnergyValue* up;
        if (link & LINK_AT_HEAD) {
            up = &a->cap_backward;
            a->cap_forward += b;
        } else {
            up = &a->cap_forward;
            a->cap_backward += b;
        }
        *up -= b;
        assert(isResidual(*up) && isResidual(a->cap_forward) && isResidual(a->cap_backward));
        if (*up == 0) pushOrphan(k);
        k = parent;
    }
    m_flow += b;
    assert(m_flow - m_flow == 0);  // finite
}

// The orphans of one augmentation are taken from the stack (newest first);
// the orphans that adopting one of them makes are queued behind it and
// settled, in FIFO order, before the next one.
void FlowGraph::processOrphans() {
    while (m_orphan_top) {
        FlowNode* const first = m_nodes + (m_orphan_top - 1);
        m_orphan_top = first->parent;
        first->parent = 0;
        m_orphan_head = m_orphan_tail = static_cast<uint32_t>(first - m_nodes) + 1;
        while (m_orphan_head) {
            FlowNode* const n = m_nodes + (m_orphan_head - 1);
            m_orphan_head = n->parent;
            if (!m_orphan_head) m_orphan_tail = 0;
            if (treeOf(n->tree_link)) adoptOrphan<true>(n);
            else adoptOrphan<false>(n);
        }
    }
}

namespace {

// Depth of candidate parent j in its tree, or DEPTH_INFINITE when its path
// to the terminal passes an orphan. Exact depths found are stamped with
// step so that later candidates of the same step stop there. The walk reads
// node records only.
inline int32_t candidateDepth(FlowNode* nodes, FlowNode* j, int32_t step) {
    int32_t d = 0;
    FlowNode* k = j;
    for (;;) {
        if (k->stamp == step) {
            d += k->depth;
            break;
        }
        d += 1;
        uint32_t link = k->tree_link;
        if (isTerminalLink(link)) {
            k->stamp = step;
            k->depth = 1;
            break;
        }
        if (isOrphanLink(link)) return DEPTH_INFINITE;
        k = nodes + k->parent;
    }
    int32_t dd = d;
    for (k = j; k->stamp != step; k = nodes + k->parent) {
        k->stamp = step;
        k->depth = dd;
        dd -= 1;
    }
    return d;
}

}  // namespace

// Adoption of an orphan of either tree. The two trees differ only in the
// direction of the residual capacity that matters: a source-tree parent j
// must reach i (j -> i), a sink-tree parent must be reached from i (i -> j).
// Seen from i, that is cap_backward of an out-arc and cap_forward of an
// in-arc in the source tree, and the reverse in the sink tree; the tree is a
// template argument, so each instance has the plain field reads.
template <bool kSinkTree>
void FlowGraph::adoptOrphan(FlowNode* i) {
    const uint32_t tree = kSinkTree ? LINK_SINK_TREE : 0;
    auto outCapacity = [](const FlowArc* a) { return kSinkTree ? a->cap_forward : a->cap_backward; };
    auto inCapacity = [](const FlowArc* a) { return kSinkTree ? a->cap_backward : a->cap_forward; };
    auto inThisTree = [](uint32_t link) { return link != LINK_NONE && treeOf(link) == (kSinkTree ? LINK_SINK_TREE : 0u); };

    FlowNode* const nodes = m_nodes;
    FlowArc* const arcs = m_arcs;
    const uint32_t index = static_cast<uint32_t>(i - nodes);
    uint32_t best = LINK_NONE;
    uint32_t best_parent = 0;
    int32_t best_depth = DEPTH_INFINITE;
    const int32_t step = m_step;
    FlowArc* const out_begin = arcs + i->out_begin;
    FlowArc* const out_end = arcs + (i + 1)->out_begin;
    const InArcRef* const in_begin = m_in + i->in_begin;
    const InArcRef* const in_end = m_in + (i + 1)->in_begin;
    // The first candidate of the least depth wins. No depth is below 1 (a
    // node hanging from its terminal), so the search stops at the first
    // candidate of depth 1: the later ones could only tie.
    for (FlowArc* a = out_begin; a < out_end; ++a) {
        if (outCapacity(a) == 0) continue;
        FlowNode* j = headNode(i, a);
        if (!inThisTree(j->tree_link)) continue;
        int32_t d = candidateDepth(nodes, j, step);
        if (d < best_depth) {
            best = arcLinkOf(static_cast<uint32_t>(a - arcs), 0, tree);
            best_parent = static_cast<uint32_t>(j - nodes);
            best_depth = d;
            if (d == 1) break;
        }
    }
    for (const InArcRef* r = best_depth > 1 ? in_begin : in_end; r < in_end; ++r) {
        FlowArc* a = arcs + *r;
        if (inCapacity(a) == 0) continue;
        FlowNode* j = tailNode(i, a);
        if (!inThisTree(j->tree_link)) continue;
        int32_t d = candidateDepth(nodes, j, step);
        if (d < best_depth) {
            best = arcLinkOf(*r, LINK_AT_HEAD, tree);
            best_parent = static_cast<uint32_t>(j - nodes);
            best_depth = d;
            if (d == 1) break;
        }
    }
    i->tree_link = best;
    if (best != LINK_NONE) {
        i->parent = best_parent;
        i->stamp = step;
        i->depth = best_depth + 1;
        return;
    }

    // Freed: neighbours of its former tree that could link to i again may
    // grow into it, and its children lose their parent.
    i->stamp = 0;
    for (FlowArc* a = out_begin; a < out_end; ++a) {
        FlowNode* j = headNode(i, a);
        const uint32_t link = j->tree_link;
        if (!inThisTree(link)) continue;
        if (outCapacity(a) != 0) markActive(j);
        if (isArcLink(link) && j->parent == index) queueOrphan(j);
    }
    for (const InArcRef* r = in_begin; r < in_end; ++r) {
        FlowArc* a = arcs + *r;
        FlowNode* j = tailNode(i, a);
        const uint32_t link = j->tree_link;
        if (!inThisTree(link)) continue;
        if (inCapacity(a) != 0) markActive(j);
        if (isArcLink(link) && j->parent == index) queueOrphan(j);
    }
}
