"""Stand-in for the package module `uncompiled`, which the platform provides.

Only the names and fields this library uses are here.
"""


def _engine_name(frame):
    module = type(frame).__module__
    if module.startswith("pyspark.pandas"):
        return "spark"
    if module.startswith("dask"):
        return "dask"
    return "pandas"


def _partition_stream(frame):
    """The Dask frame's partitions as one Arrow stream, computed one at a time.

    The schema is the frame's meta; a column the meta cannot type (text held
    as objects) is text.
    """
    import pyarrow as pa

    schema = pa.Schema.from_pandas(frame._meta, preserve_index=False)
    schema = pa.schema([field.with_type(pa.string()) if pa.types.is_null(field.type) else field for field in schema])

    def batches():
        for part in frame.to_delayed():
            yield from pa.Table.from_pandas(part.compute(), schema=schema, preserve_index=False).to_batches()

    return pa.RecordBatchReader.from_batches(schema, batches())


def _spark_sql(frame, sql):
    """`sql` run by Spark over the frame as the view `table__4__sql`, which lives only for the call."""
    session = frame.spark.frame().sparkSession
    frame.to_spark().createOrReplaceTempView("table__4__sql")
    try:
        # The statement is resolved here, so the view is not needed afterwards.
        return session.sql(sql).pandas_api()
    finally:
        session.catalog.dropTempView("table__4__sql")


class SQLHelper:
    @staticmethod
    def run_sql(query, table__4__sql, sql):
        """The frame of `sql` over `table__4__sql`, on the frame's own engine.

        pandas: DuckDB's `query` reads the frame by its name here.  Dask:
        DuckDB reads the partitions as an Arrow stream, one partition in
        memory at a time, and the result becomes a Dask frame of as many
        partitions.  pandas-on-Spark: Spark's own SQL.
        """
        engine = _engine_name(table__4__sql)
        if engine == "spark":
            return _spark_sql(table__4__sql, sql)
        if engine == "pandas":
            return query(sql).df()
        import dask.dataframe as dd

        partitions = table__4__sql.npartitions
        table__4__sql = _partition_stream(table__4__sql)  # noqa: F841 (DuckDB reads it by this name)
        return dd.from_pandas(query(sql).df(), npartitions=partitions)
