/*
 * Runs the program again in a child process under a chosen huge-page policy, and checks what a
 * process really gets. The policy is put in place between fork and exec: through the environment
 * when on, through prctl when off. The parent builds the child's arguments and environment first,
 * then waits and passes on the exit status.
 */
#include "policy.h"
#include "measure.h"

#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

extern char** environ;

namespace bench {

namespace {

const char* const kTunables = "GLIBC_TUNABLES";
const char* const kHugeTunable = "glibc.malloc.hugetlb";

// GLIBC_TUNABLES as given, without any huge-page setting of its own, plus
// ours when `on`.
std::string tunables(bool on) {
    const char* old = std::getenv(kTunables);
    std::string kept;
    std::stringstream in(old != nullptr ? old : "");
    std::string item;
    while (std::getline(in, item, ':')) {
        // Compares by prefix, so the setting is dropped whatever its value. From
        // "a=1:glibc.malloc.hugetlb=2:b=3" the loop keeps "a=1:b=3", and with on set
        // ":glibc.malloc.hugetlb=1" follows.
        if (item.empty() || item.compare(0, std::strlen(kHugeTunable), kHugeTunable) == 0) continue;
        kept += (kept.empty() ? "" : ":") + item;
    }
    if (on) kept += std::string(kept.empty() ? "" : ":") + kHugeTunable + "=1";
    return kept;
}

std::vector<std::string> child_environment(Policy p) {
    std::vector<std::string> env;
    std::size_t n = std::strlen(kTunables);
    // The test for '=' keeps variables whose names merely begin with the same letters.
    for (char** e = environ; *e != nullptr; ++e)
        if (!(std::strncmp(*e, kTunables, n) == 0 && (*e)[n] == '=')) env.push_back(*e);
    std::string t = tunables(p == Policy::kHugeOn);
    // With nothing left to set, the variable is left out altogether.
    if (!t.empty()) env.push_back(std::string(kTunables) + "=" + t);
    return env;
}

// The pointers lead into the strings themselves, so those must stay alive and unchanged until
// execve. The closing null marks the end of the array, as execve needs.
std::vector<char*> pointers(std::vector<std::string>& strings) {
    std::vector<char*> v;
    for (std::string& s : strings) v.push_back(&s[0]);
    v.push_back(nullptr);
    return v;
}

}  // namespace

const char* policy_key(Policy p) { return p == Policy::kHugeOn ? "on" : "off"; }

const char* policy_title(Policy p) { return p == Policy::kHugeOn ? "huge pages on for all" : "huge pages off for all"; }

// An unknown key returns false and leaves *p as it was.
bool parse_policy(const std::string& key, Policy* p) {
    if (key == "on") *p = Policy::kHugeOn;
    else if (key == "off") *p = Policy::kHugeOff;
    else return false;
    return true;
}

int run_self(const std::string& exe, const std::vector<std::string>& args, Policy p, const std::string& stdout_path) {
    // Everything the child needs is made before the fork.
    std::vector<std::string> argv_s{exe};
    argv_s.insert(argv_s.end(), args.begin(), args.end());
    std::vector<std::string> env_s = child_environment(p);
    std::vector<char*> argv = pointers(argv_s);
    std::vector<char*> envp = pointers(env_s);
    pid_t pid = fork();
    if (pid < 0) return -1;
    if (pid == 0) {
        // This setting survives execve. Status 126 reports a failed setup and 127 a failed exec,
        // so the caller can tell them apart.
        if (p == Policy::kHugeOff && prctl(PR_SET_THP_DISABLE, 1, 0, 0, 0) != 0) _exit(126);
        if (!stdout_path.empty()) {
            // O_CLOEXEC closes this descriptor at the exec, while the copy that dup2 puts on
            // stdout does not carry the flag and stays open.
            int fd = open(stdout_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
            if (fd < 0 || dup2(fd, 1) < 0) _exit(126);
        }
        execve(exe.c_str(), argv.data(), envp.data());
        // Reached only when execve fails. _exit skips the exit handlers and does not flush stdio
        // buffers copied from the parent.
        _exit(127);
    }
    int status = 0;
    if (waitpid(pid, &status, 0) != pid) return -1;
    // A child ended by a signal has no exit status and gives -1.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

PolicyCheck check_policy() {
    PolicyCheck c;
    c.thp_disabled = prctl(PR_GET_THP_DISABLE, 0, 0, 0, 0) == 1;
    const std::size_t bytes = std::size_t(32) << 20;
    long before = proc_field_kb("/proc/self/smaps_rollup", "AnonHugePages");
    unsigned char* block = static_cast<unsigned char*>(std::malloc(bytes));
    if (block == nullptr) return c;
    volatile unsigned char* touch = block;  // kept: the stores must happen
    // One store in every 4096 bytes touches each small page, 8192 of them in 32 MiB, so that the
    // kernel has to back the block with memory.
    for (std::size_t i = 0; i < bytes; i += 4096) touch[i] = 1;
    long after = proc_field_kb("/proc/self/smaps_rollup", "AnonHugePages");
    std::free(block);
    // If either reading failed, the default of -1 stays. Otherwise the growth in kB is turned into
    // MiB: 32768 kB gives 32.
    if (before >= 0 && after >= 0) c.malloc_huge_mib = (after - before) / 1024.0;
    return c;
}

std::string load_average() {
    std::ifstream in("/proc/loadavg");
    std::string one, five, fifteen;
    // All three values must be read, or the whole answer is "?".
    if (!(in >> one >> five >> fifteen)) return "?";
    return one + ", " + five + ", " + fifteen;
}

}  // namespace bench
