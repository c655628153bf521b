// Query texts from callers: a tokenizer and three small grammars. Nothing of
// the caller's text is copied into statement text except through the column
// list (names) and the fixed spellings of operators and keywords.
#include "db_query_text.h"

#include <cerrno>
#include <cstdlib>
#include <optional>

#include "ccd_error.h"

namespace {

// Keywords have no kind of their own: AND, OR, NOT, ASC and DESC arrive as Name, and the grammar
// decides by position whether one is meant. Bad marks text that no grammar accepts.
enum class Tok { End, Name, String, Number, Op, LParen, RParen, Comma, Bad };

// The text member is a view into the caller's query, so a token must not outlive that query.
// String values are copied because doubled quotes have to be collapsed.
struct Token {
    Tok kind = Tok::End;
    std::string_view text; // names and operators as written
    std::string value;     // strings: the unquoted text
    int64_t number = 0;
};

// Plain ASCII ranges keep the result independent of the locale; a byte above 0x7F outside quotes
// ends up as a Bad token.
bool isNameStart(char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_';
}

bool isNameChar(char c)
{
    return isNameStart(c) || (c >= '0' && c <= '9');
}

bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

// Folds only a, so b must already be upper case: "or" matches "OR", but nothing containing a
// letter matches a lower-case b.
bool equalsNoCase(std::string_view a, std::string_view b)
{
    if (a.size() != b.size()) {
        return false;
    }
    for (size_t i = 0; i < a.size(); i++) {
        char x = a[i];
        if (x >= 'a' && x <= 'z') {
            x = static_cast<char>(x - 'a' + 'A');
        }
        if (x != b[i]) {
            return false;
        }
    }
    return true;
}

// Scans one token ahead: the constructor reads the first token, and taking one scans the next at
// once. The grammars can thus look at what follows without consuming it.
class Lexer {
public:
    explicit Lexer(std::string_view text) : text_(text) { advance(); }

    const Token& peek() const { return tok_; }
    Token take()
    {
        Token t = std::move(tok_);
        advance();
        return t;
    }
    // The current token is the keyword kw (written in upper case).
    bool isKeyword(std::string_view kw) const { return tok_.kind == Tok::Name && equalsNoCase(tok_.text, kw); }

private:
    void advance()
    {
        // Starts from an empty token, since the string scanner appends to the value and the
        // previous one may just have been moved out.
        tok_ = Token();
        while (pos_ < text_.size() && (text_[pos_] == ' ' || text_[pos_] == '\t' || text_[pos_] == '\n' ||
                                       text_[pos_] == '\r')) {
            pos_++;
        }
        if (pos_ >= text_.size()) {
            tok_.kind = Tok::End;
            return;
        }
        const size_t start = pos_;
        const char c = text_[pos_];
        if (isNameStart(c)) {
            scanName();
            // One table qualifier at most: table.column.
            if (pos_ + 1 < text_.size() && text_[pos_] == '.' && isNameStart(text_[pos_ + 1])) {
                // "photos.title" becomes a single Name. In "a.b.c" the Name is "a.b", and the
                // second dot then gives a Bad token.
                pos_++;
                scanName();
            }
            tok_.kind = Tok::Name;
        } else if (c == '\'' || c == '"') {
            scanString(c);
        } else if (isDigit(c) || ((c == '-' || c == '+') && pos_ + 1 < text_.size() && isDigit(text_[pos_ + 1]))) {
            // A sign belongs to a number only when a digit follows directly, so "-5" is one token
            // while "- 5" is Bad.
            scanNumber();
        } else if (c == '(' || c == ')' || c == ',') {
            tok_.kind = c == '(' ? Tok::LParen : c == ')' ? Tok::RParen : Tok::Comma;
            pos_++;
        } else if (c == '=' || c == '<' || c == '>' || c == '!') {
            scanOperator();
        } else {
            tok_.kind = Tok::Bad;
            pos_ = text_.size();
        }
        if (tok_.kind != Tok::Bad) {
            tok_.text = text_.substr(start, pos_ - start);
        }
    }

    void scanName()
    {
        while (pos_ < text_.size() && isNameChar(text_[pos_])) {
            pos_++;
        }
    }

    // Reads up to the closing quote and turns a doubled quote into one: 'it''s' yields it's. The
    // other kind of quote is ordinary text inside. Both styles give a String, so a double-quoted
    // word is a value here and not a column name.
    void scanString(char quote)
    {
        pos_++;
        for (;;) {
            if (pos_ >= text_.size()) {
                tok_.kind = Tok::Bad; // unterminated
                return;
            }
            char c = text_[pos_++];
            if (c == quote) {
                if (pos_ < text_.size() && text_[pos_] == quote) {
                    tok_.value.push_back(quote);
                    pos_++;
                    continue;
                }
                tok_.kind = Tok::String;
                return;
            }
            tok_.value.push_back(c);
        }
    }

    void scanNumber()
    {
        const size_t start = pos_;
        if (text_[pos_] == '-' || text_[pos_] == '+') {
            pos_++;
        }
        while (pos_ < text_.size() && isDigit(text_[pos_])) {
            pos_++;
        }
        // strtoll needs a terminated string, which a view into the query does not provide.
        std::string digits(text_.substr(start, pos_ - start));
        errno = 0;
        char* end = nullptr;
        // Overflow is seen through errno, which is why it is cleared first: 9223372036854775807 is
        // accepted and one more is Bad. "1.5" is Bad too, because a dot follows the digits.
        long long v = std::strtoll(digits.c_str(), &end, 10);
        // A number running into a name ("12abc") or out of range is no number.
        if (errno != 0 || end != digits.c_str() + digits.size() ||
            (pos_ < text_.size() && (isNameChar(text_[pos_]) || text_[pos_] == '.'))) {
            tok_.kind = Tok::Bad;
            return;
        }
        tok_.kind = Tok::Number;
        tok_.number = v;
    }

    void scanOperator()
    {
        // Two-character spellings come first; otherwise ">=" would be read as ">" followed by a
        // separate "=".
        static constexpr std::string_view kOps[] = {"==", "!=", "<>", "<=", ">=", "=", "<", ">"};
        for (std::string_view op : kOps) {
            if (text_.substr(pos_, op.size()) == op) {
                pos_ += op.size();
                tok_.kind = Tok::Op;
                return;
            }
        }
        // Reached by a "!" without "=" after it. The position stays put, which does no harm
        // because each grammar gives up at a Bad token.
        tok_.kind = Tok::Bad;
    }

    std::string_view text_;
    size_t pos_ = 0;
    Token tok_;
};

// The list's own spelling of a column the text names.
std::optional<std::string_view> findColumn(const DbQueryColumns& columns, std::string_view name)
{
    // The comparison is exact, including case and any table prefix. Returning the list's entry
    // rather than the name keeps the caller's bytes out of the statement.
    for (std::string_view c : columns) {
        if (c == name) {
            return c;
        }
    }
    return std::nullopt;
}

// The fixed spelling of an operator; "==" is SQL's "=".
std::string_view canonicalOperator(std::string_view op)
{
    static constexpr std::string_view kOps[] = {"=", "!=", "<>", "<=", ">=", "<", ">"};
    if (op == "==") {
        return "=";
    }
    for (std::string_view known : kOps) {
        if (op == known) {
            return known;
        }
    }
    return {};
}

bool tooLong(std::string_view text)
{
    // Exactly 4096 bytes still pass; the limit counts bytes, not characters.
    return text.size() > kDbQueryTextMaxBytes;
}

// The job-database condition grammar:
//   or    := and { OR and }
//   and   := unary { AND unary }
//   unary := { NOT } ( "(" or ")" | column op value )
// Parentheses and NOTs together nest at most kDbQueryTextMaxDepth deep.
class ConditionParser {
public:
    ConditionParser(std::string_view text, const DbQueryColumns& columns, DbQueryCondition& out)
        : lex_(text), columns_(columns), out_(out)
    {
    }

    bool parse()
    {
        if (!parseOr(0)) {
            return false;
        }
        // A valid beginning is not enough: "a = 1)" and "a = 1 b = 2" parse up to the leftover
        // token and are refused here.
        return lex_.peek().kind == Tok::End;
    }

private:
    bool parseOr(int depth)
    {
        if (!parseAnd(depth)) {
            return false;
        }
        // AND binds tighter than OR because each operand is a whole AND chain. SQLite ranks them
        // the same way, so "a = 1 OR b = 2 AND c = 3" can be written out without extra
        // parentheses.
        while (lex_.isKeyword("OR")) {
            lex_.take();
            out_.sql += " OR ";
            // Depth is passed on unchanged, as terms side by side do not nest; their number is
            // bounded by the value limit instead.
            if (!parseAnd(depth)) {
                return false;
            }
        }
        return true;
    }

    bool parseAnd(int depth)
    {
        if (!parseUnary(depth)) {
            return false;
        }
        while (lex_.isKeyword("AND")) {
            lex_.take();
            out_.sql += " AND ";
            if (!parseUnary(depth)) {
                return false;
            }
        }
        return true;
    }

    bool parseUnary(int depth)
    {
        // NOT chains loop rather than recurse; each counts as a level, as
        // SQLite nests them so.
        while (lex_.isKeyword("NOT")) {
            // Depth is this call's own copy, but the raised count carries into a following
            // parenthesis: after "NOT NOT (" the inside is at level 3. The 33rd level is refused.
            if (++depth > kDbQueryTextMaxDepth) {
                return false;
            }
            lex_.take();
            out_.sql += "NOT ";
        }
        if (lex_.peek().kind == Tok::LParen) {
            if (depth + 1 > kDbQueryTextMaxDepth) {
                return false;
            }
            lex_.take();
            out_.sql += "(";
            // An unclosed "(a = 1" stops at End instead of ")" and fails; "()" fails earlier,
            // because a comparison must start with a name.
            if (!parseOr(depth + 1) || lex_.peek().kind != Tok::RParen) {
                return false;
            }
            lex_.take();
            out_.sql += ")";
            return true;
        }
        return parseComparison();
    }

    bool parseComparison()
    {
        if (lex_.peek().kind != Tok::Name) {
            return false;
        }
        // The taken token is a temporary, but its text views the query itself, so the name is
        // still valid during the search.
        auto column = findColumn(columns_, lex_.take().text);
        if (!column || lex_.peek().kind != Tok::Op) {
            return false;
        }
        std::string_view op = canonicalOperator(lex_.take().text);
        if (op.empty()) {
            return false;
        }
        Token value = lex_.take();
        // The 65th value is refused.
        if (out_.values.size() >= kDbQueryTextMaxValues) {
            return false;
        }
        // The way a value is written decides its bound type: '5' is bound as text and 5 as an
        // integer.
        if (value.kind == Tok::String) {
            out_.values.emplace_back(std::move(value.value));
        } else if (value.kind == Tok::Number) {
            out_.values.emplace_back(value.number);
        } else {
            return false;
        }
        // Each "?" is added together with exactly one value, so the order of placeholders and
        // values stays in step. "size >= 5" gives "size >= ?" with the integer 5.
        out_.sql.append(*column).append(" ").append(op).append(" ?");
        return true;
    }

    Lexer lex_;
    const DbQueryColumns& columns_;
    DbQueryCondition& out_;
};

// Empties both parts, so a caller that ignores the code finds neither a partial condition nor
// values without placeholders.
int refuse(DbQueryCondition& out)
{
    out.sql.clear();
    out.values.clear();
    return CCD_ERROR_PARAMETER;
}

} // namespace

int DbQueryText_ParseEqualities(std::string_view text, const DbQueryColumns& columns, DbQueryCondition& out)
{
    out.sql.clear();
    out.values.clear();
    if (tooLong(text)) {
        return refuse(out);
    }
    Lexer lex(text);
    if (lex.peek().kind == Tok::End) {
        return 0;
    }
    for (;;) {
        if (lex.peek().kind != Tok::Name) {
            return refuse(out);
        }
        auto column = findColumn(columns, lex.take().text);
        // Only a single "=" is allowed in this grammar; "==" is refused here although the
        // condition grammar accepts it.
        if (!column || lex.peek().kind != Tok::Op || lex.peek().text != "=") {
            return refuse(out);
        }
        lex.take();
        Token value = lex.take();
        if (value.kind != Tok::String || out.values.size() >= kDbQueryTextMaxValues) {
            return refuse(out);
        }
        // Every finished comparison leaves one value, so an empty list means this is the first and
        // needs no AND. For example, title = 'a' and album = "b" gives "title=? AND album=?" with
        // a and b.
        if (!out.values.empty()) {
            out.sql += " AND ";
        }
        out.sql.append(*column).append("=?");
        out.values.emplace_back(std::move(value.value));
        if (lex.peek().kind == Tok::End) {
            return 0;
        }
        if (!lex.isKeyword("AND")) {
            return refuse(out);
        }
        // The next round insists on a name, so a trailing AND is refused.
        lex.take();
    }
}

int DbQueryText_ParseCondition(std::string_view text, const DbQueryColumns& columns, DbQueryCondition& out)
{
    out.sql.clear();
    out.values.clear();
    if (tooLong(text)) {
        return refuse(out);
    }
    // Checked with a separate lexer before the opening parenthesis is written, so that blank text
    // gives an empty condition and not "()".
    if (Lexer(text).peek().kind == Tok::End) {
        return 0;
    }
    out.sql = "(";
    if (!ConditionParser(text, columns, out).parse()) {
        return refuse(out);
    }
    out.sql += ")";
    return 0;
}

int DbQueryText_ParseOrder(std::string_view text, const DbQueryColumns& columns, std::string& sql)
{
    sql.clear();
    if (tooLong(text)) {
        return CCD_ERROR_PARAMETER;
    }
    Lexer lex(text);
    if (lex.peek().kind == Tok::End) {
        // Success with an empty sql: the caller has to leave out ORDER BY in that case.
        return 0;
    }
    for (;;) {
        if (lex.peek().kind != Tok::Name) {
            sql.clear();
            return CCD_ERROR_PARAMETER;
        }
        auto column = findColumn(columns, lex.take().text);
        if (!column) {
            sql.clear();
            return CCD_ERROR_PARAMETER;
        }
        // "title desc, id" comes out as "title DESC, id"; the separator depends on text already
        // being there.
        if (!sql.empty()) {
            sql += ", ";
        }
        sql += *column;
        if (lex.isKeyword("ASC") || lex.isKeyword("DESC")) {
            sql += lex.isKeyword("ASC") ? " ASC" : " DESC";
            lex.take();
        }
        if (lex.peek().kind == Tok::End) {
            return 0;
        }
        if (lex.peek().kind != Tok::Comma) {
            sql.clear();
            return CCD_ERROR_PARAMETER;
        }
        // A name must follow the comma, so "title," is refused.
        lex.take();
    }
}

// SQLite numbers parameters from 1, so firstIndex is one more than the number of parameters the
// statement has before this condition. The first failure ends the loop, and values bound before it
// stay bound.
int DbQueryText_Bind(sqlite3_stmt* stmt, int firstIndex, const std::vector<DbQueryValue>& values)
{
    int index = firstIndex;
    for (const DbQueryValue& v : values) {
        int rc;
        if (const std::string* s = std::get_if<std::string>(&v)) {
            // SQLITE_TRANSIENT makes SQLite take its own copy, so the values may be freed before
            // the statement runs. Passing the size keeps any zero bytes inside the text.
            rc = sqlite3_bind_text(stmt, index, s->data(), static_cast<int>(s->size()), SQLITE_TRANSIENT);
        } else {
            rc = sqlite3_bind_int64(stmt, index, std::get<int64_t>(v));
        }
        if (rc != SQLITE_OK) {
            return rc;
        }
        index++;
    }
    return SQLITE_OK;
}
