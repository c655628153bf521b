/*
 * Turns typed catalogue conditions and orders into SQL text and the values bound to it. A term
 * names its column by enumerator and carries an operator and its value or values; renderCondition
 * looks the column up in a fixed table, joins the terms with AND and collects the values in
 * placeholder order. Values are bound or go through an id list and are not written into the text.
 * The rendered result owns those id lists, so a caller must keep it alive while its statement is
 * being read.
 */
#include "catalogue_condition.h"

using fw::db::Sql;

namespace catalogue_condition {
namespace {

// One column in both spellings. In the album join COLLECTION_ID_REF and IS_DELETED occur in more
// than one table, so only the qualified form is unambiguous there; the plain form serves reads of
// a single table.
struct ColumnNames {
    CatalogueColumn column;
    Sql plain;
    Sql qualified;
};

const ColumnNames kColumns[] = {
    {CatalogueColumn::ObjectId, "OBJECT_ID", "VQLPHOTO.OBJECT_ID"},
    {CatalogueColumn::CollectionId, "COLLECTION_ID_REF", "VQLPHOTO.COLLECTION_ID_REF"},
    {CatalogueColumn::IsDeleted, "IS_DELETED", "VQLPHOTO.IS_DELETED"},
    {CatalogueColumn::DownloadStatus, "DOWNLOAD_STATUS", "VQLPHOTO.DOWNLOAD_STATUS"},
    {CatalogueColumn::DateFilter, "DATE_FILTER", "VQLPHOTO.DATE_FILTER"},
    {CatalogueColumn::Type, "TYPE", "VQLPHOTO.TYPE"},
    {CatalogueColumn::LocalUrl, "LOCAL_URL", "VQLPHOTO.LOCAL_URL"},
    {CatalogueColumn::AssetUrl, "ASSET_URL", "VQLPHOTO.ASSET_URL"},
    {CatalogueColumn::CompId, "COMP_ID", "VQLPHOTO.COMP_ID"},
    {CatalogueColumn::AlbumCollectionId, "COLLECTION_ID_REF", "VQLPHOTOALBUM.COLLECTION_ID_REF"},
    {CatalogueColumn::AlbumIsDeleted, "IS_DELETED", "VQLPHOTOALBUM.IS_DELETED"},
    // The share tables are never joined with others.
    {CatalogueColumn::ShareAlbumId, "SHARE_ALBUM_ID", "SHARE_ALBUM_ID"},
    {CatalogueColumn::ShareAccount, "SHARE_ACCOUNT", "SHARE_ACCOUNT"},
};

const Sql& columnSql(CatalogueColumn column, CatalogueQualify qualify)
{
    for (const auto& names : kColumns) {
        if (names.column == column) {
            return qualify == CatalogueQualify::Qualified ? names.qualified : names.plain;
        }
    }
    // Every enumerator has its row; a new one without a row is a build-time
    // oversight that must not turn into text.
    static const Sql none = "NULL";
    // With NULL on the left, = ?, != ?, LIKE and IN are never true, so such a term selects no row
    // instead of every row.
    return none;
}

struct OrderTexts {
    PhotoOrder order;
    Sql plain;
    Sql qualified;
};

// DESC applies to one key only, so Downloads runs from the oldest date on while photos of the same
// date list their titles from Z to A.
const OrderTexts kOrders[] = {
    {PhotoOrder::AlbumNewest, "DATE_TIME DESC, TITLE COLLATE NOCASE DESC, OBJECT_ID DESC",
     "VQLPHOTO.DATE_TIME DESC, VQLPHOTO.TITLE COLLATE NOCASE DESC, VQLPHOTO.OBJECT_ID DESC"},
    {PhotoOrder::Oldest, "DATE_TIME, TITLE COLLATE NOCASE, OBJECT_ID",
     "VQLPHOTO.DATE_TIME, VQLPHOTO.TITLE COLLATE NOCASE, VQLPHOTO.OBJECT_ID"},
    {PhotoOrder::AllNewest, "DATE_TIME DESC, TITLE COLLATE NOCASE, OBJECT_ID",
     "VQLPHOTO.DATE_TIME DESC, VQLPHOTO.TITLE COLLATE NOCASE, VQLPHOTO.OBJECT_ID"},
    {PhotoOrder::Downloads, "DATE_TIME, TITLE COLLATE NOCASE DESC, OBJECT_ID DESC",
     "VQLPHOTO.DATE_TIME, VQLPHOTO.TITLE COLLATE NOCASE DESC, VQLPHOTO.OBJECT_ID DESC"},
    {PhotoOrder::TitleAscending, "TITLE COLLATE NOCASE, DATE_TIME DESC, OBJECT_ID",
     "VQLPHOTO.TITLE COLLATE NOCASE, VQLPHOTO.DATE_TIME DESC, VQLPHOTO.OBJECT_ID"},
    {PhotoOrder::TitleDescending, "TITLE COLLATE NOCASE DESC, DATE_TIME DESC, OBJECT_ID",
     "VQLPHOTO.TITLE COLLATE NOCASE DESC, VQLPHOTO.DATE_TIME DESC, VQLPHOTO.OBJECT_ID"},
};

} // namespace
} // namespace catalogue_condition

CatalogueTerm CatalogueTerm::equal(CatalogueColumn column, fw::Value value)
{
    return CatalogueTerm{column, CatalogueOperator::Equal, std::move(value), {}};
}

CatalogueTerm CatalogueTerm::notEqual(CatalogueColumn column, fw::Value value)
{
    return CatalogueTerm{column, CatalogueOperator::NotEqual, std::move(value), {}};
}

CatalogueTerm CatalogueTerm::like(CatalogueColumn column, std::string escapedPattern)
{
    // The pattern must already have its literal wildcards escaped with a backslash, as
    // likePrefixPattern does, because the rendered LIKE names that escape character.
    return CatalogueTerm{column, CatalogueOperator::LikeEscaped, fw::Value(std::move(escapedPattern)), {}};
}

CatalogueTerm CatalogueTerm::in(CatalogueColumn column, std::vector<fw::Value> values)
{
    return CatalogueTerm{column, CatalogueOperator::In, fw::Value(), std::move(values)};
}

CatalogueCondition& CatalogueCondition::add(CatalogueTerm term)
{
    terms_.push_back(std::move(term));
    return *this;
}

CatalogueCondition& CatalogueCondition::append(const CatalogueCondition& other)
{
    terms_.insert(terms_.end(), other.terms_.begin(), other.terms_.end());
    return *this;
}

RenderedCondition renderCondition(const CatalogueCondition& condition, fw::db::Database& db, CatalogueQualify qualify)
{
    // Two terms, IsDeleted equal to 0 and DownloadStatus equal to 3, render plain as IS_DELETED =
    // ? AND DOWNLOAD_STATUS = ? with the values 0 and 3. No terms leave the text empty, so a
    // caller must then leave out its WHERE.
    RenderedCondition out;
    bool first = true;
    for (const CatalogueTerm& term : condition.terms()) {
        Sql part = catalogue_condition::columnSql(term.column, qualify);
        switch (term.op) {
        case CatalogueOperator::Equal:
            part = part + " = ?";
            out.values.push_back(term.value);
            break;
        case CatalogueOperator::NotEqual:
            part = part + " != ?";
            out.values.push_back(term.value);
            break;
        case CatalogueOperator::LikeEscaped:
            part = part + " LIKE ? ESCAPE '\\'";
            out.values.push_back(term.value);
            break;
        case CatalogueOperator::In: {
            auto list = std::make_unique<fw::db::IdList>(db, term.values);
            // One list that could not be filled marks the whole condition invalid, and a later
            // good list does not clear that. An In term adds nothing to out.values, so the other
            // placeholders keep their places.
            out.valid = out.valid && list->isValid();
            part = part + " IN " + list->sql();
            out.lists.push_back(std::move(list));
            break;
        }
        }
        out.sql = first ? part : out.sql + " AND " + part;
        first = false;
    }
    return out;
}

fw::db::Sql photoOrderSql(PhotoOrder order, CatalogueQualify qualify)
{
    for (const auto& texts : catalogue_condition::kOrders) {
        if (texts.order == order) {
            return qualify == CatalogueQualify::Qualified ? texts.qualified : texts.plain;
        }
    }
    return catalogue_condition::kOrders[0].plain;
}

AlbumNameOrder albumNameOrderForSortType(int32_t sortType)
{
    return sortType == 3 ? AlbumNameOrder::Descending : AlbumNameOrder::Ascending;
}

std::string likePrefixPattern(const std::string& prefix)
{
    std::string pattern;
    pattern.reserve(prefix.size() + 2);
    for (char c : prefix) {
        // 50%_a becomes 50\%\_a%: the backslash makes the given characters literal, and only the
        // last % is a wildcard. An empty prefix gives % alone, which matches any text that is not
        // NULL.
        if (c == '\\' || c == '%' || c == '_') {
            pattern.push_back('\\');
        }
        pattern.push_back(c);
    }
    pattern.push_back('%');
    return pattern;
}
