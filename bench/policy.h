// The memory policy a measurement runs under, the same for every
// implementation: transparent huge pages on for all, or off for all.
#ifndef OZU_BENCH_POLICY_H
#define OZU_BENCH_POLICY_H

#include <string>
#include <vector>

namespace bench {

enum class Policy { kHugeOn, kHugeOff };

const char* policy_key(Policy p);    // "on" or "off"
const char* policy_title(Policy p);  // "huge pages on for all" ...
bool parse_policy(const std::string& key, Policy* p);

// Starts this program again (`exe`, with `args` after argv[0]) in a child
// under the policy and waits for it; its stdout goes to `stdout_path` unless
// that is empty. On: glibc's malloc is told to advise huge pages
// (GLIBC_TUNABLES glibc.malloc.hugetlb=1) in the child's environment, so
// every peer's heap gets them as our image buffer does. Off: the child sets
// PR_SET_THP_DISABLE before it execs, before anything is allocated; that
// overrides every MADV_HUGEPAGE, ours included. Both are inherited by what
// the child starts (ozu-host, Pillow). Returns the exit status, or -1.
int run_self(const std::string& exe, const std::vector<std::string>& args, Policy p, const std::string& stdout_path);

// What this process actually gets: for a 32 MiB malloc'd block, touched,
// how many MiB ended on huge pages; and whether THP is disabled for it.
struct PolicyCheck {
    double malloc_huge_mib = -1;
    bool thp_disabled = false;
    // Set by the process that started the measuring one: /proc/loadavg's
    // three averages before and after it ran.
    const char* policy_title = "";
    std::string load_before = "?";
    std::string load_after = "?";
};

// The 1-, 5- and 15-minute load averages, "?" when unknown.
std::string load_average();
PolicyCheck check_policy();

}  // namespace bench

#endif
