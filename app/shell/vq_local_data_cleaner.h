// Two small utilities of the shell: the clean-up of the application's own
// temporary files after a version change, and a local notification shown
// at once.
#pragma once

#include <string>

class VQLocalDataCleaner {
public:
    static constexpr const char* kLogClass = "VQLocalDataCleaner";
    // The version whose files the temporary folder holds.
    static constexpr const char* kDataVersionKey = "VQDataVersion";

    // After a version change empties <root>/tmp (never Documents, where the
    // engine keeps its root); the first run only stores the version.
    static void checkForLocalData();
    // Removes every entry of the folder (a link itself, never what it
    // points to); the folder stays. A failure is logged and the next entry
    // follows.
    static void removeContentsAtPath(const std::string& path);
};

class VQLocalNotifier {
public:
    static constexpr const char* kLogClass = "VQLocalNotifier";
    static constexpr const char* kSoundName = "Glass.aiff";
    static void presentLocalNotificationNow(const std::string& text);
};
