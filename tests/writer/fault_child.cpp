// writer_fault_child: one write under a fault, in a process of its own.
//   writer_fault_child script FORMAT WIDTH HEIGHT DEST [FILE_SIZE_LIMIT]
//     ToBMP(image, DEST) through the script function; exit 0 for true and
//     an OK line, 1 for false and a FAIL line, 2 for anything else.
//   writer_fault_child nobody FORMAT WIDTH HEIGHT DEST
//     as user nobody (when run as root), write_BMP_file without progress;
//     exit 1 when the destination cannot be opened (-3), 2 otherwise.
// The limit and the user change come before any thread exists.
#include "LBitmap.h"
#include "bmp_codec.h"
#include "test_support.h"
#include "writer_helpers.h"

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/resource.h>
#include <unistd.h>

namespace {

const uid_t kNobody = 65534;
const int kUsage = 64;

void limit_file_size(rlim_t bytes) {
    // Past the limit a write fails with EFBIG instead of ending the process.
    signal(SIGXFSZ, SIG_IGN);
    struct rlimit limit = {bytes, bytes};
    setrlimit(RLIMIT_FSIZE, &limit);
}

int script_write(std::unique_ptr<BitmapBuffer> image, const std::string& path) {
    ozu_test::LuaFixture lua;
    writer_test::push_image(lua.L(), std::move(image));
    lua_setglobal(lua.L(), "img");
    lua_pushstring(lua.L(), path.c_str());
    lua_setglobal(lua.L(), "path");
    if (lua.run("r = ToBMP(img, path)") != "") return 2;
    lua_getglobal(lua.L(), "r");
    bool r = lua_toboolean(lua.L(), -1) != 0;
    std::vector<std::string> lines = lua.status_lines();
    std::string last = lines.empty() ? "" : lines.back();
    if (r && last == "ToBMP:OK") return 0;
    if (!r && last == "ToBMP:FAIL") return 1;
    return 2;
}

int unprivileged_write(std::unique_ptr<BitmapBuffer> image, const std::string& path) {
    if (geteuid() == 0 && (setgid(kNobody) != 0 || setuid(kNobody) != 0)) return 3;
    return write_BMP_file(const_cast<char*>(path.c_str()), image.get(), nullptr) == -3 ? 1 : 2;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 6) return kUsage;
    std::string mode = argv[1];
    ImageFormat format = static_cast<ImageFormat>(std::atoi(argv[2]));
    auto image = writer_test::make_image(format, static_cast<unsigned>(std::atol(argv[3])),
                                         static_cast<unsigned>(std::atol(argv[4])));
    std::string dest = argv[5];
    if (argc > 6) limit_file_size(static_cast<rlim_t>(std::atoll(argv[6])));
    int code = kUsage;
    if (mode == "script") code = script_write(std::move(image), dest);
    if (mode == "nobody") code = unprivileged_write(std::move(image), dest);
    ozu_test::remove_cancel_semaphore();
    return code;
}
