// A 10,000-entry folder listing read into values, beside nlohmann's parse of
// the same bytes into its own tree; both sides walk what they built.
#include <cstdio>
#include <string>

#include <nlohmann/json.hpp>

#include "fw_json.h"
#include "zaz_bench_compare.h"

namespace {

// Builds the same text on each run, in the order the keys are added. Every seventh entry, from the
// first on, is a directory without an extension: entry 0 is "IMG_1000" and entry 1 "IMG_1001.JPG".
// Backslashes and accented letters make the parsers handle more than plain ASCII.
std::string listing(int entries)
{
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    for (int i = 0; i < entries; i++) {
        nlohmann::ordered_json e;
        e["name"] = "IMG_" + std::to_string(1000 + i) + (i % 7 == 0 ? "" : ".JPG");
        e["path"] = "C:\\Users\\me\\Pictures\\2014\\IMG_" + std::to_string(1000 + i) + ".JPG";
        e["displayName"] = "Holiday \u00e9t\u00e9 " + std::to_string(i);
        e["type"] = i % 7 == 0 ? "dir" : "file";
        e["lastChanged"] = 1400000000000ull + static_cast<unsigned long long>(i) * 1000;
        e["size"] = 3000000ull + static_cast<unsigned long long>(i) * 17;
        e["isReadOnly"] = false;
        e["isHidden"] = i % 100 == 0;
        e["isSystem"] = false;
        e["isArchive"] = true;
        list.push_back(e);
    }
    nlohmann::ordered_json doc;
    doc["fileList"] = list;
    doc["numOfFiles"] = entries;
    return doc.dump();
}

// Entries, total size and name bytes: the fields a listing reader takes.
struct Walk {
    size_t entries = 0;
    uint64_t size = 0;
    size_t nameBytes = 0;
    bool operator==(const Walk&) const = default;
};

Walk walkOurs(const fw::Value& v)
{
    Walk w;
    // The lookups are not checked for null: they rely on text made by listing(), which gives every
    // entry a name and a size.
    const fw::Array* list = v.find("fileList")->asArray();
    for (const fw::Value& e : *list) {
        w.entries++;
        w.size += e.find("size")->asUInt64().value_or(0);
        w.nameBytes += e.find("name")->stringPtr()->size();
    }
    return w;
}

Walk walkTheirs(const nlohmann::json& j)
{
    Walk w;
    for (const auto& e : j["fileList"]) {
        w.entries++;
        w.size += e["size"].get<uint64_t>();
        // Takes a reference so that the string is not copied, as the other walk reads its string
        // through a pointer.
        w.nameBytes += e["name"].get_ref<const std::string&>().size();
    }
    return w;
}

} // namespace

int main()
{
    const std::string text = listing(10000);
    auto ours = fw::JSON::parse(text);
    // The false turns exceptions off, so bad input gives a discarded value, which the check below
    // looks for.
    auto theirs = nlohmann::json::parse(text, nullptr, false);
    zaz_bench::Require(ours && !theirs.is_discarded(), "both parse");
    zaz_bench::Require(walkOurs(*ours) == walkTheirs(theirs), "same listing");

    zaz_bench::Options o;
    o.unit = "B";
    // One operation is one parse of the whole text, so the results count bytes.
    o.unitsPerOp = static_cast<double>(text.size());
    // Volatile, so the compiler cannot drop the parsing and walking as unused work.
    volatile size_t sink = 0;
    zaz_bench::Compare(
        "fw/json nlohmann 10,000-entry listing",
        [&](int64_t n) {
            for (int64_t i = 0; i < n; i++) {
                sink = sink + walkOurs(*fw::JSON::parse(text)).entries;
            }
        },
        [&](int64_t n) {
            for (int64_t i = 0; i < n; i++) {
                sink = sink + walkTheirs(nlohmann::json::parse(text, nullptr, false)).entries;
            }
        },
        o);
    return 0;
}
