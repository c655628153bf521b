// The Inbox: the one folder from which files that other applications hand
// over may be uploaded. A file is opened "from another application" by
// copying it in under a name of its own and handing its file URL to the
// application delegate.
#pragma once

#include <optional>
#include <string>

#include "fw_error.h"
#include "fw_url.h"

// <root>/Documents/Inbox.
std::string VQLInboxDirectory();

// True only for a regular file whose path lies inside the Inbox with no
// symbolic link, "." or ".." on the way from Documents down to it.
bool VQLIsInboxFile(const std::string& path);

// Copies the file into the Inbox (the folder made 0700 when missing) under
// its own name, or the name with "-1", "-2" ... before the extension when
// that is taken; the copy is 0600. Its file URL, or none with the error.
std::optional<fw::URL> VQLCopyIntoInbox(const std::string& sourcePath, fw::ErrorPtr* error = nullptr);

// The copy handed to the application delegate's open-URL call with the
// source application "cli": the delegate's answer; false when the copy
// failed or no delegate is set.
bool VQLOpenFileAsAnotherApplication(const std::string& sourcePath);
