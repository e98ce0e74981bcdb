/*
 * Builds the (member, display name) and (member, icon path) lists from one table, and searches
 * such lists by member or by text. The two builders read the members off the class they are given,
 * while the two searches work on the pairs handed to them, whatever list those came from. A search
 * that finds nothing raises ValueError.
 */
#include "core_types/conn_names.hpp"

#include "common/errors.hpp"
#include "common/pyutil.hpp"
#include "core_types/shared.hpp"

namespace hlv::core_types {

namespace {

struct ConnLook {
    const char* member;
    const char* name;
    const char* icon;
};

// In name_list order; the icon list moves TRINO and DREMIO after OPENSEARCH.
const ConnLook kLooks[] = {
    {"DISK_FILE", "Local Files", "laptop.png"},
    {"WORKER_FILE", "Worker Files", "cloud-data.png"},
    {"S3", "S3", "s3.svg"},
    {"SQLITE", "SQLite", "sqlite.png"},
    {"MYSQL", "MySQL", "mysql.png"},
    {"POSTGRESQL", "PostgreSQL", "postgresql.svg"},
    {"REDSHIFT", "Amazon Redshift", "redshift.png"},
    {"TRINO", "Trino (Presto)", "trino.png"},
    {"DREMIO", "Dremio", "dremio.png"},
    {"ATHENA", "Amazon Athena", "athena.png"},
    {"SNOWFLAKE", "Snowflake", "snowflake.png"},
    {"MSSQL", "SQL Server", "mssql.png"},
    {"ORACLE", "Oracle", "oracle.png"},
    {"HIVE", "Hive (Hadoop)", "hive.png"},
    {"ELASTICSEARCH", "ElasticSearch", "elasticsearch.png"},
    {"OPENSEARCH", "OpenSearch", "opensearch.png"},
    {"HANA", "SAP HANA", "hana.png"},
    {"TERADATA", "Teradata", "teradata.png"},
    {"DB2", "IBM DB2", "db2.png"},
    {"DYNAMODB", "DynamoDB", "dynamodb.png"},
    {"COCKROACHDB", "CockroachDB", "cockroachdb.png"},
    {"CLOUDERA", "Cloudera", "cloudera.png"},
    {"CUSTOM_DB", "Other DB", "database.png"},
    {"IN_MEMORY", "In Memory", "laptop.png"},
};

// The leading ":/" marks a Qt resource path, so these icons are not files on disk.
const char* const kIconFolder = ":/rc/img/explorer_types/";

bool is_moved_icon(const ConnLook& look) {
    return std::string_view(look.member) == "TRINO" || std::string_view(look.member) == "DREMIO";
}

[[noreturn]] void not_a_connection_type(py::handle value) {
    // Calls Python's format() so that the message shows the value as an f-string would, which for
    // an enum member can differ from str().
    py::object text = import_attr("builtins", "format")(value);
    raise(PyExc_ValueError, py::str(text).cast<std::string>() + " is not a valid connection type");
}

}  // namespace

py::list conn_name_list(py::handle conn) {
    py::list pairs;
    for (const ConnLook& look : kLooks) pairs.append(py::make_tuple(conn.attr(look.member), look.name));
    return pairs;
}

py::list conn_icon_list(py::handle conn) {
    py::list pairs, moved;
    for (const ConnLook& look : kLooks) {
        py::tuple pair = py::make_tuple(conn.attr(look.member), std::string(kIconFolder) + look.icon);
        (is_moved_icon(look) ? moved : pairs).append(pair);
        // OPENSEARCH itself has just been appended, so the held pairs land right behind it. Its
        // row must stay below TRINO and DREMIO in kLooks: a pair held after this point would never
        // reach the list.
        if (std::string_view(look.member) == "OPENSEARCH") {
            for (py::handle m : moved) pairs.append(m);
        }
    }
    return pairs;
}

py::object paired_value(py::handle pairs, py::handle conn_type) {
    check(is_set(conn_type), "");
    for (py::handle pair : pairs) {
        if (py::object(pair[py::int_(0)]).equal(conn_type)) return pair[py::int_(1)];
    }
    not_a_connection_type(conn_type);
}

py::object name_with_str(py::handle pairs, py::handle conn_type_str) {
    check(is_set(conn_type_str), "");
    py::object wanted = conn_type_str.attr("lower")();
    for (py::handle pair : pairs) {
        // Both sides are lowered, so a member whose text is "MYSQL" is found by "MySql" and gives
        // "MySQL".
        if (py::str(pair[py::int_(0)]).attr("lower")().equal(wanted)) return pair[py::int_(1)];
    }
    not_a_connection_type(conn_type_str);
}

}  // namespace hlv::core_types
