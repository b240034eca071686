/*
 * Rewrites SQL written for the embedded engine into SQL the server runs with the same meaning.
 * tokens() splits the text into kinds of token, numbers each '?' mark as $n, and rewrites [..] and
 * `..` names into double-quoted names. serverStatement then walks the tokens for each LIKE and
 * finds the operand on each side with operandStart and operandEnd. It replaces that whole span
 * with one Group token holding serverLikeExpression's text, then joins all token texts back
 * together.
 */
#include "pgstatement.h"

#include "pglike.h"

#include <QList>

namespace data {

namespace {

// Space also covers "--" comments. Group is made only by the LIKE rewrite and stands for an
// already complete operand.
enum class Kind { Space, Word, Name, Text, Mark, Open, Close, Group, Other };

struct Token
{
    Kind kind;
    QString text;
};

bool isWordChar(QChar c)
{
    // Any non-ASCII character counts, so a CJK identifier stays one word. '$' is included so that
    // an existing $1 stays one word.
    return c.isLetterOrNumber() || c == QLatin1Char('_') || c == QLatin1Char('$') ||
           c.unicode() > 127;
}

// Splits into tokens; quoted parts stay whole (an unterminated one runs to
// the end, and the server reports it).
QList<Token> tokens(const QString& sql, int* marks)
{
    QList<Token> out;
    const qsizetype n = sql.size();
    qsizetype i = 0;
    // Starts at the opening quote and ends just past the closing one. A doubled quote does not end
    // the token, except for ']'; for example, 'it''s' stays one Text token.
    auto quoted = [&](QChar close, Kind kind) {
        const qsizetype start = i++;
        while (i < n) {
            if (sql.at(i) == close) {
                // A doubled quote is the quote itself.
                if (i + 1 < n && sql.at(i + 1) == close && close != QLatin1Char(']')) {
                    i += 2;
                    continue;
                }
                ++i;
                break;
            }
            ++i;
        }
        out.append({kind, sql.mid(start, i - start)});
    };
    while (i < n) {
        const QChar c = sql.at(i);
        if (c.isSpace()) {
            const qsizetype start = i;
            while (i < n && sql.at(i).isSpace())
                ++i;
            out.append({Kind::Space, sql.mid(start, i - start)});
        } else if (c == QLatin1Char('-') && i + 1 < n && sql.at(i + 1) == QLatin1Char('-')) {
            const qsizetype start = i;
            while (i < n && sql.at(i) != QLatin1Char('\n'))
                ++i;
            out.append({Kind::Space, sql.mid(start, i - start)});
        } else if (c == QLatin1Char('\'')) {
            quoted(QLatin1Char('\''), Kind::Text);
        } else if (c == QLatin1Char('"')) {
            quoted(QLatin1Char('"'), Kind::Name);
        } else if (c == QLatin1Char('`')) {
            quoted(QLatin1Char('`'), Kind::Name);
        } else if (c == QLatin1Char('[')) {
            quoted(QLatin1Char(']'), Kind::Name);
        } else if (c == QLatin1Char('?')) {
            // Digits after '?' are consumed and dropped, and marks are numbered in order of
            // appearance; for example, "?1 … ?1" becomes "$1 … $2".
            ++i;
            while (i < n && sql.at(i).isDigit())
                ++i;
            ++*marks;
            out.append({Kind::Mark, QStringLiteral("$%1").arg(*marks)});
        } else if (c == QLatin1Char('(')) {
            ++i;
            out.append({Kind::Open, QStringLiteral("(")});
        } else if (c == QLatin1Char(')')) {
            ++i;
            out.append({Kind::Close, QStringLiteral(")")});
        } else if (isWordChar(c)) {
            const qsizetype start = i;
            while (i < n && isWordChar(sql.at(i)))
                ++i;
            out.append({Kind::Word, sql.mid(start, i - start)});
        } else {
            ++i;
            out.append({Kind::Other, QString(c)});
        }
    }
    // [name] and `name` are the server's "name".
    for (Token& t : out) {
        if (t.kind != Kind::Name || t.text.startsWith(QLatin1Char('"')))
            continue;
        // Strips the delimiters and doubles any '"'. For example, [a"b] becomes "a""b", and `x``y`
        // becomes "x`y".
        QString inner = t.text.mid(1, t.text.size() - 2);
        if (t.text.startsWith(QLatin1Char('`')))
            inner.replace(QStringLiteral("``"), QStringLiteral("`"));
        inner.replace(QLatin1Char('"'), QStringLiteral("\"\""));
        t.text = QLatin1Char('"') + inner + QLatin1Char('"');
    }
    return out;
}

bool isKeyword(const Token& t, const char* word)
{
    return t.kind == Kind::Word && t.text.compare(QLatin1String(word), Qt::CaseInsensitive) == 0;
}

// The operand that ends at `end` (inclusive): a word, name, text, mark or a
// parenthesised group with the function name before it. Returns its first
// token, or -1.
qsizetype operandStart(const QList<Token>& t, qsizetype end)
{
    // A negative end means LIKE had nothing before it.
    if (end < 0)
        return -1;
    const Kind k = t[end].kind;
    if (k == Kind::Group)
        return end;
    if (k == Kind::Word || k == Kind::Name || k == Kind::Text || k == Kind::Mark) {
        // table.column
        qsizetype start = end;
        // Walks back over "schema.table.column" chains and returns the first name of the chain.
        while (start >= 2 && t[start - 1].kind == Kind::Other &&
               t[start - 1].text == QLatin1String(".") &&
               (t[start - 2].kind == Kind::Word || t[start - 2].kind == Kind::Name))
            start -= 2;
        return start;
    }
    if (k != Kind::Close)
        return -1;
    // Counts brackets back from the ')' to its matching '(' and takes in the function name before
    // it; for example, "lower(x)" starts at lower.
    int depth = 0;
    for (qsizetype i = end; i >= 0; --i) {
        if (t[i].kind == Kind::Close)
            ++depth;
        else if (t[i].kind == Kind::Open && --depth == 0)
            return i > 0 && t[i - 1].kind == Kind::Word ? i - 1 : i;
    }
    // An unbalanced ')' leaves no operand.
    return -1;
}

qsizetype operandEnd(const QList<Token>& t, qsizetype start)
{
    if (start >= t.size())
        return -1;
    const Kind k = t[start].kind;
    if (k == Kind::Group)
        return start;
    qsizetype at = start;
    // A word followed directly by '(' is a call, so the operand runs to the matching ')'.
    if (k == Kind::Word && at + 1 < t.size() && t[at + 1].kind == Kind::Open)
        ++at; // a function call
    if (t[at].kind == Kind::Open) {
        int depth = 0;
        for (qsizetype i = at; i < t.size(); ++i) {
            if (t[i].kind == Kind::Open)
                ++depth;
            else if (t[i].kind == Kind::Close && --depth == 0)
                return i;
        }
        // An unclosed '(' leaves no operand.
        return -1;
    }
    if (k == Kind::Word || k == Kind::Name || k == Kind::Text || k == Kind::Mark) {
        qsizetype end = start;
        // Extends forward over ".name" pairs, mirroring operandStart.
        while (end + 2 < t.size() && t[end + 1].kind == Kind::Other &&
               t[end + 1].text == QLatin1String(".") &&
               (t[end + 2].kind == Kind::Word || t[end + 2].kind == Kind::Name))
            end += 2;
        return end;
    }
    return -1;
}

QString join(const QList<Token>& t, qsizetype from, qsizetype to)
{
    QString s;
    for (qsizetype i = from; i <= to; ++i)
        s += t[i].text;
    return s;
}

// Skips Space tokens, comments included. It returns -1 when nothing solid comes before.
qsizetype previousSolid(const QList<Token>& t, qsizetype i)
{
    --i;
    while (i >= 0 && t[i].kind == Kind::Space)
        --i;
    return i;
}

// Returns t.size() when nothing solid follows, and operandEnd then returns -1.
qsizetype nextSolid(const QList<Token>& t, qsizetype i)
{
    ++i;
    while (i < t.size() && t[i].kind == Kind::Space)
        ++i;
    return i;
}

} // namespace

ServerStatement serverStatement(const QString& sql)
{
    ServerStatement out;
    QList<Token> t = tokens(sql, &out.parameters);
    // Each like, left to right; the rewritten part becomes one token, so a
    // later like sees it as an ordinary operand.
    for (qsizetype i = 0; i < t.size(); ++i) {
        if (!isKeyword(t[i], "like"))
            continue;
        qsizetype leftEnd = previousSolid(t, i);
        // With "a not like b", the left operand ends before NOT, and NOT is swallowed into the
        // rewritten span.
        const bool negated = leftEnd >= 0 && isKeyword(t[leftEnd], "not");
        if (negated)
            leftEnd = previousSolid(t, leftEnd);
        const qsizetype leftStart = operandStart(t, leftEnd);
        const qsizetype rightStart = nextSolid(t, i);
        const qsizetype rightEnd = operandEnd(t, rightStart);
        // Such a LIKE is left untouched, so the server sees the original text.
        if (leftStart < 0 || rightEnd < 0)
            continue; // left for the server to report
        QString expression =
            serverLikeExpression(join(t, leftStart, leftEnd), join(t, rightStart, rightEnd));
        if (negated)
            expression = QStringLiteral("NOT (") + expression + QLatin1Char(')');
        // The span from the left operand to the right one becomes a single Group. Setting i to
        // that Group means the loop's ++i goes on after it; for example, in "a like 'x' and b like
        // 'y'", the second LIKE is found next.
        t.remove(leftStart, rightEnd - leftStart + 1);
        t.insert(leftStart, {Kind::Group, QLatin1Char('(') + expression + QLatin1Char(')')});
        i = leftStart;
    }
    for (const Token& token : std::as_const(t))
        out.text += token.text;
    return out;
}

} // namespace data
