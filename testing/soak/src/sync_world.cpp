// The sync of a folder against the stand-in's cloud storage: the one-way
// upload, and the two-way sync (with a second device editing the cloud). The
// configuration runs in the sync tests' crash helper, which runs it until it
// settles; the soak keeps, apart from the engine, what the folder and the
// cloud must hold.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string.h>

#include <filesystem>
#include <memory>
#include <set>

#include "crash_runner.h"
#include "family_services.h"
#include "soak.h"
#include "soak_engine.h"
#include "storage_services.h"
#include "sync_config_types.h"
#include "test_support.h"
#include "world_parts.h"

namespace zaz::soak {
namespace {

namespace fs = std::filesystem;

constexpr const char* kCloudDir = "sync/";
const std::vector<std::string> kFolders = {"", "a/", "a/b/", "c/"};

class SyncWorld final : public World {
public:
    // Version 2 also draws the root emptied for a step, clock jumps,
    // conflicting edits of both sides, and the stand-in answering 409 or
    // stalling; version 1 keeps the walks of the seeds chosen before.
    SyncWorld(int type, int version) : type_(type), version_(version) {}
    ~SyncWorld() override
    {
        if (server_) {
            storage_->ClearFaults();
            storage_->ReleaseStalls();
            server_->Stop();
        }
    }

    std::string Name() const override
    {
        return std::string(type_ == SYNC_TYPE_TWO_WAY ? "two-way" : "upload") + (version_ == 2 ? "2" : "");
    }

    bool SetUp(std::string& why) override
    {
        server_ = std::make_unique<familysvc::FamilyServices>();
        storage_ = std::make_unique<familysvc::StorageServices>(*server_);
        if (!server_->authority().writeCaFile(tmp_.file("ca.pem")) || !server_->Start()) {
            why = "the stand-in did not start";
            return false;
        }
        if (version_ == 2) {
            // Another device's revision in between refuses a post on a
            // stale one, as the storage does: how a two-way sync learns of
            // conflicting edits.
            storage_->SetRevisionChecks(true);
        }
        root_ = tmp_.file("root");
        fs::create_directories(root_);
        const familysvc::StorageSession session = storage_->session();
        argv_ = {SYNC_HELPER_PATH,
                 server_->baseUrl(),
                 tmp_.file("ca.pem"),
                 root_,
                 std::to_string(session.userId),
                 std::to_string(session.sessionHandle),
                 Hex(session.serviceTicket),
                 std::to_string(familysvc::StorageServices::kDatasetId),
                 std::to_string(type_),
                 type_ == SYNC_TYPE_TWO_WAY ? "tw" : "up"};
        return true;
    }

    std::string Act(Random& random) override
    {
        // The world's time moves on a few seconds a step, as a user's does
        // between edits: the engine tells a file changed by its size and its
        // time in whole seconds, so a rewrite of the same size within the
        // second of the last one cannot be told from no change.
        clock_ += 3;
        conflictStep_ = false;
        if (rootEmptied_) {
            return rootBack();
        }
        if (!away_.empty()) {
            return folderBack();
        }
        if (version_ == 2) {
            std::string jump;
            if (random.Percent(15)) {
                jump = clockJump(random) + "; ";
            }
            const int extra = static_cast<int>(random.Below(100));
            if (extra < 4 && !files_.empty()) {
                return jump + emptyRoot();
            }
            if (extra < 16 && type_ == SYNC_TYPE_TWO_WAY && !files_.empty()) {
                return jump + conflictingEdits(random);
            }
            return jump + act(random);
        }
        return act(random);
    }

    std::string act(Random& random)
    {
        std::vector<std::string> paths;
        for (const auto& f : files_) {
            paths.push_back(f.first);
        }
        const int roll = static_cast<int>(random.Below(100));
        if (paths.empty() || roll < 25) {
            return add(random);
        }
        const std::string path = random.Pick(paths);
        // A conflict's copy not yet up is edited here first: the second
        // device cannot know it.
        if (type_ == SYNC_TYPE_TWO_WAY && roll >= 88 && notYetUp_.count(path) == 0) {
            return cloudEdit(random, path, roll);
        }
        if (roll < 37) {
            return rewrite(random, path, true);
        }
        if (roll < 49) {
            return rewrite(random, path, false);
        }
        if (roll < 56) {
            return truncateFile(random, path);
        }
        if (roll < 68) {
            return renameFile(random, path);
        }
        if (roll < 80) {
            files_.erase(path);
            fs::remove(root_ + "/" + path);
            return "delete " + path;
        }
        return folderAway(random);
    }

    Fault DrawFault(Random& random) override
    {
        return DrawStepFault(random, [this](Random& r, int roll, Fault& f) {
            static const std::vector<std::string> routes = {"data", "dir", "filemetadata", "getcompid",
                                                            "accessinfo", "batchentry"};
            familysvc::StorageFault sf;
            sf.route = roll < 90 ? r.Pick(routes) : "data";
            sf.skip = static_cast<unsigned>(r.Below(4));
            if (version_ == 2 && roll >= 80 && roll < 90 && r.Percent(40)) {
                // A conflict answer, or an answer held past the engine's
                // idle limit of a minute (let go once the step is over): the
                // engine gives the transfer up and tries it again, which the
                // helper's settle wait leaves room for.
                if (r.Percent(50)) {
                    sf.status = 409;
                    f.kind = "http-409";
                    f.text = "the stand-in answers 409 to " + sf.route + " after " + std::to_string(sf.skip);
                } else {
                    sf.route = "data";
                    sf.stall = true;
                    f.kind = "http-stall";
                    f.text = "the stand-in holds its answer to data after " + std::to_string(sf.skip) +
                             " past the engine's time-out";
                }
                storage_->AddFault(sf);
                return;
            }
            if (roll < 90) {
                sf.status = 500;
                f.kind = "http-500";
                f.text = "the stand-in answers 500 to " + sf.route + " after " + std::to_string(sf.skip);
            } else {
                sf.method = "PUT";
                sf.cutAfter = static_cast<size_t>(r.Below(4096));
                f.kind = "http-cut";
                f.text = "the stand-in closes a data PUT after " + std::to_string(sf.cutAfter) + " bytes";
            }
            if (sf.route == "batchentry") {
                sf.status = 0;
                sf.errcode = 5301;
                f.text += " (ERRCODE 5301)";
            }
            storage_->AddFault(sf);
        });
    }

    // Settling conflicting edits compares the local file with the fetched
    // one, and logs the sizes that differ as an error.
    bool Explains(const Fault& fault, const std::string& line) const override
    {
        return World::Explains(fault, line) ||
               (conflictStep_ && line.find("isFileContentsEqual| file1Size:") != std::string::npos);
    }

    std::string Run(const Fault& fault) override
    {
        notYetUp_.clear();
        std::vector<std::string> environment;
        if (clockShift_ != 0) {
            environment.push_back(std::string(zaz::faults::kWallShiftVariable) + "=" + std::to_string(clockShift_));
        }
        std::string finding = RunUntilSettled(argv_, fault, {kNotMadeStatus}, environment);
        storage_->ClearFaults();
        storage_->ReleaseStalls();
        if (finding.empty()) {
            finding = settleConflicts();
        }
        return finding;
    }

    std::string Check() override
    {
        // A local file is never deleted, added or changed by the upload; the
        // two-way sync brings the second device's edits.
        std::string finding = Difference("the folder", LocalFiles(root_, ".sync_temp"), files_);
        if (!finding.empty()) {
            return finding;
        }
        std::map<std::string, std::string> cloud;
        for (const auto& [path, content] : storage_->Files()) {
            if (path.rfind(kCloudDir, 0) == 0) {
                cloud[path.substr(strlen(kCloudDir))] = content;
            }
        }
        // The copy a conflict kept goes up with the engine's next scan.
        std::map<std::string, std::string> shouldUp = files_;
        for (const std::string& path : notYetUp_) {
            shouldUp.erase(path);
            cloud.erase(path);
        }
        finding = Difference("the cloud", cloud, shouldUp);
        if (!finding.empty()) {
            return finding;
        }
        std::string bad;
        int count = 0;
        if (!DatabasesOpen(root_ + "/.sync_temp", bad, count)) {
            return "the state database " + bad + " does not open whole";
        }
        if (count == 0) {
            return "no state database in " + root_ + "/.sync_temp";
        }
        return std::string();
    }

private:
    // The engine's wall clock jumps by up to three days either way, and
    // stays there until the next jump.
    std::string clockJump(Random& random)
    {
        const int64_t by = static_cast<int64_t>(random.Below(3 * 86400)) + 60;
        clockShift_ += random.Percent(50) ? by : -by;
        return "the engine's clock jumps to " + std::to_string(clockShift_) + " s off";
    }

    // Every file of the root moved out of it for a step (a restore that
    // empties the folder, a disk mounted late), the engine's state left in
    // place, and put back the next. An emptied root is the user deleting
    // every file: the cloud follows it, and takes them again once back.
    std::string emptyRoot()
    {
        const std::string away = tmp_.file("root-away");
        fs::create_directories(away);
        for (const auto& entry : fs::directory_iterator(root_)) {
            if (entry.path().filename() != ".sync_temp") {
                fs::rename(entry.path(), away + "/" + entry.path().filename().string());
            }
        }
        rootFiles_.swap(files_);
        rootEmptied_ = true;
        return "the root's files moved out for a step";
    }

    std::string rootBack()
    {
        const std::string away = tmp_.file("root-away");
        for (const auto& entry : fs::directory_iterator(away)) {
            fs::rename(entry.path(), root_ + "/" + entry.path().filename().string());
        }
        for (const auto& f : rootFiles_) {
            files_[f.first] = f.second;
        }
        rootFiles_.clear();
        rootEmptied_ = false;
        return "the root's files put back";
    }

    // The same file changed here and by the second device in one step: once
    // settled one version is the file's, and the other is kept beside it.
    std::string conflictingEdits(Random& random)
    {
        // A conflict's copy not yet up is no file the second device knows: it
        // would be making a new one at the same path.
        std::vector<std::string> paths;
        for (const auto& f : files_) {
            if (notYetUp_.count(f.first) == 0) {
                paths.push_back(f.first);
            }
        }
        if (paths.empty()) {
            return act(random);
        }
        const std::string path = random.Pick(paths);
        const std::string local = contentFor(random);
        const std::string remote = contentFor(random);
        fs::create_directories(fs::path(root_ + "/" + path).parent_path());
        zaz::test::WriteFile(root_ + "/" + path, local);
        stamp(path);
        storage_->PutFile(kCloudDir + path, remote);
        conflicts_.push_back({path, local, remote});
        conflictStep_ = true;
        files_.erase(path);
        return "conflicting edits of " + path + " (" + std::to_string(local.size()) + " bytes here, " +
               std::to_string(remote.size()) + " by a second device)";
    }

    // After a step with conflicting edits: the file holds one of the two
    // versions whole, and a file the world did not make holds the other.
    // Both become what the folder and the cloud must hold from then on.
    std::string settleConflicts()
    {
        if (conflicts_.empty()) {
            return std::string();
        }
        const std::map<std::string, std::string> local = LocalFiles(root_, ".sync_temp");
        std::string finding;
        for (const Conflict& c : conflicts_) {
            auto it = local.find(c.path);
            if (it == local.end()) {
                finding = "after conflicting edits the folder lost " + c.path;
                break;
            }
            if (it->second != c.local && it->second != c.remote) {
                finding = "after conflicting edits " + c.path + " holds neither version (" +
                          std::to_string(it->second.size()) + " bytes)";
                break;
            }
            const std::string& other = it->second == c.local ? c.remote : c.local;
            files_[c.path] = it->second;
            std::string kept;
            for (const auto& [path, content] : local) {
                if (path != c.path && files_.count(path) == 0 && content == other) {
                    kept = path;
                }
            }
            if (kept.empty() && other != it->second) {
                finding = "after conflicting edits of " + c.path + " the other version (" +
                          std::to_string(other.size()) + " bytes) is nowhere in the folder";
                break;
            }
            if (!kept.empty()) {
                files_[kept] = other;
                notYetUp_.insert(kept);
            }
        }
        conflicts_.clear();
        return finding;
    }

    std::string newPath(Random& random)
    {
        return random.Pick(kFolders) + "f" + std::to_string(next_++) + (random.Percent(50) ? ".jpg" : ".txt");
    }

    std::string contentFor(Random& random)
    {
        // Mostly small files, a few over the engine's transfer pieces.
        const size_t size = random.Percent(80) ? random.Below(5000) : random.Below(400000);
        return random.Bytes(size);
    }

    // The file's times set to the world's time.
    void stamp(const std::string& path)
    {
        SetFileTimes(root_ + "/" + path, clock_);
    }

    std::string write(const std::string& path, const std::string& content)
    {
        fs::create_directories(fs::path(root_ + "/" + path).parent_path());
        zaz::test::WriteFile(root_ + "/" + path, content);
        stamp(path);
        files_[path] = content;
        return std::to_string(content.size()) + " bytes";
    }

    std::string add(Random& random)
    {
        const std::string path = newPath(random);
        return "add " + path + " (" + write(path, contentFor(random)) + ")";
    }

    // Rewritten in place: the same file, its bytes replaced (the same count
    // of them, or not).
    std::string rewrite(Random& random, const std::string& path, bool sameSize)
    {
        std::string content = sameSize ? random.Bytes(files_[path].size()) : contentFor(random);
        if (!RewriteInPlace(root_ + "/" + path, content)) {
            return "rewrite " + path + ": cannot open it";
        }
        stamp(path);
        files_[path] = content;
        return std::string("rewrite in place ") + path + (sameSize ? " (same size, " : " (") +
               std::to_string(content.size()) + " bytes)";
    }

    std::string truncateFile(Random& random, const std::string& path)
    {
        const size_t size = random.Below(files_[path].size() + 1);
        (void)!truncate((root_ + "/" + path).c_str(), static_cast<off_t>(size));
        stamp(path);
        files_[path].resize(size);
        return "truncate " + path + " to " + std::to_string(size) + " bytes";
    }

    std::string renameFile(Random& random, const std::string& path)
    {
        const std::string to = newPath(random);
        fs::create_directories(fs::path(root_ + "/" + to).parent_path());
        fs::rename(root_ + "/" + path, root_ + "/" + to);
        files_[to] = files_[path];
        files_.erase(path);
        return "rename " + path + " to " + to;
    }

    // A folder moved out of the root for one step, and back the next.
    std::string folderAway(Random& random)
    {
        const std::string folder = random.Percent(50) ? "a" : "c";
        if (!fs::exists(root_ + "/" + folder)) {
            return add(random);
        }
        away_ = folder;
        fs::rename(root_ + "/" + folder, tmp_.file("away"));
        for (auto it = files_.begin(); it != files_.end();) {
            if (it->first.rfind(folder + "/", 0) == 0) {
                awayFiles_[it->first] = it->second;
                it = files_.erase(it);
            } else {
                ++it;
            }
        }
        return "folder " + folder + " renamed away";
    }

    std::string folderBack()
    {
        fs::rename(tmp_.file("away"), root_ + "/" + away_);
        for (const auto& f : awayFiles_) {
            files_[f.first] = f.second;
        }
        awayFiles_.clear();
        const std::string text = "folder " + away_ + " renamed back";
        away_.clear();
        return text;
    }

    // A second device changes the cloud: a new revision, a new file or a
    // deletion, which the two-way sync brings into the folder.
    std::string cloudEdit(Random& random, const std::string& path, int roll)
    {
        if (roll < 93) {
            const std::string content = contentFor(random);
            storage_->PutFile(kCloudDir + path, content);
            files_[path] = content;
            fs::create_directories(fs::path(root_ + "/" + path).parent_path());
            return "a second device rewrites " + path + " (" + std::to_string(content.size()) + " bytes)";
        }
        if (roll < 97) {
            const std::string to = newPath(random);
            const std::string content = contentFor(random);
            storage_->PutFile(kCloudDir + to, content);
            files_[to] = content;
            return "a second device adds " + to + " (" + std::to_string(content.size()) + " bytes)";
        }
        storage_->Remove(kCloudDir + path);
        files_.erase(path);
        return "a second device deletes " + path;
    }

    struct Conflict {
        std::string path;
        std::string local;
        std::string remote;
    };

    const int type_;
    const int version_;
    zaz::test::TempDir tmp_;
    std::unique_ptr<familysvc::FamilyServices> server_;
    std::unique_ptr<familysvc::StorageServices> storage_;
    std::string root_;
    std::vector<std::string> argv_;
    // What the folder (and the cloud, once settled) must hold.
    std::map<std::string, std::string> files_;
    std::map<std::string, std::string> awayFiles_;
    std::string away_;
    std::map<std::string, std::string> rootFiles_;
    bool rootEmptied_ = false;
    std::vector<Conflict> conflicts_;
    std::set<std::string> notYetUp_;
    bool conflictStep_ = false;
    // Seconds the engine's wall clock is off the system's.
    int64_t clockShift_ = 0;
    int next_ = 0;
    // Seconds since the epoch: a day before the soak started, at its start.
    time_t clock_ = time(nullptr) - 86400;
};

} // namespace

World* MakeSyncWorld(int type, int version)
{
    return new SyncWorld(type, version);
}

} // namespace zaz::soak
