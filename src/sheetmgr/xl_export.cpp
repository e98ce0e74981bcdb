// The Excel export: the workbook openpyxl would write in write-only mode,
// its data rows streamed natively where every value allows it.
#include "common/errors.hpp"
#include "common/pyutil.hpp"
#include "sheetmgr/sheetmgr.hpp"
#include "sheetmgr/xlsx.hpp"

namespace hlv::sheetmgr {

namespace {

py::object sampled(py::handle df, py::handle method, py::handle size) {
    if (size.is_none()) return df.attr("copy")();
    check(!method.is_none(), "");
    std::string how = text(py::str(method).attr("upper")());
    if (how == "TOP") return df.attr("head")(size);
    if (how == "RANDOM") return df.attr("sample")(py::arg("n") = size);
    if (how == "BOTTOM") return df.attr("tail")(size);
    return df.attr("copy")();
}

const char* type_label(const std::string& dtype) {
    if (dtype.find("int") != std::string::npos) return "Integer";
    if (dtype.find("float") != std::string::npos) return "Float";
    if (dtype.find("bool") != std::string::npos) return "Bool";
    return "String";
}

// Extension columns (string, category, Int64, Float64, boolean) and dates as
// plain values, missing ones as None: the row writer reads them by position.
py::object plain_columns(py::object df) {
    py::object api = import_attr("pandas", "api").attr("types");
    py::ssize_t count = py::len(df.attr("columns"));
    for (py::ssize_t i = 0; i < count; ++i) {
        py::object series = df.attr("iloc")[py::make_tuple(py::slice(py::none(), py::none(), py::none()), i)];
        py::object dtype = series.attr("dtype");
        if (!py::bool_(api.attr("is_extension_array_dtype")(dtype)) &&
            !py::bool_(api.attr("is_datetime64_any_dtype")(dtype))) {
            continue;
        }
        py::object values = series.attr("astype")("object");
        df.attr("isetitem")(i, values.attr("where")(series.attr("notna")(), py::none()));
    }
    return df;
}

bool missing(py::handle value) {
    if (value.is_none()) return true;
    // Not RichCompareBool: it takes an object as equal to itself, NaN included.
    py::object same = py::reinterpret_steal<py::object>(PyObject_RichCompare(value.ptr(), value.ptr(), Py_EQ));
    if (!same) throw py::error_already_set();
    return !truth(same);
}

bool formula_like(py::handle value) {
    return PyUnicode_Check(value.ptr()) && py::bool_(py::reinterpret_borrow<py::str>(value).attr("startswith")("="));
}

// A cell of `sheet`; a text that looks like a formula stays a text.
py::object cell(const py::object& cell_type, py::handle sheet, py::handle value, bool header) {
    py::object c = cell_type(sheet, py::arg("value") = value);
    if (header) c.attr("style") = "Pandas";
    if (formula_like(value)) c.attr("data_type") = "s";
    return c;
}

py::list row_for(const py::object& cell_type, py::handle sheet, py::list row, bool header) {
    for (py::ssize_t i = 0; i < static_cast<py::ssize_t>(row.size()); ++i) {
        py::object value = row[i];
        if (header || formula_like(value)) row[i] = cell(cell_type, sheet, value, header);
    }
    return row;
}

struct XlTools {
    py::object workbook, cell, to_rows, column_letter;
};

XlTools xl_tools() {
    try {
        return {import_attr("openpyxl", "Workbook"), import_attr("openpyxl.cell", "WriteOnlyCell"),
                import_attr("openpyxl.utils.dataframe", "dataframe_to_rows"),
                import_attr("openpyxl.utils", "get_column_letter")};
    } catch (py::error_already_set& e) {
        if (!e.matches(PyExc_Exception)) throw;
        raise(PyExc_SystemError, "Could not import openpyxl. Please try to manually install it " + text(e.value()));
    }
}

// The workbook as openpyxl writes it in write-only mode: the rows of `plain`,
// the column types of `typed`, and a filter over `row_count` rows.
void write_with_openpyxl(const XlTools& xl, py::handle plain, py::handle typed, py::handle target, bool prep,
                         py::ssize_t row_count) {
    py::object book = xl.workbook(py::arg("write_only") = true);
    py::object data = book.attr("create_sheet")("Data");
    data.attr("freeze_panes") = "A2";
    py::object original = py::none();
    py::object columns = typed.attr("columns");
    if (prep) {
        original = book.attr("create_sheet")("__Original_Data");
        py::object types = book.attr("create_sheet")("__Data_Types");
        original.attr("sheet_state") = "veryHidden";
        types.attr("sheet_state") = "veryHidden";
        data.attr("column_dimensions")["A"].attr("hidden") = true;
        types.attr("append")(py::make_tuple("index", "Integer"));
        // Every frame column gets its type row, in the order "Data" shows them.
        py::object dtypes = typed.attr("dtypes");
        for (std::size_t i = 0; i < py::len(columns); ++i) {
            py::list row;
            row.append(columns[py::int_(i)]);
            row.append(type_label(text(dtypes.attr("iloc")[py::int_(i)])));
            types.attr("append")(row_for(xl.cell, types, row, false));
        }
    }
    long written = 0;
    for (py::handle r : xl.to_rows(plain, py::arg("index") = prep, py::arg("header") = true)) {
        py::list row(import_attr("builtins", "list")(r));
        bool empty = true;
        for (py::handle value : row) empty = empty && missing(value);
        if (empty) continue;
        if (prep) {
            if (written == 0) row[0] = py::str("index");
            original.attr("append")(row_for(xl.cell, original, import_attr("builtins", "list")(row), false));
        }
        data.attr("append")(row_for(xl.cell, data, row, written == 0));
        ++written;
    }
    if (prep) {
        data.attr("auto_filter").attr("ref") = py::str("A1:{}{}").format(xl.column_letter(py::len(columns) + 1), row_count + 2);
    }
    book.attr("save")(target);
    book.attr("close")();
}

// Sheet XML beyond this size goes the openpyxl way, which writes zip64.
constexpr std::size_t kNativeLimit = std::size_t(1) << 31;

// The same workbook, its data rows streamed natively into the frame that
// openpyxl writes without them; false when a value needs openpyxl.
bool write_native(const XlTools& xl, py::handle plain, py::handle typed, py::handle target, bool prep) {
    std::optional<xlsx::Table> table = xlsx::prepare(plain, prep);
    if (!table) return false;
    py::object buffer = import_attr("io", "BytesIO")();
    py::object empty = plain.attr("iloc")[py::slice(py::int_(0), py::int_(0), py::none())];
    write_with_openpyxl(xl, empty, typed, buffer, prep, table->rows);
    std::vector<xlsx::Entry> entries;
    py::object archive = import_attr("zipfile", "ZipFile")(buffer);
    for (py::handle name : archive.attr("namelist")()) {
        entries.push_back({text(name), archive.attr("read")(name).cast<std::string>()});
    }
    std::vector<std::string> sheets{"xl/worksheets/sheet1.xml"};
    if (prep) sheets.push_back("xl/worksheets/sheet2.xml");
    std::string path = text(target), failure;
    {
        py::gil_scoped_release released;
        std::string rows = xlsx::rows_xml(*table);
        if (rows.size() >= kNativeLimit) return false;
        try {
            xlsx::write_package(path, entries, sheets, rows);
        } catch (const std::exception& e) {
            failure = e.what();
        }
    }
    if (!failure.empty()) raise(PyExc_OSError, failure);
    return true;
}

}  // namespace

py::object export_to_xl(py::handle self, py::handle path, py::handle method, py::handle size, py::handle prep) {
    try {
        self.attr("timer").attr("start")();
        XlTools xl = xl_tools();
        py::object doc = sheet(self);
        check(!doc.attr("df").is_none(), "");
        py::object frame = sampled(doc.attr("df"), method, size).attr("reset_index")(py::arg("drop") = true);
        py::object plain = plain_columns(frame.attr("copy")());
        py::object tmp = py::str(path) + py::str(".tmp");
        bool for_prep = truth(prep);
        if (!write_native(xl, plain, frame, tmp, for_prep)) write_with_openpyxl(xl, plain, frame, tmp, for_prep, py::len(frame));
        rename_into_place(tmp, path);
        return self.attr("success")(py::str("Excel export completed in ") + seconds_text(self) +
                                    py::str(" seconds. File: ") + py::str(path));
    } catch (py::error_already_set& e) {
        if (!e.matches(PyExc_Exception)) throw;
        HandledException scope(e);
        py::object msg = py::str("Excel Export Failed failed (") + py::str(e.value()) + py::str(")");
        py::object details = import_attr("halvoracore.core_types", "Err").attr("get_err_traceback")();
        return self.attr("error")(py::arg("msg") = msg, py::arg("details") = details);
    }
}

}  // namespace hlv::sheetmgr
