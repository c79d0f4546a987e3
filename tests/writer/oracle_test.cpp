// Round trips through independent readers: every format, at widths 1 to 9
// and at a large size, must open in Pillow and in ImageMagick with exactly
// the pixels of the image.
#include "bmp_codec.h"
#include "program_run.h"
#include "test_support.h"
#include "writer_helpers.h"

#include <gtest/gtest.h>

#include <sstream>

using namespace writer_test;
using ozu_test::read_file;
using ozu_test::TempDir;
using ozu_test::write_file;

namespace {

// Pillow lives with the system's own interpreter, and /usr/bin/convert is
// the real ImageMagick.
const char kPython[] = "/usr/bin/python3";
const char kConvert[] = "/usr/bin/convert";

// For each file named on the command line: its mode on one line of
// <file>.mode and its pixels as RGB bytes in <file>.pil.
const char kPillowScript[] =
    "import sys\n"
    "from PIL import Image\n"
    "for path in sys.argv[1:]:\n"
    "    with Image.open(path) as im:\n"
    "        im.load()\n"
    "        open(path + '.mode', 'w').write(im.format + ' ' + im.mode)\n"
    "        open(path + '.pil', 'wb').write(im.convert('RGB').tobytes())\n";

struct Written {
    std::string path;
    std::unique_ptr<BitmapBuffer> image;
};

const char* pillow_mode(ImageFormat format) {
    switch (format) {
    case IF_RGB: return "BMP RGB";
    case IF_Gray: return "BMP L";
    case IF_Mono: return "BMP 1";
    default: return "BMP P";
    }
}

class Oracle : public testing::Test {
protected:
    void SetUp() override {
        const ImageFormat formats[] = {IF_RGB, IF_Gray, IF_Mono, IF_Indexed};
        for (ImageFormat format : formats) {
            for (unsigned w = 1; w <= 9; ++w) add(format, w, 3);
            add(format, 1531, 1021);
        }
    }
    void add(ImageFormat format, unsigned w, unsigned h) {
        std::ostringstream name;
        name << "f" << format << "_" << w << "x" << h << ".bmp";
        Written item{dir.file(name.str()), make_image(format, w, h, 150, 37)};
        ASSERT_EQ(write_BMP_file(const_cast<char*>(item.path.c_str()), item.image.get(), nullptr), 0);
        files.push_back(std::move(item));
    }

    TempDir dir;
    std::vector<Written> files;
};

TEST_F(Oracle, PillowReadsExactlyOurPixels) {
    write_file(dir.file("read.py"), kPillowScript);
    std::vector<std::string> command = {kPython, dir.file("read.py")};
    for (const Written& f : files) command.push_back(f.path);
    ozu_test::ProgramRun run = ozu_test::run_program(command, {"", ozu_test::Output::merged});
    ASSERT_EQ(run.status, 0) << run.out;
    for (const Written& f : files) {
        SCOPED_TRACE(f.path);
        EXPECT_EQ(read_file(f.path + ".mode"), pillow_mode(f.image->Format()));
        EXPECT_TRUE(read_file(f.path + ".pil") == expected_rgb(*f.image));
    }
}

TEST_F(Oracle, ImageMagickReadsExactlyOurPixels) {
    for (const Written& f : files) {
        SCOPED_TRACE(f.path);
        ozu_test::ProgramRun run = ozu_test::run_program({kConvert, f.path, "-depth", "8", "rgb:" + f.path + ".im"},
                                                         {"", ozu_test::Output::merged});
        ASSERT_EQ(run.status, 0) << run.out;
        EXPECT_TRUE(read_file(f.path + ".im") == expected_rgb(*f.image));
    }
}

}  // namespace
