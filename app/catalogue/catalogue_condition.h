// The conditions and orders callers hand to the catalogue's reads. A caller
// never passes statement text: a condition is a list of typed terms (a column
// of a fixed list, an operator and the value to bind), an order is one of a
// fixed set, and the catalogue assembles its statements from fixed fragments
// only, every value bound.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "fw_db.h"
#include "fw_value.h"
#include "photo_order.h"

// The columns a condition may test. The photo columns name VQLPHOTO's, the
// album ones VQLPHOTOALBUM's; DateFilter and IsDeleted, written without their
// table, also test the share tables' columns of the same name.
enum class CatalogueColumn {
    ObjectId,
    CollectionId,
    IsDeleted,
    DownloadStatus,
    DateFilter,
    Type,
    LocalUrl,
    AssetUrl,
    CompId,
    AlbumCollectionId,
    AlbumIsDeleted,
    ShareAlbumId,
    ShareAccount,
};

enum class CatalogueOperator {
    Equal,
    NotEqual,
    // LIKE with "\" as the escape character: the bound pattern escapes
    // "\", "%" and "_" that stand for themselves.
    LikeEscaped,
    // IN over a list of any length (an fw::db::IdList of the statement's
    // connection).
    In,
};

struct CatalogueTerm {
    CatalogueColumn column;
    CatalogueOperator op;
    fw::Value value;               // Equal, NotEqual, LikeEscaped
    std::vector<fw::Value> values; // In

    static CatalogueTerm equal(CatalogueColumn column, fw::Value value);
    static CatalogueTerm notEqual(CatalogueColumn column, fw::Value value);
    static CatalogueTerm like(CatalogueColumn column, std::string escapedPattern);
    static CatalogueTerm in(CatalogueColumn column, std::vector<fw::Value> values);

    bool operator==(const CatalogueTerm&) const = default;
};

// Terms joined by AND, in order; empty selects every row.
class CatalogueCondition {
public:
    CatalogueCondition() = default;
    CatalogueCondition(std::initializer_list<CatalogueTerm> terms) : terms_(terms) {}

    CatalogueCondition& add(CatalogueTerm term);
    CatalogueCondition& append(const CatalogueCondition& other);
    bool empty() const { return terms_.empty(); }
    const std::vector<CatalogueTerm>& terms() const { return terms_; }

private:
    std::vector<CatalogueTerm> terms_;
};

// Whether a statement's columns carry their table's name: needed where it
// joins album, relation and photo rows, which share column names.
enum class CatalogueQualify { Plain, Qualified };

// A condition made into statement text for one connection. Keeps the id
// lists its IN terms filled alive while the statement runs.
struct RenderedCondition {
    fw::db::Sql sql = "";
    std::vector<fw::Value> values;
    std::vector<std::unique_ptr<fw::db::IdList>> lists;
    // False when an IN list could not be filled (the connection has the
    // error).
    bool valid = true;
};

// Text of the terms joined with " AND " ("" for none), values in the order of
// their placeholders.
RenderedCondition renderCondition(const CatalogueCondition& condition, fw::db::Database& db, CatalogueQualify qualify);

fw::db::Sql photoOrderSql(PhotoOrder order, CatalogueQualify qualify);

// Album lists are sorted by name without regard to case.
enum class AlbumNameOrder { Ascending, Descending };
// Sort type 3 sorts names Z to A, every other value A to Z.
AlbumNameOrder albumNameOrderForSortType(int32_t sortType);

// The pattern that matches texts beginning with `prefix`, its own "\", "%"
// and "_" escaped for LikeEscaped.
std::string likePrefixPattern(const std::string& prefix);
