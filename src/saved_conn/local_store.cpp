// The saved connections of every region live together in one list of the
// settings; the store reads it for one region and changes single records.
#include "common/errors.hpp"
#include "common/held_lock.hpp"
#include "common/pyutil.hpp"
#include "saved_conn/saved_conn.hpp"

namespace hlv::saved_conn {

namespace {

// The read, change and write of one change are one step for every store of
// this process, so two threads changing at once lose nothing.
constexpr double kStoreLockSec = 3;

py::object settings(py::handle self) { return self.attr("core_settings"); }

py::object store_lock() {
    return hlv::import_attr("halvoracore.saved_conn", "DefinedConnectionLocalReaderWriter").attr("_store_lock");
}

py::object record_type() { return hlv::import_attr("halvoracore.conn_config_model", "DefinedConnectionConfiguration"); }

py::list records_of(py::handle holder) { return holder.attr("saved_conn_conf_list"); }

// Writes the holder back; the settings only log a failed write, which would
// let a change that never reached the file look saved.
void write_back(py::handle self, py::handle holder) {
    settings(self).attr("saved_conn_confs") = holder;
    if (!py::bool_(py::getattr(settings(self), "last_save_ok", py::bool_(true)))) {
        hlv::raise(PyExc_OSError, "Could not save to core config file");
    }
}

// The position of the first record with `uuid`, or -1; every record walked
// over must be a saved-connection record.
py::ssize_t position_of(const py::list& records, py::handle uuid) {
    py::object kind = record_type();
    for (py::ssize_t i = 0; i < static_cast<py::ssize_t>(py::len(records)); ++i) {
        py::object record = records[i];
        hlv::check(py::isinstance(record, kind), "");
        if (py::object(record.attr("uuid")).equal(uuid)) return i;
    }
    return -1;
}

}  // namespace

void init_store(py::handle self) {
    self.attr("core_settings") = hlv::import_attr("halvoracore.core_settings", "core_settings_glbl");
    self.attr("logger") = hlv::get_logger("CORE");
}

py::list store_connections(py::handle self, py::handle region) {
    py::list found;
    py::object holder = settings(self).attr("saved_conn_confs");
    if (holder.is_none()) return found;
    py::object from_record = hlv::import_attr("halvoracore.cloud_model", "DefinedConnection").attr("from_saved_conn_conf");
    py::object cloud = region.attr("cloud"), name = region.attr("name");
    for (py::handle record : records_of(holder)) {
        if (!py::object(record.attr("cloud")).equal(cloud)) continue;
        if (!py::object(record.attr("region_name")).equal(name)) continue;
        found.append(from_record(record));
    }
    return found;
}

void store_add(py::handle self, py::handle saved_conn) {
    if (saved_conn.is_none()) {
        self.attr("logger").attr("warning")("Can not add None connection!");
        return;
    }
    hlv::HeldLock lock(store_lock(), kStoreLockSec);
    py::object holder = settings(self).attr("saved_conn_confs");
    records_of(holder).append(saved_conn.attr("to_saved_conn_conf")());
    write_back(self, holder);
}

void store_update(py::handle self, py::handle saved_conn) {
    if (saved_conn.is_none()) {
        self.attr("logger").attr("warning")("Can not update None connection!");
        return;
    }
    hlv::HeldLock lock(store_lock(), kStoreLockSec);
    py::object holder = settings(self).attr("saved_conn_confs");
    py::list records = records_of(holder);
    py::ssize_t at = position_of(records, saved_conn.attr("uuid"));
    if (at >= 0) records[at] = saved_conn.attr("to_saved_conn_conf")();
    write_back(self, holder);
}

void store_delete(py::handle self, py::handle conn_uuid) {
    hlv::HeldLock lock(store_lock(), kStoreLockSec);
    py::object holder = settings(self).attr("saved_conn_confs");
    py::list records = records_of(holder);
    py::ssize_t at = position_of(records, conn_uuid);
    if (at >= 0) records.attr("pop")(at);
    write_back(self, holder);
}

}  // namespace hlv::saved_conn
