"""Stand-in for the package module `console_records`, which the platform provides.

Only the names and fields this library uses are here.
"""

import hashlib


class K8sAuthToken:
    """The tokens of one console login."""

    def __init__(self, refresh_token, access_token, username=None):
        self.refresh_token = refresh_token
        self.access_token = access_token
        self.username = username

    def __repr__(self):
        return f"K8sAuthToken(username={self.username!r})"


class K8sConfig:
    """One saved console login of a region."""

    _FIELDS = ("host_url", "email", "username", "region_name", "cluster_name", "refresh_token")

    def __init__(self, host_url="", email="", refresh_token=None, username=None, access_token=None,
                 region_name=None, cluster_name=None):
        self.host_url = host_url
        self.email = email
        self.refresh_token = refresh_token
        self.username = username
        self.access_token = access_token
        self.region_name = region_name
        self.cluster_name = cluster_name
        self._password = None

    def set_password(self, password):
        self._password = password

    @property
    def password_in_plain_text(self):
        return self._password

    @property
    def ssl(self):
        return self.host_url.startswith("https://")

    @property
    def host_dns(self):
        return self.host_url.split("://", 1)[-1].rstrip("/")

    @property
    def hash_text(self):
        return f"{self.host_dns}|{self.email}"

    @property
    def hash_key(self):
        return hashlib.sha256(self.hash_text.encode("utf-8")).hexdigest()[:32]

    @property
    def key(self):
        return self.hash_key

    def to_dict(self):
        d = {name: getattr(self, name) or "" for name in self._FIELDS}
        d["password"] = self._password or ""
        return d

    @classmethod
    def from_dict(cls, d):
        conf = cls(**{name: d.get(name) or None for name in cls._FIELDS})
        conf.host_url = conf.host_url or ""
        conf.email = conf.email or ""
        conf.set_password(d.get("password") or None)
        return conf


class K8sClusterDefinition:
    """The name and region name of a region's cluster."""

    def __init__(self, name=None, region_name=None):
        self.name = name
        self.region_name = region_name
