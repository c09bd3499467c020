// What memory this process can still get (creator/available_memory.h).
#include "creator/available_memory.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#else
#include <sys/resource.h>
#endif

namespace {

size_t least(size_t a, size_t b) { return a < b ? a : b; }

#ifdef __linux__
size_t mulSat(size_t a, size_t b) { return b != 0 && a > SIZE_MAX / b ? SIZE_MAX : a * b; }

// The value of the "key: N kB" line of a /proc file, in bytes; SIZE_MAX
// when there is no such line.
size_t procKilobytes(const char* path, const char* key) {
    FILE* f = std::fopen(path, "r");
    if (!f) return SIZE_MAX;
    char line[256];
    size_t bytes = SIZE_MAX;
    const size_t length = std::strlen(key);
    while (std::fgets(line, sizeof line, f)) {
        if (std::strncmp(line, key, length) != 0 || line[length] != ':') continue;
        unsigned long long kib = 0;
        if (std::sscanf(line + length + 1, "%llu", &kib) == 1) bytes = mulSat(static_cast<size_t>(kib), 1024);
        break;
    }
    std::fclose(f);
    return bytes;
}
#endif

// The number a cgroup file holds; false for "max", a missing file or one
// that holds no number.
bool cgroupNumber(const char* dir, const char* file, unsigned long long& value) {
    char path[1280];
    if (std::snprintf(path, sizeof path, "%s/%s", dir, file) >= static_cast<int>(sizeof path)) return false;
    FILE* f = std::fopen(path, "r");
    if (!f) return false;
    char text[64] = "";
    const bool read = std::fgets(text, sizeof text, f) != nullptr;
    std::fclose(f);
    if (!read) return false;
    char* end = nullptr;
    value = std::strtoull(text, &end, 10);
    return end != text;
}

// The room under the limit of the group top + path and of each group above
// it up to the hierarchy's root top: limit less usage, read from the files
// of the cgroup version. (Fixed buffers: nothing here may throw.)
size_t groupsLeft(const char* top, const char* path, size_t path_length, const char* limitFile,
                  const char* usageFile) {
    size_t left = SIZE_MAX;
    char dir[1024];
    for (;;) {
        if (std::snprintf(dir, sizeof dir, "%s%.*s", top, static_cast<int>(path_length), path) <
            static_cast<int>(sizeof dir)) {
            unsigned long long limit = 0, usage = 0;
            // v1 writes "no limit" as a number near 2^63.
            if (cgroupNumber(dir, limitFile, limit) && limit < (1ull << 62) && cgroupNumber(dir, usageFile, usage))
                left = least(left, usage >= limit ? 0 : static_cast<size_t>(limit - usage));
        }
        if (path_length <= 1) break;  // "" or "/": the root was read
        while (path_length > 0 && path[path_length - 1] != '/') --path_length;
        if (path_length > 1) --path_length;  // "/a/b" -> "/a", "/a" -> "/"
    }
    return left;
}

// Whether the comma-separated list names the controller.
bool listsController(const char* list, size_t length, const char* controller) {
    const size_t want = std::strlen(controller);
    for (size_t at = 0; at <= length;) {
        size_t stop = at;
        while (stop < length && list[stop] != ',') ++stop;
        if (stop - at == want && std::strncmp(list + at, controller, want) == 0) return true;
        at = stop + 1;
    }
    return false;
}

}  // namespace

size_t systemAvailableBytes() {
#ifdef __linux__
    return procKilobytes("/proc/meminfo", "MemAvailable");
#elif defined(_WIN32)
    MEMORYSTATUSEX status;
    status.dwLength = sizeof status;
    if (!GlobalMemoryStatusEx(&status)) return SIZE_MAX;
    return static_cast<size_t>(status.ullAvailPhys);
#else
    return SIZE_MAX;
#endif
}

size_t addressSpaceLeftBytes() {
#ifdef _WIN32
    return SIZE_MAX;
#else
    struct rlimit limit;
    if (getrlimit(RLIMIT_AS, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return SIZE_MAX;
    const size_t cap = limit.rlim_cur > SIZE_MAX ? SIZE_MAX : static_cast<size_t>(limit.rlim_cur);
    size_t used = 0;
#ifdef __linux__
    used = procKilobytes("/proc/self/status", "VmSize");
    if (used == SIZE_MAX) used = 0;
#endif
    return cap > used ? cap - used : 0;
#endif
}

size_t cgroupLeftBytes(const char* proc_cgroup, const char* cgroup_root) {
    // Lines "id:controllers:path": no controllers is the v2 hierarchy
    // (mounted at the root, or at root/unified beside v1 ones); a v1 line
    // that lists the memory controller names its hierarchy's folder
    // (root/memory, or root/<its controllers> when they share one).
    size_t left = SIZE_MAX;
    char top[512];
    for (const char* line = proc_cgroup; line && *line;) {
        const char* end = std::strchr(line, '\n');
        const char* stop = end ? end : line + std::strlen(line);
        const char* first = static_cast<const char*>(std::memchr(line, ':', static_cast<size_t>(stop - line)));
        const char* second =
            first ? static_cast<const char*>(std::memchr(first + 1, ':', static_cast<size_t>(stop - first - 1))) : nullptr;
        if (second) {
            const char* list = first + 1;
            const size_t list_length = static_cast<size_t>(second - list);
            const char* path = second + 1;
            const size_t path_length = static_cast<size_t>(stop - path);
            if (list_length == 0) {
                left = least(left, groupsLeft(cgroup_root, path, path_length, "memory.max", "memory.current"));
                if (std::snprintf(top, sizeof top, "%s/unified", cgroup_root) < static_cast<int>(sizeof top))
                    left = least(left, groupsLeft(top, path, path_length, "memory.max", "memory.current"));
            } else if (listsController(list, list_length, "memory")) {
                if (std::snprintf(top, sizeof top, "%s/%.*s", cgroup_root, static_cast<int>(list_length), list) <
                    static_cast<int>(sizeof top))
                    left = least(left, groupsLeft(top, path, path_length, "memory.limit_in_bytes",
                                                  "memory.usage_in_bytes"));
            }
        }
        line = end ? end + 1 : nullptr;
    }
    return left;
}

size_t availableMemoryBytes() {
#ifdef LABRIX_TESTHOST
    if (const char* injected = std::getenv("LABRIX_TEST_MEMAVAILABLE"))
        return static_cast<size_t>(std::strtoull(injected, nullptr, 10));
#endif
    size_t left = least(systemAvailableBytes(), addressSpaceLeftBytes());
#ifdef __linux__
    if (FILE* f = std::fopen("/proc/self/cgroup", "r")) {
        char text[8192];
        const size_t n = std::fread(text, 1, sizeof text - 1, f);
        std::fclose(f);
        text[n] = 0;
        left = least(left, cgroupLeftBytes(text, "/sys/fs/cgroup"));
    }
#endif
    return left;
}
