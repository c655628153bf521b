// The engine as a person tries it: scripts/run on a temporary run root (the
// programs of this build tree, ports of the system's choice) starts the
// family-services stand-in, the engine and the tunnel's test peer as the
// account's second device, and prints its try-it block; the block's commands
// run as printed, in a shell of their own. Then a restart of everything, an
// engine killed in the middle of the photo download, and the logs of a
// normal run.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/types.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "account_seed.h"
#include "child_process.h"
#include "image_fixtures.h"
#include "test_support.h"

namespace {

using ccd_daemon_test::Child;

std::string Trimmed(std::string s)
{
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r' || s.back() == ' ')) {
        s.pop_back();
    }
    return s;
}

const std::string kUserHex = "000000000000002a"; // user id 42, as the run root's account has it

// The processes whose command line names the run root (the three programs
// scripts/run starts; the readers of their output name only files).
std::vector<pid_t> ProgramsOf(const std::string& root)
{
    std::vector<pid_t> found;
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        const std::string name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) {
            continue;
        }
        std::string cmdline = zaz::test::ReadFile(entry.path().string() + "/cmdline");
        for (char& ch : cmdline) {
            ch = ch == '\0' ? ' ' : ch;
        }
        const bool program = cmdline.find("/ccd ") != std::string::npos ||
                             cmdline.find("/family_services ") != std::string::npos ||
                             cmdline.find("/ts_peer ") != std::string::npos;
        if (program && cmdline.find(root + "/") != std::string::npos) {
            found.push_back((pid_t)atoi(name.c_str()));
        }
    }
    return found;
}

// scripts/run as a child, every line it printed kept, so that a wait finds a
// line that came before the one the test looked for last.
class RunScript {
public:
    RunScript(const std::string& root, const std::string& errFile, const std::vector<std::string>& env = {})
    {
        std::vector<std::string> all = {"ZAZ_RUN_ROOT=" + root,   "RUN_PROGRAMS=" BUILD_ROOT, "ZAZ_RUN_PORT=0",
                                        "ZAZ_RUN_PROXY_PORT=0",   "ZAZ_RUN_PXD_PORT=0",       "ZAZ_RUN_ANS_TCP_PORT=0",
                                        "ZAZ_RUN_ANS_UDP_PORT=0", "ZAZ_RUN_SERVICES_ARGS=",   "ZAZ_RUN_PEER_ARGS="};
        // A setting of the test's replaces the default of that name (a shell
        // takes the last of two).
        for (const std::string& e : env) {
            const std::string name = e.substr(0, e.find('=') + 1);
            for (std::string& a : all) {
                if (a.compare(0, name.size(), name) == 0) {
                    a = e;
                }
            }
        }
        child_ = std::make_unique<Child>("/bin/bash", std::vector<std::string>{RUN_SCRIPT}, all, errFile);
        root_ = root;
    }

    // A case that ended early still leaves nothing running: the script stops
    // its programs on SIGTERM, and whatever is left of them (they run in
    // sessions of their own) is ended by its id.
    ~RunScript()
    {
        if (!waited_) {
            child_->Signal(SIGTERM);
            child_->Wait();
        }
        for (pid_t pid : ProgramsOf(root_)) {
            kill(pid, SIGKILL);
        }
    }
    RunScript(const RunScript&) = delete;
    RunScript& operator=(const RunScript&) = delete;

    // The first line, among those printed so far and those to come, that
    // starts with prefix; empty when the script ends first.
    std::string Line(const std::string& prefix)
    {
        for (size_t i = 0;; i++) {
            if (i == lines_.size()) {
                std::string next = child_->NextLine();
                if (child_->ended()) {
                    return "";
                }
                lines_.push_back(next);
            }
            if (lines_[i].compare(0, prefix.size(), prefix) == 0) {
                return lines_[i];
            }
        }
    }

    // The try-it block: the commands between its title and the line after it.
    std::vector<std::string> Block()
    {
        if (Line("run: engine root ").empty()) {
            return {};
        }
        std::vector<std::string> block;
        bool in = false;
        for (const std::string& l : lines_) {
            if (l.rfind("run: try it", 0) == 0) {
                in = true;
            } else if (in && l.rfind("  ", 0) == 0) {
                block.push_back(l.substr(2));
            } else if (in) {
                break;
            }
        }
        return block;
    }

    std::string Output() const
    {
        std::string all;
        for (const std::string& l : lines_) {
            all += l + "\n";
        }
        return all;
    }

    void Signal(int sig) { child_->Signal(sig); }

    // Reads the rest of the output, then the exit code.
    int Wait()
    {
        for (std::string l = child_->NextLine(); !child_->ended(); l = child_->NextLine()) {
            lines_.push_back(l);
        }
        waited_ = true;
        return child_->Wait();
    }

private:
    std::unique_ptr<Child> child_;
    std::string root_;
    std::vector<std::string> lines_;
    bool waited_ = false;
};

// One command of the block, run as printed in a shell that ran the block's
// first two lines (the folder and the header function): its exit code and
// standard output. A command that never ends (the notification stream) is
// ended after `seconds`, with exit code 124.
struct Shell {
    int code = -1;
    std::string out;
};
Shell RunCommand(const std::vector<std::string>& block, const std::string& command, const std::string& errFile,
                 int seconds = 60)
{
    const std::string script = block[0] + "\n" + block[1] + "\n" + command + "\n";
    Child c("/usr/bin/timeout", {std::to_string(seconds), "/bin/bash", "-c", script}, {}, errFile);
    Shell s;
    s.out = c.ReadAll();
    s.code = c.Wait();
    return s;
}

// The block's command that holds text.
std::string Command(const std::vector<std::string>& block, const std::string& text)
{
    for (const std::string& c : block) {
        if (c.find(text) != std::string::npos) {
            return c;
        }
    }
    ADD_FAILURE() << "no command with " << text;
    return "false";
}

// A request to the stand-in's test routes, as scripts/run sends them.
std::string StandIn(const std::string& root, const std::string& path, const std::string& errFile)
{
    const std::string out = zaz::test::ReadFile(root + "/services/family_services.out");
    const size_t at = out.find("\nHTTPS port ");
    const std::string port = at == std::string::npos ? "0" : out.substr(at + 12, out.find('\n', at + 1) - at - 12);
    Child c("/usr/bin/curl",
            {"-s", "--cacert", root + "/services/ca.pem", "--resolve", "www.orvo.com:" + port + ":127.0.0.1",
             "https://www.orvo.com:" + port + path},
            {}, errFile);
    std::string answer = c.ReadAll();
    c.Wait();
    return answer;
}

// The requests a storage route took (a REST word, or "data" for the data
// path).
int Requests(const std::string& root, const std::string& route, const std::string& errFile)
{
    std::string n = StandIn(root, "/test/storage/requests?route=" + route, errFile);
    return n.empty() ? -1 : atoi(n.c_str());
}

int DataRequests(const std::string& root, const std::string& errFile)
{
    return Requests(root, "data", errFile);
}

// Waits until a log file of the engine below the run root holds text; false
// when none does after a generous bound.
bool EngineLogged(const std::string& root, const std::string& text)
{
    for (int i = 0; i < 3000; i++) {
        std::error_code ec;
        for (auto it = std::filesystem::recursive_directory_iterator(root + "/engine/logs", ec);
             !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
            if (it->is_regular_file(ec) && zaz::test::ReadFile(it->path().string()).find(text) != std::string::npos) {
                return true;
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

pid_t EngineOf(const std::string& root)
{
    for (pid_t pid : ProgramsOf(root)) {
        std::string cmdline = zaz::test::ReadFile("/proc/" + std::to_string(pid) + "/cmdline");
        if (cmdline.find("/ccd") != std::string::npos && cmdline.find("--root") != std::string::npos) {
            return pid;
        }
    }
    return 0;
}

// The thumbnails the engine keeps below its root, by their path there, and
// whatever else lies in the thumbnail folder.
struct Synced {
    std::map<std::string, std::string> thumbnails;
    std::vector<std::string> others;
};
Synced SyncedThumbnails(const std::string& root)
{
    Synced s;
    const std::string dir = root + "/engine/cc/cache/users/" + kUserHex + "/mm/ph/t";
    std::error_code ec;
    for (auto it = std::filesystem::recursive_directory_iterator(dir, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
        if (!it->is_regular_file()) {
            continue;
        }
        const std::string rel = std::filesystem::relative(it->path(), dir).string();
        const std::string name = it->path().filename().string();
        // The sync's own database (and its journal) in its working folder.
        const bool database = rel.rfind(".sync_temp/", 0) == 0 && name.find(".db") != std::string::npos;
        if (database) {
            continue;
        }
        if (rel.rfind("ca", 0) == 0 && rel.find(".jpg") == rel.size() - 4) {
            s.thumbnails["ph/t/" + rel] = zaz::test::ReadFile(it->path().string());
        } else {
            s.others.push_back(rel);
        }
    }
    return s;
}

// The thumbnails the stand-in holds, by their path in the dataset.
std::map<std::string, std::string> SeededThumbnails()
{
    std::map<std::string, std::string> seeded;
    for (const familysvc::SeedPhoto& p : familysvc::SeedPhotos()) {
        seeded[familysvc::ThumbnailPath(p)] = p.thumbnail;
    }
    return seeded;
}

// Retries a command of the block until its output starts with want (the
// engine learns the second device's route a moment after the block is
// printed); the last output.
std::string Eventually(const std::vector<std::string>& block, const std::string& command, const std::string& want,
                       const std::string& errFile)
{
    Shell s;
    for (int i = 0; i < 300; i++) {
        s = RunCommand(block, command, errFile);
        if (s.out.compare(0, want.size(), want) == 0) {
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    return s.out;
}

// The console lines of a run that are not of the shapes the README shows: a
// program's own line after its name, the script's lines and the try-it
// block. A trace line of a program (it starts with the logger's time of day)
// or a logger's warning or error tag is out of place on the console.
std::vector<std::string> ForeignConsoleLines(const std::string& console)
{
    const char* const kPrograms[] = {"family_services: ", "ccd: ", "ts_peer: ", "run: "};
    std::vector<std::string> foreign;
    std::istringstream in(console);
    for (std::string line; std::getline(in, line);) {
        std::string rest;
        bool known = line.empty() || line.rfind("  ", 0) == 0;
        for (const char* p : kPrograms) {
            if (line.rfind(p, 0) == 0) {
                known = true;
                rest = line.substr(strlen(p));
            }
        }
        const bool timed = rest.size() >= 9 && isdigit((unsigned char)rest[0]) && isdigit((unsigned char)rest[1]) &&
                           rest[2] == ':' && isdigit((unsigned char)rest[3]) && isdigit((unsigned char)rest[4]) &&
                           rest[5] == ':' && rest[8] == '.';
        const bool tagged = line.find("!!WRN!!") != std::string::npos || line.find("##ERR##") != std::string::npos;
        if (!known || timed || tagged) {
            foreign.push_back(line);
        }
    }
    return foreign;
}

class CcdEndToEndTest : public ::testing::Test {
protected:
    std::string root() const { return dir_.path() + "/run"; }
    std::string err() const { return dir_.file("children.err"); }

    // Stops scripts/run as Ctrl-C does: every program ends with it. The
    // console of the run, from its start to its end, held only the lines a
    // person is meant to read, and the stand-in's trace went to its log in
    // the run root, started before anything logged.
    void Stop(RunScript& run)
    {
        run.Signal(SIGINT);
        EXPECT_EQ(0, run.Wait()) << run.Output();
        EXPECT_NE("", run.Line("run: stopping")) << run.Output();
        EXPECT_NE("", run.Line("ccd: stopped"));
        EXPECT_NE("", run.Line("ts_peer: stopped"));
        EXPECT_TRUE(ProgramsOf(root()).empty());
        EXPECT_EQ(std::vector<std::string>{}, ForeignConsoleLines(run.Output())) << run.Output();
        std::string trace;
        std::error_code ec;
        for (const auto& e : std::filesystem::directory_iterator(root() + "/services/logs/family_services", ec)) {
            if (e.is_regular_file()) {
                trace += zaz::test::ReadFile(e.path().string());
            }
        }
        EXPECT_NE(std::string::npos, trace.find("|pxd_")) << trace; // the rendezvous service's lines
        EXPECT_EQ(std::string::npos, trace.find("LOGInit")) << trace;
    }

    // The block's photo command brings the first photo, which the second
    // device served through the tunnel, asked with the URL cut after the
    // object id.
    void PhotoFromTheSecondDevice(const std::vector<std::string>& block)
    {
        const familysvc::SeedPhoto first = familysvc::SeedPhotos().front();
        EXPECT_EQ("200 image/jpeg " + std::to_string(first.photo.size()) + "\n",
                  Eventually(block, Command(block, "-o photo.jpg"), "200 ", err()));
        EXPECT_TRUE(zaz::test::ReadFile(root() + "/photo.jpg") == first.photo);
        const std::string asked = zaz::test::ReadFile(root() + "/peer/http-request-1");
        const std::string objectUrl = familysvc::PhotoUrl(first).substr(0, familysvc::PhotoUrl(first).rfind('/'));
        EXPECT_EQ(0u, asked.find("GET " + objectUrl + " ")) << asked;
    }

    zaz::test::TempDir dir_;
};

TEST_F(CcdEndToEndTest, TheTryItCommandsWorkAsPrintedAndARestartFindsEverythingAgain)
{
    std::vector<std::string> secrets;
    {
        RunScript run(root(), err());
        ASSERT_NE("", run.Line("run: signed in tester (user id 42)")) << run.Output();
        const std::vector<std::string> block = run.Block();
        ASSERT_GE(block.size(), 13u) << run.Output();
        EXPECT_EQ("cd " + root(), block[0]);
        secrets.push_back(Trimmed(zaz::test::ReadFile(root() + "/engine/cc/iotk")));
        // Nothing secret on any command line of the block.
        for (const std::string& c : block) {
            EXPECT_EQ(std::string::npos, c.find(secrets.back())) << c;
        }
        ASSERT_NE("", run.Line("ccd: photos synced down: 4")) << run.Output();

        const nlohmann::json status =
            nlohmann::json::parse(RunCommand(block, Command(block, "/self/v1/status"), err()).out, nullptr, false);
        EXPECT_TRUE(status.is_object() && status.value("userId", "") == "42" && status.contains("deviceId") &&
                    status.value("deviceOnline", false))
            << status;

        const nlohmann::json devices =
            nlohmann::json::parse(RunCommand(block, Command(block, "/cloud/v1/devices"), err()).out, nullptr, false);
        bool second = false;
        for (const nlohmann::json& d : devices.value("deviceList", nlohmann::json::array())) {
            second = second || d.value("deviceId", "") == std::to_string(familysvc::kSecondDeviceId);
        }
        EXPECT_TRUE(second) << devices;

        // The notification stream, open while the file is written: the
        // write changes the "IoT Files" dataset, which the service tells the
        // engine, and the stream carries that line.
        const std::string iot = Command(block, "-X PUT").substr(Command(block, "-X PUT").find("/files/") + 7);
        const std::string iotId = iot.substr(0, iot.find('/'));
        Child stream(
            "/usr/bin/timeout",
            {"60", "/bin/bash", "-c", block[0] + "\n" + block[1] + "\n" + Command(block, "/self/v1/notifications")}, {},
            err());
        // Written again until the line comes: the stream sees only what
        // happens after its own start, which the shell does not show.
        std::string event;
        for (int i = 0; i < 30 && event.empty() && !stream.ended(); i++) {
            EXPECT_EQ("200\n", RunCommand(block, Command(block, "-X PUT"), err()).out);
            for (std::string l = stream.NextLine(std::chrono::seconds(1)); !l.empty();
                 l = stream.NextLine(std::chrono::seconds(1))) {
                if (l.find("datasetContentChanges") != std::string::npos) {
                    event = l;
                    break;
                }
            }
        }
        EXPECT_EQ("{\"datasetContentChanges\":{\"datasetId\":\"" + iotId + "\"}}\r", event);
        stream.Signal(SIGTERM); // timeout ends the whole command with it
        stream.Wait();

        const nlohmann::json changes =
            nlohmann::json::parse(RunCommand(block, Command(block, "/filechanges/"), err()).out, nullptr, false);
        bool listed = false;
        for (const nlohmann::json& c : changes.value("changeList", nlohmann::json::array())) {
            listed = listed || c.value("path", "") == "try/hello.txt";
        }
        EXPECT_TRUE(listed) << changes;
        EXPECT_EQ("Hello from the shell\n", RunCommand(block, Command(block, "hello.txt; echo"), err()).out);
        EXPECT_EQ("200\n", RunCommand(block, Command(block, "-X DELETE"), err()).out);

        // The photos: the thumbnails synced down, byte for byte, four of
        // them listed; one served by the media handler as a JPEG of the
        // catalogue's size; one photo from the second device through the
        // tunnel.
        const std::map<std::string, std::string> seeded = SeededThumbnails();
        EXPECT_TRUE(SyncedThumbnails(root()).thumbnails == seeded);
        const Shell listing = RunCommand(block, Command(block, "ls engine"), err());
        EXPECT_EQ(0, listing.code);
        size_t jpegs = 0;
        for (size_t at = listing.out.find(".jpg"); at != std::string::npos; at = listing.out.find(".jpg", at + 1)) {
            jpegs++;
        }
        EXPECT_EQ(4u, jpegs) << listing.out;
        const familysvc::SeedPhoto first = familysvc::SeedPhotos().front();
        EXPECT_EQ("200 image/jpeg " + std::to_string(first.thumbnail.size()) + "\n",
                  RunCommand(block, Command(block, "-o thumbnail.jpg"), err()).out);
        zaz::test::Picture thumbnail;
        ASSERT_EQ(zaz::test::Format::Jpeg,
                  zaz::test::Decode(zaz::test::ReadFile(root() + "/thumbnail.jpg"), &thumbnail));
        EXPECT_EQ(familysvc::kThumbnailWidth, thumbnail.width);
        EXPECT_EQ(familysvc::kThumbnailHeight, thumbnail.height);
        PhotoFromTheSecondDevice(block);
        EXPECT_NE("",
                  run.Line("ccd: tunnel route up: device " + std::to_string(familysvc::kSecondDeviceId) + " direct"))
            << run.Output();
        Stop(run);
    }

    // Everything again: the user still signed in, nothing downloaded again
    // (the new stand-in's data path sees no request), the second device
    // reachable again.
    {
        RunScript run(root(), err());
        ASSERT_NE("", run.Line("run: tester (user id 42) is still signed in")) << run.Output();
        const std::vector<std::string> block = run.Block();
        ASSERT_GE(block.size(), 13u) << run.Output();
        secrets.push_back(Trimmed(zaz::test::ReadFile(root() + "/engine/cc/iotk")));
        ASSERT_NE("", run.Line("ccd: photos synced down: 4")) << run.Output(); // already there
        // The photo syncs have asked whether their dataset changed (a pass
        // that found something to fetch would fetch it right after) and the
        // second device answered through the tunnel again.
        for (int i = 0; i < 1200 && Requests(root(), "getdatasetinfo", err()) < 2; i++) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        EXPECT_GE(Requests(root(), "getdatasetinfo", err()), 2);
        EXPECT_EQ(0u, Eventually(block, Command(block, "-o photo.jpg"), "200 ", err()).find("200 image/jpeg "));
        EXPECT_EQ(0, DataRequests(root(), err()));
        EXPECT_TRUE(SyncedThumbnails(root()).thumbnails == SeededThumbnails());
        Stop(run);
    }

    // The logs of these two normal runs: no error line, no secret.
    const std::string account = zaz::test::ReadFile(root() + "/account");
    secrets.push_back(account.substr(7, account.find(':', 7) - 7)); // "tester:PASSWORD:..."
    const std::string app = zaz::test::ReadFile(root() + "/services/app.headers");
    secrets.push_back(app.substr(app.find(": ") + 2, app.find('\n') - app.find(": ") - 2));
    const std::string ids = zaz::test::ReadFile(root() + "/peer/ids");
    const size_t key = ids.find("serverKey ") + 10;
    secrets.push_back(ids.substr(key, ids.find('\n', key) - key));
    size_t lines = 0;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root())) {
        const std::string path = entry.path().string();
        const bool log = path.find("/logs/") != std::string::npos || path.find(".out") == path.size() - 4 ||
                         path.find(".err") == path.size() - 4;
        if (!entry.is_regular_file() || !log) {
            continue;
        }
        // The test peer is no part of the engine: its lines are only checked
        // for secrets.
        const bool engine = path.find("/peer/") == std::string::npos && path.find("/ts_peer.") == std::string::npos;
        std::istringstream text(zaz::test::ReadFile(path));
        for (std::string line; std::getline(text, line); lines++) {
            if (engine) {
                EXPECT_EQ(std::string::npos, line.find("##ERR##")) << path << ": " << line;
                EXPECT_EQ(std::string::npos, line.find("##CRITICAL##")) << path << ": " << line;
            }
            for (const std::string& secret : secrets) {
                ASSERT_GE(secret.size(), 8u);
                EXPECT_EQ(std::string::npos, line.find(secret)) << path << ": " << line;
            }
        }
    }
    EXPECT_GT(lines, 0u);
}

// The second device refusing every direct link: the try-it block's tunnel
// request reaches it through the relay, the device woken by its own
// notification service.
TEST_F(CcdEndToEndTest, WithDirectLinksRefusedTheTunnelRequestStillReachesTheSecondDevice)
{
    RunScript run(root(), err(), {"ZAZ_RUN_PEER_ARGS=--refuse-direct"});
    ASSERT_NE("", run.Line("run: signed in tester (user id 42)")) << run.Output();
    const std::vector<std::string> block = run.Block();
    ASSERT_GE(block.size(), 13u) << run.Output();
    const std::string peer = zaz::test::ReadFile(root() + "/services/ts_peer.out");
    EXPECT_NE(std::string::npos, peer.find("refusing direct links on port ")) << peer;
    EXPECT_EQ(std::string::npos,
              peer.find("ts_peer: device " + std::to_string(familysvc::kSecondDeviceId) + " listening on port "))
        << peer;
    PhotoFromTheSecondDevice(block);
    // The link came by a wake-up for a relayed link, and the console said
    // so. The peer's logger writes its copy of trace lines out in batches,
    // so the line may reach the file a moment after the photo came.
    std::string woken;
    for (int i = 0; i < 600; i++) {
        woken = zaz::test::ReadFile(root() + "/services/ts_peer.out");
        if (woken.find("for a relayed link") != std::string::npos) {
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    EXPECT_NE(std::string::npos, woken.find("for a relayed link")) << woken;
    const std::string up = "ccd: tunnel route up: device " + std::to_string(familysvc::kSecondDeviceId);
    EXPECT_NE("", run.Line(up + " relay")) << run.Output();
    EXPECT_EQ(std::string::npos, run.Output().find(up + " direct")) << run.Output();
    Stop(run);
}

// The engine killed while the stand-in holds a thumbnail's download half
// way: the next run brings every photo down once and whole, and leaves no
// partial file behind.
TEST_F(CcdEndToEndTest, AnEngineKilledDuringThePhotoDownloadBringsEveryPhotoDownWholeNextTime)
{
    {
        RunScript run(root(), err(), {"ZAZ_RUN_SERVICES_ARGS=--hold-data"});
        ASSERT_NE("", run.Line("run: signed in tester (user id 42)")) << run.Output();
        // The answer reaches the script a moment before the engine records
        // that its application has the credential; a kill in between undoes
        // the sign-in at the next start, which is another case.
        ASSERT_TRUE(EngineLogged(root(), "POST /self/v1/apps complete"));
        int held = 0;
        for (int i = 0; i < 3000 && held < 1; i++) {
            held = DataRequests(root(), err());
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        ASSERT_GE(held, 1);
        const pid_t engine = EngineOf(root());
        ASSERT_NE(0, engine);
        ASSERT_EQ(0, kill(engine, SIGKILL));
        EXPECT_EQ(1, run.Wait()); // "a program ended on its own": the others stop
        EXPECT_NE(std::string::npos, zaz::test::ReadFile(err()).find("run: a program ended on its own"));
        EXPECT_TRUE(ProgramsOf(root()).empty());
    }
    RunScript run(root(), err());
    ASSERT_NE("", run.Line("run: tester (user id 42) is still signed in")) << run.Output();
    ASSERT_NE("", run.Line("run: engine root ")) << run.Output();
    ASSERT_NE("", run.Line("ccd: photos synced down: 4")) << run.Output();
    const Synced synced = SyncedThumbnails(root());
    EXPECT_TRUE(synced.thumbnails == SeededThumbnails());
    EXPECT_EQ(std::vector<std::string>{}, synced.others);
    std::error_code ec;
    EXPECT_TRUE(std::filesystem::is_empty(root() + "/engine/cc/cache/users/" + kUserHex + "/httpthumb.temp", ec) || ec);
    Stop(run);
}

} // namespace
