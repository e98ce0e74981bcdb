#include "iam_admin/cloud_user.hpp"

#include "iam_admin/iam_calls.hpp"

namespace hlv::iam_admin {

py::object cloud_user_init(Args& a) {
    a[0].attr("username") = a[1];
    a[0].attr("account_id") = a[2];
    return py::none();
}

py::object cloud_user_str(Args& a) {
    return py::str("User - username: " + text(a[0].attr("username")) + " , account_id: " +
                   text(a[0].attr("account_id")));
}

py::object iam_manager_init(Args& a) {
    a[0].attr("region") = a[1];
    a[0].attr("auth") = a[2];
    // Named after the concrete class, so a subclass logs under its own name.
    py::object name = py::type::of(a[0]).attr("__name__");
    a[0].attr("logger") = py::module_::import("logging").attr("getLogger")(name);
    return py::none();
}

}  // namespace hlv::iam_admin
