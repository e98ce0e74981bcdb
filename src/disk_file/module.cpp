// Local file services and the worksheet file: LocalFile, LocalFileReadStats, SheetdocFile.
#include "common/pyutil.hpp"
#include "disk_file/support.hpp"

namespace py = pybind11;

// Fills the Python module in steps: names from neighbouring packages become module attributes,
// then the stats record, the worksheet file and the CSV lines are added, and last LocalFile is put
// together. One builder collects the class while each add_ function contributes its group of
// methods, and build() runs after the last group.
PYBIND11_MODULE(disk_file, m) {
    // Neighbours bound as module globals, the way a `from ... import` would.
    const std::pair<const char*, const char*> imports[] = {
        {"halvoracore.core_types", "CoreDef"},
        {"halvoracore.log_setup", "Log"},
        {"halvoracore.log_setup", "get_logger"},
        {"halvoracore.wire_messages", "FileStatus"},
        {"halvoracore.sampling", "SamplingSettings"},
    };
    for (const auto& [module, name] : imports) m.attr(name) = hlv::import_attr(module, name);
    hlv::disk_file::make_read_stats_record(m);
    hlv::disk_file::make_sheetdoc_file(m);
    hlv::disk_file::make_csv_lines(m);

    hlv::ClassBuilder local_file(m, "LocalFile");
    local_file.doc("Services over files on the local disk: read statistics, CSV loading with sampling, listings, archives, deletion.");
    // Reads Log and get_logger back from the module, so the import loop must have bound both by
    // now.
    local_file.attr("logger", m.attr("get_logger")(m.attr("Log").attr("CORE")));
    hlv::disk_file::add_read_stats(local_file);
    hlv::disk_file::add_encoding(local_file);
    hlv::disk_file::add_other_stats(local_file);
    hlv::disk_file::add_sampling(local_file);
    hlv::disk_file::add_csv_loading(local_file);
    hlv::disk_file::add_file_status(local_file);
    hlv::disk_file::add_paths(local_file);
    local_file.build();
}
