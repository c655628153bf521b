// The named images' pictures drawn at build time: which names have one,
// that each has its entry's size at 1x and 2x, that they wear the colours
// of their place and that the pieces of a stretched image meet without a
// seam; what the generator does without the icon set and with a bad table.
#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>

#include "fw_bundle.h"
#include "fw_dispatch_testing.h"
#include "fw_file.h"
#include "fw_testing.h"
#include "fw_ui_application.h"
#include "fw_ui_drawing.h"
#include "test_support.h"

namespace {

using fw::cg::Rgba;
using fw::ui::Image;
using fw::ui::Screen;
using fw::ui::Size;

// The names left as placeholders on purpose, and why.
const std::map<std::string, std::string> kLeftOut = {
    {"qrcode-apple-photo.png", "a QR code has to carry the store's real address, which the application does not know; "
                               "a made-up pattern would only look like one"},
    {"ic_hvnq_powered", "the service's \"powered by\" mark, which is not ours to draw"},
};

// The application's images and the client layer's, as the application's
// bundle carries them.
struct Set {
    const char* table;
    const char* manifest;
    const char* bundle;
};
const Set kSets[] = {
    {ARTWORK_TABLE, ARTWORK_MANIFEST, APP_BUNDLE_DIR},
    {ARTWORK_CLIENT_TABLE, ARTWORK_CLIENT_MANIFEST, APP_BUNDLE_DIR "/YubSdk.bundle"},
};

struct ToolRun {
    int status = -1;
    std::string out;
};

ToolRun artwork(const std::string& args)
{
    std::string text = zaz::test::CommandOutput("'" ARTWORK_TOOL "' " + args + " 2>&1; echo \"exit=$?\"");
    ToolRun run;
    size_t at = text.rfind("exit=");
    if (at != std::string::npos) {
        run.status = std::atoi(text.c_str() + at + 5);
        run.out = text.substr(0, at);
    }
    return run;
}

nlohmann::json readJson(const std::string& path)
{
    std::ifstream in(path);
    return nlohmann::json::parse(in, nullptr, false);
}

class ArtworkTest : public ::testing::Test {
protected:
    void SetUp() override { fw::ui::resetNamedImagesForTesting(); }
    void TearDown() override
    {
        Screen::main().resetForTesting();
        fw::ui::resetNamedImagesForTesting();
    }
    std::optional<fw::cg::Bitmap> picture(const std::string& name, double scale)
    {
        Screen::main().setBoundsForTesting(std::nullopt, scale);
        fw::ui::resetNamedImagesForTesting();
        std::optional<Image> image = fw::ui::imageNamed(name, bundle_);
        if (!image || !image->cgImage()) {
            return std::nullopt;
        }
        return *image->cgImage();
    }

    fw::testing::MainLoop main_;
    std::shared_ptr<fw::Bundle> bundle_ = fw::Bundle::bundleWithPath(APP_BUNDLE_DIR);
};

// Every name of the manifest has a line in the table but the ones left out
// on purpose, and every line names an image the manifest lists; the names
// without a picture are printed.
TEST_F(ArtworkTest, EveryNameHasALineButTheOnesLeftOut)
{
    std::set<std::string> placeholders;
    for (const Set& set : kSets) {
        ToolRun run = artwork(std::string("--check '") + set.table + "' '" + set.manifest + "'");
        ASSERT_EQ(run.status, 0) << run.out;
        std::istringstream lines(run.out);
        for (std::string name; std::getline(lines, name);) {
            placeholders.insert(name);
            std::printf("placeholder: %s\n", name.c_str());
        }
    }
    std::set<std::string> expected;
    for (const auto& [name, why] : kLeftOut) {
        expected.insert(name);
    }
    EXPECT_EQ(placeholders, expected) << "a name without a line in its table, or one left out that has one now";
}

// The built bundle's manifest names a file for every name the table covers
// and keeps each entry's size and cap insets; at each scale the picture
// has the entry's size in points and the scale's pixels.
TEST_F(ArtworkTest, EachPictureHasItsEntrysSizeAtEachScale)
{
    for (const Set& set : kSets) {
        std::shared_ptr<fw::Bundle> bundle = fw::Bundle::bundleWithPath(set.bundle);
        ASSERT_TRUE(bundle) << set.bundle;
        auto source = fw::ui::parseImageManifest(zaz::test::ReadFile(set.manifest));
        auto built = fw::ui::parseImageManifest(zaz::test::ReadFile(std::string(set.bundle) + "/images/manifest.json"));
        ASSERT_EQ(built.size(), source.size()) << set.bundle;
        for (const auto& [name, entry] : source) {
            const fw::ui::ImageManifestEntry& out = built[name];
            EXPECT_EQ(out.size, entry.size) << name;
            EXPECT_EQ(out.capInsets, entry.capInsets) << name;
            if (kLeftOut.count(name) || ARTWORK_HAVE_ICONS) {
                // Without the icon set only what Cairo draws has a file.
                EXPECT_EQ(out.file.empty(), kLeftOut.count(name) == 1) << name;
            }
        }
        if (!ARTWORK_HAVE_ICONS) {
            continue;
        }
        for (double scale : {1.0, 2.0}) {
            Screen::main().setBoundsForTesting(std::nullopt, scale);
            fw::ui::resetNamedImagesForTesting();
            for (const auto& [name, entry] : source) {
                if (kLeftOut.count(name)) {
                    continue;
                }
                std::optional<Image> image = fw::ui::imageNamed(name, bundle);
                ASSERT_TRUE(image.has_value()) << name;
                EXPECT_EQ(image->size(), entry.size) << name << " at " << scale;
                EXPECT_EQ(image->pixelWidth(), static_cast<uint32_t>(entry.size.width * scale))
                    << name << " at " << scale;
                EXPECT_EQ(image->capInsets(), entry.capInsets) << name;
            }
        }
    }
}

bool orange(const Rgba& p)
{
    return p.alpha > 200 && p.red > 200 && p.green < 140 && p.blue < 90;
}
bool greyish(const Rgba& p)
{
    return std::abs(int(p.red) - int(p.blue)) < 24 && std::abs(int(p.red) - int(p.green)) < 24;
}

// Samples of the colours of the place: a chosen tab's icon is orange and
// an unchosen one grey, the navigation bar orange, a sign-in button blue
// and a disabled one slate, a text field white, the welcome screen's
// picture dark, and a photo badge's icon white on a dark disc.
TEST_F(ArtworkTest, PicturesWearTheColoursOfTheirPlace)
{
    if (!ARTWORK_HAVE_ICONS) {
        GTEST_SKIP() << "built without the icon set";
    }
    struct Case {
        const char* name;
        const char* what;
        std::function<bool(const fw::cg::Bitmap&)> holds;
    };
    auto any = [](const fw::cg::Bitmap& b, const std::function<bool(const Rgba&)>& test) {
        for (uint32_t y = 0; y < b.height(); ++y) {
            for (uint32_t x = 0; x < b.width(); ++x) {
                if (test(b.pixelAt(x, y))) {
                    return true;
                }
            }
        }
        return false;
    };
    auto centre = [](const fw::cg::Bitmap& b) { return b.pixelAt(b.width() / 2, b.height() / 2); };
    const std::vector<Case> cases = {
        {"ic_all_photos_n", "orange strokes (the chosen tab's)", [&](const auto& b) { return any(b, orange); }},
        {"ic_all_photos_p", "grey strokes, no orange",
         [&](const auto& b) {
             return !any(b, orange) && any(b, [](const Rgba& p) { return p.alpha > 200 && greyish(p); });
         }},
        {"iPhone_bg_nav_P", "orange", [&](const auto& b) { return orange(centre(b)); }},
        {"btn_signIn_on_1", "blue", [&](const auto& b) { return centre(b).blue > centre(b).red + 60; }},
        {"btn_signIn_off_1", "a slate a white title reads on",
         [&](const auto& b) { return centre(b).red < 180 && centre(b).blue > centre(b).red; }},
        {"iPhone_bkg_account_1", "white", [&](const auto& b) { return centre(b).red > 240 && greyish(centre(b)); }},
        {"bg_photo.png", "dark",
         [&](const auto& b) {
             Rgba sky = b.pixelAt(b.width() / 2, b.height() / 8);
             return sky.red < 90 && sky.green < 90 && sky.blue < 90;
         }},
        {"ico_photo_video", "white on a dark disc",
         [&](const auto& b) {
             return any(b, [](const Rgba& p) { return p.alpha > 200 && p.red > 240 && p.blue > 240; }) &&
                    any(b, [](const Rgba& p) { return p.alpha > 100 && p.red < 40; });
         }},
        {"ic_loading_01", "spokes on a clear ground",
         [&](const auto& b) {
             return b.pixelAt(0, 0).alpha == 0 && any(b, [](const Rgba& p) { return p.alpha > 150; });
         }},
    };
    for (const Case& c : cases) {
        std::optional<fw::cg::Bitmap> b = picture(c.name, 2);
        ASSERT_TRUE(b.has_value()) << c.name;
        EXPECT_TRUE(c.holds(*b)) << c.name << ": " << c.what;
    }
}

// The piece of a stretched image that the screen repeats is the same all
// along the stretch (every column of a button's middle, every row of a
// dialog's middle), and the caps meet it: a cap's inner edge is the
// middle's edge, so the whole shows no seam.
TEST_F(ArtworkTest, StretchedPiecesMeetWithoutASeam)
{
    struct Case {
        const char* start;
        const char* middle;
        const char* end;
        bool vertical;
    };
    for (const Case& c : {Case{"btn_signIn_on_0", "btn_signIn_on_1", "btn_signIn_on_2", false},
                          Case{"iPhone_bkg_account_0", "iPhone_bkg_account_1", "iPhone_bkg_account_2", false},
                          Case{"iphone_dialog_top", "iphone_dialog_center", "iphone_dialog_bottom", true},
                          Case{"bg_dialog_t", "bg_dialog_m", "bg_dialog_b", true}}) {
        std::optional<fw::cg::Bitmap> start = picture(c.start, 2), middle = picture(c.middle, 2),
                                      end = picture(c.end, 2);
        ASSERT_TRUE(start && middle && end) << c.middle;
        auto line = [&](const fw::cg::Bitmap& b, uint32_t at) {
            std::vector<uint32_t> out;
            uint32_t across = c.vertical ? b.width() : b.height();
            for (uint32_t i = 0; i < across; ++i) {
                Rgba p = c.vertical ? b.pixelAt(i, at) : b.pixelAt(at, i);
                out.push_back(uint32_t(p.red) << 24 | uint32_t(p.green) << 16 | uint32_t(p.blue) << 8 | p.alpha);
            }
            return out;
        };
        uint32_t along = c.vertical ? middle->height() : middle->width();
        for (uint32_t i = 1; i < along; ++i) {
            EXPECT_EQ(line(*middle, i), line(*middle, 0)) << c.middle << " differs along the stretch at " << i;
        }
        EXPECT_EQ(line(*start, (c.vertical ? start->height() : start->width()) - 1), line(*middle, 0)) << c.start;
        EXPECT_EQ(line(*end, 0), line(*middle, 0)) << c.end;
    }
}

// Without the icon tool and set, the generator still draws what it draws
// itself and leaves the icons without a file, so they show as placeholders.
TEST_F(ArtworkTest, WithoutTheIconSetTheIconsStayPlaceholders)
{
    zaz::test::TempDir dir;
    ToolRun run = artwork("'" ARTWORK_TABLE "' '" ARTWORK_MANIFEST "' '" + dir.path() + "/images'");
    ASSERT_EQ(run.status, 0) << run.out;
    nlohmann::json manifest = readJson(dir.path() + "/images/manifest.json");
    ASSERT_TRUE(manifest.is_object());
    for (const char* drawn : {"bg_tab", "btn_signIn_on_1", "iphone_dialog_top", "ic_loading_05", "bg_photo.png"}) {
        EXPECT_TRUE(manifest[drawn].contains("file")) << drawn;
    }
    for (const char* icon : {"ic_all_photos_p", "ic_back", "play", "qrcode-apple-photo.png"}) {
        EXPECT_FALSE(manifest[icon].contains("file")) << icon;
    }
    EXPECT_EQ(manifest["bg_dialog_t"]["capInsets"], nlohmann::json::array({8, 8, 0, 8}));
}

// A table line the generator cannot follow stops it, naming the line, so
// a mistake never ships as a silent placeholder.
TEST_F(ArtworkTest, ABadTableLineStopsTheGeneratorAndNamesTheLine)
{
    struct Case {
        const char* table;
        const char* says;
    };
    const Case cases[] = {
        {"a fill color=#12\n", "color is not #rrggbb"},
        {"a fill\n", "no color"},
        {"b fill color=#ffffff\n", "\"b\" is not in the manifest"},
        {"a paint color=#ffffff\n", "unknown kind \"paint\""},
        {"a fill color=#ffffff\na fill color=#000000\n", ":2: \"a\" has a line already"},
        {"a button color=#ffffff part=x\n", "part is whole"},
        {"a fill color\n", "is not key=value"},
        {"a icon icon=../x tint=#ffffff\n", "icon is one name of the set"},
        {"a fill color=#ffffff\n\"a b\" fill color=#ffffff\n\"a/b\" fill color=#ffffff\n",
         "would share the file a~b.png"},
    };
    for (const Case& c : cases) {
        zaz::test::TempDir dir;
        ASSERT_TRUE(zaz::test::WriteFile(dir.file("table"), c.table));
        ASSERT_TRUE(zaz::test::WriteFile(
            dir.file("manifest.json"), R"({"a": {"size": [4, 4]}, "a b": {"size": [4, 4]}, "a/b": {"size": [4, 4]}})"));
        ToolRun run = artwork("'" + dir.file("table") + "' '" + dir.file("manifest.json") + "' '" + dir.file("out") +
                              "' /bin/false /nonexistent");
        EXPECT_NE(run.status, 0) << c.table;
        EXPECT_NE(run.out.find(c.says), std::string::npos) << c.table << " said: " << run.out;
    }
}

} // namespace
