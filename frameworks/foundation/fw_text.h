// Searches in text: the first web link, a case- and accent-blind search, and
// whole-text regular expressions that cannot run away.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "fw_url.h"

namespace fw {

struct LinkMatch {
    URL url;
    size_t offset; // in bytes of the text
    size_t length;
};

// The first http or https URL, or bare "www." host name (which gets
// "http://"), in the text. Sentence punctuation at its end (".", ",", ";",
// ":", "!", "?", ")") is not part of it; no other scheme is ever a link.
std::optional<LinkMatch> detectFirstLink(std::string_view text);

// Whether `needle` occurs in `text`, ignoring case and accents ("Émile"
// holds "emile"). An empty needle occurs nowhere.
bool foldedContains(std::string_view text, std::string_view needle);

// Whether the whole text matches the regular expression. None, and a log
// line, for an invalid pattern; a match that runs past the time limit
// answers false, with a log line.
std::optional<bool> matchesWholeRegex(std::string_view text, std::string_view pattern);

// A key that orders texts as the current locale's collation does, case
// ignored ("äa" before "Äz", "а" before "Б"): compare two keys with <.
// Made once per text, so a list sorts without building a collator per
// comparison.
std::string localizedCaseInsensitiveSortKey(std::string_view text);

} // namespace fw
