/*
 * Checks images from their bytes to the pixels shown: decoding and orientation, image contexts, a
 * view's recorded drawing, images named in a bundle's manifest, and cap insets. Most pictures are
 * four coloured quarters, or rectangles painted in an image context, so a single probed pixel
 * tells which part of the source landed there. The named-image tests write a manifest under a
 * temporary root, set the screen's scale, reset the named images and only then look names up.
 * Screen and named images are shared by the whole process, so these tests reset both again at the
 * end.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "fw_file.h"
#include "fw_dispatch_testing.h"
#include "fw_image_testing.h"
#include "fw_testing.h"
#include "fw_ui_application.h"
#include "fw_ui_drawing.h"
#include "fw_ui_renderer.h"
#include "fw_ui_view.h"
#include "image_fixtures.h"

namespace fw::ui {
namespace {

fw::Data dataOf(const std::string& bytes)
{
    return fw::Data(bytes);
}

// An orientation of 0 writes no Exif block at all, which gives a file that says nothing about
// orientation, not one that carries the value 0.
std::string jpegWithOrientation(uint32_t w, uint32_t h, int orientation)
{
    zaz::test::ExifTags tags;
    tags.orientation = orientation;
    return zaz::test::EncodeJpeg(zaz::test::Quarters(w, h), 95,
                                 orientation != 0 ? zaz::test::ExifBlock(tags) : std::string());
}

// JPEG loses a little colour, so each channel may be off by up to 39; alpha must be exactly 255.
bool roughly(const fw::cg::Rgba& p, int r, int g, int b)
{
    return std::abs(p.red - r) < 40 && std::abs(p.green - g) < 40 && std::abs(p.blue - b) < 40 && p.alpha == 255;
}

// A camera's picture stored sideways (orientation 6) reads as right, with
// its sides swapped in points, and draws upright: what was stored at the
// top left shows at the top right.
TEST(ImageTest, OrientationFromTheFileAndUprightDrawing)
{
    std::optional<Image> image = Image::fromData(dataOf(jpegWithOrientation(400, 300, 6)));
    ASSERT_TRUE(image.has_value());
    // The file's value 6 and the image's value 3 both mean right: the two count orientations
    // differently.
    EXPECT_EQ(image->imageOrientation(), 3);
    EXPECT_EQ(image->size(), (Size{300, 400}));
    // The pixel width still describes the stored bitmap, 400 wide, while size() already answers
    // with the sides swapped.
    EXPECT_EQ(image->pixelWidth(), 400u);
    EXPECT_EQ(image->cgImage()->width(), 400u) << "the bitmap stays as stored";

    // At scale 1 a point is a pixel, so the probes below can be read as points of the 300 by 400
    // picture.
    ImageContextScope scope(Size{300, 400}, false, 1);
    ASSERT_TRUE(scope.began());
    image->drawInRect(Rect::make(0, 0, 300, 400));
    std::optional<Image> drawn = imageFromCurrentImageContext();
    ASSERT_TRUE(drawn.has_value());
    fw::cg::Bitmap out = *drawn->cgImage();
    // A clockwise quarter turn takes the stored top left to the top right. The probes stay ten
    // pixels inside the corners, away from the seams between the quarters.
    EXPECT_TRUE(roughly(out.pixelAt(290, 10), 255, 0, 0)) << "stored top left at the top right";
    EXPECT_TRUE(roughly(out.pixelAt(10, 10), 0, 0, 255)) << "stored bottom left at the top left";
    EXPECT_TRUE(roughly(out.pixelAt(290, 390), 0, 255, 0)) << "stored top right at the bottom right";

    // Re-encoded, the JPEG keeps its orientation; the PNG keeps the pixels
    // as stored and no orientation.
    std::optional<Image> again = Image::fromData(image->jpegRepresentation(0.9));
    ASSERT_TRUE(again.has_value());
    EXPECT_EQ(again->imageOrientation(), 3);
    EXPECT_EQ(again->size(), (Size{300, 400}));
    // With no orientation to turn it, the PNG shows the stored 400 by 300 as its size.
    std::optional<Image> png = Image::fromData(image->pngRepresentation());
    ASSERT_TRUE(png.has_value());
    EXPECT_EQ(png->imageOrientation(), 0);
    EXPECT_EQ(png->size(), (Size{400, 300}));

    // Without an orientation in the file the image counts as upright and its sides are not
    // swapped.
    std::optional<Image> up = Image::fromData(dataOf(jpegWithOrientation(40, 20, 0)));
    ASSERT_TRUE(up.has_value());
    EXPECT_EQ(up->imageOrientation(), 0);
    EXPECT_EQ(up->size(), (Size{40, 20}));
}

// A picture with an orientation draws upright at its pixel size with every
// word as the plain per-pixel turn puts it, and its pixels turn alone the
// same way.
TEST(ImageTest, UprightDrawingAndPixelsMatchThePlainTurn)
{
    // The turn under test is handed over as a function from a stored bitmap and an orientation to
    // the upright bitmap. It gives back an empty optional if no context could be begun or no
    // picture came out of it.
    fw::testing::expectTurnsMatchNaive([](const fw::cg::Bitmap& stored, int orientation) {
        const Image image = Image::withBitmap(stored, 1, orientation);
        // The size already has its sides swapped where the orientation needs it, so the context
        // has exactly the upright pixels and drawing into it does not resample.
        const Size shown = image.size();
        ImageContextScope scope(shown, false, 1);
        if (!scope.began()) {
            // Spelled out as the full type because a lambda's returns must all have the same type;
            // a bare nullopt would not compile beside the last return.
            return std::optional<fw::cg::Bitmap>();
        }
        image.drawInRect(Rect::make(0, 0, shown.width, shown.height));
        // The picture has to be taken while the scope is alive, since its end closes the context.
        std::optional<Image> drawn = imageFromCurrentImageContext();
        return drawn ? drawn->cgImage() : std::nullopt;
    });
    fw::testing::expectTurnsMatchNaive(uprightPixels);
}

// Overwrites the dimensions in a baseline JPEG's frame header without touching the picture data,
// so the header can claim any size. After the marker FF C0 come two bytes of length and one of
// precision, then the height at offset 5 and the width at offset 7, high byte first. Without such
// a marker the bytes come back unchanged.
std::string withDeclaredSize(std::string jpeg, uint16_t w, uint16_t h)
{
    // Written as i + 9 < size because size() - 9 would wrap round to a huge number for a string
    // shorter than nine bytes. The bound keeps i + 8, the last byte written, inside.
    for (size_t i = 0; i + 9 < jpeg.size(); ++i) {
        if (static_cast<uint8_t>(jpeg[i]) == 0xFF && static_cast<uint8_t>(jpeg[i + 1]) == 0xC0) {
            jpeg[i + 5] = static_cast<char>(h >> 8), jpeg[i + 6] = static_cast<char>(h & 0xff);
            jpeg[i + 7] = static_cast<char>(w >> 8), jpeg[i + 8] = static_cast<char>(w & 0xff);
            break;
        }
    }
    return jpeg;
}

TEST(ImageTest, FromFileScalesLargeJpegsAndRefusesWhatCannotBeDecoded)
{
    fw::testing::TempAppRoot root;
    std::string small = jpegWithOrientation(64, 48, 0);
    struct Case {
        const char* what;
        std::string bytes;
        // 0 sets no limit: the 8 by 6 PNG keeps its long side of 8. With 500, the 4000 by 3000
        // picture comes out at an eighth of its size.
        uint32_t maxPixelSize;
        bool decodes;
        // Compared only for files that decode, so the refused ones carry 0.
        uint32_t longSide;
    } cases[] = {
        {"large JPEG with a maximum", jpegWithOrientation(4000, 3000, 0), 500, true, 500},
        {"header claiming 65535 x 65535", withDeclaredSize(small, 65535, 65535), 0, false, 0},
        {"truncated JPEG", small.substr(0, small.size() / 3), 0, false, 0},
        {"GIF", zaz::test::EncodeGif(zaz::test::Quarters(8, 8)), 0, false, 0},
        {"PNG", zaz::test::EncodePng(zaz::test::Quarters(8, 6)), 0, true, 8},
    };
    for (const Case& c : cases) {
        // Each case overwrites the same file. Its name has no extension, so the format has to come
        // from the bytes.
        std::string path = root.file("picture");
        ASSERT_TRUE(fw::writeFileAtomically(path, dataOf(c.bytes)));
        std::optional<Image> image = Image::fromFile(path, c.maxPixelSize);
        EXPECT_EQ(image.has_value(), c.decodes) << c.what;
        // A wrong outcome is already reported by the line above; the check here keeps an empty
        // image from being dereferenced.
        if (image && c.decodes) {
            EXPECT_EQ(std::max(image->pixelWidth(), image->pixelHeight()), c.longSide) << c.what;
        }
    }
}

TEST(ImageTest, CopiesDecodedFromManyThreadsShareOneBitmap)
{
    Image image = Image::withBytes(dataOf(jpegWithOrientation(64, 48, 0)));
    // The copies are made before the bitmap is first asked for, so the eight threads may all ask
    // at once for what has not been decoded yet.
    std::vector<Image> copies(8, image);
    std::vector<std::optional<fw::cg::Bitmap>> bitmaps(8);
    std::vector<std::thread> threads;
    for (size_t i = 0; i < 8; ++i) {
        // i is captured by value because the loop goes on changing it. Each thread writes only its
        // own slot, so the vector needs no lock.
        threads.emplace_back([&, i] { bitmaps[i] = copies[i].cgImage(); });
    }
    for (auto& t : threads) {
        // All threads must have finished before the slots are read.
        t.join();
    }
    for (const auto& b : bitmaps) {
        ASSERT_TRUE(b.has_value());
        // Equal contents would not do: the copies must hold the same pixels in memory, so the
        // picture is kept once and not eight times.
        EXPECT_TRUE(b->sharesPixelsWith(*bitmaps[0]));
    }
    EXPECT_EQ(image, copies[3]);
    EXPECT_EQ(image.size(), (Size{64, 48}));
}

TEST(ImageContextTest, TheScopeEndsItOnEveryPathAndAnUnmatchedEndIsLogged)
{
    fw::testing::ConsoleCapture console;
    // Leaves the scope once by an early return and once at its end. The depth of 0 afterwards
    // shows that the scope's destructor closed the context both times.
    auto drawSomething = [](bool early) {
        ImageContextScope scope(Size{10, 10}, false, 2);
        if (early) {
            return 0;
        }
        currentContext()->fillRect(Rect::make(0, 0, 10, 10));
        return 1;
    };
    drawSomething(true);
    drawSomething(false);
    EXPECT_EQ(imageContextDepth(), 0u);
    EXPECT_EQ(currentContext(), nullptr);

    ASSERT_TRUE(beginImageContext(Size{5, 5}, false, 2));
    // Taken before endImageContext, while the context is still current.
    std::optional<Image> image = imageFromCurrentImageContext();
    ASSERT_TRUE(image.has_value());
    // Five points at scale 2 are ten pixels; the image keeps the scale and so still measures five
    // points.
    EXPECT_EQ(image->pixelWidth(), 10u);
    EXPECT_EQ(image->scale(), 2);
    EXPECT_EQ(image->size(), (Size{5, 5}));
    endImageContext();
    // The matched end logs nothing. Checking this first shows that the message found below comes
    // from the second, unmatched end.
    EXPECT_FALSE(console.contains("endImageContext without"));
    endImageContext();
    EXPECT_TRUE(console.contains("endImageContext without"));
    // More than four billion pixels are refused. A begin that fails leaves no context behind, so
    // it must not be paired with an end.
    EXPECT_FALSE(beginImageContext(Size{65535, 65535}, false, 1));
    EXPECT_EQ(imageContextDepth(), 0u);
}

// Counts how often it is asked to draw and issues exactly two operations, a fill colour and a
// rectangle. It relies on a current context being set up around drawRect.
class DrawingView : public View {
public:
    int draws = 0;
    void drawRect(const Rect& rect) override
    {
        ++draws;
        currentContext()->setFillColor(Color::redColor());
        currentContext()->fillRect(rect);
    }
};

TEST(ViewDrawingTest, DisplayIfNeededRecordsOnceUntilMarked)
{
    fw::testing::MainLoop main;
    auto view = create<DrawingView>();
    view->setFrame(Rect::make(0, 0, 20, 10));
    // Before the first display there is no recording at all, not an empty one.
    EXPECT_EQ(view->drawing(), nullptr);
    view->displayIfNeeded();
    view->displayIfNeeded();
    // The second call finds nothing marked and does not draw again.
    EXPECT_EQ(view->draws, 1);
    ASSERT_NE(view->drawing(), nullptr);
    ASSERT_EQ(view->drawing()->entries().size(), 2u);
    // Entry 0 is the fill colour and entry 1 the rectangle, with its numbers in the order x, y,
    // width, height. They show that drawRect was given the view's full bounds.
    EXPECT_EQ(view->drawing()->entries()[1].args.numbers, (std::vector<double>{0, 0, 20, 10}));
    view->setNeedsDisplay();
    view->displayIfNeeded();
    EXPECT_EQ(view->draws, 2);
    // The context used for recording is no longer current once the display is done.
    EXPECT_EQ(currentContext(), nullptr);
}

} // namespace
} // namespace fw::ui

namespace fw::ui {
namespace {

TEST(NamedImageTest, ListedNamesGiveFilesOrSizedPlaceholdersAndBadEntriesAreSkipped)
{
    fw::testing::MainLoop main;
    fw::testing::TempAppRoot root;
    fw::testing::ConsoleCapture console;
    // Scale 2 decides the pixel counts below: the 40 point bar becomes 80 pixels wide, and the 8
    // by 6 PNG measures 4 by 3 points.
    Screen::main().setBoundsForTesting(std::nullopt, 2);
    // Drops whatever an earlier test looked up, so the names are read from this root's manifest.
    resetNamedImagesForTesting();
    std::string folder = root.bundlePath() + "/images/";
    ASSERT_TRUE(fw::FileManager::defaultManager()->createDirectory(folder, true));
    ASSERT_TRUE(fw::writeFileAtomically(folder + "pic.png", dataOf(zaz::test::EncodePng(zaz::test::Quarters(8, 6)))));
    ASSERT_TRUE(fw::writeFileAtomically(folder + "manifest.json", dataOf(R"({
        "bar": {"size": [40, 20], "capInsets": [0, 5, 0, 5]},
        "pic": {"size": [4, 3], "file": "pic.png"},
        "negative": {"size": [-1, 5]},
        "escape": {"size": [4, 4], "file": "../x.png"},
        "wide insets": {"size": [4, 4], "capInsets": [0, 3, 0, 3]}
    })")));
    // The entry names no file, so a placeholder of the listed size is drawn for it.
    std::optional<Image> bar = imageNamed("bar");
    ASSERT_TRUE(bar.has_value());
    EXPECT_EQ(bar->size(), (Size{40, 20}));
    EXPECT_EQ(bar->pixelWidth(), 80u);
    EXPECT_EQ(bar->capInsets(), (EdgeInsets{0, 5, 0, 5}));
    fw::cg::Bitmap pixels = *bar->cgImage();
    EXPECT_LT(pixels.pixelAt(0, 10).red, pixels.pixelAt(40, 30).red) << "a darker rim";
    // The last pixel of the 80 by 40 placeholder is opaque, so the picture fills its size right
    // into the corner.
    EXPECT_EQ(pixels.pixelAt(79, 39).alpha, 255);
    // A .png ending on the name makes no difference: both forms find the same entry.
    EXPECT_EQ(imageNamed("bar.png"), bar);

    std::optional<Image> pic = imageNamed("pic.png");
    ASSERT_TRUE(pic.has_value());
    EXPECT_EQ(pic->size(), (Size{4, 3})) << "the PNG at the screen's scale";
    // Each name fails for its own reason: it is not in the manifest, its width is -1, its file
    // path leads out of the images folder, or its side insets of 3 + 3 exceed the width of 4. The
    // good entries above still load from the same manifest.
    for (const char* none : {"unlisted", "negative", "escape", "wide insets"}) {
        EXPECT_FALSE(imageNamed(none).has_value()) << none;
    }
    EXPECT_TRUE(console.contains("image manifest: entry"));
    // Text that is not JSON gives no entries and does not throw.
    EXPECT_TRUE(parseImageManifest("{not json").empty());
    Screen::main().resetForTesting();
    resetNamedImagesForTesting();
}

struct QuartersFile {
    std::string name;
    uint32_t width, height;
};

// The bundle's images folder: quarters pictures of the given pixel sizes
// and the manifest; false when a file cannot be written.
bool writeQuartersImages(const std::string& bundle, const std::vector<QuartersFile>& files, const char* manifest)
{
    const std::string folder = bundle + "/images/";
    // ok carries the first failure along: once it is false, the && skips the remaining writes and
    // the manifest.
    bool ok = fw::FileManager::defaultManager()->createDirectory(folder, true);
    for (const QuartersFile& f : files) {
        ok = ok && fw::writeFileAtomically(folder + f.name,
                                           dataOf(zaz::test::EncodePng(zaz::test::Quarters(f.width, f.height))));
    }
    return ok && fw::writeFileAtomically(folder + "manifest.json", dataOf(manifest));
}

// A listed file drawn at 1x and 2x: a screen of scale 2 or more takes the
// "@2x" file beside it at scale 2, so both give the entry's size in points
// and the sharper screen gets the finer pixels; a screen of scale 1 the
// file itself.
TEST(NamedImageTest, ASharperScreenTakesTheFilesAt2xBesideIt)
{
    fw::testing::MainLoop main;
    fw::testing::TempAppRoot root;
    ASSERT_TRUE(writeQuartersImages(root.bundlePath(), {{"pic.png", 6, 4}, {"pic@2x.png", 12, 8}},
                                    R"({"pic": {"size": [6, 4], "file": "pic.png"}})"));
    struct Case {
        double scale;
        uint32_t pixelWidth;
    };
    // A screen of scale 3 also takes the @2x file. Its 12 pixels count at scale 2, not 3, which is
    // what keeps the width at 6 points.
    for (const Case& c : {Case{1, 6}, Case{2, 12}, Case{3, 12}}) {
        Screen::main().setBoundsForTesting(std::nullopt, c.scale);
        // The reset follows each change of scale so that the lookup runs anew; otherwise the
        // picture chosen for the previous scale could be answered.
        resetNamedImagesForTesting();
        std::optional<Image> pic = imageNamed("pic");
        ASSERT_TRUE(pic.has_value()) << c.scale;
        EXPECT_EQ(pic->size(), (Size{6, 4})) << c.scale;
        EXPECT_EQ(pic->pixelWidth(), c.pixelWidth) << c.scale;
    }
    Screen::main().resetForTesting();
    resetNamedImagesForTesting();
}

// A listed image without cap insets stretches whole into a larger view, as
// a plain picture does; it does not repeat in a grid. Quarters six points
// wide in a view twelve wide: seven points in is the right quarter's
// colour stretched, the left's repeated.
TEST(NamedImageTest, AnUncappedImageStretchesIntoALargerView)
{
    fw::testing::MainLoop main;
    fw::testing::TempAppRoot root;
    Screen::main().setBoundsForTesting(std::nullopt, 1);
    resetNamedImagesForTesting();
    ASSERT_TRUE(
        writeQuartersImages(root.bundlePath(), {{"pic.png", 6, 4}}, R"({"pic": {"size": [6, 4], "file": "pic.png"}})"));
    auto view = create<ImageView>(imageNamed("pic"));
    view->setFrame(Rect::make(0, 0, 12, 8));
    std::optional<fw::cg::Bitmap> out = fw::cg::ScreenRenderer::renderView(*view, 1);
    ASSERT_TRUE(out.has_value());
    // Repeated, pixel 7 would show source column 1 and pixel 10 column 4, which lie in different
    // quarters. Stretched, both come from the right half.
    EXPECT_EQ(out->pixelAt(7, 1), out->pixelAt(10, 1)) << "the right part stretched";
    // Row 5 of 8 falls in the lower half of the picture, so the lower right quarter is checked as
    // well.
    EXPECT_EQ(out->pixelAt(7, 5), out->pixelAt(10, 5));
    Screen::main().resetForTesting();
    resetNamedImagesForTesting();
}

// A library's own bundle lists its images beside the main bundle's: the
// same name gives each bundle's own entry, and a name only one bundle lists
// is none in the other.
TEST(NamedImageTest, EachBundleReadsItsOwnManifest)
{
    fw::testing::MainLoop main;
    fw::testing::TempAppRoot root;
    Screen::main().setBoundsForTesting(std::nullopt, 2);
    resetNamedImagesForTesting();
    const std::string library = root.bundlePath() + "/Library.bundle";
    for (const auto& [folder, manifest] :
         {std::pair{root.bundlePath() + "/images/", std::string(R"({"back": {"size": [10, 10]}})")},
          std::pair{library + "/images/", std::string(R"({"back": {"size": [30, 20], "capInsets": [10, 15, 10, 15]},
                                                           "only here": {"size": [4, 4]}})")}}) {
        ASSERT_TRUE(fw::FileManager::defaultManager()->createDirectory(folder, true));
        ASSERT_TRUE(fw::writeFileAtomically(folder + "manifest.json", dataOf(manifest)));
    }
    // Opened only after its folder and manifest have been written.
    const std::shared_ptr<fw::Bundle> bundle = fw::Bundle::bundleWithPath(library);
    ASSERT_TRUE(bundle);
    std::optional<Image> own = imageNamed("back.png", bundle);
    ASSERT_TRUE(own.has_value());
    EXPECT_EQ(own->size(), (Size{30, 20}));
    EXPECT_EQ(own->capInsets(), (EdgeInsets{10, 15, 10, 15}));
    ASSERT_TRUE(imageNamed("back").has_value());
    EXPECT_EQ(imageNamed("back")->size(), (Size{10, 10})) << "the main bundle keeps its own entry";
    EXPECT_TRUE(imageNamed("only here", bundle).has_value());
    // A name that is missing from the main bundle is not searched for in the other one.
    EXPECT_FALSE(imageNamed("only here").has_value());
    // A null bundle gives no image; it does not stand for the main bundle, which does list this
    // name.
    EXPECT_FALSE(imageNamed("back", nullptr).has_value());
    Screen::main().resetForTesting();
    resetNamedImagesForTesting();
}

// Cap insets keep the corners' size when an image view stretches the
// image; only the middle grows.
TEST(NamedImageTest, CappedImagesStretchOnlyTheirMiddleInAnImageView)
{
    fw::testing::MainLoop main;
    ASSERT_TRUE(beginImageContext(Size{30, 30}, false, 1));
    currentContext()->setFillColor(Color::blueColor());
    currentContext()->fillRect(Rect::make(0, 0, 30, 30));
    // Red marks the top left cap, green the middle, and the blue that remains the other caps and
    // edges. Each probe below can therefore name the part it came from.
    currentContext()->setFillColor(Color::redColor());
    currentContext()->fillRect(Rect::make(0, 0, 10, 10));
    currentContext()->setFillColor(Color::greenColor());
    currentContext()->fillRect(Rect::make(10, 10, 10, 10));
    std::optional<Image> source = imageFromCurrentImageContext();
    endImageContext();
    ASSERT_TRUE(source.has_value());
    auto view = create<ImageView>(source->resizableImage(EdgeInsets{10, 10, 10, 10}, Image::ResizingMode::stretch));
    // Only the width grows, from 30 to 100: the caps keep 10 on each side and the middle widens
    // from 10 to 80.
    view->setFrame(Rect::make(0, 0, 100, 30));
    std::optional<fw::cg::Bitmap> out = fw::cg::ScreenRenderer::renderView(*view, 1);
    ASSERT_TRUE(out.has_value());
    EXPECT_EQ(out->pixelAt(5, 5), (fw::cg::Rgba{255, 0, 0, 255})) << "the corner as it was";
    // Stretched as a whole, the red corner would reach to about x 33 and cover this pixel.
    EXPECT_EQ(out->pixelAt(12, 5), (fw::cg::Rgba{0, 0, 255, 255})) << "the corner did not grow";
    EXPECT_EQ(out->pixelAt(50, 15), (fw::cg::Rgba{0, 255, 0, 255})) << "the middle stretched";
    // Pixels 88 and 95 lie on either side of x 90, where the right cap begins.
    EXPECT_EQ(out->pixelAt(88, 15), (fw::cg::Rgba{0, 255, 0, 255}));
    EXPECT_EQ(out->pixelAt(95, 15), (fw::cg::Rgba{0, 0, 255, 255}));
}

// In tile mode the middle repeats at its own size: a three-pixel pattern
// between two-pixel caps runs red, green, blue across a wider view, where
// stretching would widen each of its pixels.
TEST(NamedImageTest, TiledCapsRepeatTheMiddleAtItsSize)
{
    fw::testing::MainLoop main;
    ASSERT_TRUE(beginImageContext(Size{7, 3}, false, 1));
    currentContext()->setFillColor(Color::whiteColor());
    currentContext()->fillRect(Rect::make(0, 0, 7, 3));
    const Color middle[] = {Color::redColor(), Color::greenColor(), Color::blueColor()};
    for (int i = 0; i < 3; ++i) {
        currentContext()->setFillColor(middle[i]);
        currentContext()->fillRect(Rect::make(2 + i, 0, 1, 3));
    }
    std::optional<Image> source = imageFromCurrentImageContext();
    endImageContext();
    ASSERT_TRUE(source.has_value());
    const fw::cg::Rgba white{255, 255, 255, 255}, red{255, 0, 0, 255}, green{0, 255, 0, 255}, blue{0, 0, 255, 255};
    struct Probe {
        Image::ResizingMode mode;
        uint32_t x;
        fw::cg::Rgba expected;
    };
    // In a view 16 wide the caps leave 12 for the middle, four repeats of the pattern. The colour
    // at x is that of (x - 2) % 3: for 9 this is 1, green, and for 13 it is 2, blue. Stretched,
    // each colour is four pixels wide, red from 2 to 6 and green from 6 to 10, so 4 and 8 probe
    // their centres, where the neighbours blend in least.
    const Probe probes[] = {
        {Image::ResizingMode::tile, 1, white},
        {Image::ResizingMode::tile, 2, red},
        {Image::ResizingMode::tile, 3, green},
        {Image::ResizingMode::tile, 4, blue},
        {Image::ResizingMode::tile, 5, red},
        {Image::ResizingMode::tile, 9, green},
        {Image::ResizingMode::tile, 13, blue},
        {Image::ResizingMode::tile, 14, white},
        // Stretched four times, smoothed between neighbours.
        {Image::ResizingMode::stretch, 4, red},
        {Image::ResizingMode::stretch, 8, green},
    };
    for (const Probe& p : probes) {
        auto view = create<ImageView>(source->resizableImage(EdgeInsets{0, 2, 0, 2}, p.mode));
        view->setFrame(Rect::make(0, 0, 16, 3));
        std::optional<fw::cg::Bitmap> out = fw::cg::ScreenRenderer::renderView(*view, 1);
        ASSERT_TRUE(out.has_value());
        fw::cg::Rgba got = out->pixelAt(p.x, 1);
        // Tiles are copied pixel for pixel and compare exactly; smoothing when stretching allows
        // only a rough match.
        if (p.mode == Image::ResizingMode::tile) {
            EXPECT_EQ(got, p.expected) << "tile at x " << p.x;
        } else {
            EXPECT_TRUE(roughly(got, p.expected.red, p.expected.green, p.expected.blue)) << "stretch at x " << p.x;
        }
    }
}

// Caps of half the picture each leave no middle: the line of pixels where
// they meet fills it, in either mode, rather than a blank gap.
TEST(NamedImageTest, CapsThatMeetFillTheMiddleWithTheLineWhereTheyMeet)
{
    fw::testing::MainLoop main;
    ASSERT_TRUE(beginImageContext(Size{4, 4}, false, 1));
    const std::pair<Rect, Color> quarters[] = {{Rect::make(0, 0, 2, 2), Color::redColor()},
                                               {Rect::make(2, 0, 2, 2), Color::blueColor()},
                                               {Rect::make(0, 2, 2, 2), Color::greenColor()},
                                               {Rect::make(2, 2, 2, 2), Color::whiteColor()}};
    for (const auto& [rect, color] : quarters) {
        currentContext()->setFillColor(color);
        currentContext()->fillRect(rect);
    }
    std::optional<Image> source = imageFromCurrentImageContext();
    endImageContext();
    ASSERT_TRUE(source.has_value());
    const fw::cg::Rgba red{255, 0, 0, 255}, blue{0, 0, 255, 255}, green{0, 255, 0, 255}, white{255, 255, 255, 255};
    struct Probe {
        uint32_t x, y;
        fw::cg::Rgba expected;
    };
    // The first four probes are the corners, each keeping its colour. In the others a coordinate
    // of 10 falls in the 16 pixels between the caps. These take source column 2 and row 2, just
    // past the meeting point: (10, 1) is blue, (1, 10) green and (10, 10) white.
    const Probe probes[] = {{1, 1, red},   {18, 1, blue},  {1, 18, green},  {18, 18, white},
                            {10, 1, blue}, {1, 10, green}, {10, 10, white}, {10, 18, white}};
    for (Image::ResizingMode mode : {Image::ResizingMode::stretch, Image::ResizingMode::tile}) {
        auto view = create<ImageView>(source->resizableImage(EdgeInsets{2, 2, 2, 2}, mode));
        view->setFrame(Rect::make(0, 0, 20, 20));
        std::optional<fw::cg::Bitmap> out = fw::cg::ScreenRenderer::renderView(*view, 1);
        ASSERT_TRUE(out.has_value());
        for (const Probe& p : probes) {
            EXPECT_EQ(out->pixelAt(p.x, p.y), p.expected)
                << (mode == Image::ResizingMode::tile ? "tile" : "stretch") << " at " << p.x << "," << p.y;
        }
    }
}

} // namespace
} // namespace fw::ui
