// The daemon's console lines: what each report becomes, and how often a
// line of a kind may come, on a clock the test moves.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ccdi_rpc.pb.h"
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

ccd::CcdiEvent ThumbnailSync(ccd::FeatureSyncStateType_t state)
{
    ccd::CcdiEvent e;
    ccd::EventSyncFeatureStatusChange* c = e.mutable_sync_feature_status_change();
    c->set_feature(ccd::SYNC_FEATURE_METADATA_PHOTO_THUMBNAIL);
    c->mutable_status()->set_status(state);
    return e;
}

ccd::CcdiEvent DocumentDown()
{
    ccd::CcdiEvent e;
    e.mutable_sync_back_completion()->set_doc_name("Notes/welcome.txt");
    return e;
}

TEST(ConsoleLines, EachReportBecomesItsLine)
{
    Console c;
    // Events of no line: another feature in sync, the thumbnails still
    // syncing.
    ccd::CcdiEvent index = ThumbnailSync(ccd::FEATURE_SYNC_STATE_TYPE_IN_SYNC);
    index.mutable_sync_feature_status_change()->set_feature(ccd::SYNC_FEATURE_METADATA_PHOTO_INDEX);
    c.lines.Take(index);
    c.lines.Take(ThumbnailSync(ccd::FEATURE_SYNC_STATE_TYPE_SYNCING));
    EXPECT_EQ(Lines{}, c.At(0));
    EXPECT_EQ(0, c.counts); // nothing asked for a count
    c.photos = 4;
    c.lines.Take(ThumbnailSync(ccd::FEATURE_SYNC_STATE_TYPE_IN_SYNC));
    c.lines.Take(DocumentDown());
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
    c.lines.Take(DocumentDown());
    EXPECT_EQ(Lines{"documents synced down: 1"}, c.At(0));
    c.lines.Take(DocumentDown());
    c.lines.Take(DocumentDown());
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
