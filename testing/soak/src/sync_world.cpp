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
    explicit SyncWorld(int type) : type_(type) {}
    ~SyncWorld() override
    {
        if (server_) {
            storage_->ClearFaults();
            storage_->ReleaseStalls();
            server_->Stop();
        }
    }

    std::string Name() const override { return type_ == SYNC_TYPE_TWO_WAY ? "two-way" : "upload"; }

    bool SetUp(std::string& why) override
    {
        server_ = std::make_unique<familysvc::FamilyServices>();
        storage_ = std::make_unique<familysvc::StorageServices>(*server_);
        if (!server_->authority().writeCaFile(tmp_.file("ca.pem")) || !server_->Start()) {
            why = "the stand-in did not start";
            return false;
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
        if (!away_.empty()) {
            return folderBack();
        }
        std::vector<std::string> paths;
        for (const auto& f : files_) {
            paths.push_back(f.first);
        }
        const int roll = static_cast<int>(random.Below(100));
        if (paths.empty() || roll < 25) {
            return add(random);
        }
        const std::string path = random.Pick(paths);
        if (type_ == SYNC_TYPE_TWO_WAY && roll >= 88) {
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

    std::string Run(const Fault& fault) override
    {
        std::string finding = RunUntilSettled(argv_, fault);
        storage_->ClearFaults();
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
        finding = Difference("the cloud", cloud, files_);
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

    const int type_;
    zaz::test::TempDir tmp_;
    std::unique_ptr<familysvc::FamilyServices> server_;
    std::unique_ptr<familysvc::StorageServices> storage_;
    std::string root_;
    std::vector<std::string> argv_;
    // What the folder (and the cloud, once settled) must hold.
    std::map<std::string, std::string> files_;
    std::map<std::string, std::string> awayFiles_;
    std::string away_;
    int next_ = 0;
    // Seconds since the epoch: a day before the soak started, at its start.
    time_t clock_ = time(nullptr) - 86400;
};

} // namespace

World* MakeSyncWorld(int type)
{
    return new SyncWorld(type);
}

} // namespace zaz::soak
