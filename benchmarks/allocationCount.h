#pragma once
// For benchmarks that count heap allocations: include it in exactly one
// source of the program. It replaces the global new and delete with ones
// that count, and measures a run as the best of five by time per unit with
// the allocations of that run.

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <new>

namespace benchsupport
{
inline std::atomic<unsigned long long> g_allocations{0};

struct result
{
    double ns;          // per unit
    double allocations; // per unit
};

// The best of five runs of run, each doing units units of work.
inline result measure(const std::function<void()>& run, size_t units)
{
    result best{1e30, 0};
    for (int i = 0; i < 5; ++i)
    {
        unsigned long long a0 = g_allocations;
        auto t0 = std::chrono::steady_clock::now();
        run();
        auto t1 = std::chrono::steady_clock::now();
        double ns = std::chrono::duration<double, std::nano>(t1 - t0).count() / (double)units;
        if (ns < best.ns) best = {ns, (double)(g_allocations - a0) / (double)units};
    }
    return best;
}
} // namespace benchsupport

// The replacements count allocations and pair malloc with free; the
// compiler cannot see that every block they free came from their own new.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

void* operator new(size_t n)
{
    ++benchsupport::g_allocations;
    if (void* p = malloc(n ? n : 1)) return p;
    throw std::bad_alloc();
}
void* operator new[](size_t n) { return operator new(n); }
void operator delete(void* p) noexcept { free(p); }
void operator delete[](void* p) noexcept { free(p); }
void operator delete(void* p, size_t) noexcept { free(p); }
void operator delete[](void* p, size_t) noexcept { free(p); }
