// The daemon's console lines: what each report becomes, and how often a
// line of a kind may come, on a clock the test moves.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "console_lines.h"

namespace {

using Lines = std::vector<std::string>;
using std::chrono::milliseconds;

struct Console {
    ConsoleLines lines;
    ConsoleLines::Clock::time_point now{};
    long photos = 0;
    int counts = 0; // how often the photos were counted

    Lines At(int ms)
    {
        now = ConsoleLines::Clock::time_point{} + milliseconds(ms);
        return lines.Due(now, [this] {
            counts++;
            return photos;
        });
    }
};

TEST(ConsoleLines, EachReportBecomesItsLine)
{
    Console c;
    EXPECT_EQ(Lines{}, c.At(0));
    EXPECT_EQ(0, c.counts); // nothing asked for a count
    c.photos = 4;
    c.lines.PhotosChanged();
    c.lines.DocumentSyncedDown();
    c.lines.RouteUp(485331304449ULL, "direct");
    c.lines.RouteUp(7, "relay");
    EXPECT_EQ((Lines{"photos synced down: 4", "documents synced down: 1", "tunnel route up: device 485331304449 direct",
                     "tunnel route up: device 7 relay"}),
              c.At(10));
    // Nothing new, nothing printed.
    EXPECT_EQ(Lines{}, c.At(5000));
}

// At most one line of a kind a second; what came meanwhile is in the next
// line of its kind, and a kind's wait holds back no other kind.
TEST(ConsoleLines, OneLineOfAKindASecond)
{
    Console c;
    c.lines.DocumentSyncedDown();
    EXPECT_EQ(Lines{"documents synced down: 1"}, c.At(0));
    c.lines.DocumentSyncedDown();
    c.lines.DocumentSyncedDown();
    c.lines.RouteUp(9, "direct");
    EXPECT_EQ(Lines{"tunnel route up: device 9 direct"}, c.At(400));
    c.lines.RouteUp(8, "direct");
    c.lines.RouteUp(9, "direct"); // came up again: named once
    c.lines.RouteUp(9, "relay");
    EXPECT_EQ(Lines{"tunnel route up: device 9 relay"}, c.At(999));
    EXPECT_EQ(Lines{"documents synced down: 3"}, c.At(1000));
    EXPECT_EQ(Lines{}, c.At(1399));
    EXPECT_EQ(Lines{"tunnel route up: devices 8, 9 direct"}, c.At(1400));
}

// A photo line only when the count changed; the photos are counted at most
// once a second however often their sync reports, and a count that cannot
// be read prints nothing.
TEST(ConsoleLines, PhotoLinesOnlyWhenTheCountChanged)
{
    Console c;
    c.lines.PhotosChanged();
    EXPECT_EQ(Lines{}, c.At(0)); // no photos yet: 0 is not shown
    EXPECT_EQ(1, c.counts);
    c.photos = 2;
    c.lines.PhotosChanged();
    EXPECT_EQ(Lines{}, c.At(500));
    EXPECT_EQ(1, c.counts);
    EXPECT_EQ(Lines{"photos synced down: 2"}, c.At(1000));
    EXPECT_EQ(2, c.counts);
    c.lines.PhotosChanged();
    EXPECT_EQ(Lines{}, c.At(2000)); // still 2
    c.photos = -1;
    c.lines.PhotosChanged();
    EXPECT_EQ(Lines{}, c.At(3000));
    c.photos = 2;
    c.lines.PhotosChanged();
    EXPECT_EQ(Lines{}, c.At(4000));
    c.photos = 3;
    c.lines.PhotosChanged();
    EXPECT_EQ(Lines{"photos synced down: 3"}, c.At(5000));
    EXPECT_EQ(6, c.counts);
}

} // namespace
