#include "conninfo.h"

#include <QByteArray>
#include <QRegularExpression>
#include <QUrl>

#include <libpq-fe.h>

#include <cstring>

namespace data {

namespace {

const QString hidden = QStringLiteral("****");

bool isSecretKey(const QString& key)
{
    const QString k = key.trimmed().toLower();
    return k == QLatin1String("password") || k == QLatin1String("sslpassword");
}

// A text's secrets as found by reading it the way libpq does, with the spans
// that hide them. Reads malformed strings too, as far as they go.
struct Secrets
{
    struct Span
    {
        qsizetype start;
        qsizetype end;
    };
    std::vector<Span> spans;
    QStringList values;

    void add(const QString& text, qsizetype start, qsizetype end)
    {
        if (end <= start)
            return;
        spans.push_back({start, end});
        const QString raw = text.mid(start, end - start);
        values << raw;
        // libpq's own texts may quote the decoded form.
        const QString decoded = QUrl::fromPercentEncoding(raw.toUtf8());
        if (decoded != raw)
            values << decoded;
    }
};

qsizetype uriPrefix(const QString& text)
{
    // Wider than libpq (which wants the exact lower-case prefix): a string
    // that looks like an address is masked as one.
    static const QRegularExpression prefix(QStringLiteral("^\\s*postgres(ql)?://"),
                                           QRegularExpression::CaseInsensitiveOption);
    const QRegularExpressionMatch m = prefix.match(text);
    return m.hasMatch() ? m.capturedEnd() : -1;
}

void readUri(const QString& text, qsizetype start, Secrets& secrets)
{
    qsizetype query = text.indexOf(QLatin1Char('?'), start);
    if (query < 0)
        query = text.size();
    // The user part ends at the last '@' before the parameters: a password
    // with an unescaped '@' or '/' stays inside it.
    const qsizetype at = text.lastIndexOf(QLatin1Char('@'), query - 1);
    if (at >= start) {
        secrets.spans.push_back({start, at});
        const QString user = text.mid(start, at - start);
        const qsizetype colon = user.indexOf(QLatin1Char(':'));
        if (colon >= 0) {
            Secrets password;
            password.add(text, start + colon + 1, at);
            secrets.values << password.values;
            // Pieces of it may be read as a host, a port or a database.
            static const QRegularExpression separators(QStringLiteral("[/@?:\\[\\]]"));
            for (const QString& piece : user.mid(colon + 1).split(separators))
                secrets.values << piece;
        }
    }
    qsizetype p = query + 1;
    while (p < text.size()) {
        qsizetype end = text.indexOf(QLatin1Char('&'), p);
        if (end < 0)
            end = text.size();
        const qsizetype eq = text.indexOf(QLatin1Char('='), p);
        if (eq >= 0 && eq < end &&
            isSecretKey(QUrl::fromPercentEncoding(text.mid(p, eq - p).toUtf8())))
            secrets.add(text, eq + 1, end);
        p = end + 1;
    }
}

void readKeywords(const QString& text, Secrets& secrets)
{
    const qsizetype n = text.size();
    qsizetype p = 0;
    bool afterPassword = false;
    while (p < n) {
        while (p < n && text[p].isSpace())
            ++p;
        if (p >= n)
            break;
        const qsizetype keyStart = p;
        while (p < n && text[p] != QLatin1Char('=') && !text[p].isSpace())
            ++p;
        const QString key = text.mid(keyStart, p - keyStart);
        while (p < n && text[p].isSpace())
            ++p;
        if (p >= n || text[p] != QLatin1Char('=')) {
            // A bare word after an unquoted password is most likely the rest
            // of it (a blank not quoted).
            if (afterPassword)
                secrets.add(text, keyStart, keyStart + key.size());
            continue;
        }
        ++p;
        while (p < n && text[p].isSpace())
            ++p;
        const qsizetype valueStart = p;
        const bool quoted = p < n && text[p] == QLatin1Char('\'');
        bool closed = false;
        if (quoted) {
            ++p;
            while (p < n && text[p] != QLatin1Char('\'')) {
                if (text[p] == QLatin1Char('\\'))
                    ++p;
                ++p;
            }
            // An unclosed quote runs to the end.
            closed = p < n;
            p = qMin(p + 1, n);
        } else {
            while (p < n && !text[p].isSpace()) {
                if (text[p] == QLatin1Char('\\'))
                    ++p;
                ++p;
            }
            p = qMin(p, n);
        }
        afterPassword = isSecretKey(key) && !quoted;
        if (isSecretKey(key)) {
            secrets.add(text, valueStart, p);
            if (quoted)
                secrets.add(text, valueStart + 1, closed ? p - 1 : p);
        }
    }
}

Secrets secretsOf(const QString& text)
{
    Secrets secrets;
    const qsizetype uri = uriPrefix(text);
    if (uri >= 0)
        readUri(text, uri, secrets);
    else
        readKeywords(text, secrets);
    // Whatever libpq itself takes as a password.
    PQconninfoOption* options = PQconninfoParse(text.toUtf8().constData(), nullptr);
    for (PQconninfoOption* o = options; o && o->keyword; ++o) {
        if (o->val && *o->val && isSecretKey(QString::fromUtf8(o->keyword)))
            secrets.values << QString::fromUtf8(o->val);
    }
    PQconninfoFree(options);
    // A secret of one character cannot be taken out of a text without
    // garbling it; libpq never quotes a password it has read.
    QStringList kept;
    for (const QString& v : std::as_const(secrets.values)) {
        if (v.size() >= 2 && !kept.contains(v))
            kept << v;
    }
    // Longest first: a piece must not break up a longer secret.
    std::sort(kept.begin(), kept.end(),
              [](const QString& a, const QString& b) { return a.size() > b.size(); });
    secrets.values = kept;
    return secrets;
}

bool holdsSecret(const QString& text, const Secrets& secrets)
{
    for (const QString& s : secrets.values) {
        if (text.contains(s) || (text.size() >= 2 && s.contains(text)))
            return true;
    }
    return false;
}

} // namespace

QString maskedConnectionString(const QString& text)
{
    Secrets secrets = secretsOf(text);
    std::sort(secrets.spans.begin(), secrets.spans.end(),
              [](const Secrets::Span& a, const Secrets::Span& b) { return a.start < b.start; });
    QString out;
    qsizetype p = 0;
    for (const Secrets::Span& s : secrets.spans) {
        if (s.start < p) // inside one already hidden
            continue;
        out += text.mid(p, s.start - p) + hidden;
        p = s.end;
    }
    out += text.mid(p);
    return out;
}

QString withoutSecrets(const QString& message, const QString& connectionString)
{
    QString out = message;
    if (!connectionString.trimmed().isEmpty())
        out.replace(connectionString, maskedConnectionString(connectionString));
    for (const QString& s : secretsOf(connectionString).values)
        out.replace(s, hidden);
    return out;
}

QString connectionStringProblem(const QString& text)
{
    char* error = nullptr;
    PQconninfoOption* options = PQconninfoParse(text.toUtf8().constData(), &error);
    if (options) {
        PQconninfoFree(options);
        return {};
    }
    QString reason = QString::fromUtf8(error ? error : "").simplified();
    PQfreemem(error);
    const QString masked = maskedConnectionString(text);
    const Secrets secrets = secretsOf(text);
    // libpq quotes what it stumbled on, up to the whole string: those
    // quotes keep only what holds no secret.
    static const QRegularExpression quotedPart(QStringLiteral("\"([^\"]*)\""));
    QString cleaned;
    qsizetype p = 0;
    for (QRegularExpressionMatchIterator it = quotedPart.globalMatch(reason); it.hasNext();) {
        const QRegularExpressionMatch m = it.next();
        const QString inner = m.captured(1);
        QString before = reason.mid(p, m.capturedStart() - p);
        p = m.capturedEnd();
        if (inner == text || inner == text.trimmed()) {
            // The whole string: shown once, masked, outside the reason.
            if (before.endsWith(QLatin1String(": ")))
                before.chop(2);
            cleaned += before;
            continue;
        }
        const QString shown = inner.size() > 1 && holdsSecret(inner, secrets) ? hidden : inner;
        cleaned += before + QLatin1Char('"') + shown + QLatin1Char('"');
    }
    cleaned += reason.mid(p);
    cleaned = withoutSecrets(cleaned, text);
    return QStringLiteral("连接字符串“%1”有误（%2）").arg(masked, cleaned);
}

} // namespace data
