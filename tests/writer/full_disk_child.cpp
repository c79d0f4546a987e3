// writer_full_disk_child FOLDER REPORT [SIDE]: in a mount namespace of its
// own, a 256 KiB tmpfs on FOLDER (16 KiB with SIDE), then ToBMP of an image
// of about 1 MiB (SIDE x SIDE 24-bit pixels) into FOLDER/dest.bmp, which
// already holds a small file. The status lines and
// what is left go to REPORT (outside the tmpfs). Exit 77 when the system
// refuses the namespace or the mount. A fresh process, so the test that
// runs it never forks with threads alive.
#include "LBitmap.h"
#include "bmp_codec.h"
#include "test_support.h"
#include "writer_helpers.h"

#include <cstdlib>
#include <fstream>
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

namespace {

const int kSkip = 77;
const int kUsage = 64;

int full_disk_write(const std::string& folder, const std::string& report, unsigned side) {
    const char* size = side == 0 ? "size=256k" : "size=16k";
    if (unshare(CLONE_NEWNS) != 0 || mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        mount("ozu-test", folder.c_str(), "tmpfs", 0, size) != 0)
        return kSkip;
    std::string dest = folder + "/dest.bmp";
    ozu_test::write_file(dest, "precious old image");
    std::ofstream out(report);
    {
        ozu_test::LuaFixture lua;
        writer_test::push_image(lua.L(),
                                writer_test::make_image(IF_RGB, side == 0 ? 600 : side, side == 0 ? 600 : side));
        lua_setglobal(lua.L(), "img");
        lua_pushstring(lua.L(), dest.c_str());
        lua_setglobal(lua.L(), "path");
        out << "run:" << lua.run("r = ToBMP(img, path)") << "\n";
        for (const std::string& line : lua.status_lines()) out << "status:" << line << "\n";
    }
    out << "old:" << ozu_test::read_file(dest) << "\n";
    for (const std::string& name : writer_test::folder_entries(folder)) out << "entry:" << name << "\n";
    out.close();
    umount(folder.c_str());
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3 && argc != 4) return kUsage;
    alarm(60);  // guards against a hang, not a speed limit
    const unsigned side = argc == 4 ? static_cast<unsigned>(std::strtoul(argv[3], nullptr, 10)) : 0;
    int code = full_disk_write(argv[1], argv[2], side);
    ozu_test::remove_cancel_semaphore();
    return code;
}
