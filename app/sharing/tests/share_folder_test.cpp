// The private share folder: unique private files, nothing reached through a
// link, and everything a run left behind gone at the next launch.
#include <gtest/gtest.h>

#include <filesystem>
#include <sys/stat.h>

#include "app_log.h"
#include "fw_file.h"
#include "fw_testing.h"
#include "share_folder.h"
#include "vql_orvo_share_manager.h"
#include "vq_file_path_manager.h"

namespace {

namespace fs = std::filesystem;

int modeOf(const std::string& path)
{
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 ? static_cast<int>(st.st_mode & 0777) : -1;
}

class ShareFolderTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        VQFilePathManager::resetForTesting();
        app_log::resetForTesting();
    }
    void TearDown() override
    {
        VQLOrvoShareManager::resetForTesting();
        VQFilePathManager::resetForTesting();
    }
    std::string tmp() const { return fw::FileManager::temporaryDirectory(); }

    fw::testing::TempAppRoot root_;
};

// Two photos whose names differ only in extension get two files of their
// own, private to the user, in a private folder.
TEST_F(ShareFolderTest, NamesThatDifferOnlyInExtensionGetTwoPrivateFiles)
{
    std::optional<std::string> jpg = ShareFolder::createUniqueFile("a.JPG");
    std::optional<std::string> png = ShareFolder::createUniqueFile("a.PNG");
    std::optional<std::string> again = ShareFolder::createUniqueFile("a.JPG");
    ASSERT_TRUE(jpg && png && again);
    EXPECT_NE(*jpg, *png);
    EXPECT_NE(*jpg, *again);
    for (const auto& path : {*jpg, *png, *again}) {
        EXPECT_EQ(fs::path(path).parent_path().string(), tmp() + "/share");
        EXPECT_EQ(modeOf(path), 0600) << path;
        EXPECT_TRUE(ShareFolder::owns(path)) << path;
    }
    EXPECT_EQ(modeOf(tmp() + "/share"), 0700);
    ASSERT_TRUE(ShareFolder::writeFile(*jpg, fw::Data(std::string("jpeg"))));
    EXPECT_EQ(fw::readFile(*jpg, 100)->bytes(), "jpeg");
    EXPECT_TRUE(ShareFolder::remove(*jpg));
    EXPECT_FALSE(fs::exists(*jpg));
}

// A name from outside never leaves the folder, and nothing is reached
// through a link.
TEST_F(ShareFolderTest, NothingOutsideTheFolderOrBehindALinkIsOwned)
{
    const std::string outside = root_.file("outside.txt");
    ASSERT_TRUE(fw::writeFileAtomically(outside, fw::Data(std::string("keep"))));
    std::optional<std::string> made = ShareFolder::createUniqueFile("../../outside.txt");
    ASSERT_TRUE(made);
    EXPECT_EQ(fs::path(*made).parent_path().string(), tmp() + "/share");

    fs::create_symlink(outside, tmp() + "/share/link.txt");
    EXPECT_FALSE(ShareFolder::owns(tmp() + "/share/link.txt"));
    EXPECT_FALSE(ShareFolder::writeFile(tmp() + "/share/link.txt", fw::Data(std::string("x"))));
    EXPECT_FALSE(ShareFolder::remove(tmp() + "/share/link.txt"));
    EXPECT_FALSE(ShareFolder::owns(tmp() + "/share/../share/" + fs::path(*made).filename().string()));
    EXPECT_FALSE(ShareFolder::owns(outside));
    EXPECT_FALSE(ShareFolder::remove(outside));
    EXPECT_EQ(fw::readFile(outside, 100)->bytes(), "keep");

    // A link put in the folder's place is removed, never followed.
    const std::string elsewhere = root_.file("elsewhere");
    fs::create_directory(elsewhere);
    fs::remove_all(tmp() + "/share");
    fs::create_directory_symlink(elsewhere, tmp() + "/share");
    std::optional<std::string> fresh = ShareFolder::createUniqueFile("b.jpg");
    ASSERT_TRUE(fresh);
    EXPECT_FALSE(fs::is_symlink(tmp() + "/share"));
    EXPECT_TRUE(fs::is_empty(elsewhere));
}

// A run killed in the middle leaves its copies; the next launch empties
// the folder through the manager's launch call, links and folders
// included, and never touches what a link points to.
TEST_F(ShareFolderTest, TheNextLaunchEmptiesWhatAKilledRunLeft)
{
    const std::string outside = root_.file("outside.txt");
    ASSERT_TRUE(fw::writeFileAtomically(outside, fw::Data(std::string("keep"))));
    for (const char* name : {"a.jpg", "a_thumb.jpg", "b.png"}) {
        std::optional<std::string> path = ShareFolder::createUniqueFile(name);
        ASSERT_TRUE(path);
        ASSERT_TRUE(ShareFolder::writeFile(*path, fw::Data(std::string("partial"))));
    }
    fs::create_symlink(outside, tmp() + "/share/link.txt");
    fs::create_directory(tmp() + "/share/left");
    fs::create_symlink(root_.path(), tmp() + "/share/left/root");

    std::shared_ptr<EmailShareManagerView> view = VQLOrvoShareManager::sharedInstance();
    view->cleanShareFolderAtLaunch();

    EXPECT_TRUE(fs::is_directory(tmp() + "/share"));
    EXPECT_TRUE(fs::is_empty(tmp() + "/share"));
    EXPECT_EQ(fw::readFile(outside, 100)->bytes(), "keep");
    EXPECT_TRUE(fs::exists(root_.file("outside.txt")));
}

} // namespace
