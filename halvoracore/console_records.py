"""Stand-in for the package module `console_records`, which the platform provides.

Only the names and fields this library uses are here.
"""

import hashlib
from enum import Enum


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
        """The console address without its scheme, as a region's own `host_dns`."""
        return (self.host_url or "").replace("https://", "").replace("http://", "")

    @property
    def hash_text(self):
        # The login is part of it: two users of one console never share a
        # node manager, a console client or its tokens.
        return f"{self.host_dns}|{self.email}|{self.username}"

    @property
    def hash_key(self):
        return hashlib.sha256(self.hash_text.encode("utf-8")).hexdigest()[:32]

    @property
    def key(self):
        """The region key of this login: user name, "@" and host."""
        return f"{self.username}@{self.host_dns}"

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


# Model and app hosting records, built by keyword from the console's answers.

class ModelPrefix:
    def __init__(self, key, prefix):
        self.key = key
        self.prefix = prefix


class AppPrefix:
    def __init__(self, key, prefix, visible_name="", description="", icon="", sort_order=None,
                 has_extra_conf=False, has_extra_secret=False):
        self.key = key
        self.prefix = prefix
        self.visible_name = visible_name
        self.description = description
        self.icon = icon
        self.sort_order = sort_order
        self.has_extra_conf = has_extra_conf
        self.has_extra_secret = has_extra_secret


class ModelDeployment:
    def __init__(self, key, name, worker_type="", scaling="", startup_script=False, custom_image=""):
        self.key = key
        self.name = name
        self.worker_type = worker_type
        self.scaling = scaling
        self.startup_script = startup_script
        self.custom_image = custom_image


class AppDeploymentSetting(ModelDeployment):
    pass


class ModelMetaVersion:
    def __init__(self, version_id, version, model_deployment, stage=None):
        self.version_id = version_id
        self.version = version
        self.model_deployment = model_deployment
        self.stage = stage

    @property
    def id(self):
        return self.version_id


class AppMetaVersion:
    def __init__(self, version_id, version, app_deployment_setting, stage=None):
        self.version_id = version_id
        self.version = version
        self.app_deployment_setting = app_deployment_setting
        self.stage = stage

    @property
    def id(self):
        return self.version_id


class ModelMeta:
    def __init__(self, model_id, name, model_prefix, model_versions=None):
        self.model_id = model_id
        self.name = name
        self.model_prefix = model_prefix
        self.model_versions = [] if model_versions is None else model_versions


class AppMeta:
    def __init__(self, app_id, name, app_prefix, app_versions=None, visible_name="", description="", owner_email="",
                 icon="", sort_order=None, has_extra_conf=False, has_extra_secret=False):
        self.app_id = app_id
        self.name = name
        self.app_prefix = app_prefix
        self.app_versions = [] if app_versions is None else app_versions
        self.visible_name = visible_name
        self.description = description
        self.owner_email = owner_email
        self.icon = icon
        self.sort_order = sort_order
        self.has_extra_conf = has_extra_conf
        self.has_extra_secret = has_extra_secret


# Add-on services of a console region.

class ExternalServiceType(str, Enum):
    AIRFLOW = "AIRFLOW"
    MLFLOW = "MLFLOW"
    GRAFANA = "GRAFANA"
    SUPERSET = "SUPERSET"

    def __str__(self):
        return self.value

    @classmethod
    def from_value(cls, value):
        value = getattr(value, "value", value)
        for member in cls:
            if str(value).upper() == member.value.upper():
                return member
        raise ValueError(f"{value} is not a valid {cls}")


class ExternalService:
    service_type = None

    def __init__(self, key, name, url=None, oauth_key=None, db_key=None, obj_key=None, git_key=None,
                 configuration=None):
        self.key = key
        self.name = name
        self.url = url
        self.oauth_key = oauth_key
        self.db_key = db_key
        self.obj_key = obj_key
        self.git_key = git_key
        self.configuration = configuration


class WorkflowService(ExternalService):
    service_type = ExternalServiceType.AIRFLOW


class ExperimentService(ExternalService):
    service_type = ExternalServiceType.MLFLOW


class ObservabilityService(ExternalService):
    service_type = ExternalServiceType.GRAFANA


class K8sClusterDefinition:
    """The name and region name of a region's cluster."""

    def __init__(self, name=None, region_name=None):
        self.name = name
        self.region_name = region_name


# Version records of the hosting services, made from the console's version text.

class _VersionInfo:
    def __init__(self, version):
        self.version = version
        self.version_tag = f"v{version}"

    @classmethod
    def create_from_version(cls, version):
        return cls(version)


class ModelVersionInfo(_VersionInfo):
    pass


class AppVersionInfo(_VersionInfo):
    pass
