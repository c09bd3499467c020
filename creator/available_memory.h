// What memory this process can still get: the figure labrixnew compares an
// object's needs with, and the base of reuse's default budget.
//
// It is the least of what limits the process: the memory the system has
// available (MemAvailable in /proc/meminfo on Linux, the available physical
// memory on Windows), the address space left under the process's limit
// (RLIMIT_AS, as `ulimit -v` sets it, less the address space in use,
// VmSize of /proc/self/status), and the memory left under the control
// group's limit on Linux (cgroup v2 memory.max less memory.current, v1
// memory.limit_in_bytes less memory.usage_in_bytes; the process's own group
// and every group above it). A figure the system does not tell plays no
// part; SIZE_MAX when none is known.
#ifndef LABRIX_CREATOR_AVAILABLE_MEMORY_H
#define LABRIX_CREATOR_AVAILABLE_MEMORY_H

#include <cstddef>

// On the test host the environment variable LABRIX_TEST_MEMAVAILABLE
// (bytes) stands in for the whole figure, so the refusal can be tested
// without a machine that is short.
size_t availableMemoryBytes();

// The parts, for tests. Each is SIZE_MAX when it is not known.
// MemAvailable (or Windows' available physical memory).
size_t systemAvailableBytes();
// RLIMIT_AS less VmSize (the limit alone where VmSize is not known), 0
// when the process is at or over it.
size_t addressSpaceLeftBytes();
// The least room left under a memory limit of the control groups named in
// proc_cgroup (the text of /proc/self/cgroup) whose hierarchies are mounted
// under cgroup_root (/sys/fs/cgroup): the process's group and each group
// above it, v2 and v1 alike.
size_t cgroupLeftBytes(const char* proc_cgroup, const char* cgroup_root);

#endif
