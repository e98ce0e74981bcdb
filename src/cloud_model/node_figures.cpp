// Resource figures of a worker node: process counts, memory, cores and disk,
// read from the worker's last statistics (`system_stat`) or from its
// instance type.  A figure whose input is missing is None, never an error.
#include "cloud_model/node_parts.hpp"
#include "cloud_model/region_support.hpp"

namespace hlv::cloud_model {

namespace {

constexpr long kBytesPerGb = 1073741824;  // 2**30

py::object stat_key(const char* name) { return model_global("SysCmd").attr(name); }

// The statistic under SysCmd.<key>, when statistics are present and hold it.
std::optional<py::object> held_stat(py::handle self, const char* key) {
    py::object stats = self.attr("system_stat");
    // Empty statistics are treated like absent ones.
    if (!truthy(stats)) return std::nullopt;
    py::object k = stat_key(key);
    // Testing for the key first turns a statistic the worker did not send into "no value" instead
    // of a KeyError.
    if (!contains(stats, k)) return std::nullopt;
    return py::object(stats[k]);
}

// A held statistic that is not empty or zero.
std::optional<py::object> usable_stat(py::handle self, const char* key) {
    auto value = held_stat(self, key);
    // A number 0 therefore reads as missing, so a DISK_FREE of 0 gives None, not 0. The text "0"
    // is not empty and does pass; `whole` then makes it 0, which is why gb_of tests for zero
    // again.
    if (value && !truthy(*value)) return std::nullopt;
    return value;
}

// int(value): ints stay, floats are cut toward zero, decimal texts are read.
py::object whole(py::handle value) {
    // 2.9 becomes 2 and "12" becomes 12, but a text such as "1.5" raises ValueError, which is
    // passed on to the caller.
    PyObject* r = PyNumber_Long(value.ptr());
    if (!r) throw py::error_already_set();
    return py::reinterpret_steal<py::object>(r);
}

py::object whole_stat(py::handle self, const char* key) {
    auto value = usable_stat(self, key);
    return value ? whole(*value) : py::none();
}

// The built-in round: halves go to the even digit.
py::object rounded(py::handle number, int digits) { return import_attr("builtins", "round")(number, digits); }

py::object divided(py::handle a, py::handle b) {
    PyObject* r = PyNumber_TrueDivide(a.ptr(), b.ptr());
    if (!r) throw py::error_already_set();
    return py::reinterpret_steal<py::object>(r);
}

// The comparison can itself fail, for example for a text against a number, and reports that as -1;
// this must be tested before the result is read as a truth value.
bool positive(py::handle value) {
    const int r = PyObject_RichCompareBool(value.ptr(), py::int_(0).ptr(), Py_GT);
    if (r < 0) throw py::error_already_set();
    return r != 0;
}

// Multiplying before the division keeps whole byte counts exact until the single division that
// follows.
py::object times_100(py::handle value) { return py::reinterpret_borrow<py::object>(value) * py::int_(100); }

// bytes / 2**30 rounded to `digits` decimals; None for a missing or zero count.
py::object gb_of(py::handle bytes, int digits) {
    // 1610612736 bytes divided by 1073741824 gives 1.5.
    if (bytes.is_none() || !truthy(bytes)) return py::none();
    return rounded(divided(bytes, py::int_(kBytesPerGb)), digits);
}

py::object type_figure(py::handle self, const char* field) {
    py::object type_def = self.attr("instance_type_def");
    // init_node puts a placeholder in for a missing type, so None appears here only if the
    // attribute is changed afterwards.
    return type_def.is_none() ? py::none() : py::object(type_def.attr(field));
}

// An empty process list gives None, not 0, because usable_stat drops empty values;
// free_process_count is then None too.
py::object processes_count(Args& a) {
    auto processes = usable_stat(a[0], "PROCESS_MEMORY_LIST");
    return processes ? py::object(py::int_(py::len(*processes))) : py::none();
}

// Uses held_stat rather than usable_stat, so a limit of 0 is kept as 0 and stays distinct from "no
// limit reported".
py::object max_process_count(Args& a) {
    auto limit = held_stat(a[0], "MAX_PROCESS_COUNT");
    return limit ? whole(*limit) : py::none();
}

py::object free_process_count(Args& a) {
    py::object limit = a[0].attr("max_process_count");
    if (limit.is_none()) return py::none();
    py::object count = a[0].attr("processes_count");
    if (count.is_none()) return py::none();
    // A limit of 8 with 3 processes leaves 5. Nothing clamps the result, so more processes than
    // the limit give a negative number.
    return limit - count;
}

// Returns (process id, used memory) for the first entry whose id equals the argument. Ids are
// compared unconverted, so the text "12" does not match the number 12. An entry without a memory
// figure gives (id, None); no match or no list gives (None, None), so callers can always unpack
// two values.
py::object get_process_stat(Args& a) {
    auto processes = usable_stat(a[0], "PROCESS_MEMORY_LIST");
    if (processes) {
        const py::str id_key("process_id"), memory_key("used_memory");
        for (py::handle entry : *processes) {
            // The key test has to come before the indexing, so that an entry without an id is
            // skipped instead of raising.
            if (!contains(entry, id_key) || !equal(entry[id_key], a[1])) continue;
            py::object memory = contains(entry, memory_key) ? whole(entry[memory_key]) : py::none();
            return py::make_tuple(whole(entry[id_key]), memory);
        }
    }
    return py::make_tuple(py::none(), py::none());
}

py::object free_mem_percentage(Args& a) {
    py::object total = a[0].attr("total_mem_gb");
    // The positive test prevents a division by zero for types whose memory is 0.0, such as the
    // placeholder.
    if (total.is_none() || !positive(total)) return py::none();
    py::object free_gb = a[0].attr("free_mem_gb");
    if (free_gb.is_none()) return py::none();
    // With one argument, round gives a whole number, which is then turned into a float: 4.5 GB
    // free of 16 is 28.125, so 28.0. The input is free_mem_gb, already rounded to one decimal, so
    // small amounts are coarse.
    return py::float_(import_attr("builtins", "round")(divided(times_100(free_gb), total)));
}

// Unlike the memory percentage this is not rounded: 1 free of 8 gives 12.5. A total reported as
// the number 0 already arrives as None from disk_total, so it ends before the division.
py::object disk_free_percentage(Args& a) {
    py::object free = a[0].attr("disk_free");
    if (free.is_none()) return py::none();
    py::object total = a[0].attr("disk_total");
    if (total.is_none()) return py::none();
    return divided(times_100(free), total);
}

}  // namespace

void add_node_figure_bodies(Bodies& bodies) {
    bodies["CloudNode.processes_count"] = processes_count;
    bodies["CloudNode.max_process_count"] = max_process_count;
    bodies["CloudNode.free_process_count"] = free_process_count;
    bodies["CloudNode.get_process_stat"] = get_process_stat;
    bodies["CloudNode.free_mem_bytes"] = [](Args& a) { return whole_stat(a[0], "FREE_MEMORY"); };
    bodies["CloudNode.free_mem_gb"] = [](Args& a) { return gb_of(a[0].attr("free_mem_bytes"), 1); };
    bodies["CloudNode.total_mem_gb"] = [](Args& a) { return type_figure(a[0], "memory_gb"); };
    bodies["CloudNode.cpu_cores"] = [](Args& a) { return type_figure(a[0], "cpu_cores"); };
    // None is passed through before the conversion, because float(None) would raise.
    bodies["CloudNode.gpu_cores"] = [](Args& a) -> py::object {
        py::object gpus = type_figure(a[0], "gpu_cores");
        return gpus.is_none() ? gpus : py::object(py::float_(gpus));
    };
    bodies["CloudNode.free_mem_percentage"] = free_mem_percentage;
    bodies["CloudNode.disk_total"] = [](Args& a) { return whole_stat(a[0], "DISK_TOTAL"); };
    bodies["CloudNode.disk_free"] = [](Args& a) { return whole_stat(a[0], "DISK_FREE"); };
    bodies["CloudNode.disk_free_percentage"] = disk_free_percentage;

    // A local container takes its memory and cores from its own statistics instead of the instance
    // type, so they are None until statistics arrive. free_mem_percentage needs no override, since
    // it reads total_mem_gb through the object.
    bodies["LocalCloudNode.total_mem_bytes"] = [](Args& a) { return whole_stat(a[0], "TOTAL_MEMORY"); };
    bodies["LocalCloudNode.total_mem_gb"] = [](Args& a) { return gb_of(a[0].attr("total_mem_bytes"), 2); };
    bodies["LocalCloudNode.cpu_cores"] = [](Args& a) { return whole_stat(a[0], "CPU_CORES"); };
}

}  // namespace hlv::cloud_model
