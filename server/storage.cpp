#include "storage.h"

#include "mysqlstorage.h"
#include "sqlitestorage.h"

static void initServerResources()
{
    // The schema scripts live in a static library: register them explicitly.
    Q_INIT_RESOURCE(server);
}

std::unique_ptr<Storage> Storage::open(const DatabaseUrl &url)
{
    initServerResources();
    if (url.kind == DatabaseUrl::Kind::MySQL)
        return std::make_unique<MysqlStorage>(url);
    return std::make_unique<SqliteStorage>(url);
}
