// The camera-roll backup: pictures added, replaced and removed in the folder
// the monitor scans, uploaded by the upload engine into the backup stream on
// the storage stand-in. The backup runs in its crash tests' helper program
// (seated on an engine folder that outlives it), which runs until a scan of
// its start completed and the upload queue is empty; the soak keeps, apart
// from the engine, every version each picture had.
#include <stdio.h>

#include <atomic>
#include <filesystem>
#include <memory>
#include <set>

#include "family_services.h"
#include "soak.h"
#include "soak_engine.h"
#include "storage_proxy_services.h"
#include "test_support.h"
#include "world_parts.h"

namespace zaz::soak {
namespace {

namespace fs = std::filesystem;

// The user, device and backup-stream dataset the helper seats.
constexpr uint64_t kUserId = 12345;
constexpr uint64_t kVistrelId = 500;
constexpr const char* kDevice = "9223372036854775927";
// The helper's statuses when a start could not go on: the user not seated,
// the engines not started, no settled scan in time.
const std::vector<int> kHelperGaveUp = {3, 4, 5};

bool isPicture(const std::string& name)
{
    static const std::vector<std::string> suffixes = {".jpg", ".jpeg", ".png", ".tif", ".tiff", ".bmp", ".mpo"};
    if (name.empty() || name[0] == '.') {
        return false;
    }
    std::string lower = name;
    for (char& c : lower) {
        c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
    }
    for (const std::string& s : suffixes) {
        if (lower.size() > s.size() && lower.compare(lower.size() - s.size(), s.size(), s) == 0) {
            return true;
        }
    }
    return false;
}

std::string fileName(const std::string& path)
{
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

class BackupWorld final : public World {
public:
    ~BackupWorld() override
    {
        stall_.open();
        if (server_) {
            server_->Stop();
        }
    }

    std::string Name() const override { return "backup"; }

    bool SetUp(std::string& why) override
    {
        server_ = std::make_unique<familysvc::FamilyServices>();
        proxy_ = std::make_unique<familysvc::StorageProxyServices>(*server_);
        proxy_->WatchRoute("PUT", "data", [this](const familysvc::Request&) { dataPuts_++; });
        if (!server_->authority().writeCaFile(tmp_.file("ca.pem")) || !server_->Start()) {
            why = "the stand-in did not start";
            return false;
        }
        engine_ = tmp_.file("engine");
        camera_ = tmp_.file("camera");
        outside_ = tmp_.file("outside");
        char user[32];
        snprintf(user, sizeof(user), "%016llx", static_cast<unsigned long long>(kUserId));
        const std::string vistrel = engine_ + "/cc/cache/users/" + user + "/vistrel";
        fs::create_directories(vistrel);
        fs::create_directories(camera_);
        fs::create_directories(outside_);
        // Backup was switched on a while before the soak began.
        zaz::test::WriteFile(vistrel + "/pic_enable.touch", "");
        SetFileTimes(vistrel + "/pic_enable.touch", time(nullptr) - 1000);
        argv_ = {BACKUP_HELPER_PATH, engine_, tmp_.file("ca.pem"), std::to_string(server_->port()), camera_,
                 "online", "known"};
        return true;
    }

    std::string Act(Random& random) override
    {
        needed_ = 0;
        replaced_ = 0;
        if (away_) {
            return folderBack();
        }
        std::vector<std::string> paths;
        for (const auto& f : files_) {
            paths.push_back(f.first);
        }
        const int roll = static_cast<int>(random.Below(100));
        if (paths.empty() || roll < 30) {
            return add(random);
        }
        if (roll < 38) {
            return addIgnored(random);
        }
        const std::string path = random.Pick(paths);
        if (roll < 50) {
            return replaceInPlace(random, path, true);
        }
        if (roll < 60) {
            return replaceInPlace(random, path, false);
        }
        if (roll < 70) {
            return replaceByRename(random, path);
        }
        if (roll < 85) {
            files_.erase(path);
            fs::remove(camera_ + "/" + path);
            return "remove " + path;
        }
        if (roll < 95) {
            return moveIn(random);
        }
        return folderAway();
    }

    Fault DrawFault(Random& random) override
    {
        return DrawStepFault(random, [this](Random& r, int roll, Fault& f) {
            familysvc::Reply reply;
            if (roll < 88) {
                static const std::vector<std::pair<std::string, std::string>> routes = {
                    {"GET", "accessinfo"}, {"PUT", "data"}, {"POST", "filemetadata"}, {"GET", "filemetadata"}};
                const auto& route = r.Pick(routes);
                reply.status = 500;
                reply.body = "internal error";
                proxy_->ScriptRoute(route.first, route.second, reply);
                f.kind = "http-500";
                f.text = "the stand-in answers 500 to a " + route.first + " of " + route.second;
            } else if (roll < 91) {
                // The answer to an upload's data held past the engine's idle
                // time-out (30 s): the engine gives the transfer up and
                // tries it again. The stand-in lets it go after the step.
                familysvc::Gate gate = stall_;
                reply.status = 200;
                reply.body = std::string(16, 'x');
                reply.beforePiece = [gate](size_t) { gate.wait(120000); };
                proxy_->ScriptRoute("PUT", "data", reply);
                f.kind = "http-stall";
                f.text = "the stand-in holds its answer to a data PUT past the engine's time-out";
            } else if (roll < 94) {
                // A conflict answer to an upload's data. (To the access or
                // the record of a name no file holds, the design takes it as
                // a refusal for good and drops the picture.)
                reply.status = 409;
                reply.body = "conflict";
                proxy_->ScriptRoute("PUT", "data", reply);
                f.kind = "http-409";
                f.text = "the stand-in answers 409 to a data PUT";
            } else {
                // The answer to an upload's data is cut short: the engine
                // cannot tell whether the bytes arrived.
                reply.body = std::string(64, 'x');
                reply.cutAfter = static_cast<size_t>(r.Below(64));
                proxy_->ScriptRoute("PUT", "data", reply);
                f.kind = "http-cut";
                f.text = "the stand-in closes its answer to a data PUT after " + std::to_string(reply.cutAfter) +
                         " bytes";
            }
        });
    }

    std::string Run(const Fault& fault) override
    {
        steps_++;
        const int before = dataPuts_;
        std::string finding = RunUntilSettled(argv_, fault, kHelperGaveUp);
        proxy_->ClearRouteScripts();
        stall_.open();
        stall_ = familysvc::Gate();
        puts_ = dataPuts_ - before;
        faulted_ = fault.kind != "none";
        if (finding.empty()) {
            scanned_ = true;
        }
        return finding;
    }

    std::string Check() override
    {
        // The backup never changes the camera folder.
        std::string finding = Difference("the camera folder", LocalFiles(camera_), files_);
        if (!finding.empty()) {
            return finding;
        }
        // Every object of the backup stream is one whole version of a
        // picture that was in the folder.
        std::map<std::string, std::string> cloud;
        const std::string prefix = std::string(kDevice) + "/";
        for (const std::string& path : proxy_->PathsOf(kVistrelId)) {
            if (path.rfind(prefix, 0) != 0) {
                return "the backup stream holds " + path + ", outside this device's folder";
            }
            const std::string name = path.substr(prefix.size());
            const std::string owner = ownerOf(name);
            if (owner.empty()) {
                return "the backup stream holds " + path + ", which no picture of the folder ever was";
            }
            const std::string content = proxy_->ContentOf(kVistrelId, path);
            if (history_[owner].count(content) == 0) {
                return "the backup stream holds " + path + " with " + std::to_string(content.size()) +
                       " bytes that no version of " + owner + " ever had";
            }
            cloud[path] = content;
        }
        // Every picture in the folder, as it is now, is there exactly once;
        // every version that went up before is still there.
        for (const auto& [path, content] : files_) {
            const std::string name = fileName(path);
            if (!isPicture(name)) {
                continue;
            }
            const int copies = copiesOf(cloud, name, content);
            if (copies != 1) {
                return "the backup stream holds the picture " + path + " as it is now (" +
                       std::to_string(content.size()) + " bytes) " + std::to_string(copies) + " times";
            }
            backedUp_.insert({name, content});
        }
        for (const auto& [name, content] : backedUp_) {
            if (copiesOf(cloud, name, content) == 0) {
                return "the backup stream lost a version of " + name + " (" + std::to_string(content.size()) +
                       " bytes)";
            }
        }
        // Nothing goes up again but what a fault cut short (one upload is
        // under way at a time) and a replaced picture's first try: it goes
        // up under its own name, is refused there (its older version holds
        // the name) and goes up again under a numbered one.
        const int allowed = needed_ + replaced_ + (faulted_ ? 1 : 0);
        if (puts_ > allowed) {
            return "the backup put " + std::to_string(puts_) + " pictures' bytes for " + std::to_string(needed_) +
                   " new or replaced pictures";
        }
        std::string bad;
        int count = 0;
        if (!DatabasesOpen(engine_ + "/cc", bad, count)) {
            return "the state database " + bad + " does not open whole";
        }
        if (count == 0) {
            return "no state database below " + engine_ + "/cc";
        }
        if (!LocalFiles(engine_ + "/cc/su/tmp").empty()) {
            return "a temporary copy was left in " + engine_ + "/cc/su/tmp";
        }
        return std::string();
    }

    bool Explains(const Fault& fault, const std::string& line) const override
    {
        // A replaced picture goes up under its own name first: the storage
        // layer logs the refusal ("HTTP error: 409", the dropped post) and
        // the look-up of the first free numbered name ("HTTP error: 404")
        // as errors, although the upload engine expects both.
        static const std::vector<std::string> nameClash = {
            "translateHttpStatusCode| HTTP error: 409", "translateHttpStatusCode| HTTP error: 404",
            "S3_putFileSyncUp| VCSpostUpload failed(", "S3_putFileSyncUp| VCSpostUpload dropping job("};
        // The engine's very first start finds no record of the user yet,
        // and its cache logs the missing file as an error.
        if (steps_ == 1 && line.find("/userdata.bin) returned ") != std::string::npos) {
            return true;
        }
        if (replaced_ > 0) {
            for (const std::string& text : nameClash) {
                if (line.find(text) != std::string::npos) {
                    return true;
                }
            }
        }
        return World::Explains(fault, line);
    }

private:
    // The picture a backup-stream name belongs to: its own, or the numbered
    // name ("<stem>_<n>.<ext>") another version of it went up under.
    std::string ownerOf(const std::string& name)
    {
        if (history_.count(name) != 0) {
            return isPicture(name) ? name : std::string();
        }
        const size_t dot = name.rfind('.');
        const std::string stem = name.substr(0, dot);
        const size_t mark = stem.rfind('_');
        if (dot == std::string::npos || mark == std::string::npos || mark + 1 == stem.size() ||
            stem.find_first_not_of("0123456789", mark + 1) != std::string::npos) {
            return std::string();
        }
        const std::string owner = stem.substr(0, mark) + name.substr(dot);
        return history_.count(owner) != 0 && isPicture(owner) ? owner : std::string();
    }

    int copiesOf(const std::map<std::string, std::string>& cloud, const std::string& name,
                 const std::string& content)
    {
        int copies = 0;
        const std::string prefix = std::string(kDevice) + "/";
        for (const auto& [path, bytes] : cloud) {
            copies += ownerOf(path.substr(prefix.size())) == name && bytes == content ? 1 : 0;
        }
        return copies;
    }

    std::string contentFor(Random& random)
    {
        // Mostly small pictures, a few over the engine's transfer pieces.
        const size_t size = 1 + (random.Percent(80) ? random.Below(5000) : random.Below(400000));
        return random.Bytes(size);
    }

    std::string write(const std::string& path, const std::string& content)
    {
        fs::create_directories(fs::path(camera_ + "/" + path).parent_path());
        zaz::test::WriteFile(camera_ + "/" + path, content);
        remember(path, content);
        return std::to_string(content.size()) + " bytes";
    }

    void remember(const std::string& path, const std::string& content)
    {
        const bool replaced = history_.count(fileName(path)) != 0;
        files_[path] = content;
        history_[fileName(path)].insert(content);
        if (isPicture(fileName(path))) {
            needed_++;
            replaced_ += replaced ? 1 : 0;
        }
    }

    std::string newPicture(Random& random)
    {
        static const std::vector<std::string> suffixes = {".JPG", ".jpg", ".jpeg", ".PNG", ".png"};
        return (random.Percent(80) ? "" : "DCIM/101/") + std::string("IMG_") + std::to_string(next_++) +
               random.Pick(suffixes);
    }

    std::string add(Random& random)
    {
        const std::string path = newPicture(random);
        return "add " + path + " (" + write(path, contentFor(random)) + ")";
    }

    // A file the monitor must never take: another kind, or a hidden name.
    std::string addIgnored(Random& random)
    {
        static const std::vector<std::string> kinds = {"notes_%d.txt", "IMG_%d.HEIC", ".IMG_%d.JPG",
                                                       "IMG_%d.jpg.part"};
        char name[64];
        snprintf(name, sizeof(name), random.Pick(kinds).c_str(), next_++);
        return "add " + std::string(name) + ", not for the backup (" + write(name, contentFor(random)) + ")";
    }

    // Rewritten in place: the same file, its bytes replaced (the same count
    // of them, or not).
    std::string replaceInPlace(Random& random, const std::string& path, bool sameSize)
    {
        const std::string content = sameSize ? random.Bytes(files_[path].size()) : contentFor(random);
        if (!RewriteInPlace(camera_ + "/" + path, content)) {
            return "replace " + path + ": cannot open it";
        }
        remember(path, content);
        return std::string("replace in place ") + path + (sameSize ? " (same size, " : " (") +
               std::to_string(content.size()) + " bytes)";
    }

    // An editor's save: a new file written beside it and renamed over it.
    std::string replaceByRename(Random& random, const std::string& path)
    {
        const std::string content = contentFor(random);
        const std::string beside = outside_ + "/saving";
        zaz::test::WriteFile(beside, content);
        fs::rename(beside, camera_ + "/" + path);
        remember(path, content);
        return "replace " + path + " by a new file renamed over it (" + std::to_string(content.size()) + " bytes)";
    }

    // The camera folder replaced by an empty one for a step (a card taken
    // out, a folder swapped by a restore), and put back the next.
    std::string folderAway()
    {
        fs::rename(camera_, tmp_.file("away"));
        fs::create_directories(camera_);
        awayFiles_.swap(files_);
        away_ = true;
        return "the camera folder replaced by an empty one";
    }

    std::string folderBack()
    {
        fs::remove_all(camera_);
        fs::rename(tmp_.file("away"), camera_);
        files_.swap(awayFiles_);
        awayFiles_.clear();
        away_ = false;
        return "the camera folder put back";
    }

    // A picture moved in from elsewhere with its times kept (taken a day
    // ago); before the folder's first scan it would count as already there.
    std::string moveIn(Random& random)
    {
        if (!scanned_) {
            return add(random);
        }
        const std::string path = newPicture(random);
        const std::string content = contentFor(random);
        const std::string from = outside_ + "/" + fileName(path);
        zaz::test::WriteFile(from, content);
        SetFileTimes(from, time(nullptr) - 86400);
        fs::create_directories(fs::path(camera_ + "/" + path).parent_path());
        fs::rename(from, camera_ + "/" + path);
        remember(path, content);
        return "move in " + path + " with its times kept (" + std::to_string(content.size()) + " bytes)";
    }

    zaz::test::TempDir tmp_;
    std::unique_ptr<familysvc::FamilyServices> server_;
    std::unique_ptr<familysvc::StorageProxyServices> proxy_;
    // Holds a stalled answer until the step is over.
    familysvc::Gate stall_;
    std::string engine_;
    std::string camera_;
    std::string outside_;
    std::vector<std::string> argv_;
    // What the folder holds; every content each file name ever had; the
    // versions found in the backup stream so far.
    std::map<std::string, std::string> files_;
    std::map<std::string, std::string> awayFiles_;
    bool away_ = false;
    std::map<std::string, std::set<std::string>> history_;
    std::set<std::pair<std::string, std::string>> backedUp_;
    // This step: pictures added or replaced, data PUTs the stand-in saw,
    // whether a fault troubled the engine.
    int needed_ = 0;
    int replaced_ = 0;
    int puts_ = 0;
    bool faulted_ = false;
    std::atomic<int> dataPuts_{0};
    bool scanned_ = false;
    int steps_ = 0;
    int next_ = 0;
};

} // namespace

World* MakeBackupWorld()
{
    return new BackupWorld();
}

} // namespace zaz::soak
