/*
 * Classifies connection types by comparing a member with the HLVConn attributes named in two
 * tables, and gives a member's text in lower case. Both tables go through one linear search, so a
 * new type is classified by adding its name to the tables that apply.
 */
#include "core_types/conn.hpp"

#include "core_types/shared.hpp"

namespace hlv::core_types {

const std::vector<std::string> kConnTypes = {
    "DISK_FILE", "WORKER_FILE", "S3",       "REDSHIFT", "ATHENA",        "SNOWFLAKE",  "HIVE",     "POSTGRESQL",
    "MYSQL",     "SQLITE",      "MSSQL",    "ORACLE",   "ELASTICSEARCH", "OPENSEARCH", "TRINO",    "DREMIO",
    "HANA",      "TERADATA",    "DB2",      "DYNAMODB", "COCKROACHDB",   "CLOUDERA",   "CUSTOM_DB", "IN_MEMORY",
};

namespace {

// Holds every name in kExtensions too; only DISK_FILE, WORKER_FILE, S3 and IN_MEMORY of kConnTypes
// are absent.
const std::vector<const char*> kRelational = {
    "SQLITE", "POSTGRESQL", "ATHENA", "MSSQL", "CUSTOM_DB", "OPENSEARCH", "ELASTICSEARCH",
    "HIVE",   "ORACLE",     "SNOWFLAKE", "REDSHIFT", "MYSQL", "TRINO", "DREMIO",
    "HANA",   "TERADATA",   "DB2",    "DYNAMODB", "COCKROACHDB", "CLOUDERA",
};

const std::vector<const char*> kExtensions = {
    "ATHENA", "HIVE", "OPENSEARCH", "ELASTICSEARCH", "HANA", "TERADATA", "DB2", "DYNAMODB", "COCKROACHDB", "CLOUDERA",
};

// Attributes are looked up one by one until a match, so a misspelt name raises AttributeError only
// when the search reaches it.
py::object is_among(py::handle member, const std::vector<const char*>& names) {
    py::object cls = own("HLVConn");
    for (const char* name : names)
        if (member.equal(cls.attr(name))) return py::bool_(true);
    return py::bool_(false);
}

}  // namespace

py::object conn_is_relational(py::handle member) { return is_among(member, kRelational); }

py::object conn_is_extension(py::handle member) { return is_among(member, kExtensions); }

py::object conn_extension_name(py::handle member) { return py::str(member).attr("lower")(); }

}  // namespace hlv::core_types
