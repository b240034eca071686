#include "pgerror.h"

#include <QByteArray>

#include <libpq-fe.h>

namespace data {

QString describeSqlState(const QByteArray& state)
{
    // Exact states first, then their classes.
    if (state == "28P01" || state == "28000")
        return QStringLiteral("用户名或密码不正确");
    if (state == "3D000")
        return QStringLiteral("数据库不存在");
    if (state == "42P01")
        return QStringLiteral("数据表不存在");
    if (state == "42703")
        return QStringLiteral("数据表中没有这个字段");
    if (state == "42501")
        return QStringLiteral("没有访问权限");
    if (state == "22001")
        return QStringLiteral("数据过长");
    if (state == "22021")
        return QStringLiteral("文字编码无效");
    if (state == "40001" || state == "40P01")
        return QStringLiteral("与其他用户的修改冲突，请重试");
    if (state == "55P03")
        return QStringLiteral("数据正被其他用户锁定，请稍后再试");
    if (state == "57P01" || state == "57P02" || state == "57P03")
        return QStringLiteral("数据库服务器正在关闭或重新启动");
    if (state == "25P02")
        return QStringLiteral("事务中先前的语句已出错，请重试");
    const QByteArray cls = state.left(2);
    if (cls == "08")
        return QStringLiteral("与数据库服务器的连接出错");
    if (cls == "23")
        return QStringLiteral("违反了数据表的约束");
    if (cls == "22")
        return QStringLiteral("数据不符合字段的要求");
    if (cls == "42")
        return QStringLiteral("SQL 语句有误");
    if (cls == "53")
        return QStringLiteral("数据库服务器资源不足（磁盘、内存或连接数）");
    if (cls == "57")
        return QStringLiteral("操作被数据库服务器中止");
    if (cls == "XX" || cls == "58")
        return QStringLiteral("数据库服务器内部出错");
    if (state.isEmpty())
        return QStringLiteral("与数据库服务器的连接已断开");
    return QStringLiteral("数据库服务器报告错误 %1").arg(QString::fromLatin1(state));
}

QString describeConnectFailure(pg_conn* conn)
{
    if (!conn)
        return QStringLiteral("内存不足");
    if (PQconnectionNeedsPassword(conn))
        return QStringLiteral("服务器要求密码，但没有找到密码（密码请写在 ~/.pgpass、PGPASSFILE "
                              "所指的文件或服务文件中）");
    if (PQconnectionUsedPassword(conn))
        return QStringLiteral("用户名或密码不正确，或没有连接这个数据库的权限");
    return QStringLiteral("无法连接服务器，请检查服务器地址、端口和数据库名，以及服务器是否在运行");
}

QString serverDetail(const char* message)
{
    // libpq breaks its hints onto indented lines: one line, single blanks.
    return QString::fromUtf8(message ? message : "").simplified();
}

} // namespace data
