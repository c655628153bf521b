// The engine daemon as a user runs it, with the family-services stand-in:
// both are child processes on a temporary root. The lines the daemon prints,
// a sign-in through the engine's REST interface, the stop on SIGTERM or
// SIGINT, and a second start (of both programs) that finds the user signed in
// and signs out cleanly, with no error line and no secret in the log.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "child_process.h"
#include "crash_runner.h"
#include "test_support.h"

extern char** environ;

namespace {

using ccd_daemon_test::Child;

// The daemon's line about the account's seeded photos.
const std::string kProgress = "photos synced down: ";

// Runs a program to its end: its exit code and standard output.
int RunToEnd(const std::string& program, const std::vector<std::string>& args, const std::string& errFile,
             std::string* output = nullptr)
{
    Child c(program, args, {}, errFile);
    if (!c.started()) {
        return -1;
    }
    std::string all;
    for (std::string line = c.NextLine(); !line.empty(); line = c.NextLine()) {
        all += line + "\n";
    }
    if (output != nullptr) {
        *output = all;
    }
    return c.Wait();
}

// Requests to the engine's local service by curl, as the run script sends
// them.
using zaz::test::Curl;
using zaz::test::CurlAnswer;

// The first packet a device connecting to the rendezvous port receives (its
// whole length as its header gives it), or what arrived before the
// connection failed or stayed quiet.
std::string FirstRendezvousPacket(uint16_t port)
{
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(port);
    std::string bytes;
    if (fd >= 0 && connect(fd, (sockaddr*)&addr, sizeof(addr)) == 0) {
        size_t want = 4;
        while (bytes.size() < want) {
            pollfd p{fd, POLLIN, 0};
            char buf[512];
            ssize_t n = poll(&p, 1, 60000) == 1 ? recv(fd, buf, std::min(sizeof(buf), want - bytes.size()), 0) : 0;
            if (n <= 0) {
                break;
            }
            bytes.append(buf, (size_t)n);
            if (want == 4 && bytes.size() == 4) {
                want = std::max<size_t>(4, ((uint8_t)bytes[2] << 8) | (uint8_t)bytes[3]);
            }
        }
    }
    if (fd >= 0) {
        close(fd);
    }
    return bytes;
}

class CcdDaemonTest : public ::testing::Test {
protected:
    std::string root() const { return dir_.path() + "/engine"; }
    std::string material() const { return dir_.path() + "/material"; }
    std::string log() const { return dir_.file("children.err"); }
    // Both programs keep per-user files (the keychain stand-in's included)
    // below the temporary folder, and the engine keeps the test's ccd.conf.
    std::vector<std::string> env() const
    {
        return {"XDG_DATA_HOME=" + dir_.path() + "/data", "IGNORE_VQTOOL_KEYCHAIN=1"};
    }

    // The stand-in with one account on ports of the system's choice, and the
    // engine's settings pointed at it.
    std::unique_ptr<Child> StartServices(const std::vector<std::string>& extra = {})
    {
        EXPECT_TRUE(zaz::test::WriteFile(dir_.file("account"), "tester:tester-password:42:7\n"));
        std::vector<std::string> args = {"--port",
                                         "0",
                                         "--ca-file",
                                         dir_.file("ca.pem"),
                                         "--account-file",
                                         dir_.file("account"),
                                         "--device-material",
                                         material(),
                                         "--state",
                                         dir_.file("services.state")};
        args.insert(args.end(), extra.begin(), extra.end());
        auto services = std::make_unique<Child>(FAMILY_SERVICES_PROGRAM, args, env(), log());
        EXPECT_TRUE(services->started());
        unsigned ansTcp = 0, ansUdp = 0;
        std::string ans = services->LineAfter("notification service on 127.0.0.2 ");
        EXPECT_EQ(2, sscanf(ans.c_str(), "tcp %u udp %u", &ansTcp, &ansUdp)) << ans;
        // The rendezvous service challenges whoever connects: check, length
        // (its complement), then the challenge's type.
        uint16_t pxdPort = (uint16_t)atoi(services->LineAfter("rendezvous service on 127.0.0.1 port ").c_str());
        EXPECT_NE(0, pxdPort);
        std::string challenge = FirstRendezvousPacket(pxdPort);
        EXPECT_GE(challenge.size(), 6u);
        if (challenge.size() >= 6) {
            auto u16 = [&](size_t at) {
                return (uint16_t)(((uint8_t)challenge[at] << 8) | (uint8_t)challenge[at + 1]);
            };
            EXPECT_EQ((uint16_t)~u16(0), u16(2));
            EXPECT_EQ(challenge.size(), u16(2));
            EXPECT_EQ(208, u16(4)); // Send_pxd_challenge
        }
        std::string https = services->LineAfter("HTTPS port ");
        EXPECT_NE("", https);
        EXPECT_EQ(dir_.file("ca.pem"), services->LineAfter("CA file "));
        EXPECT_EQ("tester, user id 42, cluster 7", services->LineAfter("account "));
        std::filesystem::create_directories(root() + "/conf");
        std::string here = "=127.0.0.1:" + https;
        EXPECT_TRUE(zaz::test::WriteFile(
            root() + "/conf/ccd.conf", "infraDomain = orvo.com\nconnectTo = www.orvo.com:443" + here +
                                           ",www-c7.orvo.com:443" + here +
                                           ",ans-c7.orvo.com:443=127.0.0.2:" + std::to_string(ansTcp) +
                                           "\ncaFile = " + dir_.file("ca.pem") + "\nesMasterKeyFile = " + material() +
                                           "/es_master.key\nesConfigRecordFile = " + material() + "/es_config.rec\n"));
        return services;
    }

    // The sign-in body of the test account as an application sends it.
    std::string SignInBody()
    {
        std::string body = dir_.file("signin.json");
        EXPECT_TRUE(zaz::test::WriteFile(body, nlohmann::json{{"appId", "0a1b"},
                                                              {"username", "tester"},
                                                              {"password", "tester-password"},
                                                              {"deviceName", "desk"},
                                                              {"deviceClass", "PC"},
                                                              {"partnerId", "orvo"}}
                                                   .dump()));
        return body;
    }

    zaz::test::TempDir dir_;
};

TEST_F(CcdDaemonTest, HelpAndBadOptionsAndAFailedStartEndTheProgramWithTheirCodes)
{
    ASSERT_TRUE(zaz::test::WriteFile(dir_.file("a-file"), "x"));
    struct Case {
        std::vector<std::string> args;
        int code;
        std::string firstLine; // of standard output
    };
    const Case cases[] = {
        {{"--help"}, 0, "usage: "},
        {{"--bogus"}, 2, ""},
        {{"--root"}, 2, ""},
        {{"--title-id"}, 2, ""},
        // The engine cannot make its folders below a file.
        {{"--root", dir_.file("a-file")}, 1, "root " + dir_.file("a-file") + ", logs in "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args[0]);
        std::string out;
        EXPECT_EQ(c.code, RunToEnd(CCD_PROGRAM, c.args, log(), &out));
        EXPECT_EQ(c.firstLine, out.substr(0, c.firstLine.size()));
        if (c.code == 1) {
            EXPECT_NE(std::string::npos, out.find("\nengine start failed: -")) << out;
        }
        if (c.code == 2) {
            EXPECT_EQ("", out); // the complaint and the usage go to standard error
        }
    }
}

// The update service of the stand-in answers each partner with the titles
// published for it on the command line, so that an application launching
// against it finds itself current; a malformed title ends the program.
TEST_F(CcdDaemonTest, TheStandInPublishesTheTitlesOfItsCommandLineForTheirPartner)
{
    EXPECT_EQ(2, RunToEnd(FAMILY_SERVICES_PROGRAM, {"--http", "--port", "0", "--title", "orvo:62545:guid:1.0"}, log()));
    Child services(FAMILY_SERVICES_PROGRAM,
                   {"--http", "--port", "0", "--title", "orvo:6254532821138854:7c41-guid:3.10.1.2000:3.10.0.0:4.2.1"},
                   env(), log());
    ASSERT_TRUE(services.started());
    const std::string port = services.LineAfter("HTTP port ");
    ASSERT_NE("", port);
    struct Case {
        std::string partner;
        bool published;
    };
    const Case cases[] = {{"orvo", true}, {"other", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.partner);
        const std::string body = dir_.file("query-" + c.partner + ".xml");
        ASSERT_TRUE(zaz::test::WriteFile(body, "<S:Envelope><S:Body><GetSystemUpdate xmlns=\"urn:nus.wsapi.orvo.com\">"
                                               "<_version>2.0</_version><PartnerId>" +
                                                   c.partner + "</PartnerId></GetSystemUpdate></S:Body></S:Envelope>"));
        std::string answer;
        EXPECT_EQ(0, RunToEnd("/usr/bin/curl",
                              {"-s", "-w", "\n", "-H", "SOAPAction: \"urn:nus.wsapi.orvo.com/GetSystemUpdate\"", "-H",
                               "Content-Type: text/xml", "--data-binary", "@" + body,
                               "http://127.0.0.1:" + port + "/nus/services/NetUpdateSOAP"},
                              log(), &answer));
        EXPECT_NE(std::string::npos, answer.find("<ErrorCode>0</ErrorCode>")) << answer;
        const std::string title = "<TitleVersion><TitleId>6254532821138854</TitleId><Version>1</Version>"
                                  "<FsSize>0</FsSize><AppGUID>7c41-guid</AppGUID><AppVersion>3.10.1.2000</AppVersion>"
                                  "<AppMinVersion>3.10.0.0</AppMinVersion><CcdMinVersion>4.2.1</CcdMinVersion>"
                                  "<AppMessage>";
        EXPECT_EQ(c.published, answer.find(title) != std::string::npos) << answer;
        EXPECT_EQ(c.published, answer.find("<TitleVersion>") != std::string::npos) << answer;
    }
}

TEST_F(CcdDaemonTest, SignsInThroughRestStopsOnASignalAndFindsTheUserAgainAfterARestart)
{
    ASSERT_EQ(0, RunToEnd(PROVISION_PROGRAM, {material()}, log()));
    const std::string iotp = root() + "/cc/iotp";
    std::string yub; // the application's credential from the sign-in
    std::vector<std::string> secrets = {"tester-password"};
    struct Start {
        const char* signedIn; // the daemon's line about the user
        int stopSignal;
        const char* stopLine;
    };
    const Start starts[] = {
        {"nobody signed in", SIGTERM, "SIGTERM received; stopping"},
        {"signed in: tester (user id 42)", SIGINT, "SIGINT received; stopping"},
    };
    for (const Start& s : starts) {
        SCOPED_TRACE(s.signedIn);
        // The stand-in restarts too, so the second start also shows that the
        // device credentials it minted before still load.
        std::unique_ptr<Child> services = StartServices();
        Child ccd(CCD_PROGRAM, {"--root", root()}, env(), log());
        ASSERT_TRUE(ccd.started());
        EXPECT_EQ("root " + root() + ", logs in " + root() + "/logs", ccd.NextLine());
        std::string portLine = ccd.NextLine();
        EXPECT_EQ("local HTTP service on 127.0.0.1:" + zaz::test::ReadFile(iotp) + " (" + iotp + ")", portLine);
        EXPECT_EQ(s.signedIn, ccd.NextLine());
        EXPECT_EQ("running; stop with Ctrl-C or SIGTERM", ccd.NextLine());

        uint16_t port = (uint16_t)atoi(zaz::test::ReadFile(iotp).c_str());
        ASSERT_NE(0, port);
        const std::string local = "X-zaz-local: " + zaz::test::ReadFile(root() + "/cc/iotk");
        secrets.push_back(zaz::test::ReadFile(root() + "/cc/iotk"));
        if (s.stopSignal == SIGTERM) {
            CurlAnswer a = Curl("POST", port, "/self/v1/apps?singleSignOn=false", {local}, SignInBody(),
                                dir_.file("signin.answer"));
            ASSERT_EQ(200, a.status) << a.body;
            nlohmann::json reply = nlohmann::json::parse(a.body, nullptr, false);
            ASSERT_TRUE(reply.is_object()) << a.body;
            EXPECT_EQ("42", reply["userId"]);
            yub = reply.value("yubCredentialHeader", "");
            secrets.push_back(yub);
        } else {
            // The stand-in kept the session across its restart: the device
            // is unlinked there, which a session it forgot would refuse.
            CurlAnswer out = Curl("DELETE", port, "/self/v1/apps/0a1b", {local, "X-yub-credential: " + yub}, "",
                                  dir_.file("signout.answer"));
            EXPECT_EQ(200, out.status) << out.body;
        }

        ccd.Signal(s.stopSignal);
        EXPECT_EQ(s.stopLine, ccd.NextLineWithout(kProgress));
        EXPECT_EQ("stopped", ccd.NextLine());
        EXPECT_EQ("", ccd.NextLine()); // and nothing after it
        EXPECT_EQ(0, ccd.Wait());
        services->Signal(SIGTERM);
        EXPECT_EQ(0, services->Wait());
    }

    // Two normal starts, a sign-in, a sign-out and two stops: the engine's
    // log holds no error line and none of the secrets that passed through.
    size_t lines = 0;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root() + "/logs")) {
        if (!entry.is_regular_file()) {
            continue;
        }
        std::istringstream log(zaz::test::ReadFile(entry.path().string()));
        for (std::string line; std::getline(log, line); lines++) {
            EXPECT_EQ(std::string::npos, line.find("##ERR##")) << line;
            EXPECT_EQ(std::string::npos, line.find("##CRITICAL##")) << line;
            for (const std::string& secret : secrets) {
                ASSERT_FALSE(secret.empty());
                EXPECT_EQ(std::string::npos, line.find(secret)) << line;
            }
        }
    }
    EXPECT_GT(lines, 0u);
}

// A stop while a sign-in waits on an identity service that never answers
// cancels the call: the engine stops while the answer is still held (the
// stand-in lets it go only when it stops itself), and the application hears
// of the cancelled sign-in or sees its connection closed.
TEST_F(CcdDaemonTest, SigtermStopsTheEngineWhileASignInWaitsOnTheIdentityService)
{
    ASSERT_EQ(0, RunToEnd(PROVISION_PROGRAM, {material()}, log()));
    std::unique_ptr<Child> services = StartServices({"--hold-login"});
    Child ccd(CCD_PROGRAM, {"--root", root()}, env(), log());
    ASSERT_TRUE(ccd.started());
    ASSERT_NE("", ccd.LineAfter("local HTTP service on "));
    EXPECT_EQ("nobody signed in", ccd.NextLine());
    EXPECT_EQ("running; stop with Ctrl-C or SIGTERM", ccd.NextLine());
    const uint16_t port = (uint16_t)atoi(zaz::test::ReadFile(root() + "/cc/iotp").c_str());
    const std::string local = "X-zaz-local: " + zaz::test::ReadFile(root() + "/cc/iotk");
    // The application: curl, its status on its standard output.
    Child app("/usr/bin/curl",
              {"-s", "-o", dir_.file("signin.answer"), "-w", "%{http_code}\n", "-X", "POST", "-H", local, "-H",
               "Content-Type: application/json", "--data-binary", "@" + SignInBody(),
               "http://127.0.0.1:" + std::to_string(port) + "/self/v1/apps?singleSignOn=false"},
              {}, log());
    ASSERT_TRUE(app.started());
    std::string line = services->NextLine();
    while (!line.empty() && line != "holding Login") {
        line = services->NextLine();
    }
    ASSERT_EQ("holding Login", line);

    ccd.Signal(SIGTERM);
    EXPECT_EQ("SIGTERM received; stopping", ccd.NextLine());
    EXPECT_EQ("stopped", ccd.NextLine());
    EXPECT_EQ(0, ccd.Wait());
    const std::string status = app.NextLine();
    (void)app.Wait(); // curl's own code tells a closed connection too
    if (status != "000") {
        EXPECT_EQ("500", status);
        const std::string answer = zaz::test::ReadFile(dir_.file("signin.answer"));
        EXPECT_NE(std::string::npos, answer.find("\"errCode\":9087")) << answer;
    }
    services->Signal(SIGTERM);
    EXPECT_EQ(0, services->Wait());
}

// An engine ended at any write point of a sign-in through its local service
// (or of the stop after it) leaves an engine that starts again and signs the
// same user in: nobody is signed in, or the user is, the application got
// that sign-in's credential, and a new sign-in answers with the same one.
// Never a user signed in with a credential no application received, never a
// refusal that only deleting the cache would end.
TEST_F(CcdDaemonTest, ASignInEndedAtAnyWritePointLeavesTheNextSignInFree)
{
    ASSERT_EQ(0, RunToEnd(PROVISION_PROGRAM, {material()}, log()));
    std::unique_ptr<Child> services = StartServices();
    const std::string conf = zaz::test::ReadFile(root() + "/conf/ccd.conf");
    const std::string body = SignInBody();
    const std::string iotp = root() + "/cc/iotp";

    // The helper runs in this process's environment: the same one as the
    // daemon's.
    for (const std::string& e : env()) {
        const size_t eq = e.find('=');
        setenv(e.substr(0, eq).c_str(), e.substr(eq + 1).c_str(), 1);
    }
    zaz::faults::CrashSweep sweep;
    sweep.argv = {SIGNIN_CRASH_HELPER, root(), body, log()};
    const std::string answered = dir_.file("signin.answer");
    const std::string kept = dir_.file("signin.kept");
    sweep.reset = [&] {
        std::filesystem::remove(answered);
        std::filesystem::remove(kept);
        std::filesystem::remove_all(root());
        std::filesystem::remove_all(dir_.path() + "/data");
        std::filesystem::create_directories(root() + "/conf");
        zaz::test::WriteFile(root() + "/conf/ccd.conf", conf);
    };
    sweep.check = [&](const std::string& run) {
        SCOPED_TRACE(run);
        Child ccd(CCD_PROGRAM, {"--root", root()}, env(), log());
        ASSERT_TRUE(ccd.started());
        std::string who = ccd.LineAfter("local HTTP service on ");
        ASSERT_NE("", who);
        who = ccd.NextLine();
        EXPECT_TRUE(who == "nobody signed in" || who == "signed in: tester (user id 42)") << who;
        // What the application got from the sign-in that was ended.
        std::string got = zaz::test::ReadFile(kept);
        if (got.empty()) {
            got = zaz::test::ReadFile(answered);
        }
        const nlohmann::json gotJson = nlohmann::json::parse(got, nullptr, false);
        // A cut between the engine's record of the sign-in and the answer
        // reaching the application's file leaves the engine signed in and
        // the application without the credential: the next sign-in must
        // then still be free, and give one.
        const std::string gotCredential = gotJson.is_object() ? gotJson.value("yubCredentialHeader", "") : "";
        EXPECT_EQ("running; stop with Ctrl-C or SIGTERM", ccd.NextLine());
        const uint16_t port = (uint16_t)atoi(zaz::test::ReadFile(iotp).c_str());
        const std::string local = "X-zaz-local: " + zaz::test::ReadFile(root() + "/cc/iotk");
        CurlAnswer a =
            Curl("POST", port, "/self/v1/apps?singleSignOn=false", {local}, body, dir_.file("signin.answer"));
        EXPECT_EQ(200, a.status) << a.body;
        nlohmann::json reply = nlohmann::json::parse(a.body, nullptr, false);
        EXPECT_TRUE(reply.is_object() && reply.value("userId", "") == "42" &&
                    !reply.value("yubCredentialHeader", "").empty())
            << a.body;
        if (who != "nobody signed in" && reply.is_object() && !gotCredential.empty()) {
            EXPECT_EQ(gotCredential, reply.value("yubCredentialHeader", ""));
        }
        ccd.Signal(SIGTERM);
        EXPECT_EQ("SIGTERM received; stopping", ccd.NextLineWithout(kProgress));
        EXPECT_EQ("stopped", ccd.NextLine());
        EXPECT_EQ(0, ccd.Wait());
    };
    // Each run starts two engines: a seeded sample of the points keeps the
    // test within the suite's time (ZAZ_CRASH_POINTS sets how many).
    sweep.maxPoints = 8;
    zaz::faults::CrashSweepResult r = zaz::faults::SweepCrashPoints(sweep);
    RecordProperty("write_points", r.points);
    printf("a sign-in and its stop pass %d write points; %d runs ended at theirs\n", r.points, r.crashes);
    std::string failures;
    for (const std::string& f : r.failures) {
        failures += f + "\n";
    }
    EXPECT_EQ("", failures);
    EXPECT_GT(r.crashes, 0);
    services->Signal(SIGTERM);
    EXPECT_EQ(0, services->Wait());
}

} // namespace
