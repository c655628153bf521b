#include <gtest/gtest.h>

#include <string>

#include "rudiz_vs_directory_service_types.xml.h"
#include "xml_binding_test_util.h"

namespace {

using namespace rudiz::vsDirectory;
using xmltest::soap;

const char* kOk = "<error><errorCode>0</errorCode></error>";

const char* kDevice =
    "<devices><deviceId>-1</deviceId><deviceClass>PC</deviceClass><deviceName>a &lt;b&gt;</deviceName>"
    "<isOrvo>true</isOrvo><hasCamera>false</hasCamera><apps><applicationId>x</applicationId></apps>"
    "<apps><applicationId>y</applicationId><appVersion>2</appVersion></apps></devices>";

const char* kDataset =
    "<datasets><datasetId>18446744073709551615</datasetId><datasetName>Notes</datasetName>"
    "<contentType>c</contentType><lastUpdated>5</lastUpdated><datasetType>USER_CONTENT_METADATA</datasetType>"
    "<archiveStorageDeviceId>1</archiveStorageDeviceId><archiveStorageDeviceId>-2</archiveStorageDeviceId>"
    "<storageClusterPort>443</storageClusterPort><suspendedFlag>false</suspendedFlag></datasets>";

const char* kStorage =
    "<storageAssignments><storageClusterId>3</storageClusterId><usageLimit>100</usageLimit>"
    "<accessTicket>dGlj\na2V0</accessTicket><storageAccess><routeType>PROXY</routeType><protocol>VS</protocol>"
    "<server>s</server><ports><portType>PORT_HTTP</portType><port>80</port></ports>"
    "<ports><portType>PORT_VSSI</portType><port>1</port></ports></storageAccess></storageAssignments>";

std::string cloud(const std::string& inner)
{
    return soap("<GetCloudInfoOutput>" + inner + "</GetCloudInfoOutput>");
}

TEST(VsDirectoryXml, GetCloudInfoReplyFillsEveryList)
{
    GetCloudInfoOutput out;
    ASSERT_EQ(xmltest::parse<ParseStateGetCloudInfoOutput>("GetCloudInfoOutput", &out,
                                                           cloud(std::string(kOk) + kDevice + kDataset +
                                                                 "<subscriptions><datasetId>4</datasetId>"
                                                                 "<uploadOk>true</uploadOk></subscriptions>" +
                                                                 kStorage + kDevice)),
              "");
    EXPECT_TRUE(out.IsInitialized());
    ASSERT_EQ(out.devices_size(), 2);
    EXPECT_EQ(out.devices(0).deviceid(), UINT64_MAX);
    EXPECT_EQ(out.devices(0).devicename(), "a <b>");
    EXPECT_TRUE(out.devices(0).isorvo());
    ASSERT_EQ(out.devices(0).apps_size(), 2);
    EXPECT_EQ(out.devices(0).apps(1).appversion(), "2");
    ASSERT_EQ(out.datasets_size(), 1);
    const DatasetDetail& d = out.datasets(0);
    EXPECT_EQ(d.datasetid(), UINT64_MAX);
    EXPECT_EQ(d.datasettype(), USER_CONTENT_METADATA);
    ASSERT_EQ(d.archivestoragedeviceid_size(), 2);
    EXPECT_EQ(d.archivestoragedeviceid(1), 0xFFFFFFFFFFFFFFFEull);
    EXPECT_EQ(d.storageclusterport(), 443);
    EXPECT_TRUE(d.has_suspendedflag());
    EXPECT_TRUE(out.subscriptions(0).uploadok());
    ASSERT_EQ(out.storageassignments_size(), 1);
    const UserStorage& s = out.storageassignments(0);
    EXPECT_EQ(s.accessticket(), "ticket");
    ASSERT_EQ(s.storageaccess(0).ports_size(), 2);
    EXPECT_EQ(s.storageaccess(0).routetype(), PROXY);
    EXPECT_EQ(s.storageaccess(0).ports(0).porttype(), PORT_HTTP);
    EXPECT_EQ(s.storageaccess(0).ports(1).port(), 1);
}

TEST(VsDirectoryXml, GetCloudInfoReplyTable)
{
    const std::string full = cloud(std::string(kOk) + kDevice + kDataset);
    struct Case {
        std::string text;
        std::string error;
        int devices;
    } cases[] = {
        {cloud(kOk), "", 0},
        {cloud(std::string(kOk) + "<devices><deviceId>1</deviceId><deviceClass>c</deviceClass>"
                                  "<future><deviceId>9</deviceId></future></devices>"),
         "", 1},
        // Cut inside the list: the devices seen so far must not pass as the list.
        {full.substr(0, full.find("<datasets>")), "Response ended before element GetCloudInfoOutput closed", 1},
        {soap("<p:GetCloudInfoOutput>" + std::string(kOk) + kDevice + "</p:GetCloudInfoOutput>"),
         "Missing element GetCloudInfoOutput", 0},
        {cloud(std::string(kOk) + kOk), "Duplicate of non-repeated field error", 0},
        {cloud(std::string(kOk) + "<devices><deviceId>1</deviceId><deviceId>2</deviceId></devices>"),
         "Duplicate of non-repeated field deviceId", 1},
        {cloud(std::string(kOk) + "<devices><isOrvo>TRUE</isOrvo></devices>"), "Invalid boolean value: TRUE", 1},
        {cloud(std::string(kOk) + "<devices><deviceId>1x</deviceId><deviceId>z</deviceId></devices>"),
         "Duplicate of non-repeated field deviceId", 1},
        {cloud(std::string(kOk) + "<devices><deviceId>x1</deviceId></devices>"), "Invalid int64 value: x1", 1},
        {cloud(std::string(kOk) + "<datasets><datasetType>camera</datasetType></datasets>"),
         "Invalid rudiz.vsDirectory.DatasetType: camera", 0},
        {cloud(std::string(kOk) + "<storageAssignments><storageAccess><routeType>PROXY </routeType>"
                                  "</storageAccess></storageAssignments>"),
         "Invalid rudiz.vsDirectory.RouteType: PROXY ", 0},
        {cloud(std::string(kOk) + "<storageAssignments><storageAccess><ports><portType></portType></ports>"
                                  "</storageAccess></storageAssignments>"),
         "Invalid rudiz.vsDirectory.PortType: ", 0},
        {cloud(std::string(kOk) + "<storageAssignments><storageAccess><protocol>vs</protocol>"
                                  "</storageAccess></storageAssignments>"),
         "Invalid rudiz.vsDirectory.ProtocolType: vs", 0},
        {cloud(std::string(kOk) + "<storageAssignments><accessTicket>dGlja2V0X</accessTicket>"
                                  "</storageAssignments>"),
         "Invalid bytes value: Base64 text of length 9 ends with a single character", 0},
    };
    for (const auto& c : cases) {
        GetCloudInfoOutput out;
        EXPECT_EQ(xmltest::parse<ParseStateGetCloudInfoOutput>("GetCloudInfoOutput", &out, c.text), c.error) << c.text;
        EXPECT_EQ(out.devices_size(), c.devices) << c.text;
    }
}

TEST(VsDirectoryXml, SignedNumberBeyondItsRangeDoesNotCostTheReply)
{
    struct Case {
        const char* port;
        int32_t value;
    } cases[] = {{"99999999999", 2147483647}, {"-99999999999", -2147483647 - 1}, {"443", 443}};
    for (const auto& c : cases) {
        GetCloudInfoOutput out;
        EXPECT_EQ(xmltest::parse<ParseStateGetCloudInfoOutput>(
                      "GetCloudInfoOutput", &out,
                      cloud(std::string(kOk) + "<datasets><datasetId>1</datasetId><storageClusterPort>" + c.port +
                            "</storageClusterPort></datasets>" + kDevice)),
                  "")
            << c.port;
        ASSERT_EQ(out.datasets_size(), 1);
        EXPECT_EQ(out.datasets(0).storageclusterport(), c.value) << c.port;
        EXPECT_EQ(out.devices_size(), 1) << c.port;
    }
}

// The enums' XML names are protoc's value names, in both directions: every
// value comes back from its name, a number without a name is written as an
// empty element, and a bad text gives the enum's error and a valid fallback.
struct EnumTable {
    const char* name;
    int min;
    int max;
    bool (*isValid)(int);
    std::string (*xmlName)(int);
    int (*fromText)(const std::string&, ProtoXmlParseStateImpl*);
};

template <class E, const std::string& (*Name)(E), E (*Parse)(const std::string&, ProtoXmlParseStateImpl*)>
EnumTable enumTable(const char* name, int min, int max, bool (*isValid)(int))
{
    return {name,
            min,
            max,
            isValid,
            [](int v) { return Name(static_cast<E>(v)); },
            [](const std::string& t, ProtoXmlParseStateImpl* s) -> int { return Parse(t, s); }};
}

const EnumTable kEnums[] = {
    enumTable<DatasetType, DatasetType_Name, ParseXmlDatasetType>("DatasetType", DatasetType_MIN, DatasetType_MAX,
                                                                  DatasetType_IsValid),
    enumTable<RouteType, RouteType_Name, ParseXmlRouteType>("RouteType", RouteType_MIN, RouteType_MAX,
                                                            RouteType_IsValid),
    enumTable<ProtocolType, ProtocolType_Name, ParseXmlProtocolType>("ProtocolType", ProtocolType_MIN, ProtocolType_MAX,
                                                                     ProtocolType_IsValid),
    enumTable<PortType, PortType_Name, ParseXmlPortType>("PortType", PortType_MIN, PortType_MAX, PortType_IsValid),
};

TEST(VsDirectoryXml, EveryEnumValueRoundTripsThroughItsName)
{
    for (const EnumTable& t : kEnums) {
        SCOPED_TRACE(t.name);
        for (int v = t.min - 1; v <= t.max + 1; ++v) {
            const std::string name = t.xmlName(v);
            if (!t.isValid(v)) {
                EXPECT_EQ(name, "") << v;
                continue;
            }
            ASSERT_FALSE(name.empty()) << v;
            AddDataSetOutput m;
            ProtoXmlParseStateImpl s("x", &m);
            EXPECT_EQ(t.fromText(name, &s), v);
            EXPECT_EQ(s.errorText, "");
        }
    }
    EXPECT_EQ(DatasetType_Name(CAMERA), "CAMERA");
    EXPECT_EQ(CAMERA, 2);
    EXPECT_EQ(SWM, 21);
    EXPECT_EQ(CVR, 23);
    EXPECT_EQ(PROXY, 3);
    EXPECT_EQ(VS, 1);
    EXPECT_EQ(PORT_PELNA_SECURE, 4);
    EXPECT_EQ(DatasetType_Name(static_cast<DatasetType>(18)), "USER_CONTENT_METADATA");
}

TEST(VsDirectoryXml, BadEnumTextGivesErrorAndFallback)
{
    struct BadText {
        int table; // index into kEnums
        std::string text;
        const char* error;
        int fallback;
    } cases[] = {
        {0, "camera", "Invalid rudiz.vsDirectory.DatasetType: camera", USER},
        {0, "swm", "Invalid rudiz.vsDirectory.DatasetType: swm", USER},
        {0, " CAMERA", "Invalid rudiz.vsDirectory.DatasetType:  CAMERA", USER},
        {0, std::string("CAMERA\0", 7), nullptr, USER},
        {0, "2", "Invalid rudiz.vsDirectory.DatasetType: 2", USER},
        {1, "PROXY ", "Invalid rudiz.vsDirectory.RouteType: PROXY ", INVALID_ROUTE},
        {2, "vs", "Invalid rudiz.vsDirectory.ProtocolType: vs", INVALID_PROTOCOL},
        {3, "", "Invalid rudiz.vsDirectory.PortType: ", INVALID_PORT},
    };
    for (const BadText& b : cases) {
        SCOPED_TRACE(b.text);
        const EnumTable& t = kEnums[b.table];
        AddDataSetOutput m;
        ProtoXmlParseStateImpl s("x", &m);
        const int v = t.fromText(b.text, &s);
        EXPECT_EQ(v, b.fallback);
        EXPECT_TRUE(t.isValid(v));
        EXPECT_EQ(s.errorText, b.error != nullptr ? b.error : "Invalid rudiz.vsDirectory.DatasetType: " + b.text);
    }
}

TEST(VsDirectoryXml, EnumFallbacksAreValidValues)
{
    GetCloudInfoOutput out;
    xmltest::parse<ParseStateGetCloudInfoOutput>(
        "GetCloudInfoOutput", &out, cloud(std::string(kOk) + "<datasets><datasetType>camera</datasetType></datasets>"));
    ASSERT_EQ(out.datasets_size(), 1);
    EXPECT_TRUE(out.datasets(0).has_datasettype());
    EXPECT_EQ(out.datasets(0).datasettype(), USER);
}

TEST(VsDirectoryXml, AddDataSetReplyTable)
{
    struct Case {
        std::string inner;
        std::string error;
        uint64_t id;
    } cases[] = {
        {"<error><errorCode>0</errorCode></error><datasetId>42</datasetId>", "", 42},
        {"<datasetId>-1</datasetId><error><errorCode>0</errorCode></error>", "", UINT64_MAX},
        // A success without the new dataset's id is no success.
        {"<error><errorCode>0</errorCode></error>", "Incomplete AddDataSetOutput: successful reply without datasetId",
         0},
        {"<error><errorCode>2285</errorCode><errorDetail>exists</errorDetail></error>", "", 0},
        {"<error><errorCode>0</errorCode></error><datasetId>1</datasetId><datasetId>2</datasetId>",
         "Duplicate of non-repeated field datasetId", 1},
        {"<error><errorCode>0</errorCode></error><datasetId>18446744073709551616</datasetId>",
         "Invalid int64 value: 18446744073709551616", UINT64_MAX},
    };
    for (const auto& c : cases) {
        AddDataSetOutput out;
        EXPECT_EQ(xmltest::parse<ParseStateAddDataSetOutput>(
                      "AddDataSetOutput", &out, soap("<AddDataSetOutput>" + c.inner + "</AddDataSetOutput>")),
                  c.error)
            << c.inner;
        EXPECT_EQ(out.datasetid(), c.id) << c.inner;
    }
}

TEST(VsDirectoryXml, ThirtyTwoBitUnsignedCountsKeepTheirRange)
{
    StoreDeviceEventOutput out;
    xmltest::AnyParseState st("StoreDeviceEventOutput", &out, RegisterXmlHandlers);
    EXPECT_EQ(xmltest::feed(st, std::string("<StoreDeviceEventOutput>") + kOk +
                                    "<successCount>3000000000</successCount><errorCount>-1</errorCount>"
                                    "<nextReportTime>4294967295</nextReportTime></StoreDeviceEventOutput>"),
              "");
    EXPECT_EQ(out.successcount(), 3000000000u);
    EXPECT_EQ(out.errorcount(), 4294967295u);
    EXPECT_EQ(out.nextreporttime(), 4294967295u);
}

TEST(VsDirectoryXml, EachOperationHasItsParseState)
{
    // Each engine operation reads an Output that holds only the error.
    struct Case {
        const char* outer;
        std::function<std::string(const std::string&)> run;
    } cases[] = {
        {"DeleteDataSetOutput",
         [](const std::string& t) {
             DeleteDataSetOutput o;
             return xmltest::parse<ParseStateDeleteDataSetOutput>("DeleteDataSetOutput", &o, t);
         }},
        {"LinkDeviceOutput",
         [](const std::string& t) {
             LinkDeviceOutput o;
             return xmltest::parse<ParseStateLinkDeviceOutput>("LinkDeviceOutput", &o, t);
         }},
        {"UnlinkDeviceOutput",
         [](const std::string& t) {
             UnlinkDeviceOutput o;
             return xmltest::parse<ParseStateUnlinkDeviceOutput>("UnlinkDeviceOutput", &o, t);
         }},
        {"SetDeviceNameOutput",
         [](const std::string& t) {
             SetDeviceNameOutput o;
             return xmltest::parse<ParseStateSetDeviceNameOutput>("SetDeviceNameOutput", &o, t);
         }},
        {"UpdateDeviceInfoOutput",
         [](const std::string& t) {
             UpdateDeviceInfoOutput o;
             return xmltest::parse<ParseStateUpdateDeviceInfoOutput>("UpdateDeviceInfoOutput", &o, t);
         }},
        {"ListUserStorageOutput",
         [](const std::string& t) {
             ListUserStorageOutput o;
             return xmltest::parse<ParseStateListUserStorageOutput>("ListUserStorageOutput", &o, t);
         }},
    };
    for (const auto& c : cases) {
        std::string outer = c.outer;
        EXPECT_EQ(c.run(soap("<" + outer + "><error><errorCode>7</errorCode></error></" + outer + ">")), "") << outer;
        EXPECT_EQ(c.run("<S:Body><" + outer + "><error><errorCode>7</errorCode></error>"),
                  "Response ended before element " + outer + " closed")
            << outer;
    }
}

SessionInfo session(uint64_t handle, const std::string& ticket)
{
    SessionInfo s;
    s.set_sessionhandle(handle);
    s.set_serviceticket(ticket);
    return s;
}

TEST(VsDirectoryXml, RequestWriters)
{
    UnlinkDeviceInput unlink;
    *unlink.mutable_session() = session(0x8000000000000000ull, "tic");
    unlink.set_userid(5);
    unlink.set_deviceid(0xFFFFFFFFFFFFFFFFull);
    unlink.set_version("1.0");
    EXPECT_EQ(xmltest::writeRequest("UnlinkDeviceInput", WriteXmlUnlinkDeviceInput, unlink),
              "<?xml version=\"1.0\" encoding=\"UTF-8\"?><S:Envelope "
              "xmlns:S=\"http://schemas.xmlsoap.org/soap/envelope/\" "
              "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\"><S:Body>"
              "<UnlinkDeviceInput xmlns=\"urn:test.wsapi.example\"><session>"
              "<sessionHandle>-9223372036854775808</sessionHandle><serviceTicket>dGlj</serviceTicket></session>"
              "<userId>5</userId><deviceId>-1</deviceId><version>1.0</version></UnlinkDeviceInput></S:Body>"
              "</S:Envelope>");

    struct Case {
        const char* operation;
        std::string doc;
        std::string body;
    } cases[] = {
        {"AddDataSetInput",
         [] {
             AddDataSetInput in;
             in.set_userid(1);
             in.set_datasetname("Notes & more");
             in.set_datasettypeid(USER_CONTENT_METADATA);
             in.set_storageclusterid(2);
             in.set_version("3.0");
             return xmltest::writeRequest("AddDataSetInput", WriteXmlAddDataSetInput, in);
         }(),
         "<userId>1</userId><datasetName>Notes &amp; more</datasetName>"
         "<datasetTypeId>USER_CONTENT_METADATA</datasetTypeId><storageClusterId>2</storageClusterId>"
         "<version>3.0</version>"},
        {"DeleteDataSetInput",
         [] {
             DeleteDataSetInput in;
             in.mutable_session();
             in.set_datasetid(9);
             return xmltest::writeRequest("DeleteDataSetInput", WriteXmlDeleteDataSetInput, in);
         }(),
         "<session></session><datasetId>9</datasetId>"},
        {"GetCloudInfoInput",
         [] {
             GetCloudInfoInput in;
             in.set_deviceid(3);
             in.set_applicationid("app");
             return xmltest::writeRequest("GetCloudInfoInput", WriteXmlGetCloudInfoInput, in);
         }(),
         "<deviceId>3</deviceId><applicationId>app</applicationId>"},
        {"LinkDeviceInput",
         [] {
             LinkDeviceInput in;
             in.set_deviceclass("c");
             in.set_isorvo(false);
             in.set_hascamera(true);
             in.set_buildinfo("b");
             return xmltest::writeRequest("LinkDeviceInput", WriteXmlLinkDeviceInput, in);
         }(),
         "<deviceClass>c</deviceClass><isOrvo>false</isOrvo><hasCamera>true</hasCamera><buildInfo>b</buildInfo>"},
        {"SetDeviceNameInput",
         [] {
             SetDeviceNameInput in;
             in.set_devicename("\"q'");
             return xmltest::writeRequest("SetDeviceNameInput", WriteXmlSetDeviceNameInput, in);
         }(),
         "<deviceName>&quot;q&apos;</deviceName>"},
        {"UpdateDeviceInfoInput",
         [] {
             UpdateDeviceInfoInput in;
             in.set_registrationtoken("r");
             in.set_deviceclass("d");
             in.set_appversion("a");
             return xmltest::writeRequest("UpdateDeviceInfoInput", WriteXmlUpdateDeviceInfoInput, in);
         }(),
         "<appVersion>a</appVersion><registrationToken>r</registrationToken><deviceClass>d</deviceClass>"},
        {"ListUserStorageInput",
         xmltest::writeRequest("ListUserStorageInput", WriteXmlListUserStorageInput, ListUserStorageInput()), ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(xmltest::operationBody(c.doc, c.operation), c.body) << c.operation;
}

TEST(VsDirectoryXml, WrittenRequestReadsBack)
{
    GetCloudInfoInput in;
    *in.mutable_session() = session(0x8000000000000001ull, std::string(130, '\x9C'));
    in.set_userid(0xFFFFFFFFFFFFFFFFull);
    in.set_deviceid(1);
    in.set_version("v<1>");
    std::string doc = xmltest::writeRequest("GetCloudInfoInput", WriteXmlGetCloudInfoInput, in);
    // A ticket of 57 bytes or more is written in lines.
    EXPECT_NE(doc.find("\n"), std::string::npos);
    GetCloudInfoInput back;
    xmltest::AnyParseState st("GetCloudInfoInput", &back, RegisterXmlHandlers);
    ASSERT_EQ(xmltest::feed(st, doc, 3), "");
    EXPECT_EQ(back.SerializePartialAsString(), in.SerializePartialAsString());
}

} // namespace
