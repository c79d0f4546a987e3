/*
 * Turns the rule that ended a read into what the caller reports, through one constant table
 * indexed by the reason's numeric value. Both lookups use the value unchecked, so a new reason
 * needs its row at the same position.
 */
#include "read_result.h"

namespace ozu {

namespace {

struct Row {
    const char* name;
    // Null keeps read_BMP_file from logging or reporting: a finished and a cancelled read are both
    // silent.
    const char* key;
    int code;
};

// By Reason, in its order.
const Row kRows[] = {
    {"kRead", nullptr, kResultOk},
    {"kCancelled", nullptr, kResultCancelled},
    {"kOpenFailed", kKeyOpenFile, kResultNoFile},
    {"kNoBitmapHeader", kKeyUnsupportedFile, kResultFailed},
    {"kWidthTooLarge", kKeyTooLarge, kResultFailed},
    {"kHeightTooLarge", kKeyTooLarge, kResultFailed},
    {"kTooManyPixels", kKeyTooLarge, kResultFailed},
    {"kWidthTooSmall", kKeyTooSmall, kResultFailed},
    {"kHeightTooSmall", kKeyTooSmall, kResultFailed},
    {"kCoreDepth", kKeyUnsupportedFile, kResultFailed},
    {"kHuffmanCompression", kKeyUnsupportedFile, kResultFailed},
    {"kRle24Depth", kKeyUnsupportedFile, kResultFailed},
    {"kOs2Stream", kKeyUnsupportedFile, kResultFailed},
    {"kStreamHeaderSize", kKeyUnsupportedFile, kResultFailed},
    {"kDepthUnsupported", kKeyUnsupportedFile, kResultFailed},
    {"kIndexedCompression", kKeyUnsupportedFile, kResultFailed},
    // The masks share the code of a file that cannot be opened.
    {"kMasksCut", kKeyReadFile, kResultNoFile},
    {"kPaletteCut", kKeyUnsupportedFile, kResultFailed},
    {"kPixelsUnreachable", kKeyReadFile, kResultFailed},
    {"kPixelsCut", kKeyReadFile, kResultFailed},
    {"kNoMemory", kKeyTooLarge, kResultFailed},
    {"kRowsUnreadable", kKeyReadFile, kResultFailed},
    {"kStreamUnreachable", kKeyReadFile, kResultFailed},
    {"kStreamSizeMismatch", kKeyUnsupportedFile, kResultFailed},
    {"kStreamTooLarge", kKeyTooLarge, kResultFailed},
    {"kStreamUnreadable", kKeyReadFile, kResultFailed},
};

// Compares counts only: the last reason is 25, so 26 rows are needed. Two swapped rows would still
// compile, and a reason added at the end must replace kStreamUnreadable here.
static_assert(sizeof kRows / sizeof kRows[0] == static_cast<unsigned>(Reason::kStreamUnreadable) + 1,
              "one row per reason");

}  // namespace

// For example, kWidthTooSmall is 7 and picks the eighth row: kKeyTooSmall with kResultFailed.
ReadResult result_of(Reason reason) {
    const Row& row = kRows[static_cast<unsigned>(reason)];
    return ReadResult{reason, row.key, row.code};
}

// Returns a string literal, valid for the whole run and not to be freed.
const char* reason_name(Reason reason) { return kRows[static_cast<unsigned>(reason)].name; }

}  // namespace ozu
