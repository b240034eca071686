// Copies an embedded catalogue or directory to a PostgreSQL database.
#include "migrate.h"

#include <QCoreApplication>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    return migrate::run(app.arguments().mid(1));
}
