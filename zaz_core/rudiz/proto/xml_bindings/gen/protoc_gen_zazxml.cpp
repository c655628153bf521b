// protoc plugin that writes the SOAP XML binding of service schemas: per
// message type an open and a close handler for the response parse states,
// one shared handler table per schema, enum parsers, request writers for the
// types asked for, and the parse-state classes of the operations.
//
// Parameters (comma separated, lists joined with '+', full type names):
//   flatten=T1+T2   header types whose fields stand directly in the element
//                   of the message that holds them
//   writers=T1+...  request types that get a writer (types they contain get
//                   one too)
//   states=T1+...   response types that get a parse-state class
//   checked=T1+...  of those, the ones whose class runs the hand-written
//                   completion check CheckXml<Name>
#include <algorithm>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <google/protobuf/compiler/code_generator.h>
#include <google/protobuf/compiler/plugin.h>
#include <google/protobuf/descriptor.h>
#include <google/protobuf/io/printer.h>
#include <google/protobuf/io/zero_copy_stream.h>

namespace pb = google::protobuf;
using pb::Descriptor;
using pb::EnumDescriptor;
using pb::FieldDescriptor;
using pb::FileDescriptor;

namespace {

std::set<std::string> splitList(const std::string& s)
{
    std::set<std::string> out;
    std::stringstream in(s);
    std::string item;
    while (std::getline(in, item, '+')) {
        if (!item.empty())
            out.insert(item);
    }
    return out;
}

std::string cppNamespace(const std::string& package)
{
    std::string out;
    for (char c : package) {
        if (c == '.') {
            out += "::";
        } else {
            out += c;
        }
    }
    return out;
}

std::string qualified(const std::string& package, const std::string& name)
{
    return "::" + cppNamespace(package) + "::" + name;
}

std::string baseName(const FileDescriptor* f)
{
    std::string n = f->name();
    size_t slash = n.rfind('/');
    if (slash != std::string::npos)
        n = n.substr(slash + 1);
    if (n.size() > 6 && n.compare(n.size() - 6, 6, ".proto") == 0)
        n.resize(n.size() - 6);
    return n;
}

// The accessor stem protoc gives a field: its name in lower case, with an
// underscore after a C++ keyword.
std::string accessor(const FieldDescriptor* f)
{
    static const std::set<std::string> kKeywords = {
        "alignas", "alignof",  "and",      "asm",       "auto",     "bool",      "break",     "case",     "catch",
        "char",    "class",    "const",    "constexpr", "continue", "default",   "delete",    "do",       "double",
        "else",    "enum",     "explicit", "export",    "extern",   "false",     "float",     "for",      "friend",
        "goto",    "if",       "inline",   "int",       "long",     "mutable",   "namespace", "new",      "noexcept",
        "not",     "nullptr",  "operator", "or",        "private",  "protected", "public",    "register", "return",
        "short",   "signed",   "sizeof",   "static",    "struct",   "switch",    "template",  "this",     "throw",
        "true",    "try",      "typedef",  "typeid",    "typename", "union",     "unsigned",  "using",    "virtual",
        "void",    "volatile", "while",    "xor"};
    std::string n = f->name();
    std::transform(n.begin(), n.end(), n.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (kKeywords.count(n))
        n += "_";
    return n;
}

class Generator : public pb::compiler::CodeGenerator {
public:
    uint64_t GetSupportedFeatures() const override { return FEATURE_PROTO3_OPTIONAL; }

    bool Generate(const FileDescriptor*, const std::string&, pb::compiler::GeneratorContext*,
                  std::string* error) const override
    {
        *error = "use GenerateAll";
        return false;
    }

    bool HasGenerateAll() const override { return true; }

    bool GenerateAll(const std::vector<const FileDescriptor*>& files, const std::string& parameter,
                     pb::compiler::GeneratorContext* context, std::string* error) const override
    {
        std::vector<std::pair<std::string, std::string>> options;
        pb::compiler::ParseGeneratorParameter(parameter, &options);
        Config cfg;
        for (const auto& [key, value] : options) {
            if (key == "flatten") {
                cfg.flatten = splitList(value);
            } else if (key == "writers") {
                cfg.writerRoots = splitList(value);
            } else if (key == "states") {
                cfg.states = splitList(value);
            } else if (key == "checked") {
                cfg.checked = splitList(value);
            } else {
                *error = "unknown parameter " + key;
                return false;
            }
        }
        for (const auto* f : files)
            cfg.bound.insert(f);
        // Writers are needed for every message type a writer contains.
        std::vector<const Descriptor*> todo;
        for (const auto* f : files) {
            for (int i = 0; i < f->message_type_count(); ++i) {
                if (cfg.writerRoots.count(f->message_type(i)->full_name()))
                    todo.push_back(f->message_type(i));
            }
        }
        while (!todo.empty()) {
            const Descriptor* d = todo.back();
            todo.pop_back();
            if (!cfg.writers.insert(d).second)
                continue;
            for (int i = 0; i < d->field_count(); ++i) {
                const FieldDescriptor* fd = d->field(i);
                if (fd->type() == FieldDescriptor::TYPE_MESSAGE)
                    todo.push_back(fd->message_type());
            }
        }
        for (const auto* f : files) {
            if (!generateFile(f, cfg, context, error))
                return false;
        }
        return true;
    }

private:
    struct Config {
        std::set<std::string> flatten, writerRoots, states, checked;
        std::set<const Descriptor*> writers;
        std::set<const FileDescriptor*> bound;
    };

    static bool isFlattened(const FieldDescriptor* fd, const Config& cfg)
    {
        return fd->type() == FieldDescriptor::TYPE_MESSAGE && !fd->is_repeated() &&
               cfg.flatten.count(fd->message_type()->full_name());
    }

    // How a scalar field's value is read from element text and written as
    // element text: one row per field type, so reading and writing agree.
    struct ValueForm {
        std::string parse; // C++ expression: the value of s->elementText
        std::string write; // C++ statement writing value $v$ as element $n$
    };

    static bool valueForm(const FieldDescriptor* fd, ValueForm* form, std::string* error)
    {
        struct Number {
            FieldDescriptor::Type type;
            const char* parser;
            const char* format;
            const char* cast;
        };
        // 64-bit numbers travel as the signed decimal of their 64 bits, as the
        // services expect; unsigned fields read both that and the unsigned form.
        static const Number kNumbers[] = {
            {FieldDescriptor::TYPE_INT32, "ProtoXml_ParseInt32", "%i", "int"},
            {FieldDescriptor::TYPE_SINT32, "ProtoXml_ParseInt32", "%i", "int"},
            {FieldDescriptor::TYPE_SFIXED32, "ProtoXml_ParseInt32", "%i", "int"},
            {FieldDescriptor::TYPE_UINT32, "ProtoXml_ParseUInt32", "%u", "unsigned"},
            {FieldDescriptor::TYPE_FIXED32, "ProtoXml_ParseUInt32", "%u", "unsigned"},
            {FieldDescriptor::TYPE_INT64, "ProtoXml_ParseInt64", "%lli", "long long"},
            {FieldDescriptor::TYPE_SINT64, "ProtoXml_ParseInt64", "%lli", "long long"},
            {FieldDescriptor::TYPE_SFIXED64, "ProtoXml_ParseInt64", "%lli", "long long"},
            {FieldDescriptor::TYPE_UINT64, "ProtoXml_ParseUInt64", "%lli", "long long"},
            {FieldDescriptor::TYPE_FIXED64, "ProtoXml_ParseUInt64", "%lli", "long long"},
        };
        for (const auto& n : kNumbers) {
            if (n.type != fd->type())
                continue;
            form->parse = std::string(n.parser) + "(s->elementText, s)";
            form->write =
                std::string("writeNumber(w, \"$n$\", \"") + n.format + "\", static_cast<" + n.cast + ">($v$));";
            return true;
        }
        switch (fd->type()) {
        case FieldDescriptor::TYPE_BOOL:
            form->parse = "ProtoXml_ParseBool(s->elementText, s)";
            form->write = "writeLeaf(w, \"$n$\", ($v$) ? \"true\" : \"false\");";
            return true;
        case FieldDescriptor::TYPE_STRING:
            form->parse = "s->elementText";
            form->write = "writeLeaf(w, \"$n$\", ($v$).c_str());";
            return true;
        case FieldDescriptor::TYPE_BYTES:
            form->parse = "bytesOf(s)";
            form->write = "writeLeaf(w, \"$n$\", base64Of($v$).c_str());";
            return true;
        case FieldDescriptor::TYPE_ENUM: {
            const std::string e = qualified(fd->enum_type()->file()->package(), fd->enum_type()->name());
            form->parse = qualified(fd->enum_type()->file()->package(), "ParseXml" + fd->enum_type()->name()) +
                          "(s->elementText, s)";
            // A number without a name is written as an empty element.
            form->write = "writeLeaf(w, \"$n$\", " + e + "_Name($v$).c_str());";
            return true;
        }
        default:
            *error = "field " + fd->full_name() + " has a type without an XML form";
            return false;
        }
    }

    static std::string substitute(std::string text, const std::string& name, const std::string& value)
    {
        for (const auto& [key, with] : {std::pair<std::string, std::string>{"$n$", name}, {"$v$", value}}) {
            for (size_t at = text.find(key); at != std::string::npos; at = text.find(key, at + with.size())) {
                text.replace(at, key.size(), with);
            }
        }
        return text;
    }

    bool generateFile(const FileDescriptor* f, const Config& cfg, pb::compiler::GeneratorContext* context,
                      std::string* error) const
    {
        const std::string base = baseName(f);
        const std::string ns = cppNamespace(f->package());
        for (int i = 0; i < f->message_type_count(); ++i) {
            if (f->message_type(i)->nested_type_count() || f->message_type(i)->enum_type_count()) {
                *error = "nested types are not supported: " + f->message_type(i)->full_name();
                return false;
            }
        }

        // ---- header
        std::unique_ptr<pb::io::ZeroCopyOutputStream> hout(context->Open(base + ".xml.h"));
        pb::io::Printer h(hout.get(), '$');
        h.Print("// Generated from $file$ by protoc-gen-zazxml. Do not edit.\n#pragma once\n\n"
                "#include <string>\n\n#include \"$base$.pb.h\"\n#include \"proto_xml_parse_state.h\"\n"
                "#include \"rudiz_xml.h\"\n\nnamespace $ns$ {\n\n",
                "file", f->name(), "base", base, "ns", ns);
        h.Print("// Makes the handlers of every message type of this schema (and of the\n"
                "// schemas it imports) available to a parse state; a second call does nothing.\n"
                "void RegisterXmlHandlers(ProtoXmlParseStateImpl* state);\n\n");
        for (int i = 0; i < f->enum_type_count(); ++i) {
            const EnumDescriptor* e = f->enum_type(i);
            h.Print("$e$ ParseXml$e$(const std::string& text, ProtoXmlParseStateImpl* state);\n", "e", e->name());
        }
        for (int i = 0; i < f->message_type_count(); ++i) {
            const Descriptor* d = f->message_type(i);
            if (cfg.flatten.count(d->full_name())) {
                h.Print("void CloseXml$t$($t$* message, const char* name, ProtoXmlParseStateImpl* state);\n", "t",
                        d->name());
            }
        }
        for (int i = 0; i < f->message_type_count(); ++i) {
            const Descriptor* d = f->message_type(i);
            if (cfg.writers.count(d)) {
                h.Print("void WriteXml$t$(VPLXmlWriter* writer, const $t$& message);\n", "t", d->name());
            }
        }
        for (int i = 0; i < f->message_type_count(); ++i) {
            const Descriptor* d = f->message_type(i);
            if (!cfg.states.count(d->full_name()))
                continue;
            if (cfg.checked.count(d->full_name())) {
                h.Print("// Run once the element closed; a non-empty text fails the reply.\n"
                        "std::string CheckXml$t$(const $t$& message);\n",
                        "t", d->name());
            }
            h.Print("\nclass ParseState$t$ : public ProtoXmlParseState {\npublic:\n"
                    "    ParseState$t$(const char* outerElement, $t$* message);\n"
                    "    ~ParseState$t$() override = default;\n};\n",
                    "t", d->name());
        }
        h.Print("\n}  // namespace $ns$\n", "ns", ns);

        // ---- source
        std::unique_ptr<pb::io::ZeroCopyOutputStream> cout(context->Open(base + ".xml.cc"));
        pb::io::Printer c(cout.get(), '$');
        c.Print("// Generated from $file$ by protoc-gen-zazxml. Do not edit.\n#include \"$base$.xml.h\"\n\n"
                "#include <cstdio>\n#include <cstring>\n\n",
                "file", f->name(), "base", base);
        std::vector<const FileDescriptor*> deps;
        for (int i = 0; i < f->dependency_count(); ++i) {
            if (cfg.bound.count(f->dependency(i))) {
                deps.push_back(f->dependency(i));
                c.Print("#include \"$d$.xml.h\"\n", "d", baseName(f->dependency(i)));
            }
        }
        c.Print("\nnamespace $ns$ {\n\nnamespace {\n\n", "ns", ns);
        bool anyWriter = false;
        for (int i = 0; i < f->message_type_count(); ++i)
            anyWriter |= cfg.writers.count(f->message_type(i)) > 0;
        if (anyWriter) {
            c.Print("void writeLeaf(VPLXmlWriter* w, const char* name, const char* text)\n{\n"
                    "    VPLXmlWriter_OpenElement(w, name, 0);\n    VPLXmlWriter_AppendText(w, text);\n"
                    "    VPLXmlWriter_CloseTag(w);\n}\n\n"
                    "template <typename T>\nvoid writeNumber(VPLXmlWriter* w, const char* name, const char* format, T "
                    "value)\n{\n"
                    "    char text[32];\n    snprintf(text, sizeof(text), format, value);\n    writeLeaf(w, name, "
                    "text);\n}\n\n"
                    "[[maybe_unused]] std::string base64Of(const std::string& bytes)\n{\n"
                    "    std::string text;\n    ProtoXml_EncodeBytes(text, bytes);\n    return text;\n}\n\n");
        }
        c.Print("[[maybe_unused]] void duplicate(ProtoXmlParseStateImpl* s, const char* field)\n{\n"
                "    s->errorText = std::string(\"Duplicate of non-repeated field \") + field;\n}\n\n"
                "[[maybe_unused]] std::string bytesOf(ProtoXmlParseStateImpl* s)\n{\n"
                "    std::string bytes;\n    ProtoXml_ParseBytes(bytes, s->elementText, s);\n    return bytes;\n}\n\n"
                "}  // namespace\n\n");

        // Enum parsers, on the name tables protoc made for the enum.
        for (int i = 0; i < f->enum_type_count(); ++i) {
            const EnumDescriptor* e = f->enum_type(i);
            c.Print("$e$ ParseXml$e$(const std::string& text, ProtoXmlParseStateImpl* state)\n{\n"
                    "    $e$ value;\n    if ($e$_Parse(text, &value)) return value;\n"
                    "    state->errorText = \"Invalid $full$: \" + text;\n    return $q$;\n}\n\n",
                    "e", e->name(), "full", e->full_name(), "q", qualified(f->package(), e->value(0)->name()));
        }

        // Close procedures: scalar fields by name; else the flattened header.
        for (int i = 0; i < f->message_type_count(); ++i) {
            const Descriptor* d = f->message_type(i);
            const bool exported = cfg.flatten.count(d->full_name()) > 0;
            c.Print("$static$void CloseXml$t$($t$* m, const char* name, ProtoXmlParseStateImpl* s)\n{\n", "static",
                    exported ? "" : "static ", "t", d->name());
            const FieldDescriptor* header = nullptr;
            bool used = false;
            for (int k = 0; k < d->field_count(); ++k) {
                const FieldDescriptor* fd = d->field(k);
                if (isFlattened(fd, cfg)) {
                    header = fd;
                    continue;
                }
                if (fd->type() == FieldDescriptor::TYPE_MESSAGE || fd->type() == FieldDescriptor::TYPE_GROUP)
                    continue;
                used = true;
                const std::string a = accessor(fd);
                c.Print("    if (strcmp(name, \"$n$\") == 0) {\n", "n", fd->name());
                if (!fd->is_repeated()) {
                    c.Print("        if (m->has_$a$()) return duplicate(s, \"$n$\");\n", "a", a, "n", fd->name());
                }
                ValueForm form;
                if (!valueForm(fd, &form, error))
                    return false;
                c.Print("        m->$op$_$a$($e$);\n", "op", fd->is_repeated() ? "add" : "set", "a", a, "e",
                        form.parse);
                c.Print("        return;\n    }\n");
            }
            if (header) {
                used = true;
                c.Print("    // Any other child marks the header present and may be one of its fields.\n"
                        "    $ns$CloseXml$ht$(m->mutable_$a$(), name, s);\n",
                        "ns", qualified(header->message_type()->file()->package(), ""), "ht",
                        header->message_type()->name(), "a", accessor(header));
            }
            if (!used)
                c.Print("    (void)m;\n    (void)name;\n    (void)s;\n");
            c.Print("}\n\n");
        }

        // Handlers.
        c.Print("namespace {\n\n");
        for (int i = 0; i < f->message_type_count(); ++i) {
            const Descriptor* d = f->message_type(i);
            c.Print("void Open_$t$(const char* name, ProtoXmlParseStateImpl* s)\n{\n", "t", d->name());
            bool any = false;
            for (int k = 0; k < d->field_count(); ++k) {
                const FieldDescriptor* fd = d->field(k);
                if (fd->type() != FieldDescriptor::TYPE_MESSAGE || isFlattened(fd, cfg))
                    continue;
                if (!any)
                    c.Print("    $t$* m = static_cast<$t$*>(s->TopMessage());\n", "t", d->name());
                any = true;
                const std::string a = accessor(fd);
                c.Print("    if (strcmp(name, \"$n$\") == 0) {\n", "n", fd->name());
                if (fd->is_repeated()) {
                    c.Print("        s->PushMessage(m->add_$a$());\n", "a", a);
                } else {
                    c.Print("        if (m->has_$a$()) return duplicate(s, \"$n$\");\n"
                            "        s->PushMessage(m->mutable_$a$());\n",
                            "a", a, "n", fd->name());
                }
                c.Print("        return;\n    }\n");
            }
            if (!any)
                c.Print("    (void)name;\n    (void)s;\n");
            c.Print("}\n\n");
            c.Print("void Close_$t$(const char* name, ProtoXmlParseStateImpl* s)\n{\n"
                    "    CloseXml$t$(static_cast<$t$*>(s->TopMessage()), name, s);\n}\n\n",
                    "t", d->name());
        }
        std::vector<std::string> names;
        for (int i = 0; i < f->message_type_count(); ++i)
            names.push_back(f->message_type(i)->name());
        std::sort(names.begin(), names.end(), [&](const std::string& x, const std::string& y) {
            return f->package() + "." + x < f->package() + "." + y;
        });
        c.Print("// Sorted by type name for binary search; shared by every parse state.\n"
                "const ProtoXmlHandlerEntry kEntries[] = {\n");
        for (const auto& n : names) {
            c.Print("    {\"$full$\", Open_$t$, Close_$t$},\n", "full", f->package() + "." + n, "t", n);
        }
        c.Print("};\n\nconst ProtoXmlHandlerMap kHandlers = {kEntries, sizeof(kEntries) / sizeof(kEntries[0])};\n\n"
                "}  // namespace\n\n");
        c.Print("void RegisterXmlHandlers(ProtoXmlParseStateImpl* state)\n{\n"
                "    if (state->HasHandlers(&kHandlers)) return;\n");
        for (const auto* dep : deps) {
            c.Print("    ::$ns$::RegisterXmlHandlers(state);\n", "ns", cppNamespace(dep->package()));
        }
        c.Print("    state->AddHandlers(&kHandlers);\n}\n\n");

        // Writers, fields in declaration order, only those present.
        for (int i = 0; i < f->message_type_count(); ++i) {
            const Descriptor* d = f->message_type(i);
            if (!cfg.writers.count(d))
                continue;
            c.Print("void WriteXml$t$(VPLXmlWriter* w, const $t$& m)\n{\n", "t", d->name());
            if (d->field_count() == 0)
                c.Print("    (void)w;\n    (void)m;\n");
            for (int k = 0; k < d->field_count(); ++k) {
                const FieldDescriptor* fd = d->field(k);
                const std::string a = accessor(fd);
                if (fd->type() == FieldDescriptor::TYPE_MESSAGE) {
                    const std::string sub =
                        qualified(fd->message_type()->file()->package(), "WriteXml" + fd->message_type()->name());
                    if (isFlattened(fd, cfg)) {
                        c.Print("    if (m.has_$a$()) $sub$(w, m.$a$());\n", "a", a, "sub", sub);
                    } else if (fd->is_repeated()) {
                        c.Print(
                            "    for (const auto& e : m.$a$()) {\n        VPLXmlWriter_OpenElement(w, \"$n$\", 0);\n"
                            "        $sub$(w, e);\n        VPLXmlWriter_CloseTag(w);\n    }\n",
                            "a", a, "n", fd->name(), "sub", sub);
                    } else {
                        c.Print("    if (m.has_$a$()) {\n        VPLXmlWriter_OpenElement(w, \"$n$\", 0);\n"
                                "        $sub$(w, m.$a$());\n        VPLXmlWriter_CloseTag(w);\n    }\n",
                                "a", a, "n", fd->name(), "sub", sub);
                    }
                    continue;
                }
                ValueForm form;
                if (!valueForm(fd, &form, error))
                    return false;
                if (fd->is_repeated()) {
                    c.Print("    for (const auto& e : m.$a$()) $s$\n", "a", a, "s",
                            substitute(form.write, fd->name(), "e"));
                } else {
                    c.Print("    if (m.has_$a$()) $s$\n", "a", a, "s",
                            substitute(form.write, fd->name(), "m." + a + "()"));
                }
            }
            c.Print("}\n\n");
        }

        // Parse-state classes.
        for (int i = 0; i < f->message_type_count(); ++i) {
            const Descriptor* d = f->message_type(i);
            if (!cfg.states.count(d->full_name()))
                continue;
            if (cfg.checked.count(d->full_name())) {
                c.Print("static std::string Check_$t$(const google::protobuf::MessageLite& message)\n{\n"
                        "    return CheckXml$t$(static_cast<const $t$&>(message));\n}\n\n"
                        "ParseState$t$::ParseState$t$(const char* outerElement, $t$* message)\n"
                        "    : ProtoXmlParseState(outerElement, message, Check_$t$)\n{\n"
                        "    RegisterXmlHandlers(impl());\n}\n\n",
                        "t", d->name());
            } else {
                c.Print("ParseState$t$::ParseState$t$(const char* outerElement, $t$* message)\n"
                        "    : ProtoXmlParseState(outerElement, message)\n{\n    RegisterXmlHandlers(impl());\n}\n\n",
                        "t", d->name());
            }
        }
        c.Print("}  // namespace $ns$\n", "ns", ns);
        if (h.failed() || c.failed()) {
            *error = "write failed";
            return false;
        }
        return true;
    }
};

} // namespace

int main(int argc, char* argv[])
{
    Generator generator;
    return pb::compiler::PluginMain(argc, argv, &generator);
}
