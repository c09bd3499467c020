// The grid solver on several threads: one fresh solve of a grid flow
// (grid_flow.h) split into regions solved at once, then joined.
//
// The method is bottom-up merging of regions (after Liu and Sun, "Parallel
// graph-cuts by adaptive bottom-up merging", CVPR 2010). The grid's slowest
// axis cuts it into regions of whole blocks (grid_blocks.h: slabs), one a
// thread. Each region is planted and solved alone, its arcs to other
// regions left out: the flow it ends with is a maximum flow of the region,
// and a feasible flow of the whole grid. Then neighbouring regions are
// joined pairwise, level by level, in a fixed order; a joined region goes on
// from the flows and trees of its two halves with the nodes that have an arc
// across the seam queued (the only arcs no growth has looked at), until one
// region, the whole grid, has a maximum flow. Its source tree is the
// smallest source side of a minimum cut, as a serial solve's is, so the
// labels never depend on the number of threads (exactly so with integer
// costs; with fractional ones the flows are summed in another order, and a
// near tie may round the other way). No method here can fail to end: every
// level is the two-tree method from a feasible flow.
//
// Determinism: the regions, the pairs joined at each level and the first
// step of each level's solves (one past every stamp the level before wrote)
// depend on the grid and the thread count only, and each region's solve is
// one thread's, so the same input and thread count give the same flows bit
// for bit whatever the timing.
//
// Threads: the host's own thread takes regions too, and only it calls the
// host: its flow's polls ask the host for interrupts (and set the stop flag
// the other threads poll, every few milliseconds of work), and while it
// waits for the others it asks every few milliseconds. Nothing is allocated
// on a worker: every block a solve touches exists before the threads start
// (the flows, the solvers and the lists of orphans live in the records and
// on the threads' stacks). A thread the system will not start leaves its
// regions to the others. Every thread is joined before a level ends, so
// none outlives the call.
//
// The Policy of a flow learns of its thread and the stop flag through
// setControl(const GridSolveControl*): its poll() returns false once the
// flag is set (and, on the host's thread, sets it when the host reports an
// interrupt), and its fail() records the message and sets the flag instead
// of ending the call.
#ifndef LABRIX_GRIDFLOW_PARALLEL_SOLVE_H
#define LABRIX_GRIDFLOW_PARALLEL_SOLVE_H

#include <atomic>
#include <chrono>
#include <cstdint>
#include <system_error>
#include <thread>

#include "gridflow/grid_flow.h"

// Most threads a solve uses.
const uint32_t kMostSolveThreads = 64;

// What a flow's Policy needs to run on a team's thread.
struct GridSolveControl {
    std::atomic<bool>* stop;                 // every run stops when set
    bool host;                               // the flow runs on the host's own thread
    bool* interrupted;                       // set by the host's thread: the host reported an interrupt
    std::atomic<const char*>* failure;       // the first failure's message, or null
};

enum GridSolveResult : int32_t { kGridSolved = 0, kGridIrregular = 1, kGridStopped = 2 };

// For the benchmark's model of the speed-up: a solve cut into a chosen
// number of regions (on any number of threads), and what each region's
// plant and solve and each join took, in seconds of its thread's clock.
struct GridSolveTimes {
    uint32_t regions = 0;  // in: regions (0: one a thread); at most one a slab
    uint32_t used = 0;     // out: regions the grid was cut into
    double region[kMostSolveThreads] = {};
    uint32_t joins = 0;    // out: the joins, level by level, in join[]
    uint32_t levels = 0;
    uint32_t level_joins[8] = {};  // joins of each level
    double join[kMostSolveThreads] = {};
};

inline double solveClock() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Runs task(t, host) for t = 0 .. count - 1 on the host's thread and up to
// threads - 1 other threads, taking tasks in turn until none is left or
// stop is set; host is true on the host's own thread. While the host's
// thread waits for the others it calls host_poll() every few milliseconds
// and sets stop when that returns true.
template <class Task, class HostPoll>
void runTeam(uint32_t count, uint32_t threads, const Task& task, HostPoll host_poll, std::atomic<bool>& stop) {
    std::atomic<uint32_t> next{0};
    std::atomic<uint32_t> finished{0};
    auto work = [&](bool host) {
        for (;;) {
            if (stop.load(std::memory_order_relaxed)) break;
            const uint32_t t = next.fetch_add(1, std::memory_order_relaxed);
            if (t >= count) break;
            task(t, host);
        }
    };
    uint32_t helpers = (threads < count ? threads : count);
    helpers = helpers > 0 ? helpers - 1 : 0;
    if (helpers > kMostSolveThreads - 1) helpers = kMostSolveThreads - 1;
    std::thread team[kMostSolveThreads];
    uint32_t started = 0;
    for (; started < helpers; ++started) {
        try {
            team[started] = std::thread([&] {
                work(false);
                finished.fetch_add(1, std::memory_order_release);
            });
        } catch (const std::system_error&) {
            break;  // the others take its tasks
        }
    }
    work(true);
    while (finished.load(std::memory_order_acquire) < started) {
        if (host_poll()) stop.store(true, std::memory_order_relaxed);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    for (uint32_t k = 0; k < started; ++k) team[k].join();
}

// Plants and solves a fresh flow of the whole grid in the records nodes,
// with scratch, on up to `threads` threads (at most one per slab of the
// grid); host_poll() tells the host's thread whether the host has an
// interrupt pending. On kGridSolved the records hold a maximum flow, its
// source tree the cut, and *variables the pixels the policy put into the
// problem; scratch.next_step is past every stamp written. kGridIrregular: a
// pair term is not regular (the records are half written). kGridStopped:
// an interrupt (*interrupted set) or a failure (*failure set) stopped it.
// With one region (one thread, or one slab) it is the serial solve, whose
// policy polls and fails through the host directly. times, when given,
// sets the regions and takes what they cost.
template <class Nbh, class Policy, class HostPoll>
GridSolveResult solveFreshGrid(const GridBlocks& g, GridNode<Nbh::K>* nodes, GridFlowScratch& scratch,
                               const Policy& policy, uint32_t threads, HostPoll host_poll, int32_t* variables,
                               bool* interrupted, const char** failure, GridSolveTimes* times = nullptr) {
    typedef GridFlow<Nbh, Policy> Flow;
    *interrupted = false;
    *failure = nullptr;
    const uint32_t slabs = g.slabs();
    const uint32_t wanted = times && times->regions ? times->regions : threads;
    uint32_t regions = wanted < slabs ? wanted : slabs;
    if (regions > kMostSolveThreads) regions = kMostSolveThreads;
    if (times) times->used = regions > 1 ? regions : 1;
    if (regions <= 1) {
        const double started = times ? solveClock() : 0;
        Flow flow(g, nodes, scratch, policy);
        flow.plantPadding();
        if (flow.plant() != Flow::kPlanted) return kGridIrregular;
        flow.queueTerminalNodes();
        TwoTreeSolver<Flow> solver(flow, scratch.next_step);
        solver.run();
        scratch.next_step = solver.step() + 1;
        *variables = flow.plantedVariables();
        if (times) times->region[0] = solveClock() - started;
        return kGridSolved;
    }

    // Region r: slabs r * slabs / regions .. (r + 1) * slabs / regions - 1.
    uint32_t lo[kMostSolveThreads], hi[kMostSolveThreads];
    for (uint32_t r = 0; r < regions; ++r) {
        lo[r] = static_cast<uint32_t>(static_cast<uint64_t>(r) * slabs / regions) * g.slabBlocks();
        hi[r] = static_cast<uint32_t>(static_cast<uint64_t>(r + 1) * slabs / regions) * g.slabBlocks();
    }
    std::atomic<bool> stop{false};
    std::atomic<const char*> failed{nullptr};
    std::atomic<bool> irregular{false};
    bool heard = false;
    int32_t steps[kMostSolveThreads];
    int32_t counted[kMostSolveThreads];
    const GridSolveControl on_host{&stop, true, &heard, &failed};
    const GridSolveControl on_worker{&stop, false, &heard, &failed};
    int32_t base = scratch.next_step;
    {
        Flow padding(g, nodes, scratch, policy);
        padding.plantPadding();
    }
    runTeam(
        regions, threads,
        [&](uint32_t r, bool host) {
            const double started = times ? solveClock() : 0;
            Flow flow(g, nodes, scratch, policy);
            flow.policy().setControl(host ? &on_host : &on_worker);
            flow.restrictTo(lo[r], hi[r]);
            steps[r] = base;
            counted[r] = 0;
            const typename Flow::PlantResult planted = flow.plant();
            if (planted != Flow::kPlanted) {
                if (planted == Flow::kIrregular) irregular.store(true, std::memory_order_relaxed);
                stop.store(true, std::memory_order_relaxed);
                return;
            }
            counted[r] = flow.plantedVariables();
            flow.queueTerminalNodes();
            TwoTreeSolver<Flow> solver(flow, base);
            solver.run();
            steps[r] = solver.step();
            if (times) times->region[r] = solveClock() - started;
        },
        host_poll, stop);

    // Join neighbouring regions pairwise until one is left.
    if (times) times->joins = times->levels = 0;
    for (uint32_t count = regions; count > 1 && !stop.load(std::memory_order_relaxed);) {
        int32_t top = base;
        for (uint32_t r = 0; r < count; ++r) top = steps[r] > top ? steps[r] : top;
        base = top + 1;
        const uint32_t pairs = count / 2;
        int32_t joined_steps[kMostSolveThreads];
        runTeam(
            pairs, threads,
            [&](uint32_t k, bool host) {
                const double started = times ? solveClock() : 0;
                Flow flow(g, nodes, scratch, policy);
                flow.policy().setControl(host ? &on_host : &on_worker);
                flow.restrictTo(lo[2 * k], hi[2 * k + 1]);
                flow.queueSeam(hi[2 * k]);
                TwoTreeSolver<Flow> solver(flow, base);
                solver.run();
                joined_steps[k] = solver.step();
                if (times) times->join[times->joins + k] = solveClock() - started;
            },
            host_poll, stop);
        if (times) {
            times->joins += pairs;
            if (times->levels < 8) times->level_joins[times->levels++] = pairs;
        }
        for (uint32_t k = 0; k < pairs; ++k) {
            lo[k] = lo[2 * k];
            hi[k] = hi[2 * k + 1];
            steps[k] = joined_steps[k];
        }
        if (count % 2) {
            lo[pairs] = lo[count - 1];
            hi[pairs] = hi[count - 1];
            steps[pairs] = steps[count - 1];
        }
        count = pairs + count % 2;
    }
    *interrupted = heard;
    *failure = failed.load();
    if (irregular.load()) return kGridIrregular;
    if (stop.load()) return kGridStopped;
    scratch.next_step = steps[0] + 1;
    int32_t total = 0;
    for (uint32_t r = 0; r < regions; ++r) total += counted[r];
    *variables = total;
    return kGridSolved;
}

#endif
