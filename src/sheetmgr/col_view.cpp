// The column view list: one record per column of the current frame, with
// dense view indexes that keep the order the user gave the columns.
#include "common/errors.hpp"
#include "common/pyutil.hpp"
#include "sheetmgr/sheetmgr.hpp"

namespace hlv::sheetmgr {

namespace {

// Bounds the passes spent on one index in reorder_col_view. Going past it ends the whole
// reordering, with the indexes assigned so far left in place.
constexpr int kMaxPasses = 10000;

py::object view_stat(py::handle name, py::ssize_t index) {
    py::dict kw;
    kw["col_name"] = name;
    kw["view_index"] = index;
    return import_attr("halvoracore.sheetdoc", "ColViewStat")(**kw);
}

bool greater(py::handle a, py::handle b) {
    int r = PyObject_RichCompareBool(a.ptr(), b.ptr(), Py_GT);
    // A negative result means that the comparison itself raised in Python; the pending exception
    // has to be passed on, not read as "not greater".
    if (r < 0) throw py::error_already_set();
    return r == 1;
}

// One pass over the list for index i: its holders, and the first record with
// the smallest index above i.
struct Scan {
    int holders = 0;
    py::object next_value;
    // Stays -1 when no record has an index above i; next_value is meaningful only once this is
    // set.
    py::ssize_t next_at = -1;
};

Scan scan(const py::list& stats, const py::int_& i) {
    Scan s;
    for (py::ssize_t at = 0; at < static_cast<py::ssize_t>(stats.size()); ++at) {
        py::object index = stats[at].attr("view_index");
        if (index.equal(i)) ++s.holders;
        // The strict comparison keeps the earliest record among equals, so ties are settled by
        // list order.
        if (greater(index, i) && (s.next_at < 0 || greater(s.next_value, index))) {
            s.next_value = index;
            s.next_at = at;
        }
    }
    return s;
}

}  // namespace

void reset_col_view(py::handle self) {
    if (py::bool_(self.attr("running_on_node"))) return;
    py::object doc = sheet(self);
    py::object stats = doc.attr("col_view_stat_list");
    // Emptied and refilled in place, so whoever holds this list sees the new records. The user's
    // column order is given up: indexes follow the frame, from 0 up.
    stats.attr("clear")();
    py::object df = doc.attr("df");
    check(!df.is_none(), "");
    py::object columns = df.attr("columns");
    py::ssize_t count = py::len(columns);
    for (py::ssize_t i = 0; i < count; ++i) stats.attr("append")(view_stat(columns[py::int_(i)], i));
}

// Builds a new list in frame order. A column that already has a record keeps it, with its view
// index; records of columns no longer in the frame drop out.
void refresh_col_view(py::handle self) {
    if (py::bool_(self.attr("running_on_node"))) return;
    py::object doc = self.attr("sheetdoc");
    if (doc.is_none() || doc.attr("df").is_none()) return;
    py::list fresh;
    py::object df = doc.attr("df");
    py::object columns = df.attr("columns");
    py::ssize_t count = py::len(columns);
    py::object present = doc.attr("col_view_stat_list");
    py::ssize_t known = py::len(present);
    for (py::ssize_t i = 0; i < count; ++i) {
        check(!doc.attr("df").is_none(), "");
        py::object name = columns[py::int_(i)];
        // A provisional record for a column not seen before. Its position may clash with an index
        // that a kept record holds, which the reordering at the end sorts out.
        py::object entry = view_stat(name, i);
        for (py::ssize_t at = 0; at < known; ++at) {
            py::object old = present[py::int_(at)];
            if (py::object(old.attr("col_name")).equal(name)) {
                entry = old;
                break;
            }
        }
        fresh.append(entry);
    }
    // The list must be in place before the call below, because the reordering works on the
    // worksheet's current records.
    doc.attr("col_view_stat_list") = fresh;
    self.attr("reorder_col_view_index")();
}

// Makes the indexes dense, settling 0, 1, 2 and so on in turn. A gap is closed by pulling down the
// next higher index: 0, 2, 5 becomes 0, 1, 5 and then 0, 1, 2. Duplicates are spread upwards: 0,
// 0, 1 becomes 0, 1, 1 and then 0, 1, 2. The records change, not their places in the list.
void reorder_col_view(py::handle self) {
    py::list stats = sheet(self).attr("col_view_stat_list");
    py::ssize_t n = static_cast<py::ssize_t>(stats.size());
    for (py::ssize_t index = 0; index < n; ++index) {
        py::int_ i(index);
        for (int pass = 1;; ++pass) {
            if (pass > kMaxPasses) {
                logger().attr("debug")("Could not exit loop..");
                return;
            }
            Scan s = scan(stats, i);
            if (s.holders == 1) break;
            if (s.holders == 0) {
                // When nothing lies above the gap, the last record in the list takes the index.
                // The next pass then counts the holders again.
                stats[s.next_at >= 0 ? s.next_at : n - 1].attr("view_index") = i;
                continue;
            }
            bool first = true;
            for (py::handle entry : stats) {
                if (!py::object(entry.attr("view_index")).equal(i)) continue;
                // The first holder in list order keeps the index; the others move up by one and
                // are separated when the outer loop reaches that index.
                if (!first) entry.attr("view_index") = py::int_(index + 1);
                first = false;
            }
        }
    }
}

}  // namespace hlv::sheetmgr
