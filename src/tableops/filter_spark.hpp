// The filter notation's tests in Spark SQL.
//
// pandas-on-Spark hands a query to Spark SQL, which knows no methods: the
// missing-value and text tests of a rewritten filter become the SQL that
// gives the rows pandas keeps.
#pragma once
#include <string>
#include <vector>

namespace hlv::tableops {

// `query` (a filter rewritten into query syntax and admitted) with
//   X .isnull()                       as (X IS NULL)
//   X .notnull()                      as (X IS NOT NULL)
//   X.str.startswith(na=N, pat=P)     as coalesce(startswith(X, P), N)
//   X.str.endswith(na=N, pat=P)       as coalesce(endswith(X, P), N)
//   X.str.contains(na=N, pat=P)       as coalesce((X RLIKE P), N)
// where X is the operand right before the test: a back-ticked name, a
// literal, a name or a group in parentheses.  A missing value is no match of
// a text test (N) whatever surrounds it, as in pandas, and the pattern of
// `contains` is a regular expression, as in pandas.  A text column of
// `text_columns` compared (== or !=) with a number literal is never equal to
// it, as in pandas, where Spark would cast its texts to numbers.
std::string spark_filter(const std::string& query, const std::vector<std::string>& text_columns = {});

}  // namespace hlv::tableops
