// Data-frame kinds and dtype maps.
#include "common/pyutil.hpp"
#include "compute_engines/engine_parts.hpp"

namespace hlv::compute_engines {

namespace {

constexpr const char* split_dates_doc =
    "Filters out date columns from a dtype dict and returns two items:\n"
    "- A new dtype dict with all types except dates\n"
    "- A list of date column names or None if there are no date columns\n"
    "\n"
    "Parameters:\n"
    "dtype_dict (dict): A dictionary where keys are column names and values are data types\n"
    "\n"
    "Returns:\n"
    "tuple: (new_dtype_dict, date_columns_list)";

// Maps each column to its dtype's name, such as "int64" or "datetime64[ns]", which is the text
// split_dates tests. Columns sharing a label fall together into one entry holding the last one's
// dtype.
py::object get_df_dtype_dict(Args& a) {
    py::dict out;
    for (py::handle item : a[0].attr("dtypes").attr("items")()) out[item[py::int_(0)]] = item[py::int_(1)].attr("name");
    return std::move(out);
}

py::object split_dates(Args& a) {
    py::dict kept;
    py::object dates = py::none();
    for (py::handle item : a[0].attr("items")()) {
        py::object column = item[py::int_(0)], type_name = item[py::int_(1)];
        // A prefix test, so "datetime64[ns]" and "datetime64[ns, UTC]" both count as dates while
        // "timedelta64[ns]" is kept. The values must be strings, not dtype objects.
        if (type_name.attr("startswith")("datetime").cast<bool>()) {
            // The list is made only at the first date column, so a dict without dates returns None
            // rather than an empty list.
            if (dates.is_none()) dates = py::list();
            dates.attr("append")(column);
        } else {
            kept[column] = type_name;
        }
    }
    return py::make_tuple(kept, dates);
}

}  // namespace

py::object all_engine_types() {
    // Only pandas is real here: the other kinds are names for type checkers,
    // so the module loads without any engine library.
    py::tuple members = py::make_tuple(import_attr("pandas", "DataFrame"), "SparkPandasDataFrame", "DaskDataFrame",
                                       "RapidsDataFrame", "RapidsDaskDataFrame");
    // Subscripting Union with a tuple gives one member per entry, and typing turns the strings
    // into forward references that are not looked up here.
    return import_attr("typing", "Union")[members];
}

void add_dataframe_util(ClassBuilder& c) {
    c.static_method(Fn("get_df_dtype_dict").arg("df", "pd.DataFrame").returns("dict"), get_df_dtype_dict);
    c.static_method(Fn("split_dates").arg("dtype_dict", "dict").returns("Tuple[dict, Optional[List]]").doc(split_dates_doc),
                    split_dates);
}

}  // namespace hlv::compute_engines
