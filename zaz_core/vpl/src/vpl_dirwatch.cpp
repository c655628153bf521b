// Folder watch over inotify: one watch for the folder and one for each of
// its immediate subfolders, kept up to date as subfolders come and go, read
// by a thread of its own that a pipe wakes to stop.
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <string.h>
#include <sys/inotify.h>
#include <sys/stat.h>

#include <map>
#include <string>

#include "vpl_error.h"
#include "vpl_fs.h"
#include "vpl_syscall_internal.h"
#include "vpl_th.h"

namespace {

// What changes a listing or a file's contents. Links are never followed and
// only folders are watched (a name that became something else is refused).
constexpr uint32_t kDirWatchEvents = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_CLOSE_WRITE | IN_MODIFY |
                             IN_ATTRIB | IN_DELETE_SELF | IN_MOVE_SELF;
constexpr uint32_t kDirWatchFlags = kDirWatchEvents | IN_ONLYDIR | IN_DONT_FOLLOW | IN_EXCL_UNLINK;

int dirWatchError() { return VPLError_FromErrno(errno); }

} // namespace

struct VPLFS_DirWatch_s {
    std::string root;
    VPLFS_DirWatchCallback_t callback = nullptr;
    void* context = nullptr;
    int fd = -1;
    int wake[2] = {-1, -1};
    // Watch descriptor to the folder it watches; touched by the watch
    // thread alone once it runs.
    std::map<int, std::string> folders;
    VPLThread__t thread{};
    bool started = false;

    ~VPLFS_DirWatch_s()
    {
        for (int f : {fd, wake[0], wake[1]}) {
            if (f >= 0) {
                vplsys::close(f);
            }
        }
    }

    // Watches the subfolder `name` of the root; a name that is no folder
    // (or a link) is left alone.
    void watchSubfolder(const std::string& name)
    {
        const std::string path = root + "/" + name;
        int wd = vplsys::inotify_add_watch(fd, path.c_str(), kDirWatchFlags);
        if (wd >= 0) {
            folders[wd] = path;
        }
    }

    void unwatch(const std::string& path)
    {
        for (auto it = folders.begin(); it != folders.end(); ++it) {
            if (it->second == path && path != root) {
                vplsys::inotify_rm_watch(fd, it->first);
                folders.erase(it);
                return;
            }
        }
    }

    void handle(const struct inotify_event* ev)
    {
        if (ev->mask & IN_Q_OVERFLOW) {
            callback(context, VPLFS_DIRWATCH_OVERFLOW, root.c_str());
            return;
        }
        auto it = folders.find(ev->wd);
        if (it == folders.end()) {
            return; // a folder no longer watched
        }
        if (ev->mask & IN_IGNORED) {
            folders.erase(it);
            return;
        }
        const std::string folder = it->second;
        const std::string name = ev->len > 0 ? std::string(ev->name, strnlen(ev->name, ev->len)) : std::string();
        const std::string path = name.empty() ? folder : folder + "/" + name;
        if (folder == root && (ev->mask & IN_ISDIR) && !name.empty()) {
            if (ev->mask & (IN_CREATE | IN_MOVED_TO)) {
                watchSubfolder(name);
            } else if (ev->mask & IN_MOVED_FROM) {
                unwatch(path);
            }
        }
        callback(context, VPLFS_DIRWATCH_CHANGED, path.c_str());
    }

    void run()
    {
        // Room for many events at once; each is a header and a name.
        alignas(struct inotify_event) char buffer[16 * (sizeof(struct inotify_event) + NAME_MAX + 1)];
        for (;;) {
            struct pollfd fds[2] = {{fd, POLLIN, 0}, {wake[0], POLLIN, 0}};
            int n = vplsys::poll(fds, 2, -1);
            if (n < 0) {
                if (errno == EINTR) {
                    continue;
                }
                return;
            }
            if (fds[1].revents != 0) {
                return; // stopped
            }
            if (fds[0].revents & (POLLERR | POLLHUP | POLLNVAL)) {
                return;
            }
            if ((fds[0].revents & POLLIN) == 0) {
                continue;
            }
            ssize_t got = vplsys::read(fd, buffer, sizeof(buffer));
            if (got < 0) {
                if (errno == EINTR || errno == EAGAIN) {
                    continue;
                }
                return;
            }
            size_t pos = 0;
            while (pos + sizeof(struct inotify_event) <= static_cast<size_t>(got)) {
                const struct inotify_event* ev = reinterpret_cast<const struct inotify_event*>(buffer + pos);
                if (ev->len > static_cast<size_t>(got) - pos - sizeof(struct inotify_event)) {
                    break; // cannot happen with a whole read; never read past it
                }
                handle(ev);
                pos += sizeof(struct inotify_event) + ev->len;
            }
        }
    }
};

static void* dirWatchMain(void* arg)
{
    static_cast<VPLFS_DirWatch_s*>(arg)->run();
    return nullptr;
}

int VPLFS_StartDirWatch(const char* path, VPLFS_DirWatchCallback_t callback, void* context, VPLFS_DirWatch_t* handle)
{
    if (handle != nullptr) {
        *handle = nullptr;
    }
    if (path == nullptr || callback == nullptr || handle == nullptr || path[0] == '\0') {
        return VPL_ERR_INVALID;
    }
    struct stat st;
    if (vplsys::lstat(path, &st) != 0) {
        return dirWatchError();
    }
    if (!S_ISDIR(st.st_mode)) {
        return VPL_ERR_NOTDIR;
    }
    auto* watch = new VPLFS_DirWatch_s;
    watch->root = path;
    while (watch->root.size() > 1 && watch->root.back() == '/') {
        watch->root.pop_back();
    }
    watch->callback = callback;
    watch->context = context;
    int rc = VPL_OK;
    watch->fd = vplsys::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (watch->fd < 0 || vplsys::pipe2(watch->wake, O_NONBLOCK | O_CLOEXEC) != 0) {
        rc = dirWatchError();
    }
    if (rc == VPL_OK) {
        int wd = vplsys::inotify_add_watch(watch->fd, watch->root.c_str(), kDirWatchFlags);
        if (wd < 0) {
            rc = dirWatchError();
        } else {
            watch->folders[wd] = watch->root;
        }
    }
    if (rc == VPL_OK) {
        // The subfolders there are now; later ones are added as they come.
        VPLFS_dir__t dir = nullptr;
        if (VPLFS_Opendir(watch->root.c_str(), &dir) == VPL_OK) {
            VPLFS_dirent__t entry;
            while (VPLFS_Readdir(&dir, &entry) == VPL_OK) {
                if (entry.type != VPLFS_TYPE_FILE && strcmp(entry.filename, ".") != 0 &&
                    strcmp(entry.filename, "..") != 0) {
                    watch->watchSubfolder(entry.filename);
                }
            }
            VPLFS_Closedir(&dir);
        }
        VPLThread__attr_t attr;
        VPLThread_AttrInit(&attr);
        rc = VPLThread_Create(&watch->thread, dirWatchMain, watch, &attr);
        VPLThread_AttrDestroy(&attr);
        watch->started = rc == VPL_OK;
    }
    if (rc != VPL_OK) {
        delete watch;
        return rc;
    }
    *handle = watch;
    return VPL_OK;
}

int VPLFS_StopDirWatch(VPLFS_DirWatch_t handle)
{
    if (handle == nullptr) {
        return VPL_ERR_INVALID;
    }
    if (handle->started) {
        const char byte = 0;
        while (vplsys::write(handle->wake[1], &byte, 1) < 0 && errno == EINTR) {
        }
        VPLThread_Join(&handle->thread, nullptr);
    }
    delete handle;
    return VPL_OK;
}
