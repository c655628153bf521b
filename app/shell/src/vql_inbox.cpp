#include "vql_inbox.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "app_log.h"
#include "fw_crypto.h"
#include "fw_file.h"
#include "fw_ui_application.h"

namespace {

constexpr size_t kCopyChunkBytes = 1 << 20;
constexpr int kMaxNameTries = 1000;

std::vector<std::string> components(const std::string& path)
{
    std::vector<std::string> parts;
    size_t start = 0;
    while (start <= path.size()) {
        size_t end = path.find('/', start);
        if (end == std::string::npos) {
            end = path.size();
        }
        parts.push_back(path.substr(start, end - start));
        start = end + 1;
    }
    return parts;
}

bool isType(const std::string& path, fw::FileType type)
{
    std::optional<fw::FileAttributes> attributes = fw::FileManager::defaultManager()->attributesOfItem(path);
    return attributes && attributes->type == type;
}

// A name of one component that is not "." or "..", else "file".
std::string safeName(const std::string& path)
{
    std::string name = fw::path::lastPathComponent(path);
    if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos) {
        return "file";
    }
    return name;
}

// The source as handed over: opened without waiting (a pipe with no writer
// would hold the caller, the main thread, for good) and without following
// a link, and taken only when it is a regular file.
class Source {
public:
    explicit Source(const std::string& path, fw::ErrorPtr* error)
        : fd_(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC))
    {
        struct stat st {};
        if (fd_ < 0 || ::fstat(fd_, &st) != 0) {
            fail(path, errno, error);
            return;
        }
        if (!S_ISREG(st.st_mode)) {
            fail(path, S_ISDIR(st.st_mode) ? EISDIR : EINVAL, error);
            return;
        }
        // A regular file never makes a read wait; the flag only mattered
        // for the open.
        ::fcntl(fd_, F_SETFL, ::fcntl(fd_, F_GETFL) & ~O_NONBLOCK);
    }
    ~Source()
    {
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }
    Source(const Source&) = delete;
    Source& operator=(const Source&) = delete;
    bool ok() const { return fd_ >= 0; }
    // The next chunk; empty at the end, none on a failure.
    std::optional<fw::Data> read(const std::string& path, fw::ErrorPtr* error)
    {
        std::string chunk(kCopyChunkBytes, '\0');
        for (;;) {
            const ssize_t n = ::read(fd_, chunk.data(), chunk.size());
            if (n >= 0) {
                chunk.resize(static_cast<size_t>(n));
                return fw::Data(std::move(chunk));
            }
            if (errno != EINTR) {
                const int code = errno;
                fw::setError(error, fw::Error::posix(code, path));
                return std::nullopt;
            }
        }
    }

private:
    void fail(const std::string& path, int code, fw::ErrorPtr* error)
    {
        fw::setError(error, fw::Error::posix(code, path));
        if (fd_ >= 0) {
            ::close(fd_);
            fd_ = -1;
        }
    }

    int fd_;
};

bool copyInto(const std::string& from, const std::string& to, fw::ErrorPtr* error)
{
    Source source(from, error);
    if (!source.ok() || !fw::writeFileAtomically(to, fw::Data(), 0600, error)) {
        return false;
    }
    auto target = fw::FileHandle::forWriting(to, error);
    if (!target) {
        return false;
    }
    for (;;) {
        std::optional<fw::Data> chunk = source.read(from, error);
        if (!chunk) {
            return false;
        }
        if (chunk->length() == 0) {
            break;
        }
        if (!target->write(*chunk, error)) {
            return false;
        }
    }
    return target->synchronize(error) && target->close(error);
}

} // namespace

std::string VQLInboxDirectory()
{
    return fw::FileManager::documentsDirectory() + "/Inbox";
}

bool VQLIsInboxFile(const std::string& path)
{
    const std::string documents = fw::FileManager::documentsDirectory();
    const std::string inbox = VQLInboxDirectory();
    if (path.size() <= inbox.size() + 1 || path.compare(0, inbox.size() + 1, inbox + "/") != 0) {
        return false;
    }
    // Below Documents every step is looked at itself: a link anywhere, or a
    // step that climbs back out, and the file is not the Inbox's.
    const std::vector<std::string> below = components(path.substr(documents.size() + 1));
    std::string walked = documents;
    if (!isType(walked, fw::FileType::directory)) {
        return false;
    }
    for (size_t i = 0; i < below.size(); ++i) {
        const std::string& part = below[i];
        if (part.empty() || part == "." || part == "..") {
            return false;
        }
        walked += "/" + part;
        const bool last = i + 1 == below.size();
        if (!isType(walked, last ? fw::FileType::regular : fw::FileType::directory)) {
            return false;
        }
    }
    return true;
}

std::optional<fw::URL> VQLCopyIntoInbox(const std::string& sourcePath, fw::ErrorPtr* error)
{
    auto files = fw::FileManager::defaultManager();
    const std::string inbox = VQLInboxDirectory();
    if (!files->createDirectory(inbox, true, 0700, error)) {
        return std::nullopt;
    }
    // Copied under a hidden name first, then moved to a free name: a move
    // never replaces an existing file, so two copies never share a name.
    std::optional<fw::UUID> uuid = fw::UUID::random();
    const std::string partial = inbox + "/.partial-" + (uuid ? uuid->UUIDString() : std::string("copy"));
    if (!copyInto(sourcePath, partial, error)) {
        files->removeItem(partial);
        return std::nullopt;
    }
    const std::string name = safeName(sourcePath);
    const std::string stem = fw::path::deletingPathExtension(name);
    const std::string extension = fw::path::pathExtension(name);
    for (int n = 0; n < kMaxNameTries; ++n) {
        std::string candidate = n == 0 ? name : stem + "-" + std::to_string(n) + (extension.empty() ? "" : "." + extension);
        const std::string target = inbox + "/" + candidate;
        if (files->fileExists(target)) {
            continue;
        }
        if (files->moveItem(partial, target, error)) {
            return fw::URL::fileURL(target);
        }
    }
    files->removeItem(partial);
    return std::nullopt;
}

bool VQLOpenFileAsAnotherApplication(const std::string& sourcePath)
{
    constexpr const char* kLogClass = "VQLInbox";
    fw::ErrorPtr error;
    std::optional<fw::URL> url = VQLCopyIntoInbox(sourcePath, &error);
    if (!url) {
        VQLLOG("cannot copy the file into the Inbox: %@", error ? error->localizedDescription() : std::string());
        return false;
    }
    auto application = fw::ui::Application::sharedApplication();
    std::shared_ptr<fw::ui::ApplicationDelegate> delegate = application->delegate();
    return delegate && delegate->openURL(*application, *url, std::string("cli"));
}
