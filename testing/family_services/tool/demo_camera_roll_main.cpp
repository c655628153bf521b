// The demo phone's camera roll: writes its generated pictures into a folder
// (made when missing), each only once, for scripts/run app. Their EXIF dates
// (local time) are the moment they are written: the application's backup
// takes what was taken after the user switched it on, the start it stamps
// at the switch.
//
//   demo_camera_roll DIR
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <ctime>
#include <string>

#include "account_seed.h"

int main(int argc, char** argv)
{
    if (argc != 2) {
        fprintf(stderr, "usage: demo_camera_roll DIR\n");
        return 2;
    }
    const std::string dir = argv[1];
    if (mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
        fprintf(stderr, "demo_camera_roll: cannot make %s\n", dir.c_str());
        return 1;
    }
    const time_t now = time(nullptr);
    struct tm local {};
    char takenAt[32];
    if (localtime_r(&now, &local) == nullptr || strftime(takenAt, sizeof(takenAt), "%Y:%m:%d %H:%M:%S", &local) == 0) {
        fprintf(stderr, "demo_camera_roll: no local time\n");
        return 1;
    }
    for (const auto& [name, jpeg] : familysvc::CameraRollPictures(takenAt)) {
        const std::string path = dir + "/" + name;
        const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd < 0) {
            if (errno == EEXIST) {
                continue;
            }
            fprintf(stderr, "demo_camera_roll: cannot write %s\n", path.c_str());
            return 1;
        }
        const bool whole = write(fd, jpeg.data(), jpeg.size()) == (ssize_t)jpeg.size();
        if (close(fd) != 0 || !whole) {
            unlink(path.c_str());
            fprintf(stderr, "demo_camera_roll: cannot write %s\n", path.c_str());
            return 1;
        }
    }
    return 0;
}
