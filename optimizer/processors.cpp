// The processors a process may run on: the default number of threads of a
// solve. Linux: the affinity mask (what taskset or a container's cpuset
// allows, not every processor of the machine); Windows: the process's
// affinity mask; elsewhere what the standard library reports. Under MATLAB
// at most maxNumCompThreads, which a user may have lowered for the session.
#include <thread>

#include "optimizer/lumora.h"

#if defined(LABRIX_HOST_MATLAB)
#include "mex.h"
#endif

#if defined(__linux__)
#include <sched.h>
#elif defined(_WIN32)
#include <windows.h>
#endif

int32_t Lumora::defaultThreads() {
    int32_t count = 0;
#if defined(__linux__)
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) == 0) count = CPU_COUNT(&set);
#elif defined(_WIN32)
    DWORD_PTR process = 0, system = 0;
    if (GetProcessAffinityMask(GetCurrentProcess(), &process, &system))
        for (; process; process &= process - 1) ++count;
#endif
    if (count <= 0) count = static_cast<int32_t>(std::thread::hardware_concurrency());
    if (count <= 0) count = 1;
#if defined(LABRIX_HOST_MATLAB)
    // Asked through the host on its own thread, with the host's error trapped.
    mxArray* out = nullptr;
    mxArray* error = mexCallMATLABWithTrap(1, &out, 0, nullptr, "maxNumCompThreads");
    if (!error && out && mxIsNumeric(out) && !mxIsComplex(out) && mxGetNumberOfElements(out) == 1) {
        const double limit = mxGetScalar(out);
        if (limit >= 1 && limit < count) count = static_cast<int32_t>(limit);
    }
    if (out) mxDestroyArray(out);
    if (error) mxDestroyArray(error);
#endif
    return count < kMostThreads ? count : kMostThreads;
}

void Lumora::setThreads(int32_t threads) {
    reportError(threads < 0 || threads > kMostThreads, "setThreads: the number of threads is outside 0 to 64");
    m_threads = threads == 0 ? defaultThreads() : threads;
}
