// The download folders' limits: the deletion order of file names and the
// walk that deletes the oldest downloaded files of a folder tree.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <set>

#include "photo_sync_down_engine.h"
#include "test_support.h"

namespace limits_test {
namespace {

namespace fs = std::filesystem;

TEST(VistrelFileOrder, NamesComeInDeletionOrder)
{
    // Sorted: first is kept longest, last is deleted first.
    const std::vector<std::string> expected = {
        "20130102_101010_10.jpg", // greater counter first
        "20130102_101010_2.jpeg",
        "20130102_101010_1.jpg",
        "20130102_101010.jpg", // no counter: last of its stem
        "20130101_090000.png", // older stem
        "zzz.jpg",             // names out of the pattern, greatest first
        "IMG_0001.JPG",
        "20130102_101010_1234567890.jpg", // counter too long
        "20130102_101010.jpgxx",          // extension too long
        "20130102_101010.a.b",            // a second "."
        "20130102-101010.jpg",            // no "_"
    };
    std::vector<std::string> names = expected;
    std::reverse(names.begin(), names.end());
    std::sort(names.begin(), names.end(), compareVistrelFileNames);
    // The out-of-pattern names sort by byte order among themselves.
    std::vector<std::string> want = expected;
    std::sort(want.begin() + 5, want.end(), std::greater<>());
    EXPECT_EQ(want, names);
    for (const std::string& a : names) {
        EXPECT_FALSE(compareVistrelFileNames(a, a)) << a;
        for (const std::string& b : names) {
            if (a != b) {
                EXPECT_NE(compareVistrelFileNames(a, b), compareVistrelFileNames(b, a)) << a << " " << b;
            }
        }
    }
}

struct LimitCase {
    const char* name;
    std::vector<std::pair<std::string, size_t>> files; // relative path, size
    std::set<std::string> notDownloads;                // relative paths a user put there
    uint64_t maxFiles;
    uint64_t maxSize;
    uint32_t percentage;
    std::set<std::string> left;
};

std::vector<std::pair<std::string, size_t>> manyFiles(int n)
{
    std::vector<std::pair<std::string, size_t>> files;
    for (int i = 0; i < n; i++) {
        char name[64];
        snprintf(name, sizeof(name), "a%d/20130101_%06d.jpg", i % 3, i);
        files.emplace_back(name, 1);
    }
    return files;
}

std::set<std::string> namesOf(const std::vector<std::pair<std::string, size_t>>& files, size_t from)
{
    std::set<std::string> out;
    for (size_t i = from; i < files.size(); i++)
        out.insert(files[i].first);
    return out;
}

class FolderLimitsTest : public ::testing::TestWithParam<LimitCase> {};

TEST_P(FolderLimitsTest, DeletesOldestDownloadsOnly)
{
    const LimitCase& c = GetParam();
    zaz::test::TempDir root;
    const std::string folder = root.path() + "/full";
    fs::create_directories(folder);
    std::set<std::string> downloads;
    for (const auto& [rel, size] : c.files) {
        fs::create_directories(fs::path(folder + "/" + rel).parent_path());
        ASSERT_TRUE(zaz::test::WriteFile(folder + "/" + rel, std::string(size, 'x')));
        if (!c.notDownloads.count(rel))
            downloads.insert(folder + "/" + rel);
    }
    auto isDownload = [&](const std::string& path) { return downloads.count(path) != 0; };
    EXPECT_EQ(0, VistrelDown_RemoveOldPhotosOverLimits(folder, c.maxFiles, c.maxSize, c.percentage, 0, isDownload));
    std::set<std::string> left;
    for (const auto& e : fs::recursive_directory_iterator(folder))
        if (e.is_regular_file())
            left.insert(fs::relative(e.path(), folder).string());
    EXPECT_EQ(c.left, left);
}

const std::vector<std::pair<std::string, size_t>> kThree = {
    {"x/20130102_101010.jpg", 1}, {"y/20130102_101010_1.jpg", 1}, {"20130101_090000.jpg", 1}};
const std::vector<std::pair<std::string, size_t>> kOwnFirst = {
    {"IMG_0001.JPG", 1}, {"20130101_090000.jpg", 1}, {"20130102_101010.jpg", 1}};
const std::vector<std::pair<std::string, size_t>> kBytes = {{"20130101_000001.jpg", 400000},
                                                            {"20130101_000002.jpg", 400000},
                                                            {"20130101_000003.jpg", 400000},
                                                            {"20130101_000004.jpg", 400000}};
const std::vector<std::pair<std::string, size_t>> kSameName = {
    {"a/20130101_000001.jpg", 1}, {"b/20130101_000001.jpg", 1}, {"c/20130101_000002.jpg", 1}};

INSTANTIATE_TEST_SUITE_P(
    Cases, FolderLimitsTest,
    ::testing::Values(
        LimitCase{"NewestKept", kThree, {}, 1, 0, 0, {"y/20130102_101010_1.jpg"}},
        LimitCase{"OutOfPatternFirst", kOwnFirst, {}, 2, 0, 0, {"20130101_090000.jpg", "20130102_101010.jpg"}},
        LimitCase{"OwnFileNeverDeleted", kOwnFirst, {"IMG_0001.JPG"}, 2, 0, 0,
                  {"IMG_0001.JPG", "20130102_101010.jpg"}},
        LimitCase{"OnlyOwnFilesStay", kOwnFirst, {"IMG_0001.JPG", "20130101_090000.jpg", "20130102_101010.jpg"}, 1,
                  0, 0, {"IMG_0001.JPG", "20130101_090000.jpg", "20130102_101010.jpg"}},
        LimitCase{"HundredThreeOverHundred", manyFiles(103), {}, 100, 0, 0, namesOf(manyFiles(103), 3)},
        LimitCase{"BytesStopAtFirstTotalWithin", kBytes, {}, 0, 1000000, 0,
                  {"20130101_000003.jpg", "20130101_000004.jpg"}},
        LimitCase{"SameNameInTwoFolders", kSameName, {}, 1, 0, 0, {"c/20130101_000002.jpg"}},
        LimitCase{"PercentageAloneDeletesNothing", kThree, {}, 0, 0, 10, namesOf(kThree, 0)},
        LimitCase{"AllZeroDeletesNothing", kThree, {}, 0, 0, 0, namesOf(kThree, 0)}),
    [](const ::testing::TestParamInfo<LimitCase>& info) { return std::string(info.param.name); });

TEST(FolderLimits, MissingFolderOrFileIsNothingToDo)
{
    zaz::test::TempDir root;
    auto all = [](const std::string&) { return true; };
    EXPECT_EQ(0, VistrelDown_RemoveOldPhotosOverLimits(root.file("none"), 1, 0, 0, 0, all));
    ASSERT_TRUE(zaz::test::WriteFile(root.file("f"), "x"));
    EXPECT_EQ(0, VistrelDown_RemoveOldPhotosOverLimits(root.file("f"), 1, 1, 0, 0, all));
    EXPECT_TRUE(fs::exists(root.file("f")));
}

} // namespace
} // namespace limits_test
