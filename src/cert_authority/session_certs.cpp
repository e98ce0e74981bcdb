/*
 * Builds the certificates of a session through pyOpenSSL. final_package makes two separate chains,
 * node and app, each an authority plus one host certificate signed by it, and returns them as PEM
 * text. The steps call one another through the Python object, not directly, so overridden methods
 * and instance settings are honoured. make_cert supplies the fields both kinds of certificate
 * share; the generate functions then add issuer, public key and extensions, and sign last.
 */
#include "cert_authority/session_certs.hpp"

#include "common/pyutil.hpp"

namespace hlv::cert_authority {

namespace {

constexpr const char* digest = "sha512";
constexpr int key_bits = 2048;
// 2^64 - 1, the largest value of 64 bits; it does not fit a signed 64-bit type, hence the ULL.
constexpr unsigned long long max_serial = 18446744073709551615ULL;
constexpr long max_name_suffix = 10000000;

py::object crypto() { return py::module_::import("OpenSSL.crypto"); }

// Python's randint includes both ends, so 0 and `upper` itself can be drawn.
py::object random_int(py::object upper) { return import_attr("random", "randint")(0, upper); }

py::object new_rsa_key() {
    py::object c = crypto();
    py::object key = c.attr("PKey")();
    key.attr("generate_key")(c.attr("TYPE_RSA"), key_bits);
    return key;
}

py::object extension(const char* name, bool critical, py::bytes value) {
    return crypto().attr("X509Extension")(py::bytes(name), critical, value);
}

// The prefix ends with a space; one suffix serves an authority's CN and O.
py::str with_suffix(const char* prefix, py::handle suffix) { return py::str(prefix) + py::str(suffix); }

struct Chain {
    py::tuple authority, leaf;  // each (certificate, key)
};

// An authority and one certificate for `host_name` that it issues. The
// generator is drawn in this order: authority suffix, its serial, the
// certificate's suffix, its serial.
Chain make_chain(py::handle self, py::handle host_name, const char* ca_name, const char* ca_org, const char* leaf_org) {
    // Drawn once and used twice, so the authority's CN and O end in the same number, for example
    // 4711 in both.
    py::object cert_name_randomizer = random_int(py::int_(max_name_suffix));
    py::tuple authority = self.attr("generate_ca_root")(with_suffix(ca_name, cert_name_randomizer),
                                                        with_suffix(ca_org, cert_name_randomizer));
    py::tuple leaf = self.attr("generate_host_cert")(
        host_name, with_suffix(leaf_org, random_int(py::int_(max_name_suffix))), authority[0], authority[1]);
    return {authority, leaf};
}

}  // namespace

// The result is unfinished: it has no issuer, public key or signature until the caller sets them.
py::object make_cert(py::handle self, py::handle cert_name, py::handle cert_org) {
    py::object cert = crypto().attr("X509")();
    cert.attr("set_serial_number")(random_int(py::int_(max_serial)));
    // pyOpenSSL returns a name tied to the certificate, so the assignments below change the
    // certificate itself and nothing has to be set back.
    py::object subject = cert.attr("get_subject")();
    subject.attr("C") = "US";
    subject.attr("ST") = self.attr("CERT_SUBJECT_STATE");
    subject.attr("L") = self.attr("CERT_SUBJECT_LOCALITY");
    subject.attr("O") = cert_org;
    subject.attr("CN") = cert_name;
    // The version field counts from zero, so 2 means X.509 v3, which the extensions added later
    // require.
    cert.attr("set_version")(2);
    // Both limits are offsets in seconds from the current time: 0 and 31536000 give a certificate
    // valid from now for one year.
    cert.attr("gmtime_adj_notBefore")(self.attr("cert_not_before"));
    cert.attr("gmtime_adj_notAfter")(self.attr("cert_not_after"));
    return cert;
}

py::tuple generate_ca_root(py::handle self, py::handle ca_name, py::handle cert_org) {
    py::object key = new_rsa_key();
    py::object cert = self.attr("_make_cert")(ca_name, cert_org);
    // Issuer equal to subject, together with signing by its own key below, makes the authority
    // self-signed.
    cert.attr("set_issuer")(cert.attr("get_subject")());
    cert.attr("set_pubkey")(key);
    py::list extensions;
    // pathlen:0 lets this authority issue end certificates but no further authorities beneath it.
    extensions.append(extension("basicConstraints", true, py::bytes("CA:TRUE, pathlen:0")));
    extensions.append(extension("keyUsage", true, py::bytes("keyCertSign, cRLSign")));
    // The "hash" value is computed from the public key of `cert`, so set_pubkey has to run before
    // this.
    extensions.append(crypto().attr("X509Extension")(py::bytes("subjectKeyIdentifier"), false, py::bytes("hash"),
                                                     py::arg("subject") = cert));
    cert.attr("add_extensions")(extensions);
    // The signature covers everything set so far; a field changed after this would invalidate it.
    cert.attr("sign")(key, digest);
    return py::make_tuple(cert, key);
}

py::tuple generate_host_cert(py::handle self, py::handle host, py::handle cert_org, py::handle root_cert,
                             py::handle root_key) {
    py::object utf8_host = host.attr("encode")("utf-8");
    py::object key = new_rsa_key();
    // From the request only the public key reaches the certificate; the subject is built anew by
    // _make_cert and the request is then dropped.
    py::object request = crypto().attr("X509Req")();
    request.attr("get_subject")().attr("CN") = utf8_host;
    request.attr("set_pubkey")(key);
    request.attr("sign")(key, digest);
    py::object cert = self.attr("_make_cert")(utf8_host, cert_org);
    cert.attr("set_issuer")(root_cert.attr("get_subject")());
    cert.attr("set_pubkey")(request.attr("get_pubkey")());
    // Clients match the host name against this entry, not just the CN; "localhost" becomes
    // "DNS:localhost". The concatenation needs `host` to be a str.
    py::bytes san_hosts = (py::str("DNS:") + host).attr("encode")("utf-8");
    py::list extensions;
    extensions.append(extension("subjectAltName", false, san_hosts));
    cert.attr("add_extensions")(extensions);
    // Signed with the authority's key, whereas the request above was signed with the new key to
    // show possession of it.
    cert.attr("sign")(root_key, digest);
    return py::make_tuple(cert, key);
}

// The result is positional: node host certificate, its key, app authority certificate, node
// authority bundle, app bundle. The fourth item is built from the node authority's own certificate
// and key, not from the host certificate's. The node chain is made first, which fixes the order of
// the random draws.
py::tuple final_package(py::handle self, py::handle host_name) {
    const Chain node = make_chain(self, host_name, "Halvora AI Node Session CA ", "Halvora AI Node Session CA Org ",
                                  "Halvora AI Host Session CA ");
    const Chain app = make_chain(self, host_name, "Halvora AI App CA ", "Halvora AI App CA Org ",
                                 "Halvora AI App Session Cert ");
    return py::make_tuple(certificate_pem(node.leaf[0]), private_key_pem(node.leaf[1]),
                          certificate_pem(app.authority[0]),
                          self.attr("get_srv_pem")(node.authority[0], node.authority[1]),
                          self.attr("get_app_pem")(app.leaf[0], app.leaf[1], app.authority[0]));
}

}  // namespace hlv::cert_authority
