// Contexts and objects: fetches that read the store and then apply the
// context's own unsaved changes, saves in one transaction.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <map>
#include <memory>

#include "db_utils.h"
#include "fw_coredata.h"
#include "fw_log.h"
#include "store_internal.h"

namespace fw::coredata {

using detail::quoted;
using detail::Statement;
using detail::storeError;

namespace detail {

// A column as the attribute's kind reads it: bytes for text and data, an
// integer or a double for the rest. Read through its value: one call into
// the connection per column instead of one for the type and another for the
// content, each of which takes the connection's own lock (every statement
// already runs under the coordinator's).
struct Column {
    bool null = true;
    int64_t i = 0;
    double r = 0;
    std::string_view bytes;
};

} // namespace detail

using detail::Column;

namespace {

constexpr uint64_t kTopBit = uint64_t(1) << 63;

// A value as the store holds it, compared the way SQLite compares.
struct Cell {
    enum Kind { Null, Integer, Real, Text, Blob } kind = Null;
    int64_t i = 0;
    double r = 0;
    std::string s;
};

// The store's form of a value of the attribute's kind; none for a value of
// another kind. uint64 values have their top bit flipped, which keeps their
// order on SQLite's signed integers.
std::optional<Cell> toCell(const Attribute& a, const Value& v)
{
    Cell c;
    if (v.isNull()) {
        return c;
    }
    switch (a.type) {
    case AttributeType::String:
        if (v.stringPtr() == nullptr) {
            return std::nullopt;
        }
        c.kind = Cell::Text;
        c.s = *v.stringPtr();
        return c;
    case AttributeType::Int64:
        if (!v.isInteger() || !v.asInt64()) {
            return std::nullopt;
        }
        c.kind = Cell::Integer;
        c.i = *v.asInt64();
        return c;
    case AttributeType::UInt64:
        if (!v.isInteger() || !v.asUInt64()) {
            return std::nullopt;
        }
        c.kind = Cell::Integer;
        c.i = static_cast<int64_t>(*v.asUInt64() ^ kTopBit);
        return c;
    case AttributeType::Double:
        if (!v.isNumber() || v.kind() == Value::Kind::Bool) {
            return std::nullopt;
        }
        c.kind = Cell::Real;
        c.r = *v.asDouble();
        return c;
    case AttributeType::Bool:
        if (v.kind() != Value::Kind::Bool) {
            return std::nullopt;
        }
        c.kind = Cell::Integer;
        c.i = v.boolValue() ? 1 : 0;
        return c;
    case AttributeType::Date:
        if (v.kind() != Value::Kind::Date) {
            return std::nullopt;
        }
        c.kind = Cell::Real;
        c.r = v.asDate()->timeIntervalSince1970();
        return c;
    case AttributeType::Data:
        if (v.kind() != Value::Kind::Data) {
            return std::nullopt;
        }
        c.kind = Cell::Blob;
        c.s = v.asData()->bytes();
        return c;
    }
    return std::nullopt;
}

bool holdsBytes(AttributeType type)
{
    return type == AttributeType::String || type == AttributeType::Data;
}

bool holdsDouble(AttributeType type)
{
    return type == AttributeType::Double || type == AttributeType::Date;
}

Column readColumn(const Attribute& a, sqlite3_stmt* st, int col)
{
    Column c;
    sqlite3_value* v = sqlite3_column_value(st, col);
    if (sqlite3_value_type(v) == SQLITE_NULL) {
        return c;
    }
    c.null = false;
    if (holdsBytes(a.type)) {
        const void* p =
            a.type == AttributeType::String ? static_cast<const void*>(sqlite3_value_text(v)) : sqlite3_value_blob(v);
        c.bytes = std::string_view(static_cast<const char*>(p), static_cast<size_t>(sqlite3_value_bytes(v)));
    } else if (holdsDouble(a.type)) {
        c.r = sqlite3_value_double(v);
    } else {
        c.i = sqlite3_value_int64(v);
    }
    return c;
}

Value toValue(const Attribute& a, const Column& c)
{
    if (c.null) {
        return Value();
    }
    switch (a.type) {
    case AttributeType::String:
        return Value(std::string(c.bytes));
    case AttributeType::Int64:
        return Value(c.i);
    case AttributeType::UInt64:
        return Value(static_cast<uint64_t>(c.i) ^ kTopBit);
    case AttributeType::Double:
        return Value(c.r);
    case AttributeType::Bool:
        return Value(c.i != 0);
    case AttributeType::Date:
        return Value(Date(c.r));
    case AttributeType::Data:
        return Value(Data(c.bytes.data(), c.bytes.size()));
    }
    return Value();
}

} // namespace

namespace detail {

// Rows read and kept in one buffer, made into values only when an object's
// property is first read or written (a caller that only lists objects, or
// reads a few properties of each, never pays for the rest), and shared by
// the objects that have not yet made theirs.
class RowBuffer {
public:
    // Appends the current row of st; where it starts, which stays put while
    // the buffer lives. The row's columns are read first, so the room for
    // it is found once and the row is then written without a check per
    // field.
    const char* append(const Entity& e, sqlite3_stmt* st)
    {
        const size_t count = e.attributes.size();
        columns_.resize(count);
        size_t need = count; // a presence byte per column
        for (size_t n = 0; n < count; ++n) {
            const Attribute& a = e.attributes[n];
            Column& c = columns_[n];
            c = readColumn(a, st, static_cast<int>(n + 1));
            if (!c.null) {
                need += holdsBytes(a.type) ? sizeof(uint32_t) + c.bytes.size() : sizeof(int64_t);
            }
        }
        char* const start = room(need);
        char* p = start;
        for (size_t n = 0; n < count; ++n) {
            const AttributeType type = e.attributes[n].type;
            const Column& c = columns_[n];
            *p++ = c.null ? 0 : 1;
            if (c.null) {
                continue;
            }
            if (holdsBytes(type)) {
                // SQLite's own limit on a value's length keeps it in 32 bits.
                put(p, static_cast<uint32_t>(c.bytes.size()));
                if (!c.bytes.empty()) {
                    memcpy(p, c.bytes.data(), c.bytes.size());
                    p += c.bytes.size();
                }
            } else if (holdsDouble(type)) {
                put(p, c.r);
            } else {
                put(p, c.i);
            }
        }
        return start;
    }

    // The row's values; row is what append gave.
    static std::vector<Value> values(const Entity& e, const char* row)
    {
        std::vector<Value> out;
        out.reserve(e.attributes.size());
        const char* p = row;
        for (const auto& a : e.attributes) {
            Column c;
            c.null = *p++ == 0;
            if (!c.null) {
                if (holdsBytes(a.type)) {
                    const auto size = take<uint32_t>(p);
                    c.bytes = std::string_view(p, size);
                    p += size;
                } else if (holdsDouble(a.type)) {
                    c.r = take<double>(p);
                } else {
                    c.i = take<int64_t>(p);
                }
            }
            out.push_back(toValue(a, c));
        }
        return out;
    }

private:
    static constexpr size_t kFirstChunk = 256;
    static constexpr size_t kLargestChunk = size_t(1) << 20;

    // Room for need bytes. Rows are kept in chunks that never move, each
    // twice the last up to a megabyte, so a long fetch copies no row twice.
    char* room(size_t need)
    {
        if (chunks_.empty() || free_ < need) {
            size_t size = chunks_.empty() ? kFirstChunk : std::min(last_ * 2, kLargestChunk);
            size = std::max(size, need);
            chunks_.push_back(std::make_unique_for_overwrite<char[]>(std::max<size_t>(size, 1)));
            last_ = size;
            free_ = size;
        }
        char* at = chunks_.back().get() + (last_ - free_);
        free_ -= need;
        return at;
    }

    template <class T>
    static void put(char*& p, T value)
    {
        memcpy(p, &value, sizeof value);
        p += sizeof value;
    }
    template <class T>
    static T take(const char*& p)
    {
        T value;
        memcpy(&value, p, sizeof value);
        p += sizeof value;
        return value;
    }

    std::vector<std::unique_ptr<char[]>> chunks_;
    size_t last_ = 0;             // the size of the last chunk
    size_t free_ = 0;             // its bytes not yet taken
    std::vector<Column> columns_; // the row being appended
};

} // namespace detail

namespace {

using detail::RowBuffer;

void bindCell(sqlite3_stmt* st, int index, const Cell& c)
{
    switch (c.kind) {
    case Cell::Null:
        sqlite3_bind_null(st, index);
        break;
    case Cell::Integer:
        sqlite3_bind_int64(st, index, c.i);
        break;
    case Cell::Real:
        sqlite3_bind_double(st, index, c.r);
        break;
    case Cell::Text:
        sqlite3_bind_text(st, index, c.s.data(), static_cast<int>(c.s.size()), SQLITE_TRANSIENT);
        break;
    case Cell::Blob:
        sqlite3_bind_blob(st, index, c.s.data(), static_cast<int>(c.s.size()), SQLITE_TRANSIENT);
        break;
    }
}

// SQLite's order: NULL, numbers, text, blobs (text and blobs bytewise).
int compareCells(const Cell& x, const Cell& y)
{
    auto rank = [](const Cell& c) { return c.kind == Cell::Real ? int(Cell::Integer) : int(c.kind); };
    if (rank(x) != rank(y)) {
        return rank(x) < rank(y) ? -1 : 1;
    }
    switch (x.kind) {
    case Cell::Null:
        return 0;
    case Cell::Integer:
    case Cell::Real:
        if (x.kind == Cell::Integer && y.kind == Cell::Integer) {
            return x.i < y.i ? -1 : (x.i > y.i ? 1 : 0);
        } else {
            double a = x.kind == Cell::Integer ? double(x.i) : x.r;
            double b = y.kind == Cell::Integer ? double(y.i) : y.r;
            return a < b ? -1 : (a > b ? 1 : 0);
        }
    default: {
        int c = x.s.compare(y.s);
        return c < 0 ? -1 : (c > 0 ? 1 : 0);
    }
    }
}

// A column's value as the store holds it, whatever the attribute's kind.
Cell storedCell(sqlite3_value* v)
{
    Cell c;
    switch (sqlite3_value_type(v)) {
    case SQLITE_INTEGER:
        c.kind = Cell::Integer;
        c.i = sqlite3_value_int64(v);
        break;
    case SQLITE_FLOAT:
        c.kind = Cell::Real;
        c.r = sqlite3_value_double(v);
        break;
    case SQLITE_TEXT: {
        c.kind = Cell::Text;
        const unsigned char* t = sqlite3_value_text(v);
        c.s.assign(reinterpret_cast<const char*>(t), static_cast<size_t>(sqlite3_value_bytes(v)));
        break;
    }
    case SQLITE_BLOB: {
        c.kind = Cell::Blob;
        const void* b = sqlite3_value_blob(v);
        c.s.assign(static_cast<const char*>(b), static_cast<size_t>(sqlite3_value_bytes(v)));
        break;
    }
    default:
        break;
    }
    return c;
}

// A row's place among rows of equal keys: saved rows by id, in the signed
// order of the store's ORDER BY, then unsaved rows in the order they were
// inserted.
using Rank = std::pair<int, uint64_t>;
Rank savedRank(int64_t id)
{
    return {0, static_cast<uint64_t>(id) ^ kTopBit};
}
Rank unsavedRank(uint64_t order)
{
    return {1, order};
}

// Rows with one key that is an integer or nil in each, handed in the order
// of their ranks (as the store hands its rows): a stable radix sort on the
// key alone gives the order of key and rank. Nil first when ascending, last
// when descending, as in SQLite.
std::vector<size_t> radixOrder(const std::vector<Cell>& keys, bool ascending)
{
    std::vector<size_t> nulls;
    std::vector<std::pair<uint64_t, size_t>> from, to;
    from.reserve(keys.size());
    for (size_t n = 0; n < keys.size(); ++n) {
        if (keys[n].kind == Cell::Null) {
            nulls.push_back(n);
        } else {
            // Flipping the top bit orders signed integers as unsigned.
            const uint64_t k = static_cast<uint64_t>(keys[n].i) ^ kTopBit;
            from.emplace_back(ascending ? k : ~k, n);
        }
    }
    to.resize(from.size());
    for (unsigned shift = 0; shift < 64 && !from.empty(); shift += 8) {
        size_t start[257] = {};
        for (const auto& entry : from) {
            ++start[((entry.first >> shift) & 0xff) + 1];
        }
        if (start[((from[0].first >> shift) & 0xff) + 1] == from.size()) {
            continue; // one byte value for all: this pass would move nothing
        }
        for (size_t b = 1; b < 257; ++b) {
            start[b] += start[b - 1];
        }
        for (const auto& entry : from) {
            to[start[(entry.first >> shift) & 0xff]++] = entry;
        }
        from.swap(to);
    }
    std::vector<size_t> order;
    order.reserve(keys.size());
    if (ascending) {
        order = std::move(nulls);
    }
    for (const auto& entry : from) {
        order.push_back(entry.second);
    }
    if (!ascending) {
        order.insert(order.end(), nulls.begin(), nulls.end());
    }
    return order;
}

// The order of rows sorted by their keys (sorts.size() cells a row), ties
// by rank. Each key is made once, not at every comparison, and the sort
// moves small entries rather than the objects. The first key sits in the
// entry itself when it is an integer (or nil) in every row, as dates of
// change, sizes and kinds are.
std::vector<size_t> sortedOrder(const std::vector<Cell>& keys, const std::vector<std::pair<int, bool>>& sorts,
                                const std::vector<Rank>& ranks)
{
    const size_t width = sorts.size();
    bool integers = width > 0;
    for (size_t n = 0; integers && n < ranks.size(); ++n) {
        integers = keys[n * width].kind == Cell::Integer || keys[n * width].kind == Cell::Null;
    }
    if (width <= 1 && (width == 0 || integers) && std::is_sorted(ranks.begin(), ranks.end())) {
        if (width == 1) {
            return radixOrder(keys, sorts[0].second);
        }
        std::vector<size_t> order(ranks.size());
        for (size_t n = 0; n < order.size(); ++n) {
            order[n] = n;
        }
        return order;
    }
    struct Entry {
        bool null;
        int64_t first;
        Rank rank;
        size_t row;
    };
    std::vector<Entry> entries;
    entries.reserve(ranks.size());
    for (size_t n = 0; n < ranks.size(); ++n) {
        const Cell* first = integers ? &keys[n * width] : nullptr;
        entries.push_back(Entry{first && first->kind == Cell::Null, first ? first->i : 0, ranks[n], n});
    }
    std::sort(entries.begin(), entries.end(), [&](const Entry& x, const Entry& y) {
        size_t k = 0;
        if (integers) {
            if (x.null != y.null || x.first != y.first) {
                bool less = x.null != y.null ? x.null : x.first < y.first;
                return sorts[0].second ? less : !less;
            }
            k = 1;
        }
        for (; k < width; ++k) {
            int c = compareCells(keys[x.row * width + k], keys[y.row * width + k]);
            if (c != 0) {
                return sorts[k].second ? c < 0 : c > 0;
            }
        }
        return x.rank < y.rank;
    });
    std::vector<size_t> order;
    order.reserve(entries.size());
    for (const auto& entry : entries) {
        order.push_back(entry.row);
    }
    return order;
}

ErrorPtr fetchError(const std::string& why)
{
    return Error::make(kFoundationErrorDomain, kFetchRequestError, "The fetch request is not valid.", why);
}

// A predicate checked against the entity, with its values in store form.
// Compiles to SQL with bound parameters and evaluates in memory with the
// same three-valued logic, so unsaved objects match as stored ones would.
class CompiledPredicate {
public:
    static std::optional<CompiledPredicate> compile(const Entity& e, const Predicate& p, ErrorPtr* error)
    {
        CompiledPredicate c;
        c.op_ = p.op();
        if (p.op() == Predicate::Op::And || p.op() == Predicate::Op::Or || p.op() == Predicate::Op::Not) {
            for (const auto& part : p.parts()) {
                auto sub = compile(e, part, error);
                if (!sub) {
                    return std::nullopt;
                }
                c.parts_.push_back(std::move(*sub));
            }
            return c;
        }
        c.attribute_ = e.attributeIndex(p.key());
        if (c.attribute_ < 0) {
            setError(error, fetchError("entity " + e.name + " has no attribute " + p.key()));
            return std::nullopt;
        }
        const Attribute& a = e.attributes[static_cast<size_t>(c.attribute_)];
        bool textual = p.op() == Predicate::Op::BeginsWith || p.op() == Predicate::Op::Contains;
        if (textual && a.type != AttributeType::String) {
            setError(error, fetchError("attribute " + a.name + " is not a string"));
            return std::nullopt;
        }
        c.column_ = quoted(a.column);
        for (const auto& v : p.values()) {
            auto cell = toCell(a, v);
            if (!cell) {
                setError(error, fetchError("a value for " + a.name + " is of another kind"));
                return std::nullopt;
            }
            if (p.caseInsensitive()) {
                cell->s = Util_UTF8CaseFoldString(cell->s.c_str());
            }
            c.cells_.push_back(std::move(*cell));
        }
        c.caseInsensitive_ = p.caseInsensitive();
        return c;
    }

    void sql(std::string& out, std::vector<Cell>& binds) const
    {
        using Op = Predicate::Op;
        switch (op_) {
        case Op::And:
        case Op::Or:
            if (parts_.empty()) {
                out += op_ == Op::And ? "1" : "0";
                return;
            }
            out += "(";
            for (size_t i = 0; i < parts_.size(); ++i) {
                out += i == 0 ? "" : (op_ == Op::And ? " AND " : " OR ");
                parts_[i].sql(out, binds);
            }
            out += ")";
            return;
        case Op::Not:
            out += "(NOT ";
            parts_[0].sql(out, binds);
            out += ")";
            return;
        case Op::Equal:
        case Op::NotEqual:
            if (cells_[0].kind == Cell::Null) {
                out += "(" + column_ + (op_ == Op::Equal ? " IS NULL)" : " IS NOT NULL)");
                return;
            }
            out += "(" + column_ + (op_ == Op::Equal ? " = ?)" : " != ?)");
            break;
        case Op::Less:
            out += "(" + column_ + " < ?)";
            break;
        case Op::Greater:
            out += "(" + column_ + " > ?)";
            break;
        case Op::In:
            if (cells_.empty()) {
                out += "0";
                return;
            }
            out += "(" + column_ + " IN (";
            for (size_t i = 0; i < cells_.size(); ++i) {
                out += i == 0 ? "?" : ", ?";
            }
            out += "))";
            for (const auto& cell : cells_) {
                binds.push_back(cell);
            }
            return;
        case Op::BeginsWith:
            out += "(instr(" + column_ + ", ?) = 1)";
            break;
        case Op::Contains:
            out += caseInsensitive_ ? "(instr(zfold(" + column_ + "), ?) > 0)" : "(instr(" + column_ + ", ?) > 0)";
            break;
        }
        binds.push_back(cells_[0]);
    }

    // Unknown (none) where SQL would give NULL.
    std::optional<bool> eval(const std::vector<Cell>& row) const
    {
        using Op = Predicate::Op;
        switch (op_) {
        case Op::And:
        case Op::Or: {
            bool unknown = false;
            for (const auto& part : parts_) {
                auto r = part.eval(row);
                if (!r) {
                    unknown = true;
                } else if (*r == (op_ == Op::Or)) {
                    return op_ == Op::Or;
                }
            }
            return unknown ? std::nullopt : std::optional<bool>(op_ == Op::And);
        }
        case Op::Not: {
            auto r = parts_[0].eval(row);
            return r ? std::optional<bool>(!*r) : std::nullopt;
        }
        default:
            break;
        }
        const Cell& v = row[static_cast<size_t>(attribute_)];
        if ((op_ == Op::Equal || op_ == Op::NotEqual) && cells_[0].kind == Cell::Null) {
            return (v.kind == Cell::Null) == (op_ == Op::Equal);
        }
        if (op_ == Op::In && cells_.empty()) {
            return false;
        }
        if (v.kind == Cell::Null) {
            return std::nullopt;
        }
        switch (op_) {
        case Op::Equal:
        case Op::NotEqual:
            return (compareCells(v, cells_[0]) == 0) == (op_ == Op::Equal);
        case Op::Less:
            return compareCells(v, cells_[0]) < 0;
        case Op::Greater:
            return compareCells(v, cells_[0]) > 0;
        case Op::In: {
            bool sawNull = false;
            for (const auto& cell : cells_) {
                if (cell.kind == Cell::Null) {
                    sawNull = true;
                } else if (compareCells(v, cell) == 0) {
                    return true;
                }
            }
            return sawNull ? std::nullopt : std::optional<bool>(false);
        }
        case Op::BeginsWith:
            return v.s.compare(0, cells_[0].s.size(), cells_[0].s) == 0;
        case Op::Contains: {
            std::string hay = caseInsensitive_ ? Util_UTF8CaseFoldString(v.s.c_str()) : v.s;
            return hay.find(cells_[0].s) != std::string::npos;
        }
        default:
            return false;
        }
    }

private:
    Predicate::Op op_ = Predicate::Op::And;
    int attribute_ = -1;
    std::string column_;
    std::vector<Cell> cells_;
    bool caseInsensitive_ = false;
    std::vector<CompiledPredicate> parts_;
};

std::vector<Cell> cellsOf(const Entity& e, const std::vector<Value>& values)
{
    std::vector<Cell> row;
    row.reserve(values.size());
    for (size_t i = 0; i < values.size(); ++i) {
        row.push_back(toCell(e.attributes[i], values[i]).value_or(Cell{}));
    }
    return row;
}

std::string selectList(const Entity& e)
{
    std::string sql = "SELECT Z_PK";
    for (const auto& a : e.attributes) {
        sql += ", " + quoted(a.column);
    }
    return sql + " FROM " + quoted(e.table);
}

// Ids are never handed out twice: the store keeps the last id of each table,
// so a row inserted after the one with the highest id was deleted does not
// take that id, and an edit of the deleted row cannot land on the newer one.
// A table without a counter yet (a store from before it) starts from its
// highest id.
int readLastId(sqlite3* db, const Entity& e, int64_t* last)
{
    Statement seed(db, "INSERT OR IGNORE INTO Z_PRIMARYKEY (Z_NAME, Z_MAX) SELECT ?, coalesce(max(Z_PK), 0) FROM " +
                           quoted(e.table));
    if (!seed) {
        return seed.rc();
    }
    sqlite3_bind_text(seed, 1, e.table.c_str(), -1, SQLITE_TRANSIENT);
    int rc = sqlite3_step(seed);
    if (rc != SQLITE_DONE) {
        return rc;
    }
    // Never below a row that is there, however it got there.
    Statement read(db, "SELECT max(Z_MAX, (SELECT coalesce(max(Z_PK), 0) FROM " + quoted(e.table) +
                           ")) FROM Z_PRIMARYKEY WHERE Z_NAME = ?");
    if (!read) {
        return read.rc();
    }
    sqlite3_bind_text(read, 1, e.table.c_str(), -1, SQLITE_TRANSIENT);
    rc = sqlite3_step(read);
    if (rc != SQLITE_ROW) {
        return rc == SQLITE_DONE ? SQLITE_CORRUPT : rc;
    }
    *last = sqlite3_column_int64(read, 0);
    return SQLITE_OK;
}

int writeLastId(sqlite3* db, const Entity& e, int64_t last)
{
    Statement st(db, "UPDATE Z_PRIMARYKEY SET Z_MAX = ? WHERE Z_NAME = ?");
    if (!st) {
        return st.rc();
    }
    sqlite3_bind_int64(st, 1, last);
    sqlite3_bind_text(st, 2, e.table.c_str(), -1, SQLITE_TRANSIENT);
    const int rc = sqlite3_step(st);
    return rc == SQLITE_DONE ? SQLITE_OK : rc;
}

} // namespace

namespace detail {

// One entity's objects by row id, in an open-addressed table (linear
// probing, at most half full), so registering the rows of a fetch allocates
// nothing per row. Row ids are mostly dense and a fetch registers its rows
// in id order, so an id's home is the id itself modulo the table's size:
// neighbouring ids share cache lines and take no collisions. Ids that pile
// up there (a common stride of a power of two) switch the table to scattered
// homes. Entries whose object has gone are dropped when the table grows.
class IdTable {
public:
    // The entry of id, made (pointing nowhere) when there is none.
    std::weak_ptr<ManagedObject>& operator[](int64_t id)
    {
        if (2 * (size_ + 1) > slots_.size()) {
            grow(1);
        }
        size_t probes = 0;
        size_t n = home(id);
        for (; taken(slots_[n]); n = (n + 1) & mask()) {
            if (slots_[n].id == id) {
                return slots_[n].object;
            }
            if (++probes == kLongRun && !scattered_) {
                scattered_ = true;
                grow(1);
                return (*this)[id];
            }
        }
        slots_[n].id = id;
        ++size_;
        return slots_[n].object;
    }

    // The entry of id, or null.
    std::weak_ptr<ManagedObject>* find(int64_t id)
    {
        const size_t n = indexOf(id);
        return n == kNone ? nullptr : &slots_[n].object;
    }

    void erase(int64_t id)
    {
        size_t hole = indexOf(id);
        if (hole == kNone) {
            return;
        }
        slots_[hole] = Slot{};
        --size_;
        // Entries after the hole that would no longer be found past it move
        // into it, so every entry stays reachable from its home.
        for (size_t n = (hole + 1) & mask(); taken(slots_[n]); n = (n + 1) & mask()) {
            const size_t from = home(slots_[n].id);
            const bool reachable = hole <= n ? (hole < from && from <= n) : (hole < from || from <= n);
            if (!reachable) {
                slots_[hole] = std::move(slots_[n]);
                slots_[n] = Slot{};
                hole = n;
            }
        }
    }

    // Room for more entries without growing.
    void reserve(size_t more)
    {
        if (2 * (size_ + more) > slots_.size()) {
            grow(more);
        }
    }

private:
    struct Slot {
        int64_t id = 0;
        std::weak_ptr<ManagedObject> object;
    };
    static constexpr size_t kNone = SIZE_MAX;
    static constexpr size_t kLongRun = 64;

    // A slot is free while its pointer has never been given an object: an
    // expired pointer still has its object's owner.
    static bool taken(const Slot& slot)
    {
        const std::weak_ptr<ManagedObject> none;
        return slot.object.owner_before(none) || none.owner_before(slot.object);
    }

    size_t mask() const { return slots_.size() - 1; }

    size_t home(int64_t id) const
    {
        const auto key = static_cast<uint64_t>(id);
        return static_cast<size_t>(scattered_ ? (key * 0x9E3779B97F4A7C15ull) >> (64 - bits_) : key) & mask();
    }

    size_t indexOf(int64_t id) const
    {
        if (size_ == 0) {
            return kNone;
        }
        for (size_t n = home(id); taken(slots_[n]); n = (n + 1) & mask()) {
            if (slots_[n].id == id) {
                return n;
            }
        }
        return kNone;
    }

    void grow(size_t more)
    {
        std::vector<Slot> old;
        old.swap(slots_);
        size_t live = 0;
        for (const auto& slot : old) {
            live += taken(slot) && !slot.object.expired() ? 1 : 0;
        }
        bits_ = 4;
        while ((size_t(1) << bits_) < 2 * (live + more)) {
            ++bits_;
        }
        slots_.resize(size_t(1) << bits_);
        size_ = 0;
        for (auto& slot : old) {
            if (taken(slot) && !slot.object.expired()) {
                (*this)[slot.id] = std::move(slot.object);
            }
        }
    }

    std::vector<Slot> slots_;
    size_t size_ = 0;
    unsigned bits_ = 0;
    bool scattered_ = false;
};

// A context's objects by entity and row id.
class Registry {
public:
    using Key = std::pair<const Entity*, int64_t>;

    IdTable& of(const Entity* e)
    {
        for (auto& [entity, table] : tables_) {
            if (entity == e) {
                return table;
            }
        }
        return tables_.emplace_back(e, IdTable()).second;
    }
    std::weak_ptr<ManagedObject>& operator[](const Key& key) { return of(key.first)[key.second]; }
    std::weak_ptr<ManagedObject>* find(const Key& key) { return of(key.first).find(key.second); }
    void erase(const Key& key) { of(key.first).erase(key.second); }

private:
    std::vector<std::pair<const Entity*, IdTable>> tables_;
};

// A context's objects and its lock, shared with the objects it made.
struct ContextState {
    std::mutex mutex;
    bool contextAlive = true; // objects may outlive their context
    MergePolicy mergePolicy = MergePolicy::Error;
    uint64_t nextOrder = 1;
    Registry registered;
    std::vector<ManagedObjectPtr> inserted;
    std::set<ManagedObjectPtr> updated; // saved objects changed in memory
    std::set<ManagedObjectPtr> deleted;
};

} // namespace detail

// ---- ManagedObject

int64_t ManagedObject::objectID() const
{
    std::lock_guard<std::mutex> lock(state_->mutex);
    return id_;
}

const std::vector<Value>& ManagedObject::valuesLocked() const
{
    if (row_) {
        values_ = RowBuffer::values(*entity_, rowAt_);
        row_.reset();
    }
    return values_;
}

Value ManagedObject::valueForKey(const std::string& key) const
{
    int i = entity_->attributeIndex(key);
    if (i < 0) {
        SystemLog("Programming error: %s has no attribute %s", entity_->name.c_str(), key.c_str());
        return Value();
    }
    std::lock_guard<std::mutex> lock(state_->mutex);
    return valuesLocked()[static_cast<size_t>(i)];
}

bool ManagedObject::setValueForKey(const Value& value, const std::string& key)
{
    int i = entity_->attributeIndex(key);
    auto cell = i < 0 ? std::nullopt : toCell(entity_->attributes[static_cast<size_t>(i)], value);
    if (!cell) {
        SystemLog("Programming error: %s.%s %s", entity_->name.c_str(), key.c_str(),
                  i < 0 ? "is not an attribute" : "cannot take a value of that kind");
        return false;
    }
    auto index = static_cast<size_t>(i);
    // Kept in the attribute's own kind (an int set on a uint64 reads back
    // as uint64).
    Value typed = value;
    if (!value.isNull()) {
        switch (entity_->attributes[index].type) {
        case AttributeType::UInt64:
            typed = Value(*value.asUInt64());
            break;
        case AttributeType::Int64:
            typed = Value(*value.asInt64());
            break;
        case AttributeType::Double:
            typed = Value(*value.asDouble());
            break;
        default:
            break;
        }
    }
    std::lock_guard<std::mutex> lock(state_->mutex);
    if (changed_.empty()) {
        // The first change since the last read or save: the stored values
        // are kept apart from now on.
        stored_ = valuesLocked();
        changed_.assign(values_.size(), false);
    }
    values_[index] = std::move(typed);
    changed_[index] = true;
    if (!inserted_ && !deleted_ && state_->contextAlive) {
        state_->updated.insert(shared_from_this());
    }
    return true;
}

bool ManagedObject::isDeleted() const
{
    std::lock_guard<std::mutex> lock(state_->mutex);
    return deleted_;
}

bool ManagedObject::isInserted() const
{
    std::lock_guard<std::mutex> lock(state_->mutex);
    return inserted_;
}

// ---- ManagedObjectContext

ManagedObjectContext::ManagedObjectContext(PersistentStoreCoordinatorPtr coordinator)
    : coordinator_(std::move(coordinator)), state_(std::make_shared<detail::ContextState>())
{
}

ManagedObjectContext::~ManagedObjectContext()
{
    // Changed objects hold the state that holds them.
    std::lock_guard<std::mutex> lock(state_->mutex);
    state_->contextAlive = false;
    state_->updated.clear();
    state_->inserted.clear();
    state_->deleted.clear();
}

const Entity* ManagedObjectContext::entityOrLog(const std::string& name) const
{
    const auto& model = coordinator_ ? coordinator_->managedObjectModel() : nullptr;
    const Entity* e = model ? model->entityNamed(name) : nullptr;
    if (e == nullptr) {
        SystemLog("Programming error: the model has no entity %s", name.c_str());
    }
    return e;
}

ManagedObjectPtr ManagedObjectContext::insertNewObjectForEntityForName(const std::string& entity)
{
    const Entity* e = entityOrLog(entity);
    if (e == nullptr) {
        return nullptr;
    }
    auto object = std::make_shared<ManagedObject>(ManagedObject::Made{}, e, state_);
    object->values_.reserve(e->attributes.size());
    for (const auto& a : e->attributes) {
        object->values_.push_back(a.defaultValue.value_or(Value()));
    }
    object->stored_.assign(e->attributes.size(), Value());
    object->changed_.assign(e->attributes.size(), true);
    object->inserted_ = true;
    std::lock_guard<std::mutex> lock(state_->mutex);
    object->order_ = state_->nextOrder++;
    state_->inserted.push_back(object);
    return object;
}

void ManagedObjectContext::deleteObject(const ManagedObjectPtr& object)
{
    if (object == nullptr || object->state_ != state_) {
        SystemLog("Programming error: deleting an object of another context");
        return;
    }
    std::lock_guard<std::mutex> lock(state_->mutex);
    if (object->inserted_) {
        // Never saved: it simply goes.
        auto& list = state_->inserted;
        list.erase(std::remove(list.begin(), list.end(), object), list.end());
        object->inserted_ = false;
        object->deleted_ = true;
        return;
    }
    object->deleted_ = true;
    state_->updated.erase(object);
    state_->deleted.insert(object);
}

bool ManagedObjectContext::hasChanges() const
{
    std::lock_guard<std::mutex> lock(state_->mutex);
    return !state_->inserted.empty() || !state_->updated.empty() || !state_->deleted.empty();
}

void ManagedObjectContext::setMergePolicy(MergePolicy policy)
{
    std::lock_guard<std::mutex> lock(state_->mutex);
    state_->mergePolicy = policy;
}

// The registered object of a row, with the row's values under the
// properties not changed in memory; made and registered when new.
ManagedObjectPtr ManagedObjectContext::registerRowLocked(const Entity& e, int64_t id,
                                                         const std::shared_ptr<const detail::RowBuffer>& rows,
                                                         const char* at)
{
    auto& slot = state_->registered[{&e, id}];
    ManagedObjectPtr object = slot.lock();
    if (object == nullptr) {
        object = std::make_shared<ManagedObject>(ManagedObject::Made{}, &e, state_);
        object->id_ = id;
        object->row_ = rows;
        object->rowAt_ = at;
        slot = object;
        return object;
    }
    if (object->changed_.empty()) {
        object->values_.clear();
        object->row_ = rows;
        object->rowAt_ = at;
        return object;
    }
    std::vector<Value> values = RowBuffer::values(e, at);
    for (size_t i = 0; i < values.size(); ++i) {
        if (!object->changed_[i]) {
            object->values_[i] = values[i];
        }
    }
    object->stored_ = std::move(values);
    return object;
}

std::optional<std::vector<ManagedObjectPtr>> ManagedObjectContext::executeFetchRequest(const FetchRequest& request,
                                                                                       ErrorPtr* error)
{
    const auto& model = coordinator_ ? coordinator_->managedObjectModel() : nullptr;
    const Entity* e = model ? model->entityNamed(request.entity) : nullptr;
    if (e == nullptr) {
        setError(error, fetchError("the model has no entity " + request.entity));
        return std::nullopt;
    }
    std::optional<CompiledPredicate> predicate;
    if (request.predicate) {
        predicate = CompiledPredicate::compile(*e, *request.predicate, error);
        if (!predicate) {
            return std::nullopt;
        }
    }
    std::vector<std::pair<int, bool>> sorts; // attribute index, ascending
    for (const auto& s : request.sortDescriptors) {
        int i = e->attributeIndex(s.key);
        if (i < 0) {
            setError(error, fetchError("entity " + e->name + " has no attribute " + s.key));
            return std::nullopt;
        }
        sorts.emplace_back(i, s.ascending);
    }

    // The coordinator's lock before the context's own, always: a caller may
    // hold the coordinator's lock (the context's Guard) across its fetches
    // and saves, and another thread's context call on the same context would
    // otherwise take the two the other way round.
    std::lock_guard<std::recursive_mutex> storeLock(coordinator_->mutex_);
    std::lock_guard<std::mutex> lock(state_->mutex);
    auto pendingHere = [&] {
        for (const auto& o : state_->inserted) {
            if (o->entity_ == e) {
                return true;
            }
        }
        for (const auto* set : {&state_->updated, &state_->deleted}) {
            for (const auto& o : *set) {
                if (o->entity_ == e) {
                    return true;
                }
            }
        }
        return false;
    }();

    // Without unsaved changes of this entity and with a limit, the store
    // sorts and limits: it keeps only the first rows as it goes. Without a
    // limit the rows are sorted here, on their keys alone, where the store
    // would sort every column of every row.
    const bool storeSorts = !pendingHere && request.fetchLimit > 0;
    std::string sql = selectList(*e);
    std::vector<Cell> binds;
    if (predicate) {
        sql += " WHERE ";
        predicate->sql(sql, binds);
    }
    if (storeSorts) {
        sql += " ORDER BY ";
        for (const auto& [i, ascending] : sorts) {
            sql += quoted(e->attributes[static_cast<size_t>(i)].column) + (ascending ? " ASC, " : " DESC, ");
        }
        sql += "Z_PK LIMIT ?";
        Cell limit;
        limit.kind = Cell::Integer;
        limit.i = static_cast<int64_t>(std::min<size_t>(request.fetchLimit, INT64_MAX));
        binds.push_back(limit);
    }
    std::vector<ManagedObjectPtr> result;
    // The sort keys of the store's rows as the store holds them, so they
    // sort exactly as an ORDER BY on their columns would.
    std::vector<Cell> keys;
    const bool keyed = !pendingHere && !storeSorts;
    {
        sqlite3* db = coordinator_->db_;
        if (db == nullptr) {
            setError(error, Error::make(kFoundationErrorDomain, kStoreIOError, "The store is not open."));
            return std::nullopt;
        }
        Statement st(db, sql);
        if (!st) {
            setError(error, storeError(db, st.rc(), "fetching " + e->name));
            return std::nullopt;
        }
        for (size_t i = 0; i < binds.size(); ++i) {
            bindCell(st, static_cast<int>(i + 1), binds[i]);
        }
        auto buffer = std::make_shared<RowBuffer>();
        std::vector<std::pair<int64_t, const char*>> rows; // id, where in buffer
        int rc;
        while ((rc = sqlite3_step(st)) == SQLITE_ROW) {
            if (keyed) {
                for (const auto& sort : sorts) {
                    keys.push_back(storedCell(sqlite3_column_value(st, sort.first + 1)));
                }
            }
            rows.emplace_back(sqlite3_column_int64(st, 0), buffer->append(*e, st));
        }
        if (rc != SQLITE_DONE) {
            setError(error, storeError(db, rc, "fetching " + e->name));
            return std::nullopt;
        }
        std::vector<size_t> order;
        if (keyed) {
            std::vector<Rank> ranks;
            ranks.reserve(rows.size());
            for (const auto& row : rows) {
                ranks.push_back(savedRank(row.first));
            }
            order = sortedOrder(keys, sorts, ranks);
        }
        // Registered in the order the store handed the rows (the order of
        // their ids, mostly), then put in the sorted order.
        state_->registered.of(e).reserve(rows.size());
        result.reserve(rows.size());
        for (const auto& [id, at] : rows) {
            result.push_back(registerRowLocked(*e, id, buffer, at));
        }
        if (keyed) {
            std::vector<ManagedObjectPtr> sorted;
            sorted.reserve(result.size());
            for (size_t n : order) {
                sorted.push_back(std::move(result[n]));
            }
            result = std::move(sorted);
        }
    }
    if (!pendingHere) {
        return result;
    }

    auto matches = [&](const ManagedObjectPtr& o) {
        return !predicate || predicate->eval(cellsOf(*e, o->valuesLocked())).value_or(false);
    };
    // Rows deleted here go; rows changed here must still match.
    std::set<ManagedObject*> seen;
    std::vector<ManagedObjectPtr> merged;
    for (auto& o : result) {
        seen.insert(o.get());
        if (!o->deleted_ && (state_->updated.count(o) == 0 || matches(o))) {
            merged.push_back(std::move(o));
        }
    }
    for (const auto& o : state_->updated) {
        if (o->entity_ == e && seen.count(o.get()) == 0 && matches(o)) {
            merged.push_back(o);
        }
    }
    for (const auto& o : state_->inserted) {
        if (o->entity_ == e && matches(o)) {
            merged.push_back(o);
        }
    }
    // Here the objects sort by the values the context sees; saved objects
    // tie by id, then unsaved ones in insertion order.
    keys.clear();
    keys.reserve(merged.size() * sorts.size());
    std::vector<Rank> ranks;
    ranks.reserve(merged.size());
    for (const auto& o : merged) {
        for (const auto& [i, ascending] : sorts) {
            const auto index = static_cast<size_t>(i);
            keys.push_back(toCell(e->attributes[index], o->valuesLocked()[index]).value_or(Cell{}));
        }
        ranks.push_back(o->id_ != 0 ? savedRank(o->id_) : unsavedRank(o->order_));
    }
    std::vector<ManagedObjectPtr> sorted;
    sorted.reserve(merged.size());
    for (size_t n : sortedOrder(keys, sorts, ranks)) {
        sorted.push_back(std::move(merged[n]));
    }
    merged = std::move(sorted);
    if (request.fetchLimit > 0 && merged.size() > request.fetchLimit) {
        merged.resize(request.fetchLimit);
    }
    return merged;
}

bool ManagedObjectContext::save(ErrorPtr* error)
{
    Dictionary inserted, updated, deleted;
    {
        // In the one order of the two locks (see executeFetchRequest).
        std::lock_guard<std::recursive_mutex> storeLock(coordinator_->mutex_);
        std::unique_lock<std::mutex> lock(state_->mutex);
        if (state_->inserted.empty() && state_->updated.empty() && state_->deleted.empty()) {
            return true;
        }
        for (const auto& o : state_->inserted) {
            for (size_t i = 0; i < o->values_.size(); ++i) {
                const Attribute& a = o->entity_->attributes[i];
                if (!a.optional && o->values_[i].isNull()) {
                    setError(error, Error::make(kFoundationErrorDomain, kValidationError,
                                                "A mandatory property is missing.", o->entity_->name + "." + a.name));
                    return false;
                }
            }
        }
        std::vector<int64_t> newIds;
        std::vector<ManagedObjectPtr> vanished;
        ErrorPtr failure;
        {
            sqlite3* db = coordinator_->db_;
            if (db == nullptr) {
                setError(error, Error::make(kFoundationErrorDomain, kStoreIOError, "The store is not open."));
                return false;
            }
            int rc = detail::exec(db, "BEGIN IMMEDIATE");
            if (rc != SQLITE_OK) {
                failure = storeError(db, rc, "saving");
            }
            for (auto it = state_->deleted.begin(); !failure && it != state_->deleted.end(); ++it) {
                const auto& o = *it;
                Statement st(db, "DELETE FROM " + quoted(o->entity_->table) + " WHERE Z_PK = ?");
                rc = st ? (sqlite3_bind_int64(st, 1, o->id_), sqlite3_step(st)) : st.rc();
                if (rc != SQLITE_DONE) {
                    failure = storeError(db, rc, "deleting from " + o->entity_->name);
                }
            }
            // One statement per entity for the inserts, each row with the
            // next id of the store's own counter.
            std::map<const Entity*, std::unique_ptr<Statement>> inserts;
            std::map<const Entity*, int64_t> lastIds;
            if (!failure && !state_->inserted.empty()) {
                rc = detail::exec(db, "CREATE TABLE IF NOT EXISTS Z_PRIMARYKEY "
                                      "(Z_NAME TEXT PRIMARY KEY, Z_MAX INTEGER NOT NULL)");
                if (rc != SQLITE_OK) {
                    failure = storeError(db, rc, "saving");
                }
            }
            for (auto it = state_->inserted.begin(); !failure && it != state_->inserted.end(); ++it) {
                const auto& o = *it;
                const Entity& e = *o->entity_;
                auto& st = inserts[&e];
                if (!st) {
                    std::string sql = "INSERT INTO " + quoted(e.table) + " (Z_PK";
                    std::string params = "?";
                    for (const auto& a : e.attributes) {
                        sql += ", " + quoted(a.column);
                        params += ", ?";
                    }
                    st = std::make_unique<Statement>(db, sql + ") VALUES (" + params + ")");
                    int64_t last = 0;
                    rc = readLastId(db, e, &last);
                    if (rc != SQLITE_OK) {
                        failure = storeError(db, rc, "numbering " + e.name);
                        break;
                    }
                    lastIds[&e] = last;
                }
                int64_t& last = lastIds[&e];
                rc = *st ? SQLITE_OK : st->rc();
                if (rc == SQLITE_OK && last == INT64_MAX) {
                    rc = SQLITE_FULL;
                }
                if (rc == SQLITE_OK) {
                    sqlite3_reset(*st);
                    sqlite3_bind_int64(*st, 1, last + 1);
                    for (size_t i = 0; i < o->values_.size(); ++i) {
                        bindCell(*st, static_cast<int>(i + 2),
                                 toCell(e.attributes[i], o->values_[i]).value_or(Cell{}));
                    }
                    rc = sqlite3_step(*st);
                }
                if (rc != SQLITE_DONE) {
                    failure = storeError(db, rc, "inserting into " + e.name);
                } else {
                    newIds.push_back(++last);
                }
            }
            for (auto it = lastIds.begin(); !failure && it != lastIds.end(); ++it) {
                rc = writeLastId(db, *it->first, it->second);
                if (rc != SQLITE_OK) {
                    failure = storeError(db, rc, "numbering " + it->first->name);
                }
            }
            // Only the properties changed here are written, so values
            // another context saved meanwhile keep theirs.
            for (auto it = state_->updated.begin(); !failure && it != state_->updated.end(); ++it) {
                const auto& o = *it;
                const Entity& e = *o->entity_;
                std::string sql;
                std::vector<Cell> cells;
                for (size_t i = 0; i < e.attributes.size(); ++i) {
                    if (!o->changed_.empty() && o->changed_[i]) {
                        sql += (sql.empty() ? "" : ", ") + quoted(e.attributes[i].column) + " = ?";
                        cells.push_back(toCell(e.attributes[i], o->values_[i]).value_or(Cell{}));
                    }
                }
                if (cells.empty()) {
                    continue;
                }
                Statement st(db, "UPDATE " + quoted(e.table) + " SET " + sql + " WHERE Z_PK = ?");
                rc = st ? SQLITE_OK : st.rc();
                if (rc == SQLITE_OK) {
                    for (size_t i = 0; i < cells.size(); ++i) {
                        bindCell(st, static_cast<int>(i + 1), cells[i]);
                    }
                    sqlite3_bind_int64(st, static_cast<int>(cells.size() + 1), o->id_);
                    rc = sqlite3_step(st);
                }
                if (rc != SQLITE_DONE) {
                    failure = storeError(db, rc, "updating " + e.name);
                } else if (sqlite3_changes(db) == 0) {
                    if (state_->mergePolicy != MergePolicy::ObjectTrump) {
                        failure = Error::make(kFoundationErrorDomain, kMergeConflictError,
                                              "An object changed here was deleted elsewhere.",
                                              e.name + " " + std::to_string(o->id_));
                    } else {
                        SystemLog("Update of %s %lld dropped: the row was deleted meanwhile", e.name.c_str(),
                                  static_cast<long long>(o->id_));
                        vanished.push_back(o);
                    }
                }
            }
            inserts.clear();
            if (!failure) {
                rc = detail::exec(db, "COMMIT");
                if (rc != SQLITE_OK) {
                    failure = storeError(db, rc, "saving");
                }
            }
            if (failure && !sqlite3_get_autocommit(db)) {
                detail::exec(db, "ROLLBACK");
            }
        }
        if (failure) {
            SystemLog("Save failed: %s",
                      failure->localizedFailureReason().value_or(failure->localizedDescription()).c_str());
            setError(error, failure);
            return false;
        }
        // Committed: the objects take their ids and their values are stored.
        auto add = [](Dictionary& to, const ManagedObjectPtr& o) {
            Value& list = to[o->entity_->name];
            if (list.asArray() == nullptr) {
                list = Value(Array{});
            }
            list.asArray()->emplace_back(o->id_);
        };
        for (size_t n = 0; n < state_->inserted.size(); ++n) {
            const auto& o = state_->inserted[n];
            o->id_ = newIds[n];
            o->inserted_ = false;
            o->stored_.clear();
            o->changed_.clear();
            state_->registered[{o->entity_, o->id_}] = o;
            add(inserted, o);
        }
        for (const auto& o : state_->updated) {
            o->stored_.clear();
            o->changed_.clear();
            if (std::find(vanished.begin(), vanished.end(), o) == vanished.end()) {
                add(updated, o);
            } else {
                state_->registered.erase({o->entity_, o->id_});
            }
        }
        for (const auto& o : state_->deleted) {
            state_->registered.erase({o->entity_, o->id_});
            add(deleted, o);
        }
        state_->inserted.clear();
        state_->updated.clear();
        state_->deleted.clear();
    }
    // The sender is the context when it is shared (as contexts are meant to be).
    NotificationCenter::defaultCenter()->postNotificationName(
        ContextDidSaveNotification, std::shared_ptr<void>(weak_from_this().lock()),
        Dictionary{{kInsertedObjectsKey, Value(std::move(inserted))},
                   {kUpdatedObjectsKey, Value(std::move(updated))},
                   {kDeletedObjectsKey, Value(std::move(deleted))}});
    return true;
}

void ManagedObjectContext::rollback()
{
    std::lock_guard<std::mutex> lock(state_->mutex);
    for (const auto& o : state_->inserted) {
        o->inserted_ = false;
        o->deleted_ = true;
    }
    for (const auto* set : {&state_->updated, &state_->deleted}) {
        for (const auto& o : *set) {
            if (!o->changed_.empty()) {
                o->values_ = std::move(o->stored_);
            }
            o->stored_.clear();
            o->changed_.clear();
            o->deleted_ = false;
        }
    }
    state_->inserted.clear();
    state_->updated.clear();
    state_->deleted.clear();
}

void ManagedObjectContext::mergeChangesFromContextDidSave(const Notification& notification)
{
    if (notification.object.get() == this) {
        return;
    }
    const auto& model = coordinator_ ? coordinator_->managedObjectModel() : nullptr;
    if (model == nullptr) {
        return;
    }
    auto ids = [&](const char* key) {
        std::vector<std::pair<const Entity*, int64_t>> out;
        auto it = notification.userInfo.find(key);
        const Dictionary* byEntity = it != notification.userInfo.end() ? it->second.asDictionary() : nullptr;
        for (const auto& [name, list] : byEntity ? *byEntity : Dictionary{}) {
            const Entity* e = model->entityNamed(name);
            if (e != nullptr && list.asArray() != nullptr) {
                for (const auto& id : *list.asArray()) {
                    out.emplace_back(e, id.longLongValue());
                }
            }
        }
        return out;
    };
    // In the one order of the two locks (see executeFetchRequest).
    std::lock_guard<std::recursive_mutex> storeLock(coordinator_->mutex_);
    std::lock_guard<std::mutex> lock(state_->mutex);
    for (const auto& key : ids(kDeletedObjectsKey)) {
        auto* entry = state_->registered.find(key);
        if (entry == nullptr) {
            continue;
        }
        if (auto o = entry->lock()) {
            o->deleted_ = true;
            state_->updated.erase(o);
            state_->deleted.erase(o);
        }
        state_->registered.erase(key);
    }
    // The saved values of updated rows, under what is changed here.
    sqlite3* db = coordinator_->db_;
    for (const auto& key : ids(kUpdatedObjectsKey)) {
        auto* entry = state_->registered.find(key);
        if (db == nullptr || entry == nullptr || entry->expired()) {
            continue;
        }
        const Entity& e = *key.first;
        Statement st(db, selectList(e) + " WHERE Z_PK = ?");
        if (st) {
            sqlite3_bind_int64(st, 1, key.second);
            if (sqlite3_step(st) == SQLITE_ROW) {
                auto row = std::make_shared<RowBuffer>();
                const char* at = row->append(e, st);
                registerRowLocked(e, key.second, row, at);
            }
        }
    }
}

} // namespace fw::coredata
