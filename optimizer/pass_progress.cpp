// The progress lines of a long pass and the label shuffle's draw.
//
// noteProgress runs after every move of a pass. When reporting is off it is
// one test of a flag; when on, one read of the steady clock, which costs far
// less than the smallest move. A line is printed once the pass has run
// m_progress_after seconds, then at most every kProgressInterval seconds,
// and a closing line when a pass that printed anything ends. Each line is
// flushed at once: Octave buffers mexPrintf's output until the call returns
// unless its stdout is flushed, and MATLAB's command window redraws on
// drawnow; the one command works in both.
#include <chrono>
#include <cstdlib>

#include "mex.h"
#include "optimizer/lumora.h"

namespace {

double nowSeconds() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

const char* const kFlushCommand = "if exist('OCTAVE_VERSION', 'builtin'), fflush(stdout); else, drawnow; end";

}  // namespace

void Lumora::setShuffleSeed(uint64_t seed) {
    m_seeded = true;
    m_rng_state = seed;
}

int32_t Lumora::drawLabel() {
    if (!m_seeded) return rand();
    // splitmix64: a full-period 64-bit state and a well-mixed output; the
    // top 31 bits keep the draw in rand()'s non-negative int range.
    uint64_t z = (m_rng_state += 0x9e3779b97f4a7c15ull);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
    z ^= z >> 31;
    return static_cast<int32_t>(z >> 33);
}

void Lumora::setProgressReport(bool on, double afterSeconds) {
    m_progress_on = on;
    m_progress_after = afterSeconds > 0 ? afterSeconds : 0;
}

void Lumora::startProgress(const char* pass, const char* unit, int64_t total) {
    if (!m_progress_on) return;
    m_progress_pass = pass;
    m_progress_unit = unit;
    m_progress_total = total;
    m_progress_start = nowSeconds();
    m_progress_last = -1;
}

void Lumora::noteProgress(int64_t done) {
    if (!m_progress_on) return;
    const double now = nowSeconds();
    const double elapsed = now - m_progress_start;
    if (elapsed < m_progress_after) return;
    if (m_progress_last >= 0 && now - m_progress_last < kProgressInterval) return;
    m_progress_last = now;
    mexPrintf("  %s pass: %lld of %lld %s, %.1f s\n", m_progress_pass, static_cast<long long>(done),
              static_cast<long long>(m_progress_total), m_progress_unit, elapsed);
    mexEvalString(kFlushCommand);
}

void Lumora::finishProgress(int64_t done) {
    if (!m_progress_on || m_progress_last < 0) return;
    m_progress_last = -1;
    mexPrintf("  %s pass: %lld of %lld %s, done in %.1f s\n", m_progress_pass, static_cast<long long>(done),
              static_cast<long long>(m_progress_total), m_progress_unit, nowSeconds() - m_progress_start);
    mexEvalString(kFlushCommand);
}
