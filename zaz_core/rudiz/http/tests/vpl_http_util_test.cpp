#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "src/vpl_http_log_internal.h"
#include "vpl_http_util.h"
#include "vplhttp2.h"

namespace {

std::string logged(const std::string& label, const std::string& bytes)
{
    return VPLHttp_FormatLogBuffer(label.c_str(), bytes.data(), bytes.size());
}

TEST(HttpUtil, LogMasksCredentials)
{
    struct Case {
        std::string in;
        std::string out;
    } cases[] = {
        {"<Login><Password>hunter2</Password></Login>",
         "HTTP send body: len=37 (filtered), text=<Login><Password>*</Password></Login>"},
        {"<Password></Password>", "HTTP send body: len=21, text=<Password></Password>"},
        {"<a><SessionKey>abcdef", "HTTP send body: len=16 (filtered), text=<a><SessionKey>*"},
        // Element names match whatever namespace prefix or attributes they carry.
        {"<ns2:SessionSecret xsi:type=\"b\">c2Vj</ns2:SessionSecret>",
         "HTTP send body: len=53 (filtered), text=<ns2:SessionSecret xsi:type=\"b\">*</ns2:SessionSecret>"},
        {"<PasswordHint>visible</PasswordHint><Password/>",
         "HTTP send body: len=47, text=<PasswordHint>visible</PasswordHint><Password/>"},
        {"<PairingToken>tok</PairingToken><WeakToken>w</WeakToken>",
         "HTTP send body: len=54 (filtered), text=<PairingToken>*</PairingToken><WeakToken>*</WeakToken>"},
        {"a=1&serPwd=secret&b=2", "HTTP send body: len=16 (filtered), text=a=1&serPwd=*&b=2"},
        {"Host: h\nX-VQ-ServiceTicket: dGlja2V0\nAccept: */*\n",
         "HTTP send body: len=42 (filtered), text=Host: h\nX-VQ-ServiceTicket: *\nAccept: */*"},
        {"line\r\n", "HTTP send body: len=6, text=line"},
        {std::string("ab\0cd", 5), "HTTP send body: len=5, text=ab[[binary data]]"},
        {"caf\xc3\xa9 <x>", "HTTP send body: len=9, text=caf[[binary data]]"},
        // Keys the identity service hands out, and the attributes a key is asked with.
        {"<ServerKey>k1</ServerKey><EncryptedSessionKey>k2</EncryptedSessionKey>",
         "HTTP send body: len=68 (filtered), "
         "text=<ServerKey>*</ServerKey><EncryptedSessionKey>*</EncryptedSessionKey>"},
        {"<KeyAttributes><AttributeName>n</AttributeName></KeyAttributes>",
         "HTTP send body: len=32 (filtered), text=<KeyAttributes>*</KeyAttributes>"},
        // Session credentials in a URI and in headers, whatever the case and
        // with blanks before the colon.
        {"https://h/p?serviceTicket=dGlj&x=1&SessionHandle=42#f",
         "HTTP send body: len=49 (filtered), text=https://h/p?serviceTicket=*&x=1&SessionHandle=*#f"},
        {"X-vq-sessionHandle: 42\nx-vq-serviceTicket : dGlj\nAuthorization: Basic YTpi\n",
         "HTTP send body: len=62 (filtered), text=X-vq-sessionHandle: *\nx-vq-serviceTicket : *\nAuthorization: *"},
        // The credentials of the engine's REST interface and of its local service.
        {"X-yub-credential: c2VjcmV0\nx-zaz-local: 0a1b2c\nHost: h\n",
         "HTTP send body: len=43 (filtered), text=X-yub-credential: *\nx-zaz-local: *\nHost: h"},
        // A closing tag inside CDATA is text, as the XML reader takes it.
        {"<Password><![CDATA[x</Password>SECRET]]></Password><a/>",
         "HTTP send body: len=26 (filtered), text=<Password>*</Password><a/>"},
        {"<Password><![CDATA[x</Password>SECRET", "HTTP send body: len=11 (filtered), text=<Password>*"},
        {"<Password>a<![CDATA[]]></Password>b", "HTTP send body: len=23 (filtered), text=<Password>*</Password>b"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(logged("send body", c.in), c.out) << c.in;
}

TEST(HttpUtil, LogMasksSecretsCutByPieceBoundaries)
{
    // The same answer in pieces of every size: no run of a secret shows in
    // any piece's line, and together the lines show what one line for the
    // whole body shows (a secret cut in two is masked on each side).
    const std::string body =
        "<R><ns:SessionSecret a=\"1\">SECRETVALUE</ns:SessionSecret><UserId>7</UserId>"
        "<WeakToken>TOKENVALUE</WeakToken></R>\nX-VQ-ServiceTicket: TICKETVALUE\nform=1&userPwd=PWDVALUE&x=2\n";
    // A line drops one line feed at its end: lines are compared without them.
    auto text = [](const std::string& line) {
        std::string t = line.substr(line.find("text=") + 5);
        t.erase(std::remove(t.begin(), t.end(), '\n'), t.end());
        return t;
    };
    const std::string whole = text(VPLHttp_FormatLogBuffer("receive body", body.data(), body.size()));
    for (size_t size = 1; size < body.size(); size++) {
        VPLHttpLogCarry carry;
        std::string joined;
        for (size_t at = 0; at < body.size(); at += size) {
            std::string line =
                VPLHttp_FormatLogPiece("receive body", body.data() + at, std::min(size, body.size() - at), carry);
            for (const std::string secret : {"SECRETVALUE", "TOKENVALUE", "TICKETVALUE", "PWDVALUE"}) {
                for (size_t i = 0; i + 2 <= secret.size(); i++) {
                    EXPECT_EQ(line.find(secret.substr(i, 2)), std::string::npos) << size << ": " << line;
                }
            }
            joined += text(line);
        }
        for (size_t at; (at = joined.find("**")) != std::string::npos;)
            joined.erase(at, 1);
        EXPECT_EQ(joined, whole) << size;
    }
}

TEST(HttpUtil, LogPiecesOfHostileBodiesNeverThrowNorShowSecrets)
{
    const std::string longTag = "<SessionKey a=\"" + std::string(300, 'x') + "\"";
    struct Case {
        std::vector<std::string> pieces;
        std::string secret;
    } cases[] = {
        // A literal inside the opening tag of a value that runs on.
        {{"<accessTicket serPwd=AB&>", "x"}, "AB"},
        {{"<accessTicket serPwd=AB&>", "SECRET</accessTicket>"}, "SECRET"},
        {{"<accessTicket serPwd=AB>", "SECRET&", "</accessTicket>"}, "SECRET"},
        // An opening tag too long to wait for, cut in its attributes.
        {{longTag, " b=\"1\">SECRET</SessionKey>"}, "SECRET"},
        {{longTag + " b=\"1\"", ">SECRET", "</SessionKey>"}, "SECRET"},
        {{longTag + " /", "><Other>shown</Other>"}, "SECRET"},
        // A fake closing tag inside CDATA, cut anywhere.
        {{"<Password><![CDATA[x</Pass", "word>SECRET]]></Password>"}, "SECRET"},
        {{"<Password><![CDATA[x", "</Password>SECRET", "]]></Password>"}, "SECRET"},
        {{"<Password><![CD", "ATA[x</Password>SECRET]]></Password>"}, "SECRET"},
        // Header names and query keys cut anywhere.
        {{"X-vq-sessionHandle", " ", ":", " SECRET\n"}, "SECRET"},
        {{"GET /p?sessionHan", "dle=SECRET&a=1"}, "SECRET"},
    };
    for (const auto& c : cases) {
        VPLHttpLogCarry carry;
        std::string joined;
        for (const std::string& piece : c.pieces) {
            std::string line;
            ASSERT_NO_THROW(line = VPLHttp_FormatLogPiece("receive body", piece.data(), piece.size(), carry));
            EXPECT_EQ(line.find(c.secret), std::string::npos) << line;
            joined += line;
        }
        EXPECT_EQ(joined.find(c.secret), std::string::npos) << c.pieces[0];
    }
    // A self-closing tag ends nothing: what follows it shows.
    VPLHttpLogCarry carry;
    VPLHttp_FormatLogPiece("b", (longTag + " /").data(), longTag.size() + 2, carry);
    const std::string after = "><Other>shown</Other>";
    EXPECT_NE(VPLHttp_FormatLogPiece("b", after.data(), after.size(), carry).find("<Other>shown</Other>"),
              std::string::npos);
}

TEST(HttpUtil, SecretsOfTheRequestAreMaskedWhereverTheAnswerQuotesThem)
{
    const std::string request = "X-vq-sessionHandle: 4711\n"
                                "<Login><Password>p&amp;ss&lt;word</Password><ServiceTicket>TICKET</ServiceTicket>"
                                "<Name>alice</Name></Login>";
    std::vector<std::string> secrets = VPLHttp_CredentialValues(request);
    struct Case {
        std::string answer, shown;
    } cases[] = {
        {"<Error>password p&ss<word is too weak</Error>", "<Error>password * is too weak</Error>"},
        {"<Error>p&amp;ss&lt;word</Error>", "<Error>*</Error>"},
        {"ticket TICKET for alice, session 4711", "ticket * for alice, session *"},
        {"nothing of the request", "nothing of the request"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(VPLHttp_MaskValues(c.answer, secrets), c.shown) << c.answer;
        VPLHttpLogCarry carry;
        std::string line = VPLHttp_FormatLogPiece("receive body", c.answer.data(), c.answer.size(), carry, &secrets);
        EXPECT_EQ(line.substr(line.find("text=") + 5), c.shown) << c.answer;
    }
}

// Whatever holds the secret in the answer, and in whichever form the answer
// quotes it, and wherever the pieces of the body are cut, no form of it
// reaches the log.
TEST(HttpUtil, NoFormOfARequestSecretReachesTheLogOfItsAnswer)
{
    // Sent in a query, a header (both raw) and an element (escaped).
    const std::string request = "GET /a?serviceTicket=k3y HTTP/1.1\r\nX-yub-credential: c<r>d\r\n"
                                "<CreateAccount><Password>p&amp;ss&lt;wd</Password></CreateAccount>";
    const std::vector<std::string> secrets = VPLHttp_CredentialValues(request);
    const std::string forms[] = {
        "p&ss<wd", "p&amp;ss&lt;wd", "cCZzczx3ZA", // raw, escaped, Base64
        "k3y",     "azN5",                         // and the query's, Base64
        "c&lt;r&gt;d",                             // the header's, escaped
    };
    for (const std::string& form : forms) {
        SCOPED_TRACE(form);
        const std::string answer = "<Result><ErrorText>the password \"" + form +
                                   "\" was refused</ErrorText><Note>" + form + "</Note></Result>";
        EXPECT_EQ(VPLHttp_MaskValues(answer, secrets).find(form), std::string::npos);
        EXPECT_EQ(VPLHttp_FormatLogBuffer("receive header", answer.data(), answer.size(), &secrets).find(form),
                  std::string::npos);
        // Cut at every byte into two pieces.
        for (size_t cut = 1; cut < answer.size(); cut++) {
            VPLHttpLogCarry carry;
            auto text = [](const std::string& line) { return line.substr(line.find("text=") + 5); };
            std::string joined = text(VPLHttp_FormatLogPiece("receive body", answer.data(), cut, carry, &secrets));
            joined += text(
                VPLHttp_FormatLogPiece("receive body", answer.data() + cut, answer.size() - cut, carry, &secrets));
            ASSERT_EQ(joined.find(form), std::string::npos) << "cut at " << cut << ": " << joined;
            // The rest of the answer still shows.
            ASSERT_NE(joined.find("was refused"), std::string::npos) << "cut at " << cut << ": " << joined;
        }
    }
}

} // namespace
