// The expansion move on alpha resumed from alpha's kept flow (kept_flow.h):
// the flow and search trees alpha's last move ended with are brought up to
// date with the pixels whose label changed since, and the solve continues
// from them. The first move on a label, and a move after the kept flow was
// dropped, plants a fresh flow in the same records and solves it.
//
// The cut is the source tree of a finished solve: what the source reaches in
// the residual graph of a maximum flow, which is the smallest source side of
// a minimum cut whatever maximum flow the solve ends at, so the labelling is
// the plain move's (to the bit when the costs are integers and every sum is
// exact). A pixel takes alpha when its node ends in the source tree.
//
// The kept flow is marked invalid before anything of it changes and valid
// once the labels are written: a move the host ends in between (an
// interrupt polled in the solve, refused memory) leaves it dropped, and the
// next move on alpha plants afresh. A term the kept flow cannot hold (not
// regular, or a cost out of the range kept flows accept) drops it too, and
// the caller builds the move the plain way, which then gives exactly the
// plain move's result or refusal. So does optional memory the system
// refuses (a kept flow, the pair terms, the scratch), after every kept flow
// is dropped for good (MoveReuse::dropKeptFlows): no refusal of kept state
// ends the call.
#include <type_traits>

#include "mex.h"
#include "optimizer/kept_graph_flow.h"
#include "optimizer/kept_grid_flow.h"
#include "optimizer/move_profile.h"
#include "optimizer/move_reuse.h"
#include "optimizer/move_workspace.h"

namespace {

// A move that finds more than this share of the pixels changed plants
// afresh: bringing so much up to date, and the solve from it, cost more
// than a fresh flow (measured on large grids, where the two meet at about a
// sixth to a fifth).
const int32_t kFreshShare = 5;  // more than a fifth

struct ResumedExpansion {
    const MoveCosts& c;
    const Lumora& object;
    MoveReuse& reuse;
    int32_t alpha;
    void* block;
    bool fresh;
    uint64_t since;  // serial of the labelling the kept flow holds
    const KeptGraphPairs* pairs;
    MoveWorkspace::ResumeScratch& scratch;
    MoveProfile* profile;
    double started;

    // One solve per neighbourhood and cost reader (kept_flow.h).
    bool run() {
        return withKeptCosts(c, [&](const auto& costs) {
            typedef std::decay_t<decltype(costs)> Costs;
            if (!c.grid)
                return solve(KeptGraphLayout<Costs>(c, costs, alpha, *pairs, block, scratch.nodes, scratch.gen));
            return withNeighbourhood(c.connectivity, [&](auto nbh) {
                return solve(KeptGridLayout<decltype(nbh), Costs>(c, costs, alpha, block, scratch.nodes, scratch.gen));
            });
        });
    }

    template <class Layout>
    bool solve(const Layout& layout) {
        typedef KeptFlowNet<Layout> Net;
        Net net(layout);
        TwoTreeSolver<Net> solver(net, scratch.orphans, static_cast<uint32_t>(c.num_pixels), scratch.next_step);
        if (!fresh) {
            const int32_t count = changedPixels(net.layout());
            if (count > c.num_pixels / kFreshShare) {
                fresh = true;
            } else {
                net.trackJoins(scratch.joined, static_cast<uint32_t>(c.num_pixels));
                if (!net.update(scratch.pixels, count, scratch.marks, solver)) return false;
            }
        }
        if (fresh && !net.plant(solver)) return false;
        const double built = profile ? MoveProfile::now() : 0;
        solver.run();
        const double solved = profile ? MoveProfile::now() : 0;
        scratch.next_step = solver.step() + 1;
        ChangeRecorder changes(&reuse, object);
        net.writeBack(changes, [&](const auto& visit) { forEachTouchedPixel(visit); });
        if (profile) {
            const double done = MoveProfile::now();
            profile->addMove((built - started) + (done - solved), solved - built, activePixels());
        }
        return true;
    }

    // The move's variables, for the benchmark's profile (not timed).
    int32_t activePixels() const {
        int32_t n = 0;
        for (int32_t p = 0; p < c.num_pixels; ++p) n += c.labels[p] != alpha;
        return n;
    }

    // Calls visit(p) for every pixel of the blocks that a change event
    // touched since the snapshot, ascending.
    template <class Visit>
    void forEachTouchedPixel(const Visit& visit) const {
        const int32_t N = c.num_pixels;
        const int32_t B = MoveReuse::kPixelsPerBlock;
        for (int32_t b = 0, p0 = 0; p0 < N; ++b, p0 += B) {
            if (reuse.blockSerial(b) <= since) continue;
            const int32_t end = N - p0 < B ? N : p0 + B;
            for (int32_t p = p0; p < end; ++p) visit(static_cast<uint32_t>(p));
        }
    }

    // The pixels whose label differs from the snapshot, ascending, into the
    // scratch's pixel list; returns their count.
    template <class Layout>
    int32_t changedPixels(const Layout& layout) const {
        const int32_t* lab = c.labels;
        int32_t count = 0;
        forEachTouchedPixel([&](uint32_t p) {
            if (layout.snapshot(p) != lab[p]) scratch.pixels[count++] = static_cast<int32_t>(p);
        });
        return count;
    }
};

}  // namespace

bool Lumora::resumedExpansionMove(int32_t alpha, MoveWorkspace& workspace) {
    MoveProfile* profile = MoveProfile::active();
    const double started = profile ? MoveProfile::now() : 0;
    MoveReuse& reuse = *m_reuse;
    KeptFlow& kept = reuse.kept(alpha);
    if (!reuse.keepsFlows()) return false;
    MoveCosts costs;
    fillMoveCosts(costs);

    // A general graph's pair terms, built on the first move and shared by
    // every label's kept flow; kept flows that would not fit the budget
    // with them are not kept.
    const KeptGraphPairs* pairs = reuse.graph();
    size_t kept_bytes = reuse.keptBytesPerLabel();
    size_t scratch_bytes = keptGridScratchBytes(m_num_pixels, gridStepCount());
    if (!m_grid_graph) {
        size_t M = pairs ? pairs->num_pairs : 0;
        if (!pairs) {
            M = countPairTerms();
            if (M > kMaxKeptGraphPairs || !reuse.keptFits(keptGraphBytes(m_num_pixels, M),
                                                          keptGraphPairsBytes(m_num_pixels, M))) {
                kept.valid = false;
                return false;
            }
            KeptGraphPairs* built = buildKeptGraphPairs();
            if (!built) {
                reuse.dropKeptFlows();
                return false;
            }
            reuse.attachGraph(built, keptGraphPairsBytes(m_num_pixels, M), keptGraphBytes(m_num_pixels, M));
            pairs = built;
        }
        kept_bytes = keptGraphBytes(m_num_pixels, M);
        scratch_bytes = keptGraphScratchBytes(m_num_pixels, M);
    }
    MoveWorkspace::ResumeScratch* scratch =
        workspace.resumeScratch(reuse.scratch(), static_cast<size_t>(m_num_pixels), scratch_bytes);
    const bool fresh = !kept.valid || !kept.block;
    kept.valid = false;
    // A new kept flow is the object's from the start, marked invalid until
    // the move completes it.
    if (scratch && !kept.block) kept.block = PersistentHeap::allocateOptional(kept_bytes);
    if (!scratch || !kept.block) {
        reuse.dropKeptFlows();
        return false;
    }
    const uint64_t since = kept.time;
    const uint64_t now = reuse.changes();
    ResumedExpansion move{costs, *this, reuse, alpha, kept.block, fresh, since, pairs, *scratch, profile, started};
    if (!move.run()) {
        workspace.discardResumeScratch();
        return false;
    }
    kept.time = now;
    kept.valid = true;
    return true;
}
