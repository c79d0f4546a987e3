// OpenCV's imread / imwrite. OpenCV's three-byte output is blue, green, red;
// it is counted as the same kind as ours without a conversion (which can
// only favour OpenCV). It has no indexed output: indexed files are read with
// IMREAD_GRAYSCALE, one byte a pixel (grey from the palette). 32-bit files
// are read with IMREAD_COLOR, three bytes a pixel. It writes 24- and 8-bit
// BMP, not 1-bit.
#include "peers.h"

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

namespace bench {

namespace {

cv::Mat g_loaded;
cv::Mat g_input;

std::string unsupported(const Workload& w) {
    if (w.direction == Direction::kWrite && w.encoding == Encoding::kMono1) return "writes no 1-bit BMP";
    return "";
}

bool prepare(const Workload& w, std::string*) {
    if (w.direction != Direction::kWrite) return true;
    const Image& in = w.input;
    if (in.layout == Layout::kRGB) {
        cv::Mat rgb(static_cast<int>(in.height), static_cast<int>(in.width), CV_8UC3,
                    const_cast<uint8_t*>(in.pixels.data()));
        // OpenCV's own order, made before timing; the encoder then only copies.
        g_input.create(rgb.rows, rgb.cols, CV_8UC3);
        for (int y = 0; y < rgb.rows; ++y)
            for (int x = 0; x < rgb.cols; ++x) {
                const cv::Vec3b& p = rgb.at<cv::Vec3b>(y, x);
                g_input.at<cv::Vec3b>(y, x) = cv::Vec3b(p[2], p[1], p[0]);
            }
    } else {
        g_input = cv::Mat(static_cast<int>(in.height), static_cast<int>(in.width), CV_8UC1,
                          const_cast<uint8_t*>(in.pixels.data()));
    }
    return true;
}

bool run(const Workload& w, const std::string& out, bool check, std::string* note) {
    try {
        if (w.direction == Direction::kWrite) {
            if (!cv::imwrite(out, g_input)) {
                *note = "imwrite failed";
                return false;
            }
            int want = w.encoding == Encoding::kRGB24 ? 24 : 8;
            if (check && file_bpp(out) != want) {
                *note = "n/a: wrote " + std::to_string(file_bpp(out)) + "-bit";
                return false;
            }
            return true;
        }
        g_loaded = cv::imread(w.file, is_indexed_read(w) ? cv::IMREAD_GRAYSCALE : cv::IMREAD_COLOR);
        if (g_loaded.empty()) {
            *note = "imread failed";
            return false;
        }
        if (check && (g_loaded.cols != static_cast<int>(w.width) || g_loaded.rows != static_cast<int>(w.height) ||
                      g_loaded.channels() != (is_indexed_read(w) ? 1 : 3))) {
            *note = "n/a: unexpected output";
            return false;
        }
        return true;
    } catch (const cv::Exception& e) {
        *note = e.what();
        return false;
    }
}

void release() { g_loaded.release(); }

void finish() { g_input.release(); }

const Peer kPeer = {"OpenCV", unsupported, prepare, run, release, finish};

}  // namespace

const Peer* opencv_peer() { return &kPeer; }

}  // namespace bench
