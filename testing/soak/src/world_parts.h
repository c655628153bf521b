// What the soak's worlds share: the fault of a step drawn from the seed, and
// the checks of what a folder and a state database hold.
#pragma once

#include <time.h>

#include <functional>
#include <map>
#include <string>

#include "soak.h"

namespace zaz::soak {

// Draws the fault of one step: none (30 in 100), the engine ended at a write
// point (20), killed after 0-400 ms (10), one system call failing once with
// EIO, ENOSPC or EINTR (20), or (the last 20) the stand-in answering badly,
// which `standIn` draws from the same source, arms and describes in the
// fault; it is given the roll (80-99).
Fault DrawStepFault(Random& random, const std::function<void(Random& random, int roll, Fault& fault)>& standIn);

// Every file below `root` by relative path with its content; a folder named
// `skip` right below the root (the engine's state in it) is left out.
std::map<std::string, std::string> LocalFiles(const std::string& root, const std::string& skip = std::string());

// Whether every SQLite database (a file named *.db or "db") below `dir`
// opens and passes its integrity check; the first that does not, in `bad`;
// how many there are, in `count`.
bool DatabasesOpen(const std::string& dir, std::string& bad, int& count);

// Replaces the bytes of the file at path with content in place (the same
// file, written over and cut to its new length); false when it cannot be
// opened.
bool RewriteInPlace(const std::string& path, const std::string& content);
// Sets a file's access and modification times to `when` (whole seconds).
void SetFileTimes(const std::string& path, time_t when);

// The first difference between what a side holds and what it should: empty
// when none.
std::string Difference(const std::string& side, const std::map<std::string, std::string>& has,
                       const std::map<std::string, std::string>& should);

} // namespace zaz::soak
