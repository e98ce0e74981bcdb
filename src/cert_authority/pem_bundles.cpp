/*
 * Turns pyOpenSSL certificate and key objects into PEM text, singly or as bundles. Each object is
 * dumped to bytes, the bytes are joined, and the result is decoded once to a Python str.
 */
#include "cert_authority/session_certs.hpp"

namespace hlv::cert_authority {

namespace {

py::object crypto() { return py::module_::import("OpenSSL.crypto"); }

py::bytes dump_certificate(py::handle cert) {
    py::object c = crypto();
    return c.attr("dump_certificate")(c.attr("FILETYPE_PEM"), cert);
}

// Unencrypted: the session's consumer loads the key without a pass phrase.
py::bytes dump_private_key(py::handle key) {
    py::object c = crypto();
    return c.attr("dump_privatekey")(c.attr("FILETYPE_PEM"), key);
}

py::str decode(const std::string& pem) { return py::bytes(pem).attr("decode")("utf-8"); }

}  // namespace

py::str certificate_pem(py::handle cert) { return decode(dump_certificate(cert)); }

py::str private_key_pem(py::handle key) { return decode(dump_private_key(key)); }

py::str srv_pem(py::handle cert, py::handle key) {
    return decode(std::string(dump_private_key(key)) + std::string(dump_certificate(cert)));
}

// The order matters to TLS loaders that read a chain from one file: the certificate matching the
// key comes first, then the authority that issued it.
py::str app_pem(py::handle cert, py::handle key, py::handle root_cert) {
    return decode(std::string(dump_private_key(key)) + std::string(dump_certificate(cert)) +
                  std::string(dump_certificate(root_cert)));
}

}  // namespace hlv::cert_authority
