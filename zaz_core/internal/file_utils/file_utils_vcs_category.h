// Category names under which the cloud storage addresses a dataset's content
// ("/vcs/<category>/..."). Constant for the life of the process.
#pragma once

#include <string>

extern const std::string VCS_CATEGORY_METADATA;       // "metadata": media metadata dataset
extern const std::string VCS_CATEGORY_NOTES;          // "notes": notes dataset
extern const std::string VCS_CATEGORY_ASD;            // "asd": synced-folder dataset
extern const std::string VCS_CATEGORY_SHARED_WITH_ME; // "swm": files shared with me
extern const std::string VCS_CATEGORY_SHARED_BY_ME;   // "sbm": files shared by me
extern const std::string VCS_CATEGORY_DD;             // "dd": cloud files of the REST interface
