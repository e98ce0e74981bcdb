// The Excel export: the workbook openpyxl would write in write-only mode,
// its data rows streamed natively where every value allows it.
#include <cmath>

#include "common/beside_file.hpp"
#include "common/errors.hpp"
#include "common/path_arg.hpp"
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

// Refuses, before anything is written, a sheet "Data" larger than a sheet
// can be: readers would drop the rest.
void check_sheet_size(py::handle frame, bool prep) {
    constexpr py::ssize_t kColumns = 16384, kRows = 1048576;
    auto refuse = [](py::ssize_t needed, const char* what, py::ssize_t limit) {
        raise(PyExc_ValueError, "The export needs " + std::to_string(needed) + what + ", more than the " +
                                    std::to_string(limit) + " of an Excel sheet");
    };
    py::ssize_t columns = py::len(frame.attr("columns")) + (prep ? 1 : 0);
    if (columns > kColumns) refuse(columns, prep ? " columns with its row-position column" : " columns", kColumns);
    py::ssize_t rows = py::len(frame) + 1;
    if (rows > kRows && !prep) {
        // Without the row positions, rows whose cells are all missing are left out.
        rows = 1 + frame.attr("notna")().attr("any")(py::arg("axis") = 1).attr("sum")().cast<py::ssize_t>();
    }
    if (rows > kRows) refuse(rows, " rows with its header row", kRows);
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

// A value as openpyxl is to write it: as it is where openpyxl writes the cell
// meant, else in a cell of its own (a number in its shortest text, a text
// that openpyxl would take for a formula or an error value).
py::object openpyxl_value(const XlTools& xl, py::handle sheet, const xlsx::CellValue& c, bool header) {
    py::object value = py::none();
    const char* type = nullptr;
    switch (c.kind) {
        case xlsx::CellValue::Missing: break;
        case xlsx::CellValue::Bool: value = py::bool_(c.number != 0); break;
        case xlsx::CellValue::Number: {
            value = py::float_(c.number);
            // openpyxl writes "%.16g", which is the shortest text only for whole numbers below 1e16.
            if (!std::isfinite(c.number) || (c.number == std::trunc(c.number) && std::fabs(c.number) < 1e16)) break;
            std::string digits;
            xlsx::put_number(digits, c.number);
            value = py::str(digits);
            type = "n";
            break;
        }
        case xlsx::CellValue::Text: {
            value = c.object;
            Py_ssize_t n = 0;
            const char* s = PyUnicode_AsUTF8AndSize(value.ptr(), &n);
            if (!s) throw py::error_already_set();
            if (xlsx::formula_or_error_like(s, n)) type = "s";
            break;
        }
        case xlsx::CellValue::Date: value = c.object; break;
    }
    if (!header && !type) return value;
    py::object cell = xl.cell(sheet, py::arg("value") = value);
    if (header) cell.attr("style") = "Pandas";
    if (type) cell.attr("data_type") = type;
    return cell;
}

py::list openpyxl_row(const XlTools& xl, py::handle sheet, const std::vector<xlsx::CellValue>& cells, bool header) {
    py::list row;
    for (const xlsx::CellValue& c : cells) row.append(openpyxl_value(xl, sheet, c, header));
    return row;
}

// The sheets of a workbook in write-only mode: the rows of `plain`, the
// column types of `typed`, and a filter over `row_count` rows.
void fill_workbook(const XlTools& xl, const xlsx::CellReader& reader, py::handle book, py::handle plain,
                   py::handle typed, bool prep, py::ssize_t row_count) {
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
            std::vector<xlsx::CellValue> row{reader.read(columns[py::int_(i)]),
                                             reader.read(py::str(type_label(text(dtypes.attr("iloc")[py::int_(i)]))))};
            types.attr("append")(openpyxl_row(xl, types, row, false));
        }
    }
    long written = 0;
    std::vector<xlsx::CellValue> cells;
    for (py::handle r : xl.to_rows(plain, py::arg("index") = prep, py::arg("header") = true)) {
        cells.clear();
        bool empty = true;
        for (py::handle value : r) {
            cells.push_back(reader.read(value));
            empty = empty && cells.back().missing();
        }
        if (empty) continue;
        if (prep) {
            if (written == 0) cells[0] = reader.read(py::str("index"));
            original.attr("append")(openpyxl_row(xl, original, cells, false));
        }
        data.attr("append")(openpyxl_row(xl, data, cells, written == 0));
        ++written;
    }
    if (prep) {
        data.attr("auto_filter").attr("ref") = py::str("A1:{}{}").format(xl.column_letter(py::len(columns) + 1), row_count + 2);
    }
}

// The sheets of a workbook given up half-written are ended here, not by the
// garbage collector after their streams are gone.
void end_sheets(py::handle book) {
    for (py::handle sheet : book.attr("worksheets")) {
        try {
            sheet.attr("close")();
        } catch (py::error_already_set&) {
            // The sheet's stream already ended with the error being reported.
        }
    }
}

// The workbook as openpyxl writes it in write-only mode.
void write_with_openpyxl(const XlTools& xl, const xlsx::CellReader& reader, py::handle plain, py::handle typed,
                         py::handle target, bool prep, py::ssize_t row_count) {
    py::object book = xl.workbook(py::arg("write_only") = true);
    try {
        fill_workbook(xl, reader, book, plain, typed, prep, row_count);
    } catch (py::error_already_set&) {
        end_sheets(book);
        throw;
    }
    book.attr("save")(target);
    book.attr("close")();
}

// Sheet XML beyond this size goes the openpyxl way, which writes zip64.
constexpr std::size_t kNativeLimit = std::size_t(1) << 31;

// The same workbook, its data rows streamed natively into the frame that
// openpyxl writes without them; false when a value needs openpyxl.
bool write_native(const XlTools& xl, const xlsx::CellReader& reader, py::handle plain, py::handle typed,
                  py::handle target, bool prep) {
    std::optional<xlsx::Table> table = xlsx::prepare(plain, prep, reader);
    if (!table) return false;
    py::object buffer = import_attr("io", "BytesIO")();
    py::object empty = plain.attr("iloc")[py::slice(py::int_(0), py::int_(0), py::none())];
    write_with_openpyxl(xl, reader, empty, typed, buffer, prep, table->rows);
    std::vector<xlsx::Entry> entries;
    py::object archive = import_attr("zipfile", "ZipFile")(buffer);
    for (py::handle name : archive.attr("namelist")()) {
        entries.push_back({text(name), archive.attr("read")(name).cast<std::string>()});
    }
    std::vector<std::string> sheets{"xl/worksheets/sheet1.xml"};
    if (prep) sheets.push_back("xl/worksheets/sheet2.xml");
    std::string path = fs_bytes(target), failure;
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

py::object export_to_xl(py::handle self, py::handle file_path, py::handle method, py::handle size, py::handle prep) {
    try {
        self.attr("timer").attr("start")();
        py::str path = fs_path(file_path);
        XlTools xl = xl_tools();
        py::object doc = sheet(self);
        check(!doc.attr("df").is_none(), "");
        py::object frame = sampled(doc.attr("df"), method, size).attr("reset_index")(py::arg("drop") = true);
        check_sheet_size(frame, truth(prep));
        py::object plain = plain_columns(frame.attr("copy")());
        BesideFile tmp(path, suffixed(path, ".tmp"));
        bool for_prep = truth(prep);
        xlsx::CellReader reader;
        if (!write_native(xl, reader, plain, frame, tmp.path(), for_prep)) {
            write_with_openpyxl(xl, reader, plain, frame, tmp.path(), for_prep, py::len(frame));
        }
        tmp.commit(FinalMode::Usual);
        return self.attr("success")(py::str("Excel export completed in ") + seconds_text(self) +
                                    py::str(" seconds. File: ") + path_text(path));
    } catch (py::error_already_set& e) {
        if (!e.matches(PyExc_Exception)) throw;
        HandledException scope(e);
        py::object msg = py::str("Excel Export Failed failed (") + py::str(e.value()) + py::str(")");
        py::object details = import_attr("halvoracore.core_types", "Err").attr("get_err_traceback")();
        return self.attr("error")(py::arg("msg") = msg, py::arg("details") = details);
    }
}

}  // namespace hlv::sheetmgr
