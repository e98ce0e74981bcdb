"""Stand-in for the package module `uncompiled`, which the platform provides.

Only the names and fields this library uses are here.
"""


class SQLHelper:
    @staticmethod
    def run_sql(query, table__4__sql, sql):
        """The pandas frame of `sql` run by DuckDB's `query`, which reads `table__4__sql` by its name here."""
        return query(sql).df()
