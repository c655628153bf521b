/*
 * Defines the category names as string constants; a test pins their spellings, so both change
 * together.
 */
#include "file_utils_vcs_category.h"

const std::string VCS_CATEGORY_METADATA = "metadata";
const std::string VCS_CATEGORY_NOTES = "notes";
const std::string VCS_CATEGORY_ASD = "asd";
const std::string VCS_CATEGORY_SHARED_WITH_ME = "swm";
const std::string VCS_CATEGORY_SHARED_BY_ME = "sbm";
const std::string VCS_CATEGORY_DD = "dd";
