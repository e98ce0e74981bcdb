/*
 * Reads and writes the saved accounts and the default one through the core settings, and prepares
 * the default account's credentials when the manager is made. No list is cached: each operation
 * rebuilds the accounts from the settings, and a change is saved by writing the whole list back.
 * The operations call each other through Python attributes of `self`, so an override there takes
 * effect here too.
 */
#include "cloud_profile/cloud_profile.hpp"

#include "common/errors.hpp"
#include "common/pyutil.hpp"

namespace hlv::cloud_profile {

namespace {

py::object cloud_conf() { return hlv::import_attr("halvoracore.cloud_profile", "CloudConf"); }

py::object settings(py::handle self) { return self.attr("core_settings"); }

void log_with_trace(py::handle self, const char* level, const char* message, py::error_already_set& e) {
    // With exc_info set, logging takes the exception being handled at that moment, so this scope
    // has to last until the log call returns.
    hlv::HandledException scope(e);
    self.attr("logger").attr(level)(message, py::arg("exc_info") = true);
}

}  // namespace

void init_manager(py::handle self) {
    self.attr("core_settings") = hlv::import_attr("halvoracore.core_settings", "core_settings_glbl");
    self.attr("logger") = hlv::get_logger("CORE");
    // Comes last because _startup reads the settings and may write to the logger.
    self.attr("_startup")();
}

// A broken default account never stops the manager from being made.
void startup(py::handle self) {
    try {
        py::object account = self.attr("get_default_cloud_profile")();
        if (!account.is_none() && !account.attr("cloud_auth").is_none()) self.attr("_startup_with")(account);
    } catch (py::error_already_set& e) {
        if (!e.matches(PyExc_Exception)) throw;
        log_with_trace(self, "error", "Could not startup CloudConfManager", e);
    }
}

void startup_with(py::handle self, py::handle cloud_profile) {
    py::object auth = cloud_profile.attr("cloud_auth");
    hlv::check(!auth.is_none(), "");
    try {
        auth.attr("get_ready")();
    } catch (py::error_already_set& e) {
        // Only a failed SSO login is reduced to a warning. Other errors go on to the caller:
        // startup logs them, while from_profile lets them out.
        if (!e.matches(hlv::import_attr("halvoracore.util", "SSOError"))) throw;
        self.attr("logger").attr("warning")("SSO Login feature is disabled.");
    }
}

// The account is made and prepared but not added to the saved list.
py::object from_profile(py::handle self, py::handle profile) {
    py::object account = cloud_conf()(py::arg("profile") = profile);
    self.attr("_startup_with")(account);
    return account;
}

// None means either that no default is set or that it could not be built; only the second case
// leaves a warning in the log.
py::object default_cloud_profile(py::handle self) {
    try {
        py::object conf = settings(self).attr("cloud_default_config");
        if (conf.is_none()) return py::none();
        return cloud_conf().attr("from_conf_dict")(conf);
    } catch (py::error_already_set& e) {
        if (!e.matches(PyExc_Exception)) throw;
        log_with_trace(self, "warning", "Could not get default cloud conf", e);
        return py::none();
    }
}

// When several accounts share the region, the first in the saved order is returned.
py::object cloud_profile_of(py::handle self, py::handle region) {
    for (py::handle account : self.attr("get_cloud_config_list")()) {
        if (py::object(account.attr("cloud_region")).equal(py::reinterpret_borrow<py::object>(region))) return py::reinterpret_borrow<py::object>(account);
    }
    return py::none();
}

py::list cloud_config_list(py::handle self) {
    py::list accounts;
    py::object stored = settings(self).attr("cloud_config_list");
    if (stored.is_none()) return accounts;
    py::object from_conf = cloud_conf().attr("from_conf_dict");
    // No error is caught here, so one stored account that cannot be built makes the whole call
    // raise.
    for (py::handle conf : stored) {
        py::object account = from_conf(conf);
        if (!account.is_none()) accounts.append(account);
    }
    return accounts;
}

void set_cloud_config_list(py::handle self, py::handle cloud_profile_list, py::handle default_index) {
    py::list confs;
    // All accounts are converted before the settings are touched, so a failure here leaves the
    // saved list as it was.
    for (py::handle account : cloud_profile_list) confs.append(account.attr("to_conf_dict")());
    settings(self).attr("cloud_config_list") = confs;
    // None means that the stored default index stays as it is.
    if (!default_index.is_none()) settings(self).attr("cloud__default_config_index") = default_index;
}

// Stored positions equal list positions (saving numbers the sections from 0),
// so the default index is compared with the position of the deleted account.
bool delete_cloud_config(py::handle self, py::handle cloud_profile) {
    hlv::check(!cloud_profile.is_none(), "You must provide a cloud conf to delete");
    py::list accounts = self.attr("get_cloud_config_list")();
    const std::size_t count = py::len(accounts);
    for (std::size_t i = 0; i < count; ++i) {
        // The list holds newly built objects, so the account is found by equality, not by
        // identity.
        if (!py::object(accounts[i]).equal(py::reinterpret_borrow<py::object>(cloud_profile))) continue;
        py::object index = settings(self).attr("cloud__default_config_index");
        accounts.attr("pop")(i);
        py::object new_default = py::none();
        // With accounts A, B, C and default 1, deleting B makes the default 0, which is A.
        // Deleting A lowers it to 0, which is still B, and deleting C leaves it alone. Deleting
        // the only account while it is the default stores -1.
        if (py::int_(i).equal(index)) new_default = py::int_(py::len(accounts) > 0 ? 0 : -1);
        // The accounts after the deleted one move up a place, the default with them.
        else if (py::isinstance<py::int_>(index) && index.cast<long long>() > static_cast<long long>(i))
            new_default = py::int_(index.cast<long long>() - 1);
        self.attr("set_cloud_config_list")(accounts, new_default);
        // Stops at the first match, so an equal account further down the list is kept.
        return true;
    }
    return false;
}

}  // namespace hlv::cloud_profile
