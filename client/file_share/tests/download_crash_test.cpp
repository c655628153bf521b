#include <optional>

#include "crash_runner.h"
#include "file_share_fixture.h"

namespace share_download_crash_test {
namespace {

using file_share_test::Events;

class ShareDownloadCrashTest : public file_share_test::FileShareFixture {};

// A download ended at each of its writes, fsyncs and renames, over no file
// and over an older one: the user's file is what it was or the whole new
// one, never a part, and the download run again completes.
TEST_F(ShareDownloadCrashTest, TheTargetIsNeverTornAndARerunCompletes)
{
    std::string content(64000, '\0');
    for (size_t i = 0; i < content.size(); ++i) {
        content[i] = static_cast<char>(i * 13 + i / 997);
    }
    service_.AddFile("c1", "c1", content);
    const std::string url = service_.DownloadUrl("c1");
    struct Case {
        const char* name;
        std::optional<std::string> before;
    };
    for (const Case& c : {Case{"no file before", std::nullopt}, Case{"an older file", std::string("old photo")}}) {
        SCOPED_TRACE(c.name);
        zaz::test::TempDir files;
        const std::string target = files.file("photo.jpg");
        zaz::faults::CrashSweep sweep;
        sweep.argv = {SHARE_DOWNLOAD_CRASH_HELPER_PATH, url, dir_.file("ca.pem"), target,
                      std::to_string(content.size())};
        sweep.reset = [&] {
            for (const std::string& name : zaz::test::ListFolder(files.path())) {
                std::remove(files.file(name).c_str());
            }
            if (c.before) {
                ASSERT_TRUE(zaz::test::WriteFile(target, *c.before));
            }
        };
        sweep.check = [&](const std::string& run) {
            SCOPED_TRACE(run);
            const std::vector<std::string> names = zaz::test::ListFolder(files.path());
            const bool present = std::find(names.begin(), names.end(), "photo.jpg") != names.end();
            if (run == "uninterrupted") {
                EXPECT_EQ(zaz::test::ReadFile(target), content);
                EXPECT_EQ(names, std::vector<std::string>{"photo.jpg"});
            } else if (!present) {
                EXPECT_FALSE(c.before);
            } else {
                const std::string now = zaz::test::ReadFile(target);
                EXPECT_TRUE(now == content || (c.before && now == *c.before)) << now.size() << " bytes";
            }
            auto events = std::make_shared<Events>();
            fw::ErrorPtr error;
            ASSERT_EQ(share_->downloadAsyncByUrl(fw::URL::fromString(url), target, events, &error), "c1");
            EXPECT_EQ(events->result("c1"), 3);
            EXPECT_EQ(zaz::test::ReadFile(target), content);
        };
        const zaz::faults::CrashSweepResult result = zaz::faults::SweepCrashPoints(sweep);
        EXPECT_TRUE(result.failures.empty()) << (result.failures.empty() ? "" : result.failures.front());
        EXPECT_GE(result.points, 3); // a write of the body, the fsync and the rename at least
        EXPECT_GT(result.crashes, 0);
    }
}

} // namespace
} // namespace share_download_crash_test
