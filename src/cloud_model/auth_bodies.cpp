// Cloud credentials: the local machine (none needed) and AWS, by an explicit
// key pair or by a named profile whose keys are loaded on demand.
//
// No key, secret or token ever goes into a text form, a log line or an
// error text.
#include "cloud_model/bodies.hpp"
#include "common/errors.hpp"
#include "common/pyutil.hpp"

namespace hlv::cloud_model {

namespace {

using namespace pybind11::literals;

// Stands for a stored credential in a text form: it shows that one is set,
// but neither its characters nor its length.
const char* const kMask = "********";

py::object masked(py::handle value) { return value.is_none() ? py::str("None") : py::str(kMask); }

// ------------------------------------------------------------ AWS

py::object aws_init(Args& a) {
    py::handle self = a[0];
    self.attr("cloud") = "AWS";
    self.attr("aws_profile") = a[4];
    self.attr("_aws_access_key_id") = a[1];
    self.attr("_aws_secret_access_key") = a[2];
    self.attr("_aws_session_token") = a[3];
    return py::none();
}

// Raises SSOError from the SDK's single-sign-on error `e`, with `e` as its
// cause, as `raise SSOError(e) from e` would.
[[noreturn]] void raise_sso_error(py::error_already_set& e) {
    hlv::HandledException handled(e);
    const py::object error = hlv::import_attr("halvoracore.util", "SSOError")(e.value());
    PyException_SetCause(error.ptr(), e.value().inc_ref().ptr());
    PyErr_SetObject(reinterpret_cast<PyObject*>(Py_TYPE(error.ptr())), error.ptr());
    throw py::error_already_set();
}

// The profile's credentials, read whole before anything is stored, so a
// failed load leaves the stored keys as they were.
py::object populate_keys_from_profile(Args& a) {
    py::handle self = a[0];
    if (!py::bool_(self.attr("_needs_populating_access_key")())) return py::none();
    const py::object session = hlv::import_attr("boto3", "Session")("profile_name"_a = self.attr("aws_profile"));
    const py::module_ sdk_errors = py::module_::import("botocore.exceptions");
    py::object access_key, secret_key, token;
    try {
        const py::object credentials = session.attr("get_credentials")();
        hlv::check(py::isinstance(credentials, hlv::import_attr("botocore.credentials", "Credentials")), "");
        access_key = credentials.attr("access_key");
        secret_key = credentials.attr("secret_key");
        token = credentials.attr("token");
    } catch (py::error_already_set& e) {
        if (e.matches(sdk_errors.attr("SSOTokenLoadError")) || e.matches(sdk_errors.attr("UnauthorizedSSOTokenError")))
            raise_sso_error(e);
        throw;
    }
    self.attr("_aws_access_key_id") = access_key;
    self.attr("_aws_secret_access_key") = secret_key;
    self.attr("_aws_session_token") = token;
    return py::none();
}

// A key property: the stored key, loaded from the profile first when none
// is stored.
Impl loading_key(const char* field) {
    return [field](Args& a) {
        if (a[0].attr(field).is_none()) a[0].attr("_populate_keys_from_profile")();
        return a[0].attr(field);
    };
}

py::object aws_to_dict(Args& a) {
    py::handle self = a[0];
    py::dict d;
    d["cloud"] = self.attr("cloud");
    d["aws_access_key_id"] = self.attr("aws_access_key_id");
    d["aws_secret_access_key"] = self.attr("aws_secret_access_key");
    d["aws_session_token"] = self.attr("aws_session_token");
    d["aws_profile"] = self.attr("aws_profile");
    return d;
}

// The properties are read as the text form always read them (so a profile
// may be loaded first), but every key is shown masked.
py::object aws_str(Args& a) {
    py::handle self = a[0];
    const py::object key_id = masked(self.attr("aws_access_key_id"));
    const py::object secret = masked(self.attr("aws_secret_access_key"));
    const py::object token = masked(self.attr("aws_session_token"));
    return py::str("aws_access_key_id: {} - aws_secret_access_key: {} - aws_session_token : {} - aws_profile: {}")
        .format(key_id, secret, token, py::str(self.attr("aws_profile")));
}

// ------------------------------------------------------------ factory

// A stored value as text; None stays None, since the record tells an absent
// key or profile by None (to_dict writes None for them).
py::object text_or_none(py::handle value) {
    return value.is_none() || py::isinstance<py::str>(value) ? py::reinterpret_borrow<py::object>(value)
                                                             : py::object(py::str(value));
}

py::object from_dict(Args& a) {
    const py::object d = a[0];
    const py::str cloud(d["cloud"]);
    if (cloud.attr("upper")().equal(py::str("AWS"))) {
        py::dict keys;
        for (const char* name : {"aws_access_key_id", "aws_secret_access_key", "aws_session_token", "aws_profile"})
            keys[name] = text_or_none(d[name]);
        return hlv::import_attr("halvoracore.cloud_model", "AWSCloudAuth")(**keys);
    }
    if (cloud.attr("lower")().equal(py::str("local")))
        return hlv::import_attr("halvoracore.cloud_model", "LocalCloudAuth")();
    hlv::raise(PyExc_SystemError, "Unknown cloud " + std::string(cloud));
}

}  // namespace

void add_auth_bodies(Bodies& b) {
    b["CloudAuth.to_dict"] = [](Args&) -> py::object {
        PyErr_SetNone(PyExc_NotImplementedError);
        throw py::error_already_set();
    };
    b["CloudAuth.get_ready"] = [](Args&) { return py::none(); };
    b["CloudAuth.is_ready"] = [](Args&) { return py::none(); };

    b["LocalCloudAuth.__init__"] = [](Args& a) {
        a[0].attr("cloud") = "local";
        return py::none();
    };
    b["LocalCloudAuth.to_dict"] = [](Args& a) {
        py::dict d;
        d["cloud"] = a[0].attr("cloud");
        return d;
    };
    b["LocalCloudAuth.__str__"] = [](Args&) { return py::str("Local Cloud Auth - none needed"); };
    b["LocalCloudAuth.get_ready"] = [](Args&) { return py::none(); };
    b["LocalCloudAuth.is_ready"] = [](Args&) { return py::bool_(true); };

    b["AWSCloudAuth.__init__"] = aws_init;
    b["AWSCloudAuth.get_ready"] = [](Args& a) {
        a[0].attr("_populate_keys_from_profile")();
        return py::none();
    };
    b["AWSCloudAuth.is_ready"] = [](Args& a) {
        return py::bool_(!a[0].attr("_aws_access_key_id").is_none() && !a[0].attr("_aws_secret_access_key").is_none());
    };
    b["AWSCloudAuth.aws_access_key_id"] = loading_key("_aws_access_key_id");
    b["AWSCloudAuth.aws_secret_access_key"] = loading_key("_aws_secret_access_key");
    b["AWSCloudAuth.aws_session_token"] = [](Args& a) { return a[0].attr("_aws_session_token"); };
    b["AWSCloudAuth.to_dict"] = aws_to_dict;
    b["AWSCloudAuth.__str__"] = aws_str;
    b["AWSCloudAuth._populate_keys_from_profile"] = populate_keys_from_profile;
    b["AWSCloudAuth._needs_populating_access_key"] = [](Args& a) {
        return py::bool_(!a[0].attr("aws_profile").is_none());
    };

    b["CloudAuthFactory.from_dict"] = from_dict;
}

}  // namespace hlv::cloud_model
