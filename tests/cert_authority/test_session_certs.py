"""Session certificate packages, read back and verified with `cryptography`."""
import random
import re
import time

import pytest
from cryptography import x509
from cryptography.exceptions import InvalidSignature
from cryptography.hazmat.primitives import hashes, serialization
from cryptography.hazmat.primitives.asymmetric import padding
from cryptography.x509.oid import ExtensionOID, NameOID

from halvoracore.cert_authority import SSLSessionManager

pytestmark = pytest.mark.filterwarnings("ignore::DeprecationWarning")

PEM_BLOCK = re.compile(r"-----BEGIN ([A-Z ]+)-----\n.*?-----END \1-----\n", re.S)


def blocks(text):
    found = [m.group(0) for m in PEM_BLOCK.finditer(text)]
    assert "".join(found) == text
    return found


class Package:
    def __init__(self, texts):
        self.srv_crt, self.srv_key, self.app_ca_crt, self.srv_rootCA_pem, self.app_user_pem = texts
        self.node_ca_key, node_ca = blocks(self.srv_rootCA_pem)
        self.app_key, app_cert, self.app_ca_copy = blocks(self.app_user_pem)
        self.host = x509.load_pem_x509_certificate(self.srv_crt.encode())
        self.node_ca = x509.load_pem_x509_certificate(node_ca.encode())
        self.app_ca = x509.load_pem_x509_certificate(self.app_ca_crt.encode())
        self.app = x509.load_pem_x509_certificate(app_cert.encode())


@pytest.fixture(scope="module")
def package():
    started = time.time()
    made = Package(SSLSessionManager().get_final_package())
    made.started, made.finished = started, time.time()
    return made


def attributes(name):
    return [(a.oid, a.value) for a in name]


def suffix(name, prefix):
    value = name.get_attributes_for_oid(NameOID.ORGANIZATION_NAME)[0].value
    assert value.startswith(prefix) and re.fullmatch(r"0|[1-9]\d*", value[len(prefix):])
    number = int(value[len(prefix):])
    assert 0 <= number <= 10_000_000
    return number


def test_package_is_five_texts(package):
    assert type(package.srv_crt) is str
    assert package.app_ca_copy == package.app_ca_crt
    assert x509.load_pem_x509_certificate(package.srv_rootCA_pem.encode()).subject == package.node_ca.subject


@pytest.mark.parametrize("leaf, issuer, other", [("host", "node_ca", "app_ca"), ("app", "app_ca", "node_ca")])
def test_leaf_verifies_against_its_own_authority_only(package, leaf, issuer, other):
    leaf, issuer, other = (getattr(package, n) for n in (leaf, issuer, other))
    assert leaf.issuer == issuer.subject
    leaf.verify_directly_issued_by(issuer)
    with pytest.raises(InvalidSignature):
        other.public_key().verify(leaf.signature, leaf.tbs_certificate_bytes, padding.PKCS1v15(),
                                  leaf.signature_hash_algorithm)


@pytest.mark.parametrize("ca, cn_prefix, org_prefix", [
    ("node_ca", "Halvora AI Node Session CA ", "Halvora AI Node Session CA Org "),
    ("app_ca", "Halvora AI App CA ", "Halvora AI App CA Org "),
])
def test_authority(package, ca, cn_prefix, org_prefix):
    cert = getattr(package, ca)
    cert.verify_directly_issued_by(cert)
    number = suffix(cert.subject, org_prefix)
    assert cert.subject.get_attributes_for_oid(NameOID.COMMON_NAME)[0].value == f"{cn_prefix}{number}"
    basic, usage, key_id = cert.extensions
    assert (basic.critical, basic.value) == (True, x509.BasicConstraints(ca=True, path_length=0))
    assert usage.critical and usage.value.key_cert_sign and usage.value.crl_sign
    assert not any(getattr(usage.value, flag) for flag in (
        "digital_signature", "content_commitment", "key_encipherment", "data_encipherment", "key_agreement"))
    assert not key_id.critical
    assert key_id.value == x509.SubjectKeyIdentifier.from_public_key(cert.public_key())


@pytest.mark.parametrize("leaf, org_prefix", [
    ("host", "Halvora AI Host Session CA "),
    ("app", "Halvora AI App Session Cert "),
])
def test_host_certificates_name_localhost(package, leaf, org_prefix):
    cert = getattr(package, leaf)
    suffix(cert.subject, org_prefix)
    assert cert.subject.get_attributes_for_oid(NameOID.COMMON_NAME)[0].value == "localhost"
    [san] = cert.extensions
    assert san.oid == ExtensionOID.SUBJECT_ALTERNATIVE_NAME and not san.critical
    assert list(san.value) == [x509.DNSName("localhost")]


def test_common_profile(package):
    certs = [package.node_ca, package.host, package.app_ca, package.app]
    for cert in certs:
        assert cert.version == x509.Version.v3
        assert isinstance(cert.signature_hash_algorithm, hashes.SHA512)
        assert cert.public_key().key_size == 2048
        assert [oid for oid, _ in attributes(cert.subject)] == [
            NameOID.COUNTRY_NAME, NameOID.STATE_OR_PROVINCE_NAME, NameOID.LOCALITY_NAME,
            NameOID.ORGANIZATION_NAME, NameOID.COMMON_NAME]
        assert attributes(cert.subject)[:3] == [
            (NameOID.COUNTRY_NAME, "US"),
            (NameOID.STATE_OR_PROVINCE_NAME, SSLSessionManager.CERT_SUBJECT_STATE),
            (NameOID.LOCALITY_NAME, SSLSessionManager.CERT_SUBJECT_LOCALITY)]
        start = cert.not_valid_before_utc.timestamp()
        assert int(package.started) <= start <= package.finished
        assert cert.not_valid_after_utc.timestamp() - start == 31_536_000


def test_keys_are_unencrypted_and_belong_to_their_certificates(package):
    pairs = [(package.srv_key, package.host), (package.node_ca_key, package.node_ca), (package.app_key, package.app)]
    for key_pem, cert in pairs:
        assert key_pem.startswith("-----BEGIN PRIVATE KEY-----\n")
        key = serialization.load_pem_private_key(key_pem.encode(), password=None)
        assert key.public_key().public_numbers() == cert.public_key().public_numbers()


def test_draws_from_the_shared_generator_in_order():
    random.seed(2024)
    draws = [random.randint(0, bound) for bound in [10_000_000, 2**64 - 1] * 4]
    random.seed(2024)
    made = Package(SSLSessionManager().get_final_package("node-7.internal"))
    certs = [made.node_ca, made.host, made.app_ca, made.app]
    prefixes = ["Halvora AI Node Session CA Org ", "Halvora AI Host Session CA ", "Halvora AI App CA Org ",
                "Halvora AI App Session Cert "]
    assert [suffix(c.subject, p) for c, p in zip(certs, prefixes)] == draws[0::2]
    assert [c.serial_number for c in certs] == draws[1::2]


def test_host_name_outside_ascii_stays_utf8():
    made = Package(SSLSessionManager().get_final_package("bücher.example"))
    for cert in (made.host, made.app):
        assert cert.subject.get_attributes_for_oid(NameOID.COMMON_NAME)[0].value == "bücher.example"
        san = cert.extensions.get_extension_for_oid(ExtensionOID.SUBJECT_ALTERNATIVE_NAME)
        assert "bücher.example".encode() in san.value.public_bytes()


def test_every_call_makes_new_authorities_and_keys(package):
    again = Package(SSLSessionManager().get_final_package())
    assert again.node_ca.public_key() != package.node_ca.public_key()
    keys = {package.srv_key, package.node_ca_key, package.app_key}
    assert not keys & {again.srv_key, again.node_ca_key, again.app_key}


def test_validity_offsets_are_read_per_certificate():
    manager = SSLSessionManager()
    assert (manager.cert_not_before, manager.cert_not_after) == (0, SSLSessionManager.CERT_NOT_AFTER)
    manager.cert_not_before, manager.cert_not_after = -3600, 60
    ca, key = manager.generate_ca_root("Test CA", "Test Org")
    cert, _ = manager.generate_host_cert("h", "Org", ca, key)
    made = time.time()
    for pem in (manager.get_srv_pem(ca, key), manager.get_app_pem(cert, key, ca)):
        parsed = x509.load_pem_x509_certificate(blocks(pem)[1].encode())
        assert made - 3600 - 5 <= parsed.not_valid_before_utc.timestamp() <= made - 3600
        assert parsed.not_valid_after_utc.timestamp() - parsed.not_valid_before_utc.timestamp() == 3660
