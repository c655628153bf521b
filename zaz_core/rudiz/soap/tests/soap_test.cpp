#include <gtest/gtest.h>

#include <climits>
#include <string>

#include "rudiz_soap.h"
#include "vpl_error.h"

namespace {

TEST(Soap, OperationStartThenFinishClosesOperationBodyEnvelope)
{
    alignas(8) static char buf[16384];
    VPLXmlWriter* w = VPLXmlWriter_Start(buf, sizeof(buf));
    VPLSoap_WriteOperationStart(w, "GetCloudInfoInput", "urn:vsds.wsapi.example");
    VPLXmlWriter_OpenElement(w, "userId", 0);
    VPLXmlWriter_AppendText(w, "5");
    VPLXmlWriter_CloseTag(w);
    const char* doc = VPLXmlWriter_Finish(w, nullptr);
    ASSERT_NE(doc, nullptr);
    EXPECT_STREQ(doc, "<?xml version=\"1.0\" encoding=\"UTF-8\"?>"
                      "<S:Envelope xmlns:S=\"http://schemas.xmlsoap.org/soap/envelope/\" "
                      "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\">"
                      "<S:Body><GetCloudInfoInput xmlns=\"urn:vsds.wsapi.example\"><userId>5</userId>"
                      "</GetCloudInfoInput></S:Body></S:Envelope>");
}

TEST(Soap, InfraErrorMapping)
{
    struct Case {
        int in;
        int out;
    } cases[] = {
        {0, 0},
        {-5, -5},
        {INT_MIN, INT_MIN},
        {1, -30001},
        {908, -30908},
        {9999, -39999},
        {10000, VPL_ERR_BAD_RESPONSE},
        {12000, VPL_ERR_BAD_RESPONSE},
        {INT_MAX, VPL_ERR_BAD_RESPONSE},
    };
    for (const auto& c : cases)
        EXPECT_EQ(VPLSoapUtil_InfraErrToVPLErr(c.in), c.out) << c.in;
}

} // namespace
