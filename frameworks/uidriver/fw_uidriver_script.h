// Driver scripts: one command a line, read from a file the program is given
// (so every part of the text is outside input: the reader is bounded and
// checks everything before the first command runs), then run through the
// user-interface driver as a user would act, the same file in a test on the
// manual clock and in the program on real time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fw_uidriver.h"

namespace fw::uidriver {

// Where a script was refused or stopped: its line (counted from 1; 0 for
// the text as a whole) and why. A run's failure carries the visible tree as
// it was when the script stopped.
struct ScriptFailure {
    size_t line = 0;
    std::string message;
    std::string windowTree;
};

// How `wait` passes time: on the driver's advancer (a test's manual clock),
// or by running the main run loop for that much real time (the program).
enum class ClockMode { manual, realTime };

struct ScriptCommand {
    enum class Kind {
        tap,     // text, or tag
        tab,     // index
        type,    // text (the field's placeholder), text2 (what is typed)
        returnKey, // the return key of the editing field
        choose,  // text: a sheet's or an alert's button title, or an activity sheet's entry
        row,     // section, index
        item,    // section, index
        scroll,  // dx, dy
        rotate,  // orientation
        wait,    // seconds
        settle,  //
        snapshot, // text: the file name
        expect,  // text
        open,    // text: the path handed to the open hook
        mail,    // index: the mail composer's result 0-3
        print,   // index: 1 print, 0 cancel the printer options
        secret,  // text (the field's placeholder), text2 (the secret's name; its text comes from the run)
        back,    // the navigation bar's way back: its left item, else its back button
        swipe,   // index: 1 to the next page of the paging view on screen, 0 to the previous
    };
    Kind kind = Kind::settle;
    size_t line = 0;
    std::string text;
    std::string text2;
    std::optional<int64_t> tag;
    size_t section = 0;
    size_t index = 0;
    double dx = 0;
    double dy = 0;
    double seconds = 0;
    int orientation = 0;
};

class Script {
public:
    static constexpr size_t kMaxTextBytes = 1024 * 1024;
    static constexpr size_t kMaxLineBytes = 4096;
    static constexpr double kMaxWaitSeconds = 600;

    // Hands `open`'s path to the program (which copies the file in as
    // another application would); true when it was opened.
    using OpenHook = std::function<bool(const std::string& path)>;
    // Process-wide; none: `open` fails.
    static void setOpenHook(OpenHook hook);

    // The script, or none and (when given) where and why it was refused.
    static std::optional<Script> parse(std::string_view text, ScriptFailure* failure = nullptr);

    // The text of a secret `secret` types, by its name (a password the
    // program holds in a private file of its own, so that it is never written
    // in a script); none for a name it does not give.
    using SecretProvider = std::function<std::optional<std::string>(const std::string& name)>;
    static constexpr size_t kMaxSecretNameBytes = 64;

    struct RunOptions {
        // Where `snapshot` writes; none: $ZAZ_SNAPSHOT_DIR when that is set,
        // else snapshots are skipped.
        std::optional<std::string> snapshotFolder;
        // Where `secret` takes its texts; none: `secret` fails.
        SecretProvider secrets;
    };
    // Runs the commands in order, settling after each; stops at the first
    // that fails. None when every command ran. The driver's own failures
    // while it runs are the run's, not the installed handler's.
    std::optional<ScriptFailure> run(UiDriver& driver, ClockMode mode, const RunOptions& options) const;
    std::optional<ScriptFailure> run(UiDriver& driver, ClockMode mode) const { return run(driver, mode, {}); }

    const std::vector<ScriptCommand>& commands() const { return commands_; }

private:
    std::vector<ScriptCommand> commands_;
};

} // namespace fw::uidriver
