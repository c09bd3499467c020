// The expansion move on alpha resumed from alpha's kept flow (kept_flow.h):
// the flow and search trees alpha's last move ended with are brought up to
// date with the pixels whose label changed since, the trees are repaired at
// the nodes whose data costs changed since (their residuals were shifted
// when the costs changed, cost_updates.cpp), and the solve continues from
// them. The first move on a label, and a move after the kept flow was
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
#include "mex.h"
#include "optimizer/move_instances.h"
#include "optimizer/resumed_expansion.h"

bool Lumora::resumedExpansionMove(int32_t alpha, MoveWorkspace& workspace) {
    if (m_grid_graph) return resumedGridExpansionMove(alpha, workspace);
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
    size_t M = pairs ? pairs->num_pairs : 0;
    if (!pairs) {
        M = countPairTerms();
        if (M > kMaxKeptGraphPairs ||
            !reuse.keptFits(keptGraphBytes(m_num_pixels, M), keptGraphPairsBytes(m_num_pixels, M))) {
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
    const size_t kept_bytes = keptGraphBytes(m_num_pixels, M);
    const size_t scratch_bytes = keptGraphScratchBytes(m_num_pixels, M);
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
    const uint64_t costs_now = reuse.costChanges();
    ResumedExpansion move{costs,  *this, reuse,   alpha,    kept.block, fresh,  since,
                          kept.cost_time, pairs, *scratch, profile,    started};
    if (!runMoveTerms(move)) {
        workspace.discardResumeScratch();
        return false;
    }
    kept.time = now;
    kept.cost_time = costs_now;
    kept.valid = true;
    return true;
}
