// Keyed archives read back from the user defaults, where a torn write or an
// edit may have left anything: decoded or refused, never a crash; whatever
// decodes archives again to data that decodes.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fw_archive.h"
#include "zaz_fuzz.h"

namespace {

// Optional fields keep a missing key apart from a stored zero or false, so a decoded node is
// written back with the same keys present or absent.
struct Node : fw::Coding {
    std::optional<std::string> name;
    std::optional<uint64_t> id;
    std::optional<int32_t> small;
    std::optional<int64_t> big;
    std::optional<bool> flag;
    std::optional<double> ratio;
    std::optional<fw::Data> blob;
    std::shared_ptr<Node> child;
    std::vector<fw::CodingPtr> list;

    std::string className() const override { return "Node"; }
    void encodeWithCoder(fw::KeyedArchiver& c) const override
    {
        c.encodeString("name", name);
        if (id) {
            c.encodeUInt64("id", *id);
        }
        if (small) {
            c.encodeInt32("small", *small);
        }
        if (big) {
            c.encodeInt64("big", *big);
        }
        if (flag) {
            c.encodeBool("flag", *flag);
        }
        if (ratio) {
            c.encodeDouble("ratio", *ratio);
        }
        if (blob) {
            c.encodeData("blob", *blob);
        }
        c.encodeObject("child", child);
        c.encodeArray("list", list);
    }
    // Takes whatever the archive offers: a missing scalar stays empty and does not make the whole
    // node fail.
    static fw::CodingPtr decode(fw::KeyedUnarchiver& c)
    {
        auto n = std::make_shared<Node>();
        n->name = c.decodeStringForKey("name");
        n->id = c.decodeUInt64ForKey("id");
        n->small = c.decodeInt32ForKey("small");
        n->big = c.decodeInt64ForKey("big");
        n->flag = c.decodeBoolForKey("flag");
        n->ratio = c.decodeDoubleForKey("ratio");
        n->blob = c.decodeDataForKey("blob");
        // An edited archive may hold an object of another class here; the cast turns that into a
        // null child.
        n->child = std::dynamic_pointer_cast<Node>(c.decodeObjectForKey("child"));
        // A missing or unreadable list becomes an empty one, so the encoder always has an array to
        // write.
        n->list = c.decodeArrayForKey("list").value_or(std::vector<fw::CodingPtr>());
        (void)c.containsValueForKey("$class");
        return n;
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // The static initialiser registers the class once per process, on the first input and before
    // anything is decoded; the comma expression only supplies the value true.
    static bool registered = (fw::KeyedUnarchiver::registerClass("Node", &Node::decode), true);
    (void)registered;
    auto root = fw::KeyedUnarchiver::unarchiveObjectWithData(fw::Data(data, size));
    // Refused input ends here, and so does an archive that decodes without a root object.
    if (root && root->object) {
        fw::Data again = fw::KeyedArchiver::archivedDataWithRootObject(root->object);
        // Text that is not UTF-8 has no archive form; everything else does.
        auto node = root->objectAs<Node>();
        // A node with no name passes this test too, so its second archive must decode as well.
        if (!node->name || fw::isValidUtf8(*node->name)) {
            ZazFuzz_Require(fw::KeyedUnarchiver::unarchiveObjectWithData(again).has_value());
        }
    }
    return 0;
}
