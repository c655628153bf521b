// The directory enums' XML names: every value round-trips through its name;
// a bad text gives the enum's error text and a valid fallback.
#include <string>

#include <gtest/gtest.h>

#include "rudiz_vsds_enum_names.h"

namespace {

namespace vsd = rudiz::vsDirectory;

struct EnumTable {
    const char* name;
    int min;
    int max;
    bool (*isValid)(int);
    const char* (*xmlName)(int);
    int (*fromText)(const std::string&, std::string*);
};

const EnumTable kTables[] = {
    {"DatasetType", vsd::DatasetType_MIN, vsd::DatasetType_MAX, &vsd::DatasetType_IsValid, &vsd::DatasetTypeXmlName,
     [](const std::string& t, std::string* e) -> int { return vsd::DatasetTypeFromXmlText(t, e); }},
    {"RouteType", vsd::RouteType_MIN, vsd::RouteType_MAX, &vsd::RouteType_IsValid, &vsd::RouteTypeXmlName,
     [](const std::string& t, std::string* e) -> int { return vsd::RouteTypeFromXmlText(t, e); }},
    {"ProtocolType", vsd::ProtocolType_MIN, vsd::ProtocolType_MAX, &vsd::ProtocolType_IsValid,
     &vsd::ProtocolTypeXmlName,
     [](const std::string& t, std::string* e) -> int { return vsd::ProtocolTypeFromXmlText(t, e); }},
    {"PortType", vsd::PortType_MIN, vsd::PortType_MAX, &vsd::PortType_IsValid, &vsd::PortTypeXmlName,
     [](const std::string& t, std::string* e) -> int { return vsd::PortTypeFromXmlText(t, e); }},
};

TEST(DirectoryEnumNames, EveryValueRoundTripsThroughItsName)
{
    for (const EnumTable& t : kTables) {
        SCOPED_TRACE(t.name);
        for (int v = t.min - 1; v <= t.max + 1; ++v) {
            const std::string name = t.xmlName(v);
            if (!t.isValid(v)) {
                EXPECT_EQ(name, "") << v;
                continue;
            }
            ASSERT_FALSE(name.empty()) << v;
            std::string error;
            EXPECT_EQ(t.fromText(name, &error), v);
            EXPECT_EQ(error, "");
        }
    }
}

TEST(DirectoryEnumNames, KnownNamesGiveTheirNumbers)
{
    EXPECT_EQ(vsd::DatasetTypeFromXmlText("CAMERA", nullptr), 2);
    EXPECT_EQ(vsd::DatasetTypeFromXmlText("SWM", nullptr), 21);
    EXPECT_EQ(vsd::DatasetTypeFromXmlText("CVR", nullptr), 23);
    EXPECT_EQ(vsd::RouteTypeFromXmlText("PROXY", nullptr), 3);
    EXPECT_EQ(vsd::ProtocolTypeFromXmlText("VS", nullptr), 1);
    EXPECT_EQ(vsd::PortTypeFromXmlText("PORT_PELNA_SECURE", nullptr), 4);
    EXPECT_STREQ(vsd::DatasetTypeXmlName(18), "USER_CONTENT_METADATA");
    EXPECT_STREQ(vsd::DatasetTypeXmlName(0), "");
    EXPECT_STREQ(vsd::DatasetTypeXmlName(24), "");
}

struct BadText {
    int table; // index into kTables
    std::string text;
    const char* error;
    int fallback;
};

const BadText kBad[] = {
    {0, "camera", "Invalid rudiz.vsDirectory.DatasetType: camera", vsd::USER},
    {0, "swm", "Invalid rudiz.vsDirectory.DatasetType: swm", vsd::USER},
    {0, " CAMERA", "Invalid rudiz.vsDirectory.DatasetType:  CAMERA", vsd::USER},
    {0, std::string("CAMERA\0", 7), nullptr, vsd::USER},
    {0, "2", "Invalid rudiz.vsDirectory.DatasetType: 2", vsd::USER},
    {1, "PROXY ", "Invalid rudiz.vsDirectory.RouteType: PROXY ", vsd::INVALID_ROUTE},
    {2, "vs", "Invalid rudiz.vsDirectory.ProtocolType: vs", vsd::INVALID_PROTOCOL},
    {3, "", "Invalid rudiz.vsDirectory.PortType: ", vsd::INVALID_PORT},
};

TEST(DirectoryEnumNames, BadTextGivesErrorAndFallback)
{
    for (const BadText& b : kBad) {
        SCOPED_TRACE(b.text);
        const EnumTable& t = kTables[b.table];
        std::string error;
        const int v = t.fromText(b.text, &error);
        EXPECT_EQ(v, b.fallback);
        EXPECT_TRUE(t.isValid(v));
        const std::string expected = b.error != nullptr ? b.error : "Invalid rudiz.vsDirectory.DatasetType: " + b.text;
        EXPECT_EQ(error, expected);
        EXPECT_EQ(t.fromText(b.text, nullptr), b.fallback);
    }
}

} // namespace
