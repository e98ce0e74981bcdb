/*
 * Chooses the provider class for a region, fills the fields that providers share and matches
 * connection kinds for the listings. `provider_for` calls the Python class that fits the region,
 * and that class's `__init__` comes back to `init_provider`. Classes are fetched by name at call
 * time, so the extension module must be loaded first.
 */
#include "common/pyutil.hpp"
#include "saved_conn/saved_conn.hpp"

namespace hlv::saved_conn {

py::object kind(const char* name) {
    return hlv::import_attr("halvoracore.saved_conn", "DefinedConnectionType").attr(name);
}

// The kinds form a plain enumeration: an integer never stands for a member.
bool takes(py::handle wanted, const char* name) { return wanted.is_none() || kind(name).equal(wanted); }

void init_provider(py::handle self, py::handle region) {
    self.attr("region") = region;
    self.attr("cloud_manager") = hlv::import_attr("halvoracore.compute_node", "cloud_manager_glbl");
    // A new store for each provider; the stores still exclude each other through the lock on their
    // class.
    self.attr("conn_reader_writer") = hlv::import_attr("halvoracore.saved_conn", "DefinedConnectionLocalReaderWriter")();
    self.attr("logger") = hlv::get_logger("CORE");
}

py::object provider_for(py::handle region) {
    auto own = [](const char* name) { return hlv::import_attr("halvoracore.saved_conn", name); };
    if (py::isinstance(region, hlv::import_attr("halvoracore.cloud_model", "K8sRegion"))) {
        return own("K8sDefinedConnectionProvider")(region);
    }
    if (py::isinstance(region, hlv::import_attr("halvoracore.cloud_model", "AWSRegion"))) {
        return own("LocalSavedDefinedConnectionProvider")(region);
    }
    // Raised with the type's name, so an unsupported region fails here and not later in some
    // operation.
    PyErr_SetObject(PyExc_NotImplementedError,
                    py::str("Unable to create DefinedConnectionProvider for region type: {}")
                        .format(py::type::handle_of(region).attr("__name__"))
                        .ptr());
    throw py::error_already_set();
}

}  // namespace hlv::saved_conn
