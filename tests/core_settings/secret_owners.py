"""Entries that carry a secret, one of each kind a settings object stores, and how to read them back.

Shared by the tests and by the child processes they start.
"""
import json
from pathlib import Path

from halvoracore.conn_config_model import DefinedConnectionConfiguration, DefinedConnectionConfigurations
from halvoracore.console_records import K8sConfig
from halvoracore.wire_base import S3ConnConf

KINDS = ("connection", "account", "region", "proxy")


def store(conf, kind, owner, secret):
    """The writer `owner` stores its one entry of `kind`, holding `secret`."""
    if kind == "account":
        conf.cloud_config_list = [{"profile": f"p{owner}", "secret_key": secret}]
    elif kind == "region":
        conf.save_k8s_config_list([K8sConfig(host_url=f"https://h{owner}.example", email="u@x", refresh_token=secret)])
    elif kind == "connection":
        record = DefinedConnectionConfiguration(uuid=f"u{owner}", conn_conf=S3ConnConf(aws_secret_access_key=secret))
        conf.saved_conn_confs = DefinedConnectionConfigurations(saved_conn_conf_list=[record])
    else:
        conf.network__proxy_pwd = secret


def store_rounds(conf, kind, owner, rounds):
    """Stores `rounds` secrets one after another; the last is what must stay."""
    for turn in range(rounds):
        store(conf, kind, owner, f"S-{kind}-{owner}-{turn}")
    return f"S-{kind}-{owner}-{rounds - 1}"


def file_secrets(home):
    """Every secret text of the owner-only file (a connection keeps a JSON text of its fields)."""
    entries = json.loads((Path(home) / ".halvora" / "credentials.json").read_text())
    found = set()
    for value in entries.values():
        found.add(value)
        if value.startswith("{"):
            found.update(json.loads(value).values())
    return found


# Saves of both lists with owners removed and reordered, for a process to be killed in.
ACCOUNTS = [{"profile": f"a{i}", "access_key": f"AK{i}", "secret_key": f"secret-of-a{i}"} for i in range(6)]


def regions():
    made = []
    for i in range(6):
        region = K8sConfig(host_url=f"https://h{i}.example", email="u@x", username=f"u{i}",
                           refresh_token=f"token-of-h{i}")
        region.set_password(f"password-of-h{i}")
        made.append(region)
    return made


def shuffled_saves(conf, rng, forever=True):
    while True:
        accounts = rng.sample(ACCOUNTS, rng.randint(1, len(ACCOUNTS)))
        conf.cloud_config_list = accounts
        conf.save_k8s_config_list(rng.sample(regions(), rng.randint(1, 6)))
        if not forever:
            return


def wrong_owners(conf):
    """Entries that hold a secret other than their own; each may hold its own or none."""
    wrong = [e for e in conf.cloud_config_list if e.get("secret_key") not in ("", f"secret-of-{e['profile']}")]
    for region in conf.get_k8s_config_list():
        name = region.host_dns.split(".")[0]
        if region.refresh_token not in (None, f"token-of-{name}"):
            wrong.append((region.host_dns, "refresh_token"))
        if region.password_in_plain_text not in (None, f"password-of-{name}"):
            wrong.append((region.host_dns, "password"))
    return wrong
