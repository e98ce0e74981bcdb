// SSLSessionManager: throwaway certificate authorities and certificates of one session.
//
// All cryptography goes through pyOpenSSL's `crypto` module; serials and
// name suffixes come from Python's shared `random` generator.
#pragma once
#include "common/pch.hpp"

namespace hlv::cert_authority {

namespace py = pybind11;

py::object make_cert(py::handle self, py::handle cert_name, py::handle cert_org);
// (certificate, key) of a self-signed authority.
py::tuple generate_ca_root(py::handle self, py::handle ca_name, py::handle cert_org);
// (certificate, key) of a certificate for `host` issued by the given authority.
py::tuple generate_host_cert(py::handle self, py::handle host, py::handle cert_org, py::handle root_cert,
                             py::handle root_key);
py::tuple final_package(py::handle self, py::handle host_name);

// PEM texts: the blocks follow one another with nothing between them.
py::str certificate_pem(py::handle cert);
py::str private_key_pem(py::handle key);
py::str srv_pem(py::handle cert, py::handle key);
py::str app_pem(py::handle cert, py::handle key, py::handle root_cert);

}  // namespace hlv::cert_authority
