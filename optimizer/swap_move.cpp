// The swap move on the labels (alpha, beta): every pixel labelled alpha or
// beta becomes one binary variable (0 = alpha, 1 = beta), every other pixel
// keeps its label and enters only through the unary terms of its alpha/beta
// neighbours. On a grid each variable gets all its terms at once, in pixel
// order: its data term, a pair term with each earlier neighbour that is a
// variable too, a unary term for every fixed neighbour. On a
// general graph the data terms come first, in pixel order, then the
// smoothness terms, pixel by pixel, a pair term from the list of the lower
// pixel.
//
// A swap move holds a small part of the pixels when there are many labels,
// so finding them is most of its work. Inside a pass the move merges the
// two labels' pixel lists (label_buckets.h) and updates them afterwards, so
// it costs nothing per pixel it does not hold. A single move, which has no
// lists, scans the labelling instead: the scan tests blocks of 16 labels
// at once (four SSE2 comparisons where the compiler has them) and looks
// inside a block only when it holds alpha or beta. The scan counts the
// variables and notes the blocks that hold them; the list of the
// variables, an array of their own size, is then filled from those blocks
// alone. On a grid one pass over the list counts the pairs of two
// variables (the engine's size hint); the scans go row by row and the
// passes follow the rows of the ascending list, so no pixel costs a
// division.
//
// Label costs (label_costs.h): the move holds every pixel of both labels,
// so alpha is in use afterwards iff a variable takes alpha, beta iff one
// takes beta; each of the two with a cost > 0 adds an auxiliary node with
// an arc to every variable, and every other label's cost is a constant of
// the move. Its skip record stands with them: the labels in use outside the
// move do not change what it minimizes.
//
// m_pixel_var holds, during the move, each variable pixel's position in the
// pixel list; the move writes -1 back into those entries once the terms are
// built, before the solve, so between moves the array is all -1 even when
// the solve ends the call (an interrupt, costs out of range). Labels are written only after
// minimize: every alpha/beta pixel is written, whether it changes or not.
#include <cstdio>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "mex.h"
#include "optimizer/host_interrupt.h"
#include "optimizer/label_buckets.h"
#include "optimizer/label_costs.h"
#include "optimizer/move_instances.h"
#include "optimizer/move_profile.h"
#include "optimizer/move_reuse.h"
#include "optimizer/move_workspace.h"
#include "optimizer/scratch_reset.h"
#include "optimizer/swap_terms.h"

namespace {

// Pixels the scan tests at once: one test tells whether a block holds alpha
// or beta at all, and most blocks of a swap move hold neither.
const int32_t kScanBlock = 16;

inline bool blockHolds(const int32_t* from, int32_t alpha, int32_t beta) {
#if defined(__SSE2__)
    const __m128i a = _mm_set1_epi32(alpha);
    const __m128i b = _mm_set1_epi32(beta);
    __m128i hit = _mm_setzero_si128();
    for (int32_t j = 0; j < kScanBlock; j += 4) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + j));
        hit = _mm_or_si128(hit, _mm_or_si128(_mm_cmpeq_epi32(v, a), _mm_cmpeq_epi32(v, b)));
    }
    return _mm_movemask_epi8(hit) != 0;
#else
    int32_t hit = 0;
    for (int32_t j = 0; j < kScanBlock; ++j) hit |= (from[j] == alpha) | (from[j] == beta);
    return hit != 0;
#endif
}

// Blocks a scan can record: a grid's rows are scanned one by one, so each
// row ends with a short block of its own.
size_t maxScanBlocks(const MoveCosts& c) {
    if (!c.grid) return (static_cast<size_t>(c.num_pixels) + kScanBlock - 1) / kScanBlock;
    const size_t rows = static_cast<size_t>(c.height) * static_cast<size_t>(c.depth);
    return rows * ((static_cast<size_t>(c.width) + kScanBlock - 1) / kScanBlock);
}

// Scans the labels once: counts the pixels labelled alpha or beta and
// records in blocks the first pixel of every block that holds one. Returns
// the number of blocks.
int32_t scanSwapMove(const MoveCosts& c, int32_t alpha, int32_t beta, int32_t* blocks, int32_t* variables) {
    const int32_t* lab = c.labels;
    int32_t b = 0;
    int32_t n = 0;
    auto take = [&](const int32_t* run, int32_t x, int32_t end, int32_t first) {
        bool any = false;
        for (int32_t j = x; j < end; ++j) {
            if (run[j] != alpha && run[j] != beta) continue;
            any = true;
            ++n;
        }
        if (any) blocks[b++] = first + x;
    };
    auto scanRun = [&](const int32_t* run, int32_t count, int32_t first) {
        int32_t x = 0;
        for (; x + kScanBlock <= count; x += kScanBlock)
            if (blockHolds(run + x, alpha, beta)) take(run, x, x + kScanBlock, first);
        if (x < count) take(run, x, count, first);
    };
    if (!c.grid) {
        scanRun(lab, c.num_pixels, 0);
    } else {
        const int32_t W = c.width;
        const int32_t rows = c.height * c.depth;
        for (int32_t r = 0; r < rows; ++r) scanRun(lab + static_cast<size_t>(r) * static_cast<size_t>(W), W, r * W);
    }
    *variables = n;
    return b;
}

// Calls visit(p) for every pixel labelled alpha or beta in the blocks the
// scan recorded, in ascending order: the scan's work again, on the blocks
// that hold the move's pixels only.
template <class Visit>
void visitSwapPixels(const MoveCosts& c, int32_t alpha, int32_t beta, const int32_t* blocks, int32_t count,
                     Visit visit) {
    const int32_t* lab = c.labels;
    const int32_t row = c.grid ? c.width : c.num_pixels;
    int32_t row_end = row;  // blocks never cross the end of a grid row
    for (int32_t k = 0; k < count; ++k) {
        const int32_t p = blocks[k];
        while (p >= row_end) row_end += row;
        const int32_t end = row_end - p < kScanBlock ? row_end : p + kScanBlock;
        for (int32_t q = p; q < end; ++q)
            if (lab[q] == alpha || lab[q] == beta) visit(q);
    }
}

// Merges the ascending pixel lists of alpha and beta into list (room for
// both) and marks each pixel's position in pixel_var.
void mergeSwapPixels(const MoveCosts& c, const LabelBuckets& buckets, int32_t alpha, int32_t beta, int32_t* list) {
    const int32_t* a = buckets.pixels(alpha);
    const int32_t* b = buckets.pixels(beta);
    const int32_t* const a_end = a + buckets.count(alpha);
    // A move on one label holds that label's pixels once.
    const int32_t* const b_end = b + (beta == alpha ? 0 : buckets.count(beta));
    int32_t* pv = c.pixel_var;
    int32_t n = 0;
    while (a < a_end || b < b_end) {
        const int32_t p = (b == b_end || (a < a_end && *a < *b)) ? *a++ : *b++;
        pv[p] = n;
        list[n++] = p;
    }
}

// The pairs of two variables on a grid (each one arc pair; the engine's
// size hint), from the ascending list of the move's pixels; 0 on a general
// graph, where the count would need the neighbour lists.
template <class Nbh>
int64_t countGridSwapPairs(const MoveCosts& c, const int32_t* list, int32_t n, int32_t alpha, int32_t beta) {
    const int32_t* lab = c.labels;
    const GridShape g = GridShape::of<Nbh>(c.width, c.height, c.depth);
    GridCursor at(g.X, g.Y);
    GridRow<Nbh> row(g, 0, 0);
    int64_t m = 0;
    for (int32_t t = 0; t < n; ++t) {
        const int32_t p = list[t];
        if (at.moveTo(p)) row = GridRow<Nbh>(g, at.y, at.z);
        const int32_t x = at.x(p);
        forEachStep<Nbh>([&](auto kc) {
            constexpr int k = decltype(kc)::value;
            if (!row.template behind<k>(x)) return;
            const int32_t l = lab[p - g.template step<Nbh, k>()];
            m += l == alpha || l == beta;
        });
    }
    return m;
}

int64_t countSwapPairs(const MoveCosts& c, const int32_t* list, int32_t n, int32_t alpha, int32_t beta) {
    if (!c.grid) return 0;
    return withNeighbourhood(c.connectivity,
                             [&](auto nbh) { return countGridSwapPairs<decltype(nbh)>(c, list, n, alpha, beta); });
}

}  // namespace

void Lumora::swapMove(int32_t alpha, int32_t beta) {
    MoveWorkspace workspace(reportFlowError);
    swapMove(alpha, beta, workspace, nullptr);
}

void Lumora::swapMove(int32_t alpha, int32_t beta, MoveWorkspace& workspace, LabelBuckets* buckets) {
    // As in the expansion move: cheap refusals of what would read outside
    // the tables or call a missing cost, before anything changes.
    reportError(alpha < 0 || alpha >= m_num_labels || beta < 0 || beta >= m_num_labels,
                "Illegal Label to Expand On");
    checkCostsSet();
    stopIfInterrupted();  // between two moves of a pass
    if (m_num_pixels == 0) return;  // nothing to move; a grid's empty rows are not scanned
    if (!m_reuse) {
        solveSwapMove(alpha, beta, workspace, buckets);
        return;
    }
    // No pixel of alpha or beta, and no neighbour of one, changed label
    // since this move (in this orientation) last completed, and the costs
    // cannot change without that record being dropped. So the move has the
    // inputs it had then: the same pixels as variables (a swap's energy
    // does not depend on which of the two labels a variable holds), the
    // same fixed neighbours, the same costs; its energy is the same function
    // and its smallest minimizing source side the same set, which the
    // pixels hold already: the move changes nothing.
    if (m_reuse->swapUnchanged(alpha, beta)) {
        if (MoveProfile* profile = MoveProfile::active()) profile->addMove(0, 0, 0);
        return;
    }
    solveSwapMove(alpha, beta, workspace, buckets);
    m_reuse->swapDone(alpha, beta);
}

void Lumora::solveSwapMove(int32_t alpha, int32_t beta, MoveWorkspace& workspace, LabelBuckets* buckets) {
    ScratchReset scratch(m_pixel_var, m_num_pixels);
    MoveProfile* profile = MoveProfile::active();
    const double started = profile ? MoveProfile::now() : 0;

    MoveCosts costs;
    fillMoveCosts(costs);
    int32_t n = 0;
    int64_t pairs = 0;
    int32_t* list = nullptr;
    if (buckets) {
        n = alpha == beta ? buckets->count(alpha) : buckets->count(alpha) + buckets->count(beta);
        if (n == 0) {
            if (profile) profile->addMove(MoveProfile::now() - started, 0, 0);
            return;
        }
        list = workspace.buffer(MoveWorkspace::kPixels, static_cast<size_t>(n));
        reportError(list == nullptr, "Not enough memory");
        mergeSwapPixels(costs, *buckets, alpha, beta, list);
    } else {
        int32_t* blocks = workspace.buffer(MoveWorkspace::kBlocks, maxScanBlocks(costs));
        reportError(blocks == nullptr, "Not enough memory");
        const int32_t block_count = scanSwapMove(costs, alpha, beta, blocks, &n);
        if (n == 0) {
            if (profile) profile->addMove(MoveProfile::now() - started, 0, 0);
            return;
        }
        // Sized to the move, not to the image: a swap move often holds a
        // small part of the pixels.
        list = workspace.buffer(MoveWorkspace::kPixels, static_cast<size_t>(n));
        reportError(list == nullptr, "Not enough memory");
        int32_t filled = 0;
        visitSwapPixels(costs, alpha, beta, blocks, block_count, [&](int32_t p) {
            m_pixel_var[p] = filled;
            list[filled++] = p;
        });
    }
    pairs = countSwapPairs(costs, list, n, alpha, beta);
    auto unmark = [&]() {
        for (int32_t k = 0; k < n; ++k) m_pixel_var[list[k]] = -1;
    };

    // Variable k is the k-th pixel of the list (the energy numbers its
    // variables in the order they are added).
    const LabelCostSize extra = swapLabelCostSize(m_label_costs, alpha, beta, n);
    BinaryEnergy& energy = workspace.energy();
    energy.setPollHook(stopIfInterrupted);
    energy.reserve(static_cast<int64_t>(n) + extra.nodes, pairs + extra.arcs);
    for (int32_t k = 0; k < n; ++k) energy.addVariable();

    SwapTerms terms{costs, energy, list, n, alpha, beta};
    if (!runMoveTerms(terms)) {
        char message[320];
        std::snprintf(message, sizeof message,
                      "The smoothness cost is not regular for the swap move on labels %d and %d: it needs "
                      "V(alpha,beta) + V(beta,alpha) >= V(alpha,alpha) + V(beta,beta)",
                      static_cast<int>(alpha), static_cast<int>(beta));
        reportError(true, message);
    }
    if (extra.nodes > 0) addSwapLabelCosts(energy, m_label_costs, alpha, beta, n);

    // Unmarked before the solve, which may end the call (an interrupt, costs
    // out of range) with the labels untouched.
    unmark();
    const double built = profile ? MoveProfile::now() : 0;
    energy.minimize();
    const double solved = profile ? MoveProfile::now() : 0;

    if (buckets && alpha != beta) {
        // Room for the new lists before any label changes, so that a
        // refusal leaves the labelling as it was.
        int32_t to_alpha = 0;
        for (int32_t k = 0; k < n; ++k) to_alpha += energy.valueOf(static_cast<MoveVar>(k)) == 0;
        reportError(!buckets->reserve(alpha, to_alpha, beta, n - to_alpha), "Not enough memory");
    }
    ChangeRecorder changes(m_reuse, *this);
    for (int32_t k = 0; k < n; ++k) {
        const int32_t p = list[k];
        const int32_t l = energy.valueOf(static_cast<MoveVar>(k)) == 0 ? alpha : beta;
        if (m_reuse && l != m_labels[p]) changes.note(p, m_labels[p], l);
        m_labels[p] = l;
    }
    if (buckets && alpha != beta) buckets->split(list, n, m_labels, alpha, beta);
    scratch.done();
    if (profile) profile->addMove((built - started) + (MoveProfile::now() - solved), solved - built, n, pairs);
}
