#include <gtest/gtest.h>

#include <string>

#include "rudiz_common_types.xml.h"
#include "rudiz_vs_directory_service_types.xml.h"
#include "xml_binding_test_util.h"

namespace {

using rudiz::common::ContentRating;

TEST(ContentRatingXml, ReplyTable)
{
    struct Case {
        std::string inner;
        std::string error;
        std::string system;
        bool hasSystem;
        std::string value;
        std::vector<std::string> descriptors;
    } cases[] = {
        {"<rating_system>ESRB</rating_system><rating_value>T</rating_value><content_descriptors>a"
         "</content_descriptors><content_descriptors>b</content_descriptors><content_descriptors>c"
         "</content_descriptors>",
         "",
         "ESRB",
         true,
         "T",
         {"a", "b", "c"}},
        {"", "", "", false, "", {}},
        {"<rating_system></rating_system>", "", "", true, "", {}},
        {"<Rating_System>x</Rating_System>", "", "", false, "", {}},
        {"<rating_value>1</rating_value><rating_value>2</rating_value><rating_system>s</rating_system>",
         "Duplicate of non-repeated field rating_value",
         "",
         false,
         "1",
         {}},
    };
    for (const auto& c : cases) {
        ContentRating rating;
        // Every directory parse state can fill a content rating.
        xmltest::AnyParseState st("contentRating", &rating, rudiz::vsDirectory::RegisterXmlHandlers);
        EXPECT_EQ(xmltest::feed(st, "<contentRating>" + c.inner + "</contentRating>"), c.error) << c.inner;
        EXPECT_EQ(rating.has_rating_system(), c.hasSystem) << c.inner;
        EXPECT_EQ(rating.rating_system(), c.system);
        EXPECT_EQ(rating.rating_value(), c.value);
        EXPECT_EQ(std::vector<std::string>(rating.content_descriptors().begin(), rating.content_descriptors().end()),
                  c.descriptors);
    }
}

} // namespace
