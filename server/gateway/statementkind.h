// The few words the gateway and the storages share: which SQL dialect a
// back end speaks, which endpoint a statement came through, and what kind
// of statement it is. Kept apart from gateway.h so that the storages need
// nothing else of the gateway.
#pragma once

enum class SqlDialect { SQLite, MySQL };
enum class Endpoint { Archive, Forum };
enum class StatementKind { Select, Insert, Update };
