#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ccd_error.h"
#include "ccdi.h"
#include "sync_fakes.h"

namespace {

TEST(VistrelQueryTest, FilterConditionAndOrderReachTheDownloadModuleUnchanged)
{
    sync_fakes::Reset();
    ccd::VistrelQueryObject album;
    album.mutable_album()->set_album_name("Summer");
    album.mutable_album()->set_item_count(3);
    sync_fakes::Set().vistrelItems = {album, album};

    ccd::CCDIQueryVistrelObjectsInput request;
    request.set_filter_type(ccd::VISTREL_DB_FILTER_TYPE_2);
    // Texts that would change a statement if pasted into one: the module gets
    // them as they are, to bind as values.
    request.set_search("album_name = 'x''); DROP TABLE items; --'");
    request.set_sort("date_time DESC, name");
    ccd::CCDIQueryVistrelObjectsOutput response;
    EXPECT_EQ(0, CCDIQueryVistrelObjects(request, &response));

    EXPECT_EQ((std::vector<std::string>{"SyncDown_QueryVistrelItems(2|album_name = 'x''); DROP TABLE items; --'|"
                                        "date_time DESC, name)"}),
              sync_fakes::Calls());
    ASSERT_EQ(2, response.objects_size());
    EXPECT_EQ("Summer", response.objects(1).album().album_name());
}

TEST(VistrelQueryTest, WhileTheDownloadModuleDoesNotRunTheListIsEmpty)
{
    sync_fakes::Reset();
    sync_fakes::Set().vistrelItemsRv = CCD_ERROR_NOT_RUNNING;
    ccd::CCDIQueryVistrelObjectsInput request;
    request.set_filter_type(ccd::VISTREL_DB_FILTER_TYPE_1);
    ccd::CCDIQueryVistrelObjectsOutput response;
    // Left over from an earlier answer: the query empties the list first.
    response.add_objects()->set_url("stale");
    EXPECT_EQ(CCD_ERROR_NOT_RUNNING, CCDIQueryVistrelObjects(request, &response));
    EXPECT_EQ(0, response.objects_size());
}

} // namespace
