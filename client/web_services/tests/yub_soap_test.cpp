#include <gtest/gtest.h>

#include "client_log.h"
#include "client_settings.h"
#include "fw_date.h"
#include "fw_testing.h"
#include "registration_services.h"
#include "trusted_services.h"
#include "yub_soap.h"

namespace yub_soap_test {
namespace {

class SoapTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        client_log::resetForTesting();
        ClientSettings::resetForTesting();
        services.start();
        ClientSettings::setForTesting("registrationRedirectBase", fw::Value(services.server.baseUrl()));
        ClientSettings::setForTesting("registrationEndpointHosts", fw::Value(fw::Array{fw::Value("127.0.0.1")}));
        ClientSettings::setForTesting("registrationSignature", fw::Value("SIG-0123456789abcdef-!?.,"));
        fw::Locale::setPreferredLanguagesForTesting({"de-CH"});
    }
    void TearDown() override
    {
        services.server.Stop();
        const std::string log = client_log::textForTesting();
        for (const char* secret : {"PWD-SECRET", "SIG-0123456789", "<urn:Customer>"}) {
            EXPECT_EQ(log.find(secret), std::string::npos) << secret;
        }
        fw::Locale::setPreferredLanguagesForTesting({});
        ClientSettings::resetForTesting();
        client_log::resetForTesting();
    }

    fw::testing::TempAppRoot root;
    client_testing::TrustedServices services;
    familysvc::RegistrationServices registration{services.server};
};

TEST_F(SoapTest, RegistersThroughTheCountrysRedirectLink)
{
    const struct {
        const char* country;
        const char* id;
        int code;
    } cases[] = {{"us", "10316", 0}, {"ZZ", "10161", 3}, {"", "10161", 5}, {"AD", "10093", 2}, {"PS", "10253", 4}};
    for (const auto& c : cases) {
        registration.SetCode(c.code);
        YUBSoap soap("a@b.test", "PWD-SECRET", c.country, std::nullopt, std::nullopt, true);
        EXPECT_EQ(soap.request(), c.code) << c.country;
        EXPECT_EQ(registration.redirectIds().back(), c.id) << c.country;
    }
    EXPECT_EQ(YUBSoap::countryCodeRedirectionArray().size(), 246u);
    EXPECT_EQ(YUBSoap::linkNumberOf("RS"), 10334);
}

TEST_F(SoapTest, TheEnvelopeEscapesValuesAndDeclaresItsLengthInBytes)
{
    YUBSoap soap("a@b.test", "PWD-SECRET&<b>", "DE", std::string("Zo\xC3\xAB"), std::nullopt, false);
    EXPECT_EQ(soap.request(), 0);
    ASSERT_EQ(registration.calls().size(), 1u);
    const familysvc::RegistrationCall call = registration.calls().front();
    EXPECT_EQ(call.body, soap.httpBody());
    EXPECT_EQ(call.contentType, "application/soap+xml; charset=utf-8");
    EXPECT_EQ(call.contentLength, std::to_string(call.body.size()));
    const std::string customer =
        "<urn:Customer><urn:UserName>a@b.test</urn:UserName><urn:Password>PWD-SECRET&amp;&lt;b&gt;</urn:Password>"
        "<urn:Gender>0</urn:Gender><urn:CountryCode>DE</urn:CountryCode><urn:LanguageCode>de-CH</urn:LanguageCode>"
        "<urn:CultureLcid>0</urn:CultureLcid><urn:FirstName>Zo\xC3\xAB</urn:FirstName>"
        "<urn:EmailAddressCollection><urn:EmailAddress><urn:Email>a@b.test</urn:Email>"
        "<urn:EmailType>EmailAddress</urn:EmailType><urn:ContactAgreement>false</urn:ContactAgreement>"
        "<urn:ContactAgreementThirdParty>false</urn:ContactAgreementThirdParty><urn:Preference>1</urn:Preference>"
        "</urn:EmailAddress></urn:EmailAddressCollection></urn:Customer>";
    EXPECT_NE(call.body.find(customer), std::string::npos) << call.body;
    EXPECT_NE(call.body.find("<Signature>7.0.0.0SIG-0123456789abcdef-!?.,</Signature>"), std::string::npos);
    EXPECT_EQ(call.body.rfind("<?xml version=\"1.0\" encoding=\"utf-8\"?><soap:Envelope", 0), 0u);
}

TEST_F(SoapTest, NothingIsPostedWithoutAnHttpsEndpointOnTheListOrTheSettings)
{
    // A plain-http endpoint that would record what it got.
    familysvc::FamilyServices::Options plain;
    plain.tls = false;
    familysvc::FamilyServices plainServer(plain);
    familysvc::RegistrationServices plainRegistration(plainServer);
    ASSERT_TRUE(plainServer.Start());
    const std::string http = plainServer.baseUrl() + "/register";
    const std::string offList = "https://localhost:" + std::to_string(services.server.port()) + "/register";
    const struct {
        const char* label;
        std::function<void()> change;
    } cases[] = {
        {"endpoint over http", [&] { registration.SetEndpoint(http); }},
        {"endpoint off the list", [&] { registration.SetEndpoint(offList); }},
        {"no signature", [] { ClientSettings::setForTesting("registrationSignature", fw::Value("")); }},
        {"redirect over http",
         [&] {
             ClientSettings::setForTesting("registrationRedirectBase",
                                           fw::Value("http://127.0.0.1:" + std::to_string(services.server.port())));
         }},
    };
    for (const auto& c : cases) {
        c.change();
        YUBSoap soap("a@b.test", "PWD-SECRET", "US", std::nullopt, std::nullopt, true);
        EXPECT_EQ(soap.request(), -1) << c.label;
    }
    EXPECT_TRUE(registration.calls().empty());
    EXPECT_TRUE(plainRegistration.calls().empty());
    EXPECT_EQ(registration.redirectIds().size(), 2u);
    plainServer.Stop();
}

TEST(Soap, TheFirstKnownCodeInTableOrderDecides)
{
    const struct {
        std::optional<std::string> reply;
        int32_t code;
    } cases[] = {
        {"<tns:Code>2</tns:Code><tns:Code>0</tns:Code>", 0},
        {"<tns:Code>5</tns:Code>", 5},
        {"<tns:Code>1</tns:Code>", -1},
        {"<html>down</html>", -1},
        {std::nullopt, -1},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(YUBSoap::parseSoapResponse(c.reply), c.code) << c.reply.value_or("<none>");
    }
}

} // namespace
} // namespace yub_soap_test
