// Faults around the files: a file-size limit reached at every stage of every
// writer format, folders that cannot be written, destinations and sources
// that are not regular files, and a source that shrinks while it is read.
#include "bmp_codec.h"
#include "program_run.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

using ozu_test::LuaFixture;
using ozu_test::TempDir;

const char kOldContent[] = "the destination as it was";
const uid_t kNobody = 65534;

std::vector<std::string> entries(const std::string& dir) {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// An image like the one the host child makes, for the stage positions.
BitmapBuffer* make_image(ImageFormat format, unsigned width, unsigned height) {
    ozu_palette palette;
    for (unsigned i = 0; i < 16; ++i) palette.push_back(rgb_color(i * 16, 255 - i, i));
    BitmapBuffer* image =
        new BitmapBuffer(width, height, 0, format, 72, format == IF_Indexed ? 16 : 0, &palette, false);
    for (unsigned y = 0; y < height; ++y)
        for (unsigned i = 0; i < image->Stride(); ++i) image->Row(y)[i] = static_cast<unsigned char>(i + y);
    return image;
}

// The Lua text that makes the image of make_image's size and format as the
// global `image` in the reference host.
std::string image_chunk(ImageFormat format, unsigned width, unsigned height) {
    std::string palette = "{";
    for (unsigned i = 0; i < 16; ++i)
        palette += "{" + std::to_string(i * 16) + "," + std::to_string(255 - i) + "," + std::to_string(i) + "},";
    palette += "}";
    return "image = LBitmap.new(" + std::to_string(width) + ", " + std::to_string(height) + ", " +
           std::to_string(format) + ", 72" + (format == IF_Indexed ? ", " + palette : std::string()) + ")\n";
}

// Runs `chunk` in the reference host, started through `wrapper` (a program
// that sets a limit or drops privileges and then runs the host, which keeps
// them). Returns the status lines it sent, progress left out, then
// "answer " and the global `answer`, then "keys:" and the message keys it
// reported, each once.
std::string in_child(const std::vector<std::string>& wrapper, const std::string& chunk) {
    TempDir scripts;
    std::string script = scripts.file("child.lua");
    // The host shows no status lines on a pipe: the script prints them.
    ozu_test::write_file(script, "function CallBack(line) if not line:find(':%', 1, true) then print(line) end end\n" +
                                     chunk + "print('answer ' .. tostring(answer))\n");
    chmod(scripts.path().c_str(), 0755);  // readable by a child that dropped its privileges
    chmod(script.c_str(), 0644);
    std::vector<std::string> argv = wrapper;
    argv.push_back(OZU_HOST_PATH);
    argv.push_back(script);
    // A folder of its own: no host of another test shares its cancellation
    // key (and says so in the output).
    ozu_test::ProgramRun run = ozu_test::run_program(argv, {scripts.path(), ozu_test::Output::merged});
    const std::string& text = run.out;
    std::string out, keys;
    std::size_t at = 0;
    while (at < text.size()) {
        std::size_t end = text.find('\n', at);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(at, end - at);
        at = end + 1;
        if (line.rfind("Error:", 0) == 0) {
            std::string key =
                line.substr(6, line.find(' ') == std::string::npos ? std::string::npos : line.find(' ') - 6);
            if (keys.find(key) == std::string::npos) keys += " " + key;
            continue;
        }
        // The host's plain-English report of a failure repeats its key.
        bool noise = line.find(":%") != std::string::npos || line == "registered - BMP plug-in" ||
                     line.rfind("ozu-host: cannot ", 0) == 0;
        if (!noise) out += line + "\n";
    }
    out += "keys:" + keys + "\n";
    if (run.status != 0)
        out += "host ended with status " + std::to_string(run.status) + ", signal " + std::to_string(run.signal);
    return out;
}

struct Stage {
    const char* name;
    unsigned long long limit;  // bytes the child may write to one file
};

// Byte positions of every stage of the file the writer makes for the image.
std::vector<Stage> stages(const BitmapBuffer& image) {
    ImageFormat f = image.Format();
    unsigned w = image.Width(), h = image.Height();
    unsigned colors = f == IF_Gray ? 256 : f == IF_Mono ? 2 : f == IF_Indexed ? 16 : 0;
    unsigned pixels = f == IF_RGB ? 3 * w : f == IF_Mono ? image.Stride() : w;
    unsigned row = (pixels + 3) / 4 * 4;
    unsigned long long data = kHeadersSize + 4ull * colors;
    unsigned long long total = data + 1ull * h * row;
    std::vector<Stage> out = {{"header", 20}};
    if (colors > 0) out.push_back({"palette", kHeadersSize + 2});
    out.push_back({"first row", data + 1});
    out.push_back({"middle row", data + 1ull * (h / 2) * row + pixels / 2});
    out.push_back({"last row", data + 1ull * (h - 1) * row + 1});
    if (row > pixels) out.push_back({"padding", data + pixels});
    out.push_back({"final flush", total - 1});
    return out;
}

struct Format {
    const char* name;
    ImageFormat format;
};

// Test lists name the case, not the bytes of the record.
void PrintTo(const Format& format, std::ostream* out) { *out << format.name; }

class HostFileSizeLimit : public ::testing::TestWithParam<Format> {};

// With the limit reached anywhere, ToBMP answers false with FAIL, leaves no
// new file and does not touch an existing destination.
TEST_P(HostFileSizeLimit, AtEveryStageFailsAndLeavesTheDestination) {
    // Wide rows, so that most stages are reached by a write of their own and
    // not only by the last flush.
    const ImageFormat format = GetParam().format;
    const unsigned width = 4099, height = 12;
    BitmapBuffer* image = make_image(format, width, height);
    for (const Stage& stage : stages(*image)) {
        for (bool existing : {false, true}) {
            TempDir dir;
            std::string path = dir.file("out.bmp");
            if (existing) ozu_test::write_file(path, kOldContent);
            // The host itself keeps SIGXFSZ from ending it: a write past
            // the limit fails with EFBIG.
            std::string size = std::to_string(stage.limit);
            std::string out = in_child({"/usr/bin/prlimit", "--fsize=" + size + ":" + size},
                                       image_chunk(format, width, height) + "answer = ToBMP(image, '" + path + "')");
            SCOPED_TRACE(std::string(GetParam().name) + ", limit at the " + stage.name +
                         (existing ? ", over an existing file" : ""));
            EXPECT_EQ(out, "ToBMP:FAIL\nanswer false\nkeys: ##err_write_file##\n");
            if (existing) {
                EXPECT_EQ(entries(dir.path()), std::vector<std::string>{"out.bmp"});
                EXPECT_EQ(ozu_test::read_file(path), kOldContent);
            } else {
                EXPECT_TRUE(entries(dir.path()).empty());
            }
        }
    }
    // Without a limit the same image is written.
    TempDir dir;
    std::string out =
        in_child({}, image_chunk(format, width, height) + "answer = ToBMP(image, '" + dir.file("out.bmp") + "')");
    EXPECT_EQ(out, "ToBMP:OK\nanswer true\nkeys:\n");
    delete image;
}

INSTANTIATE_TEST_SUITE_P(Formats, HostFileSizeLimit,
                         ::testing::Values(Format{"rgb", IF_RGB}, Format{"grey", IF_Gray}, Format{"mono", IF_Mono},
                                           Format{"indexed", IF_Indexed}),
                         [](const ::testing::TestParamInfo<Format>& param) { return std::string(param.param.name); });

// A folder the writer may not write to. As root, in a child that has become
// nobody; otherwise the folder's mode is enough.
TEST(WriteFaults, ReadOnlyFolderFailsAndCreatesNothing) {
    TempDir dir;
    std::string folder = dir.file("read-only");
    ASSERT_EQ(mkdir(folder.c_str(), 0555), 0);
    chmod(dir.path().c_str(), 0755);  // nobody may pass through to it
    std::vector<std::string> as_nobody;
    if (geteuid() == 0)
        as_nobody = {"/usr/bin/setpriv", "--reuid=" + std::to_string(kNobody), "--regid=" + std::to_string(kNobody),
                     "--clear-groups"};
    std::string out =
        in_child(as_nobody, image_chunk(IF_RGB, 9, 9) + "answer = ToBMP(image, '" + folder + "/out.bmp')");
    EXPECT_EQ(out, "ToBMP:FAIL\nanswer false\nkeys: ##err_open_file##\n");
    EXPECT_TRUE(entries(folder).empty());
}

TEST(WriteFaults, DestinationThatIsAFolderOrBehindAMissingOneFails) {
    TempDir dir;
    std::string folder = dir.file("a-folder");
    ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
    ozu_test::write_file(folder + "/inside", "x");
    for (const std::string& path : {folder, dir.file("missing/out.bmp"), dir.file("a-folder/inside/out.bmp")}) {
        SCOPED_TRACE(path);
        EXPECT_EQ(in_child({}, image_chunk(IF_Gray, 9, 9) + "answer = ToBMP(image, '" + path + "')"),
                  "ToBMP:FAIL\nanswer false\nkeys: ##err_open_file##\n");
    }
    EXPECT_EQ(entries(dir.path()), std::vector<std::string>{"a-folder"});
    EXPECT_EQ(entries(folder), std::vector<std::string>{"inside"});
}

// A folder ends in FAIL at once; so does a FIFO whose writer puts in no
// bitmap and leaves, once the writer has been (the read waits for one, as
// cat does). An alarm ends the process if a read blocks.
TEST(ReadFaults, FolderAndNonBitmapFifoSourcesFail) {
    alarm(60);
    TempDir dir;
    std::string fifo = dir.file("fifo.bmp");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    LuaFixture lua;
    ozu_test::StderrCapture quiet;
    for (const std::string& path : {dir.path(), fifo}) {
        SCOPED_TRACE(path);
        lua.clear_status_lines();
        // One writer for each of the two reads, each gone before the next.
        for (const char* call : {"answer = FromBMP('", "is = IsBMP('"}) {
            ozu_test::StartedProgram writer;
            if (path == fifo)
                writer = ozu_test::start_program({"/bin/sh", "-c", "printf 'BM, then nothing' > \"$0\"", fifo});
            EXPECT_EQ(lua.run(call + path + "')"), "");
            if (path == fifo) {
                EXPECT_EQ(ozu_test::finish_program(writer).status, 0);
            }
        }
        EXPECT_EQ(lua.status_lines(), std::vector<std::string>{"FromBMP:FAIL"});
        lua_getglobal(lua.L(), "answer");
        lua_getglobal(lua.L(), "is");
        EXPECT_TRUE(lua_isnil(lua.L(), -2));
        EXPECT_FALSE(lua_toboolean(lua.L(), -1));
        lua_pop(lua.L(), 2);
    }
    alarm(0);
}

// The file loses its rows while they are read: the first progress line
// truncates it. The read then fails like any short file, and nothing leaks.
TEST(ReadFaults, SourceThatShrinksDuringTheReadFails) {
    TempDir dir;
    std::string path = dir.file("shrinks.bmp");
    for (int bpp : {8, 24}) {
        for (const char* cut : {"0", "2000"}) {
            SCOPED_TRACE(std::to_string(bpp) + " bits, cut to " + cut);
            const unsigned w = 1000, h = 200;
            std::string file = "BM";
            auto put32 = [&file](uint32_t v) {
                for (int i = 0; i < 4; ++i) file.push_back(char((v >> (8 * i)) & 0xFF));
            };
            auto put16 = [&file](uint32_t v) {
                for (int i = 0; i < 2; ++i) file.push_back(char((v >> (8 * i)) & 0xFF));
            };
            unsigned colors = bpp == 8 ? 256 : 0;
            unsigned row = (w * bpp / 8 + 3) / 4 * 4;
            put32(kHeadersSize + 4 * colors + h * row);
            put16(0);
            put16(0);
            put32(kHeadersSize + 4 * colors);
            put32(40);
            put32(w);
            put32(h);
            put16(1);
            put16(bpp);
            put32(0);
            put32(0);
            put32(2835);
            put32(2835);
            put32(colors);
            put32(0);
            file += std::string(4 * colors + h * row, '\x5a');
            ozu_test::write_file(path, file);

            LuaFixture lua;
            ozu_test::StderrCapture quiet;
            std::string chunk =
                "local cut = false\n"
                "function CallBack(line)\n"
                "  status_lines[#status_lines + 1] = line\n"
                "  if not cut and line:find(':%%') then\n"
                "    cut = true\n"
                "    local f = io.open('" +
                path +
                "', 'r+b')\n"
                "    local keep = f:read(" +
                cut +
                ") or ''\n"
                "    f:close()\n"
                "    f = io.open('" +
                path +
                "', 'wb') f:write(keep) f:close()\n"
                "  end\n"
                "end\n"
                "answer = FromBMP('" +
                path + "')\n";
            EXPECT_EQ(lua.run(chunk), "");
            std::vector<std::string> lines;
            for (const auto& l : lua.status_lines())
                if (l.find(":%") == std::string::npos) lines.push_back(l);
            EXPECT_EQ(lines, std::vector<std::string>{"FromBMP:FAIL"});
            EXPECT_NE(quiet.text().find("##err_read_file##"), std::string::npos) << quiet.text();
            lua_getglobal(lua.L(), "answer");
            EXPECT_TRUE(lua_isnil(lua.L(), -1));
            lua_pop(lua.L(), 1);
        }
    }
}

}  // namespace
