"""Stand-in for the package module `conn_config_model`, which the platform provides.

Only the names and fields this library uses are here.
"""

import base64
import json


class DefinedConnectionConfiguration:
    """One saved connection."""

    _FIELDS = ("uuid", "conn_conf", "key", "cloud", "region_name", "can_write", "owner_email")

    def __init__(self, uuid=None, conn_conf=None, key=None, cloud=None, region_name=None, can_write=False,
                 owner_email=None):
        self.uuid = uuid
        self.conn_conf = conn_conf
        self.key = key
        self.cloud = cloud
        self.region_name = region_name
        self.can_write = can_write
        self.owner_email = owner_email

    def to_dict(self):
        return {name: getattr(self, name) for name in self._FIELDS}

    @classmethod
    def from_dict(cls, d):
        return cls(**{name: d.get(name) for name in cls._FIELDS})


class DefinedConnectionConfigurations:
    """All saved connections, kept as one text in the settings file."""

    def __init__(self, saved_conn_conf_list=None):
        self.saved_conn_conf_list = [] if saved_conn_conf_list is None else saved_conn_conf_list

    def to_base64_str(self):
        records = [conf.to_dict() for conf in self.saved_conn_conf_list]
        for record in records:
            if record["conn_conf"] is not None and not isinstance(record["conn_conf"], dict):
                record["conn_conf"] = dict(vars(record["conn_conf"]))
        return base64.b64encode(json.dumps(records).encode("utf-8")).decode("ascii")

    @classmethod
    def from_base64_str(cls, text):
        from halvoracore.wire_base import ConnConfFactory

        records = json.loads(base64.b64decode(text.encode("ascii"), validate=True).decode("utf-8"))
        confs = [DefinedConnectionConfiguration.from_dict(d) for d in records]
        for conf in confs:
            if conf.conn_conf is not None:
                conf.conn_conf = ConnConfFactory.create_or_get(conf.conn_conf)
        return cls(saved_conn_conf_list=confs)
