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
// plain move's result or refusal.
#include "mex.h"
#include "optimizer/kept_flow.h"
#include "optimizer/move_profile.h"
#include "optimizer/move_reuse.h"
#include "optimizer/move_workspace.h"

namespace {

// A move that finds more than this share of the pixels changed plants
// afresh: bringing so much up to date costs more than a fresh flow.
const int32_t kFreshShare = 2;  // more than half

struct ResumedExpansion {
    const MoveCosts& c;
    const Lumora& object;
    MoveReuse& reuse;
    int32_t alpha;
    void* block;
    bool fresh;
    uint64_t since;  // serial of the labelling the kept flow holds
    MoveWorkspace::ResumeScratch& scratch;
    MoveProfile* profile;
    double started;

    template <class Data, class Smooth>
    bool grid(const Data& d, const Smooth& s) {
        typedef KeptGridNet<Data, Smooth> Net;
        Net net(c, d, s, alpha, static_cast<typename Net::Node*>(block), static_cast<typename Net::Scratch*>(scratch.nodes),
                scratch.gen);
        TwoTreeSolver<Net> solver(net, scratch.orphans, static_cast<uint32_t>(c.num_pixels), scratch.next_step);
        if (!fresh) {
            const int32_t count = changedPixels(net);
            if (count > c.num_pixels / kFreshShare) fresh = true;
            else if (!net.update(scratch.pixels, count, solver)) return false;
        }
        if (fresh && !net.plant(solver)) return false;
        const double built = profile ? MoveProfile::now() : 0;
        solver.run();
        const double solved = profile ? MoveProfile::now() : 0;
        scratch.next_step = solver.step() + 1;
        ChangeRecorder changes(&reuse, object);
        const int32_t variables = net.writeBack(changes);
        changes.finish();
        if (profile) profile->addMove((built - started) + (MoveProfile::now() - solved), solved - built, variables);
        return true;
    }

    // General graphs are not kept yet: built the plain way.
    template <class Data, class Smooth>
    bool graph(const Data&, const Smooth&) {
        return false;
    }

    // The pixels whose label differs from the snapshot, ascending: only the
    // blocks that a change event touched since the snapshot are read.
    template <class Net>
    int32_t changedPixels(const Net& net) const {
        const int32_t* lab = c.labels;
        const int32_t N = c.num_pixels;
        const int32_t B = MoveReuse::kPixelsPerBlock;
        int32_t count = 0;
        for (int32_t b = 0, p0 = 0; p0 < N; ++b, p0 += B) {
            if (reuse.blockSerial(b) <= since) continue;
            const int32_t end = N - p0 < B ? N : p0 + B;
            for (int32_t p = p0; p < end; ++p)
                if (net.snapshot(p) != lab[p]) scratch.pixels[count++] = p;
        }
        return count;
    }
};

}  // namespace

bool Lumora::resumedExpansionMove(int32_t alpha, MoveWorkspace& workspace) {
    MoveProfile* profile = MoveProfile::active();
    const double started = profile ? MoveProfile::now() : 0;
    MoveReuse& reuse = *m_reuse;
    KeptFlow& kept = reuse.kept(alpha);
    MoveCosts costs;
    fillMoveCosts(costs);
    if (!costs.grid) {
        kept.valid = false;
        return false;
    }
    MoveWorkspace::ResumeScratch* scratch = workspace.resumeScratch(static_cast<size_t>(m_num_pixels),
                                                                    sizeof(GridScratchNode<2>));
    reportError(scratch == nullptr, "Not enough memory");
    // A new kept flow stays call-scoped until the move completes it.
    void* block = kept.block;
    if (!block) {
        block = PersistentHeap::allocate(reuse.keptBytesPerLabel());
        reportError(block == nullptr, "Not enough memory");
    }
    const bool fresh = !kept.valid || !kept.block;
    const uint64_t since = kept.time;
    const uint64_t now = reuse.changes();
    kept.valid = false;
    ResumedExpansion move{costs, *this, reuse, alpha, block, fresh, since, *scratch, profile, started};
    if (!withCostTerms(costs, move)) {
        if (block != kept.block) PersistentHeap::release(block);
        return false;
    }
    if (block != kept.block) {
        PersistentHeap::keep(block);
        kept.block = block;
    }
    kept.time = now;
    kept.valid = true;
    return true;
}
