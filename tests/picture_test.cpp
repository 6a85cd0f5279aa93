// The cluster picture of the headless run: every rank's pane side by side,
// each in a thin border with its caption, so that an undrawn rank's black
// pane still reads as a pane. The panes here are small fixtures: rank 0
// drew a blue square, ranks 1 and 2 nothing.
#include <gtest/gtest.h>
// clang-format off
#include "built.h"
#include "proc/tempdir.h"
#include "xkit_drive.h"
#include "proc_drive.h"
// clang-format on

#include <sys/wait.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

constexpr int kW = 90, kH = 60;  // each pane
// As scripts/panes.sh lays them out: a 2-pixel border, 8 pixels around it.
constexpr int kBorder = 2, kGap = 8;

xkit::Image pane(bool drawn) {
    xkit::Image img;
    img.width = kW;
    img.height = kH;
    img.px.assign(static_cast<size_t>(kW * kH), xkit::Rgb{});
    if (drawn)
        for (int y = 20; y < 40; ++y)
            for (int x = 30; x < 60; ++x) img.px[static_cast<size_t>(y * kW + x)] = {0, 0, 255};
    return img;
}

bool grey(const xkit::Rgb& c) { return c.r > 100 && c.r < 160 && c.r == c.g && c.g == c.b; }

// The text of a PNG's tEXt chunk `key`, read from the file's chunks as the
// PNG format lays them out (length, type, data, CRC); "" when there is none.
std::string pngText(const std::string& path, const std::string& key) {
    std::ifstream in(path, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), {});
    for (size_t at = 8; at + 12 <= bytes.size();) {
        const auto byte = [&](size_t i) { return static_cast<unsigned char>(bytes[i]); };
        const size_t n = (static_cast<size_t>(byte(at)) << 24) | (byte(at + 1) << 16) |
                         (byte(at + 2) << 8) | byte(at + 3);
        if (at + 12 + n > bytes.size()) break;
        const std::string data = bytes.substr(at + 8, n);
        if (bytes.compare(at + 4, 4, "tEXt") == 0 && data.rfind(key + '\0', 0) == 0)
            return data.substr(key.size() + 1);
        at += 12 + n;
    }
    return "";
}

TEST(Picture, EachRanksPaneHasABorderAndACaption) {
    proc::TempDir dir{proc::markedPrefix("orrery-picture")};
    ASSERT_FALSE(dir.path().empty());
    std::vector<std::string> argv = {orrery::built::kPanes, dir.path() + "/cluster.png"};
    for (int r = 0; r < 3; ++r) {
        argv.push_back(dir.path() + "/rank-" + std::to_string(r) + ".png");
        ASSERT_TRUE(xkit::savePng(pane(r == 0), argv.back()));
    }
    const xkit::Finished panes = xkit::runToEnd(argv, {}, 60);
    ASSERT_EQ(panes.exitCode(), 0) << panes.err;
    EXPECT_EQ(panes.err, "") << "montage or its font said something";
    xkit::Image out;
    ASSERT_TRUE(xkit::loadPng(dir.path() + "/cluster.png", &out));
    // The captions under the panes, left to right, as the picture's comment
    // names them: rank 0 leftmost, under the pane that shows the scene.
    EXPECT_EQ(pngText(dir.path() + "/cluster.png", "comment"), "rank 0 | rank 1 | rank 2");
    size_t files = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(dir.path())) ++files;
    EXPECT_EQ(files, 4u) << "the three panes and the picture, and no temporary file";
    const int tile = kW + 2 * (kBorder + kGap);
    ASSERT_EQ(out.width, 3 * tile);
    for (int r = 0; r < 3; ++r) {
        SCOPED_TRACE("rank " + std::to_string(r));
        const int x0 = r * tile + kGap + kBorder, y0 = kGap + kBorder;  // the pane's corner
        // The pane itself, where it was put.
        EXPECT_EQ(out.at(x0 + 45, y0 + 30), pane(r == 0).at(45, 30));
        EXPECT_EQ(out.at(x0 + 5, y0 + 5), xkit::Rgb{});
        // The border on all four sides.
        for (int d = 1; d <= kBorder; ++d) {
            EXPECT_TRUE(grey(out.at(x0 - d, y0 + kH / 2))) << "left";
            EXPECT_TRUE(grey(out.at(x0 + kW - 1 + d, y0 + kH / 2))) << "right";
            EXPECT_TRUE(grey(out.at(x0 + kW / 2, y0 - d))) << "top";
            EXPECT_TRUE(grey(out.at(x0 + kW / 2, y0 + kH - 1 + d))) << "bottom";
        }
        // Under it, a caption strip: a light ground with dark lettering.
        int light = 0, dark = 0;
        for (int y = y0 + kH + kBorder; y < out.height; ++y)
            for (int x = r * tile; x < (r + 1) * tile; ++x) {
                const xkit::Rgb c = out.at(x, y);
                if (c.r > 200 && c.g > 200 && c.b > 200) ++light;
                if (c.r < 100 && c.g < 100 && c.b < 100) ++dark;
            }
        EXPECT_GT(light, tile * 10) << "no light caption strip under the pane";
        EXPECT_GT(dark, 20) << "no lettering in the caption";
    }
}

}  // namespace
