#include "alloc_meter.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>

#if defined(__SANITIZE_ADDRESS__)
#define OZU_FUZZ_HAVE_HOOKS 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define OZU_FUZZ_HAVE_HOOKS 1
#endif
#endif

#ifdef OZU_FUZZ_HAVE_HOOKS
#if __has_include(<sanitizer/allocator_interface.h>)
#include <sanitizer/allocator_interface.h>
#include <sanitizer/common_interface_defs.h>
#else
// gcc ships the runtime without its interface headers.
extern "C" {
void __sanitizer_print_stack_trace();
int __sanitizer_install_malloc_and_free_hooks(void (*malloc_hook)(const volatile void*, std::size_t),
                                              void (*free_hook)(const volatile void*));
std::size_t __sanitizer_get_allocated_size(const volatile void* p);
}
#endif
#endif

namespace ozu_fuzz {

namespace {

std::atomic<bool> g_active{false};
std::atomic<long long> g_current{0};
std::atomic<long long> g_peak{0};
// OZU_FUZZ_METER_TRACE=N: a stack for every measured block of N bytes or more.
const long long g_trace = std::getenv("OZU_FUZZ_METER_TRACE") ? std::atoll(std::getenv("OZU_FUZZ_METER_TRACE")) : 0;

#ifdef OZU_FUZZ_HAVE_HOOKS
void on_malloc(const volatile void*, std::size_t size) {
    if (!g_active.load(std::memory_order_relaxed)) return;
    if (g_trace > 0 && static_cast<long long>(size) >= g_trace) {
        g_active = false;  // the report allocates
        std::fprintf(stderr, "alloc meter: block of %zu bytes\n", size);
        __sanitizer_print_stack_trace();
        g_active = true;
    }
    long long now = g_current.fetch_add(static_cast<long long>(size)) + static_cast<long long>(size);
    long long peak = g_peak.load();
    while (now > peak && !g_peak.compare_exchange_weak(peak, now)) {
    }
}

void on_free(const volatile void* ptr) {
    if (!g_active.load(std::memory_order_relaxed) || ptr == nullptr) return;
    // Blocks taken before the measurement began count as well: a free of one
    // of them only lowers the level, which never raises the peak.
    g_current.fetch_sub(static_cast<long long>(__sanitizer_get_allocated_size(ptr)));
}

bool install_hooks() { return __sanitizer_install_malloc_and_free_hooks(on_malloc, on_free) != 0; }
#endif

}  // namespace

bool alloc_meter_available() {
#ifdef OZU_FUZZ_HAVE_HOOKS
    static const bool installed = install_hooks();
    return installed;
#else
    return false;
#endif
}

void alloc_meter_start() {
    if (!alloc_meter_available()) return;
    g_current = 0;
    g_peak = 0;
    g_active = true;
}

std::size_t alloc_meter_stop() {
    g_active = false;
    long long peak = g_peak.load();
    return peak > 0 ? static_cast<std::size_t>(peak) : 0;
}

}  // namespace ozu_fuzz
