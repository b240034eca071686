/*
 * Turns libpq failures into Chinese sentences for users. ServerError::of copies the diagnostic
 * fields of a failed result. describeServerError maps the SQLSTATE to a sentence that names the
 * server, trying exact codes first and then two-character classes. describeConnectFailure takes
 * the last SQLSTATE from libpq's verbose connection message and strips codes and source locations
 * from that text. It then picks a cause from the state or the password flags, and appends the
 * cleaned text after passing it through serverDetail and withoutSecrets.
 */
#include "pgerror.h"

#include "conninfo.h"

#include <QRegularExpression>

#include <libpq-fe.h>

namespace data {

namespace {

QString field(const pg_result* result, int code)
{
    // A null result and an absent field both become an empty string, so no caller has to test for
    // null.
    const char* value = result ? PQresultErrorField(result, code) : nullptr;
    return QString::fromUtf8(value ? value : "");
}

} // namespace

ServerError ServerError::of(const pg_result* result)
{
    ServerError e;
    // A SQLSTATE is five ASCII characters, so Latin-1 is enough, and the checks below compare it
    // with byte literals.
    e.state = field(result, PG_DIAG_SQLSTATE).toLatin1();
    e.primary = field(result, PG_DIAG_MESSAGE_PRIMARY);
    e.schema = field(result, PG_DIAG_SCHEMA_NAME);
    e.column = field(result, PG_DIAG_COLUMN_NAME);
    e.constraint = field(result, PG_DIAG_CONSTRAINT_NAME);
    return e;
}

QString describeServerError(const ServerError& error, const QString& server)
{
    // Every message puts this phrase at %1. An empty `server` gives the bare generic phrase.
    const QString s = server.isEmpty() ? QStringLiteral("数据库服务器")
                                       : QStringLiteral("数据库服务器“%1”").arg(server);
    const QByteArray& state = error.state;
    // The constraint is quoted only when the server named one, so messages never end in an empty
    // pair of quotes.
    const QString constraint =
        error.constraint.isEmpty() ? QString() : QStringLiteral("“%1”").arg(error.constraint);
    // Exact states first, then their classes.
    if (state == "28P01" || state == "28000")
        return QStringLiteral("用户名或密码不正确，或没有登录%1的权限").arg(s);
    if (state == "3D000")
        return QStringLiteral("%1上没有这个数据库").arg(s);
    if (state == "42P01")
        return QStringLiteral("%1上没有这个数据表").arg(s);
    if (state == "42703")
        return QStringLiteral("%1上的数据表中没有这个字段").arg(s);
    if (state == "42501")
        return QStringLiteral("在%1上没有这项操作的权限（请管理员为所用的数据库角色授权）").arg(s);
    if (state == "22001")
        return QStringLiteral("数据过长，超出了%1上字段的长度").arg(s);
    if (state == "22021")
        return QStringLiteral("文字编码无效，%1不能保存").arg(s);
    // This check must come before the exact 23xxx codes. A catalogue clash usually also arrives as
    // 23505, and with schema "pg_catalog" it must get this message rather than the
    // duplicate-record one.
    if (state.startsWith("23") && error.schema == QLatin1String("pg_catalog"))
        // Two sessions making the same table: the server's own catalogue
        // refuses the second.
        return QStringLiteral("%1上另有一个操作正在同时建立同名的数据表或对象，请等它结束后再试")
            .arg(s);
    if (state == "23505")
        return QStringLiteral("与%1上已有的记录重复，违反了唯一约束%2").arg(s, constraint);
    if (state == "23502")
        return QStringLiteral("%1上的字段%2不允许为空")
            .arg(s, error.column.isEmpty() ? QString() : QStringLiteral("“%1”").arg(error.column));
    if (state == "23503")
        return QStringLiteral("与%1上其他数据表中的记录不符，违反了外键约束%2").arg(s, constraint);
    if (state == "23514")
        return QStringLiteral("不满足%1上数据表的检查约束%2").arg(s, constraint);
    if (state == "25006")
        return QStringLiteral("%1只允许读取，不接受修改（只读的服务器或事务）").arg(s);
    if (state == "25P02")
        return QStringLiteral("事务中先前的语句已出错，%1不再执行其后的语句，请重试").arg(s);
    if (state == "25P03" || state == "57P05")
        return QStringLiteral("连接空闲太久，%1断开了连接").arg(s);
    if (state == "40001")
        return QStringLiteral("与其他用户同时进行的修改冲突，%1撤销了本次操作，请重试").arg(s);
    if (state == "40P01")
        return QStringLiteral("与其他用户的操作互相等待（死锁），%1撤销了本次操作，请重试").arg(s);
    if (state == "53100")
        return QStringLiteral("%1的磁盘已满，无法保存").arg(s);
    if (state == "53200")
        return QStringLiteral("%1内存不足").arg(s);
    if (state == "53300")
        return QStringLiteral("%1没有空闲的连接（连接数已达上限），请稍后再试").arg(s);
    if (state == "55P03")
        return QStringLiteral("数据正被其他用户锁定，%1上等待超时，请稍后再试").arg(s);
    if (state == "57014")
        // The cause is only in the server's text, in its language.
        return error.primary.contains(QLatin1String("timeout"), Qt::CaseInsensitive)
                   ? QStringLiteral("%1上的操作超时，被服务器中止").arg(s)
                   : QStringLiteral("%1上的操作超时或被取消，没有完成").arg(s);
    if (state == "57P01")
        return QStringLiteral("%1正在关闭（或管理员结束了这个连接）").arg(s);
    if (state == "57P02")
        return QStringLiteral("%1因故障重新启动，连接已中断").arg(s);
    if (state == "57P03")
        return QStringLiteral("%1正在启动、关闭或恢复，暂时不接受连接，请稍后再试").arg(s);
    if (state == "57P04")
        return QStringLiteral("%1上的这个数据库已被删除").arg(s);
    // The class is the first two characters; for example, "08006" gives "08", a connection error.
    // An empty state gives an empty class, which matches nothing here and falls through to the
    // isEmpty test.
    const QByteArray cls = state.left(2);
    if (cls == "08")
        return QStringLiteral("与%1的连接出错").arg(s);
    if (cls == "23")
        return QStringLiteral("违反了%1上数据表的约束%2").arg(s, constraint);
    if (cls == "22")
        return QStringLiteral("数据不符合%1上字段的要求").arg(s);
    if (cls == "40")
        return QStringLiteral("%1撤销了本次事务，请重试").arg(s);
    if (cls == "42")
        return QStringLiteral("SQL 语句有误，%1不能执行").arg(s);
    if (cls == "53")
        return QStringLiteral("%1资源不足").arg(s);
    if (cls == "54")
        return QStringLiteral("超出了%1的限制（语句或数据太大）").arg(s);
    if (cls == "55")
        return QStringLiteral("%1上的对象正被使用或状态不允许这项操作").arg(s);
    if (cls == "57")
        return QStringLiteral("操作被%1中止").arg(s);
    if (cls == "0A")
        return QStringLiteral("%1不支持这项操作").arg(s);
    if (cls == "XX" || cls == "58")
        return QStringLiteral("%1内部出错").arg(s);
    // A result without any SQLSTATE is reported as a lost connection.
    if (state.isEmpty())
        return QStringLiteral("与%1的连接已断开").arg(s);
    return QStringLiteral("%1报告错误（代码 %2）").arg(s, QString::fromLatin1(state));
}

QString describeConnectFailure(pg_conn* conn, const QString& connectionString)
{
    // A null conn comes from PQconnectdb failing to allocate, so the cause is memory.
    if (!conn)
        return QStringLiteral("内存不足");
    QString message = QString::fromUtf8(PQerrorMessage(conn));
    // Verbose errors: "FATAL:  53300: too many …" and a line
    // "LOCATION:  function, file.c:line" (its word in libpq's language).
    static const QRegularExpression code(QStringLiteral("(:  )([0-9A-Z]{5}): "));
    // Removes a newline and the rest of the line, up to a "function, file.c:123" location.
    static const QRegularExpression location(QStringLiteral("\\n[^\\n]*\\s\\w+, [\\w.]+\\.c:\\d+"));
    QByteArray state;
    // With several hosts, the message holds one answer per host; the loop keeps overwriting, so
    // state ends as the last match.
    for (QRegularExpressionMatchIterator it = code.globalMatch(message); it.hasNext();)
        state = it.next().captured(2).toLatin1(); // the last host's answer
    // Keeps group 1 and drops the code and its ": "; for example, "FATAL:  53300: too many"
    // becomes "FATAL:  too many".
    message.replace(code, QStringLiteral("\\1"));
    message.remove(location);
    QString cause;
    // Only the state is filled in. The empty server leaves the generic phrase, because the
    // appended detail already carries libpq's text.
    if (!state.isEmpty())
        cause = describeServerError({state, {}, {}, {}, {}}, QString());
    else if (PQconnectionNeedsPassword(conn))
        cause = QStringLiteral("服务器要求密码，但没有找到密码（密码请写在 ~/.pgpass、PGPASSFILE "
                               "所指的文件或服务文件中）");
    else if (PQconnectionUsedPassword(conn))
        cause = QStringLiteral("用户名或密码不正确，或没有连接这个数据库的权限");
    else
        // No answer from a server at all.
        cause = QStringLiteral(
            "无法连接服务器，请检查服务器地址、端口和数据库名，以及服务器是否在运行");
    // The message goes back to UTF-8 because serverDetail takes libpq-style bytes. Its
    // simplified() folds the multi-line message into one line.
    const QString detail =
        withoutSecrets(serverDetail(message.toUtf8().constData()), connectionString);
    return detail.isEmpty() ? cause : cause + QStringLiteral("（%1）").arg(detail);
}

// A null pointer gives an empty string.
QString serverDetail(const char* message)
{
    // libpq breaks its hints onto indented lines: one line, single blanks.
    return QString::fromUtf8(message ? message : "").simplified();
}

} // namespace data
