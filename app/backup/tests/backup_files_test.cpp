#include "faults.h"
#include "fw_imageio.h"

#include "backup_test_support.h"

namespace backup_test {
namespace {

using Files = BackupFixture;

const fw::Date kFileTaken(1600000000);

fw::ui::Image picture()
{
    return *fw::ui::Image::fromData(fw::Data(fw::testing::PhotoLibraryFixture::jpegBytes({})));
}

// A picture of fine detail (where a second JPEG generation shows), turned
// by the orientation (0 up ... 3 right).
fw::ui::Image detailed(int orientation = 0)
{
    constexpr uint32_t kWidth = 64;
    constexpr uint32_t kHeight = 48;
    std::vector<uint8_t> rgba(kWidth * kHeight * 4);
    uint32_t state = 12345;
    for (size_t i = 0; i < rgba.size(); ++i) {
        state = state * 1103515245u + 12345u;
        rgba[i] = i % 4 == 3 ? 255 : static_cast<uint8_t>(state >> 24);
    }
    return fw::ui::Image::withBitmap(*fw::cg::Bitmap::fromPremultipliedRGBA(kWidth, kHeight, rgba), 1, orientation);
}

std::vector<uint8_t> decodedPixels(const fw::Data& jpeg)
{
    auto source = fw::imageio::ImageSource::fromData(jpeg);
    std::optional<fw::cg::Bitmap> image = source ? source->imageAtIndex(0) : std::nullopt;
    return image ? image->premultipliedRGBA() : std::vector<uint8_t>{};
}

fw::Dictionary propertiesOf(const std::string& path)
{
    auto source = fw::imageio::ImageSource::fromURL(fw::URL::fileURL(path));
    return source ? source->propertiesAtIndex(0) : fw::Dictionary{};
}

std::string exifText(const fw::Dictionary& properties, const char* key)
{
    auto exif = properties.find(fw::imageio::kImagePropertyExifDictionary);
    if (exif == properties.end() || !exif->second.asDictionary()) {
        return "";
    }
    const fw::Value* value = exif->second.find(key);
    return value ? value->stringValue() : "";
}

// Whatever the asset's own format, its upload file is a JPEG named after it
// with ".JPG"; two assets of one name, and two plain images of one minute,
// get a file each instead of replacing one another.
TEST_F(Files, EveryPhotoGetsAJpegFileOfItsOwn)
{
    library_.addJpeg("IMG_0001.JPG");
    library_.addFile("IMG_0001.PNG", picture().pngRepresentation().bytes());
    start();
    const std::string folder = fw::FileManager::documentsDirectory() + "/CR_UPLOAD";
    std::vector<std::string> paths;
    for (const char* name : {"IMG_0001.PNG", "IMG_0001.JPG"}) {
        fw::assets::AssetPtr a = asset(name);
        ASSERT_TRUE(a) << name;
        std::optional<std::string> path = manager_->saveAssetToVistrelUploadPath(a, picture());
        ASSERT_TRUE(path) << name;
        paths.push_back(*path);
        auto source = fw::imageio::ImageSource::fromURL(fw::URL::fileURL(*path));
        ASSERT_TRUE(source && source->type());
        EXPECT_EQ(*source->type(), fw::imageio::UniformType::jpeg());
    }
    EXPECT_EQ(paths, (std::vector<std::string>{folder + "/IMG_0001.JPG", folder + "/IMG_0001_1.JPG"}));

    zaz::faults::ManualClock clock; // one minute for both
    std::optional<std::string> first = manager_->saveImageToVistrelUploadPath(picture());
    std::optional<std::string> second = manager_->saveImageToVistrelUploadPath(picture());
    ASSERT_TRUE(first && second);
    EXPECT_NE(*first, *second);
    EXPECT_EQ(uploadFiles().size(), 4u);
}

// A name that fills the file system's 255 bytes still gets its upload file:
// the file is written under a short private name first, and a numbered name
// is cut before its "_n" (never inside a character) to fit.
TEST_F(Files, ALongNameGetsItsUploadFileCutToFit)
{
    std::string accents;
    for (int i = 0; i < 125; ++i) {
        accents += "\xc3\xa9"; // 250 bytes
    }
    const std::string longest = std::string(240, 'x') + ".JPG";
    library_.addJpeg(longest);
    library_.addJpeg(accents + ".JPG");
    start();
    const std::string folder = fw::FileManager::documentsDirectory() + "/CR_UPLOAD";
    EXPECT_EQ(manager_->saveAssetToVistrelUploadPath(asset(longest), picture()), folder + "/" + longest);
    EXPECT_EQ(manager_->saveAssetToVistrelUploadPath(asset(accents + ".JPG"), picture()),
              folder + "/" + accents + ".JPG");
    EXPECT_EQ(manager_->saveAssetToVistrelUploadPath(asset(accents + ".JPG"), picture()),
              folder + "/" + accents.substr(0, 248) + "_1.JPG");
    EXPECT_EQ(uploadFiles().size(), 3u);
}

// The capture date is added to the photo's own metadata only when that has
// none, and everything else of it stays; without metadata and date the EXIF
// dictionary stays empty.
TEST_F(Files, TheCaptureDateJoinsTheMetadata)
{
    start();
    const std::string taken = fw::DateFormatter("yyyy:MM:dd HH:mm:ss").toString(kFileTaken);
    struct Case {
        const char* name;
        std::optional<fw::Dictionary> metadata;
        std::optional<fw::Date> date;
        std::string original;
        std::string digitized;
        int64_t orientation;
        fw::ui::Image image = picture();
    };
    const Case cases[] = {
        {"orientation, no date",
         fw::Dictionary{{fw::imageio::kImagePropertyOrientation, fw::Value(int64_t{6})},
                        {fw::imageio::kImagePropertyExifDictionary, fw::Value(fw::Dictionary{})}},
         kFileTaken, taken, taken, 6},
        {"digitized only",
         fw::Dictionary{{fw::imageio::kImagePropertyExifDictionary,
                         fw::Value(fw::Dictionary{{fw::imageio::kImagePropertyExifDateTimeDigitized,
                                                   fw::Value(std::string("2019:05:01 10:00:00"))}})}},
         kFileTaken, "", "2019:05:01 10:00:00", 1},
        {"nothing", std::nullopt, std::nullopt, "", "", 1},
        {"the picture turned right, no metadata", std::nullopt, kFileTaken, taken, taken, 6, detailed(3)},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = root_.file("out" + std::to_string(n++) + ".JPG");
        ASSERT_TRUE(manager_->saveImage(c.image, path, c.metadata, c.date));
        const fw::Dictionary properties = propertiesOf(path);
        EXPECT_EQ(exifText(properties, fw::imageio::kImagePropertyExifDateTimeOriginal), c.original);
        EXPECT_EQ(exifText(properties, fw::imageio::kImagePropertyExifDateTimeDigitized), c.digitized);
        auto orientation = properties.find(fw::imageio::kImagePropertyOrientation);
        EXPECT_EQ(orientation == properties.end() ? 1 : orientation->second.longLongValue(), c.orientation);
    }
}

// The upload file holds the picture encoded once at quality 1.0: decoded,
// it gives exactly the pixels of the picture's own JPEG at that quality, not
// those of a second generation.
TEST_F(Files, TheUploadFileIsOneEncodeOfThePicture)
{
    start();
    const fw::ui::Image image = detailed();
    const std::string path = root_.file("once.JPG");
    ASSERT_TRUE(manager_->saveImage(image, path, std::nullopt, kFileTaken));
    std::optional<fw::Data> written = fw::readFile(path, 1 << 20);
    ASSERT_TRUE(written);
    const std::vector<uint8_t> once = decodedPixels(image.jpegRepresentation(1.0));
    ASSERT_FALSE(once.empty());
    EXPECT_TRUE(decodedPixels(*written) == once);
}

// An asset's own hand-over answers its path only when the engine took the
// file; either way the file goes.
TEST_F(Files, AnAssetsOwnHandOverAnswersNoneWhenRefused)
{
    library_.addJpeg("IMG_5.JPG");
    start();
    fw::assets::AssetPtr a = asset("IMG_5.JPG");
    EXPECT_TRUE(manager_->saveAssetImageAndSendFileToVistrel(a));
    facade_->setEditError("sendFileToVistrel", "", fw::Error::make("YubErrorDomain", -14101));
    EXPECT_FALSE(manager_->saveAssetImageAndSendFileToVistrel(a));
    EXPECT_EQ(facade_->count("sendFileToVistrel"), 2u);
    EXPECT_TRUE(uploadFiles().empty());
    EXPECT_FALSE(manager_->saveAssetImageAndSendFileToVistrel(nullptr));
}

// Files an earlier run left in the upload folder go when the manager starts.
TEST_F(Files, LeftUploadFilesGoAtStart)
{
    const std::string folder = facade_->getVistrelUploadPath();
    ASSERT_TRUE(fw::writeFileAtomically(folder + "/IMG_9.JPG", fw::Data(std::string("old"))));
    start();
    EXPECT_TRUE(uploadFiles().empty());
}

} // namespace
} // namespace backup_test
