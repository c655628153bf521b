#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "app_log.h"
#include "fw_assets_testing.h"
#include "fw_file.h"
#include "fw_testing.h"
#include "vql_photo_handler.h"

namespace vql_tmp_files_test {
namespace {

namespace fs = std::filesystem;

class TmpFilesTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        app_log::resetForTesting();
        VQLPhotoHandler::resetForTesting();
    }
    void TearDown() override { app_log::resetForTesting(); }

    static int modeOf(const std::string& path)
    {
        struct stat st {};
        EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
        return st.st_mode & 0777;
    }
    // Every file under the root, so a test sees that nothing was written
    // anywhere.
    std::vector<std::string> filesUnderRoot() const
    {
        std::vector<std::string> files;
        for (const auto& entry : fs::recursive_directory_iterator(root_.path())) {
            if (entry.is_regular_file() && entry.path().string().find("/aplogs/") == std::string::npos) {
                files.push_back(entry.path().string());
            }
        }
        return files;
    }

    fw::testing::TempAppRoot root_;
    const std::string tmp_ = fw::FileManager::temporaryDirectory();
};

TEST_F(TmpFilesTest, PhotosAreWrittenUprightAsPngOrJpegByTheExactExtension)
{
    fw::testing::LibraryPicture picture;
    picture.width = 64;
    picture.height = 48;
    picture.orientation = 6; // shown turned right
    const fw::Data photo(fw::testing::PhotoLibraryFixture::jpegBytes(picture));
    struct Case {
        const char* name;
        bool png;
    };
    for (const Case& c : {Case{"IMG_0001.PNG", true}, Case{"IMG_0001.png", false}, Case{"IMG_0001.JPG", false}}) {
        std::optional<std::string> path = VQLPhotoHandler::saveTmpImageFile(photo, std::string(c.name), true);
        ASSERT_TRUE(path) << c.name;
        EXPECT_EQ(*path, tmp_ + "/share/" + c.name);
        std::optional<fw::Data> written = fw::readFile(*path, 1 << 20);
        ASSERT_TRUE(written);
        const std::string& bytes = written->bytes();
        if (c.png) {
            EXPECT_EQ(bytes.substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8)) << c.name;
        } else {
            EXPECT_EQ(bytes.substr(0, 2), std::string("\xFF\xD8", 2)) << c.name;
        }
        std::optional<fw::ui::Image> image = fw::ui::Image::fromData(*written);
        ASSERT_TRUE(image) << c.name;
        EXPECT_EQ(image->imageOrientation(), 0) << c.name;
        EXPECT_EQ(image->pixelWidth(), 48u) << c.name;
        EXPECT_EQ(image->pixelHeight(), 64u) << c.name;
    }
    // Data that is no photo is written as it is; a "photo" that does not
    // decode writes nothing.
    std::optional<std::string> movie =
        VQLPhotoHandler::saveTmpImageFileForUpload(fw::Data(std::string("movie bytes")), std::string("a.MOV"), false);
    ASSERT_TRUE(movie);
    EXPECT_EQ(*movie, tmp_ + "/upload/a.MOV");
    EXPECT_EQ(fw::readFile(*movie, 100)->bytes(), "movie bytes");
    EXPECT_FALSE(VQLPhotoHandler::saveTmpImageFile(fw::Data(std::string("garbage")), std::string("b.JPG"), true));
}

TEST_F(TmpFilesTest, NamesThatAreNotPlainBaseNamesWriteNothing)
{
    const std::vector<std::optional<std::string>> names = {
        std::string("../x.jpg"), std::string("a/b.jpg"), std::string(""),   std::string("."),
        std::string(".."),       std::string("a\\b.jpg"), std::string("a\nb"), std::string("a\0b", 3),
        std::nullopt,
    };
    const std::vector<std::string> before = filesUnderRoot();
    for (const std::optional<std::string>& name : names) {
        EXPECT_FALSE(VQLPhotoHandler::saveTmpImageFile(fw::Data(std::string("x")), name, false))
            << name.value_or("null");
        EXPECT_FALSE(VQLPhotoHandler::saveTmpImageFileForUpload(fw::Data(std::string("x")), name, false))
            << name.value_or("null");
    }
    EXPECT_EQ(filesUnderRoot(), before);
    EXPECT_FALSE(fs::exists(tmp_ + "/x.jpg"));
}

TEST_F(TmpFilesTest, PrivateFoldersAndFiles)
{
    for (bool upload : {false, true}) {
        std::optional<std::string> path =
            upload ? VQLPhotoHandler::saveTmpImageFileForUpload(fw::Data(std::string("x")), std::string("f"), false)
                   : VQLPhotoHandler::saveTmpImageFile(fw::Data(std::string("x")), std::string("f"), false);
        ASSERT_TRUE(path);
        const std::string folder = fs::path(*path).parent_path().string();
        EXPECT_EQ(fs::path(folder).parent_path().string(), tmp_);
        EXPECT_EQ(modeOf(*path), 0600);
        EXPECT_EQ(modeOf(folder), 0700);
        EXPECT_EQ(modeOf(tmp_), 0700);
    }
}

TEST_F(TmpFilesTest, LeftoversGoAtTheFirstUseOnly)
{
    ASSERT_TRUE(fw::FileManager::defaultManager()->createDirectory(tmp_ + "/share", true));
    ASSERT_TRUE(fw::writeFileAtomically(tmp_ + "/share/old.jpg", fw::Data(std::string("old"))));
    ASSERT_TRUE(VQLPhotoHandler::saveTmpImageFile(fw::Data(std::string("1")), std::string("one"), false));
    EXPECT_FALSE(fs::exists(tmp_ + "/share/old.jpg"));
    ASSERT_TRUE(VQLPhotoHandler::saveTmpImageFile(fw::Data(std::string("2")), std::string("two"), false));
    EXPECT_TRUE(fs::exists(tmp_ + "/share/one"));
    // The same name again replaces the file.
    ASSERT_TRUE(VQLPhotoHandler::saveTmpImageFile(fw::Data(std::string("3")), std::string("one"), false));
    EXPECT_EQ(fw::readFile(tmp_ + "/share/one", 10)->bytes(), "3");
}

TEST_F(TmpFilesTest, LinksAreRemovedNeverFollowed)
{
    const std::string outside = root_.file("outside");
    fs::create_directories(outside);
    {
        std::ofstream(outside + "/keep.txt") << "keep";
    }
    // A link in place of the upload folder: the file does not land outside.
    fs::create_directory_symlink(outside, tmp_ + "/upload");
    std::optional<std::string> path =
        VQLPhotoHandler::saveTmpImageFileForUpload(fw::Data(std::string("x")), std::string("new.jpg"), false);
    ASSERT_TRUE(path);
    EXPECT_FALSE(fs::is_symlink(tmp_ + "/upload"));
    EXPECT_FALSE(fs::exists(outside + "/new.jpg"));
    // A link inside the upload folder: removed with the folder, its target
    // untouched.
    fs::create_directory_symlink(outside, tmp_ + "/upload/link");
    VQLPhotoHandler::removeTmpUploadFolderWithError();
    EXPECT_FALSE(fs::exists(fs::symlink_status(tmp_ + "/upload")));
    EXPECT_TRUE(fs::exists(outside + "/keep.txt"));
    // A missing folder is only logged.
    VQLPhotoHandler::removeTmpUploadFolderWithError();
    EXPECT_NE(app_log::textForTesting().find("removeTmpFolderForTitle:"), std::string::npos);
}

} // namespace
} // namespace vql_tmp_files_test
