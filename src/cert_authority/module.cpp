// cert_authority: per-session certificate authorities and certificates.
#include "cert_authority/session_certs.hpp"
#include "common/pyclass.hpp"

namespace py = pybind11;
using hlv::Args;
using hlv::Fn;
namespace ca = hlv::cert_authority;

PYBIND11_MODULE(cert_authority, m) {
    hlv::ClassBuilder c(m, "SSLSessionManager");
    // Seconds, counted from the moment a certificate is made: 365 * 24 * 3600 = 31536000, one
    // year.
    c.attr("CERT_NOT_AFTER", py::int_(31536000));
    c.attr("CERT_SUBJECT_STATE", py::str("California"));
    c.attr("CERT_SUBJECT_LOCALITY", py::str("San Francisco"));
    // The lifetime is copied from the class to the instance, where make_cert reads it, so a
    // subclass constant or a later change on the instance takes effect. A start of 0 means valid
    // from now.
    c.method(Fn("__init__").arg("self"), [](Args& a) {
        a[0].attr("cert_not_before") = 0;
        a[0].attr("cert_not_after") = a[0].attr("CERT_NOT_AFTER");
        return py::none();
    });
    c.method(Fn("get_final_package").arg("self").arg("host_name", py::str("localhost"), "str"),
             [](Args& a) -> py::object { return ca::final_package(a[0], a[1]); });
    c.method(Fn("generate_ca_root").arg("self").arg("ca_name").arg("cert_org"),
             [](Args& a) -> py::object { return ca::generate_ca_root(a[0], a[1], a[2]); });
    c.method(Fn("generate_host_cert").arg("self").arg("host", "str").arg("cert_org").arg("root_cert").arg("root_key"),
             [](Args& a) -> py::object { return ca::generate_host_cert(a[0], a[1], a[2], a[3], a[4]); });
    // Bound as a method because both generate_ca_root and generate_host_cert call it through self;
    // renaming it here breaks them.
    c.method(Fn("_make_cert").arg("self").arg("cert_name").arg("cert_org"),
             [](Args& a) { return ca::make_cert(a[0], a[1], a[2]); });
    // A static method has no self in its arguments, so a[0] is already the certificate, even when
    // final_package calls it on the instance.
    c.static_method(Fn("get_srv_pem").arg("cert").arg("key"),
                    [](Args& a) -> py::object { return ca::srv_pem(a[0], a[1]); });
    c.static_method(Fn("get_app_pem").arg("cert").arg("key").arg("root_cert"),
                    [](Args& a) -> py::object { return ca::app_pem(a[0], a[1], a[2]); });
    c.build();
}
