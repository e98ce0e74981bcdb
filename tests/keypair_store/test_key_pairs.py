"""The key-pair store: monthly names, ten tries, owner-only key files, the worker key."""
import logging
import os
import stat

import pytest
from freezegun import freeze_time

from halvoracore.cloud_model import AWSRegion
from halvoracore.core_types import OPResult, OPResultErrorCode

PREFIX = "halvora_us-east-1_analyst_2025_3"
PEM = "-----BEGIN RSA PRIVATE KEY-----\nMIIEfakekeymaterial\n-----END RSA PRIVATE KEY-----"
IN_USE = (None, OPResult(error=True, msg="The keypair already exists"))


class FakeCloud:
    """The store's cloud manager: answers key-pair creations from a queue, records every call."""

    def __init__(self, *answers, delete_error=None):
        self.answers, self.calls, self.delete_error = list(answers), [], delete_error

    def create_key_pair(self, region, auth, key_pair_name, username):
        self.calls.append(("create", key_pair_name, username))
        return self.answers.pop(0)

    def delete_key_pair(self, region, auth, key_pair_name):
        self.calls.append(("delete", key_pair_name))
        if self.delete_error:
            raise self.delete_error


@pytest.fixture
def key_dir(tmp_path, monkeypatch):
    monkeypatch.chdir(tmp_path)  # no worker key here
    folder = tmp_path / "key_pairs"
    folder.mkdir()
    return folder


@pytest.fixture
def store(key_dir, no_saved_accounts):
    from halvoracore.keypair_store import KeyPairManager

    return KeyPairManager(str(key_dir))


@pytest.fixture
def us_east():
    return AWSRegion("us-east-1", "US East (N. Virginia)", "use1")


def hand_out(store, us_east, cloud, username="analyst", is_temp=False, when="2025-03-15 12:00:00"):
    store.cloud_manager = cloud
    with freeze_time(when):
        return store.get_latest_key_pair_name_and_path(us_east, None, username, is_temp)


def test_the_store_keeps_its_own_cloud_manager(store):
    from halvoracore.compute_node import CloudManager, cloud_manager_glbl

    assert isinstance(store.cloud_manager, CloudManager) and store.cloud_manager is not cloud_manager_glbl


def test_the_worker_key_wins(tmp_path, monkeypatch, us_east, no_saved_accounts):
    from halvoracore.keypair_store import KeyPairManager

    monkeypatch.chdir(tmp_path)
    (tmp_path / "deploy_mgr2.pem").write_text("worker key")
    cloud = FakeCloud()
    store = KeyPairManager(str(tmp_path / "missing-folder"))
    name, path, result = hand_out(store, us_east, cloud)
    assert (name, path, result.success) == ("deploy_mgr2", "/home/ubuntu/.halvora/deploy_mgr2.pem", True)
    assert cloud.calls == []


@pytest.mark.parametrize("entries, when, found", [
    ([PREFIX + "_4.pem"], "2025-03-15", PREFIX + "_4"),
    (["halvora_us-east-1_analyst_2025_12.pem"], "2025-01-02", "halvora_us-east-1_analyst_2025_12"),
    (["halvora_us-east-1_analyst_2025_1.pem.bak"], "2025-01-02", "halvora_us-east-1_analyst_2025_1.bak"),
    (["halvora_us-east-1_analyst_2025_2.pem"], "2025-03-15", None),
])
def test_a_file_of_this_month_is_handed_out_without_asking_the_cloud(store, key_dir, us_east, entries, when,
                                                                     found):
    for entry in entries:
        (key_dir / entry).write_text(PEM)
    cloud = FakeCloud((PEM, OPResult(success=True)))
    name, path, result = hand_out(store, us_east, cloud, when=when)
    if found is None:
        assert cloud.calls and name != entries[0].replace(".pem", "")
    else:
        assert (name, result.success, cloud.calls) == (found, True, [])
        assert path == os.path.join(str(key_dir), entries[0])


def test_a_name_in_use_moves_on_to_the_next_try(store, key_dir, us_east):
    cloud = FakeCloud(IN_USE, (None, OPResult(success=True)), (PEM, OPResult(success=True)))
    name, path, result = hand_out(store, us_east, cloud)
    assert cloud.calls == [("create", PREFIX, "analyst"), ("create", PREFIX + "_2", "analyst"),
                           ("create", PREFIX + "_3", "analyst")]
    assert (name, path) == (PREFIX + "_3", str(key_dir / (PREFIX + "_3.pem")))
    assert result.success and result.msg is None
    assert (key_dir / (PREFIX + "_3.pem")).read_text() == PEM
    assert stat.S_IMODE(os.stat(path).st_mode) == 0o400


class LinkPlantingCloud(FakeCloud):
    """Plants a link at the first key name while the key pair is being created, as a racing process could."""

    def __init__(self, link, target):
        super().__init__((PEM, OPResult(success=True)))
        self.link, self.target = link, target

    def create_key_pair(self, region, auth, key_pair_name, username):
        self.link.symlink_to(self.target)
        return super().create_key_pair(region, auth, key_pair_name, username)


@pytest.mark.parametrize("target_exists", [False, True])
def test_a_link_at_the_key_path_is_replaced_not_followed(store, key_dir, us_east, tmp_path, target_exists):
    outside, link = tmp_path / "outside.pem", key_dir / (PREFIX + ".pem")
    if target_exists:
        outside.write_text("not a key")
        outside.chmod(0o644)
        cloud = LinkPlantingCloud(link, outside)
    else:
        link.symlink_to(outside)  # dangling: the search passes it by and asks the cloud
        cloud = FakeCloud((PEM, OPResult(success=True)))
    name, path, result = hand_out(store, us_east, cloud)
    assert (name, path, result.success) == (PREFIX, str(link), True)
    assert not link.is_symlink() and link.read_text() == PEM
    assert stat.S_IMODE(os.lstat(link).st_mode) == 0o400
    if target_exists:
        assert outside.read_text() == "not a key" and stat.S_IMODE(outside.stat().st_mode) == 0o644
    else:
        assert not outside.exists()


def test_ten_refusals_give_up(store, key_dir, us_east):
    cloud = FakeCloud(*[IN_USE] * 10)
    with pytest.raises(SystemError, match="^Could not create a new key_pair. You already have 10 key_pairs "
                                          "being used$"):
        hand_out(store, us_east, cloud)
    assert [c[1] for c in cloud.calls] == [PREFIX] + [PREFIX + "_%d" % n for n in range(2, 11)]
    assert list(key_dir.iterdir()) == []


def test_a_permission_refusal_stops_at_once(store, key_dir, us_east):
    refused = OPResult(error=True, msg="not allowed", error_code=OPResultErrorCode.UNAUTHORIZED_OPERATION)
    cloud = FakeCloud(IN_USE, IN_USE, (None, refused))
    assert hand_out(store, us_east, cloud) == (None, None, refused)
    assert len(cloud.calls) == 3 and list(key_dir.iterdir()) == []


@pytest.mark.parametrize("username, when, prefix", [
    (None, "2025-03-15", "halvora_us-east-1_None_2025_3"),
    ("analyst", "2025-12-31", "halvora_us-east-1_analyst_2025_12"),
])
def test_name_parts(store, us_east, username, when, prefix):
    name, _, _ = hand_out(store, us_east, FakeCloud((PEM, OPResult(success=True))), username=username, when=when)
    assert name == prefix


def test_temporary_key_pairs_are_never_handed_out_twice(store, us_east):
    from halvoracore.keypair_store import KeyPairManager

    cloud = FakeCloud((PEM, OPResult(success=True)), (PEM, OPResult(success=True)))
    first = hand_out(store, us_east, cloud, is_temp=True)[0]
    second = hand_out(store, us_east, cloud, is_temp=True)[0]
    assert first != second and first.startswith("temp_" + PREFIX + "_") and len(first) == len(
        "temp_" + PREFIX + "_") + 36
    assert KeyPairManager.is_key_pair_temp(first) and not KeyPairManager.is_key_pair_temp(PREFIX)


def test_a_missing_folder_fails_before_the_cloud(tmp_path, monkeypatch, us_east, no_saved_accounts):
    from halvoracore.keypair_store import KeyPairManager

    monkeypatch.chdir(tmp_path)
    cloud = FakeCloud()
    with pytest.raises(FileNotFoundError):
        hand_out(KeyPairManager(str(tmp_path / "nowhere")), us_east, cloud)
    assert cloud.calls == []


@pytest.mark.parametrize("bad", ["../outside", "sub/dir", "..", ""])
def test_a_name_that_leaves_the_folder_is_refused(store, us_east, bad):
    store.cloud_manager = cloud = FakeCloud()
    with pytest.raises(ValueError, match="cannot name a key file"):
        store.delete_key_pair(us_east, None, bad)
    assert cloud.calls == []


def test_delete_removes_the_cloud_pair_then_the_file(store, key_dir, us_east, halvora_caplog):
    halvora_caplog.set_level(logging.DEBUG, "halvora.core")
    key = key_dir / "kp.pem"
    key.write_text(PEM)
    key.chmod(0o400)
    store.cloud_manager = cloud = FakeCloud()
    assert store.delete_key_pair(us_east, None, "kp") is None
    assert cloud.calls == [("delete", "kp")] and not key.exists()
    assert store.delete_key_pair(us_east, None, "kp") is None
    lines = [r.getMessage() for r in halvora_caplog.records]
    assert lines == ["Deleted keypair from cloud : kp", "Deleted keypair from local path : " + str(key),
                     "Deleted keypair from cloud : kp"]


def test_a_cloud_refusal_keeps_the_file(store, key_dir, us_east):
    key = key_dir / "kp.pem"
    key.write_text(PEM)
    store.cloud_manager = FakeCloud(delete_error=RuntimeError("refused"))
    with pytest.raises(RuntimeError):
        store.delete_key_pair(us_east, None, "kp")
    assert key.exists()


@pytest.mark.parametrize("chmod_fails", [False, True])
def test_windows_restores_write_access_before_removing(store, key_dir, us_east, monkeypatch, halvora_caplog,
                                                       chmod_fails):
    from halvoracore.util import OSHelper

    key = key_dir / "kp.pem"
    key.write_text(PEM)
    key.chmod(0o400)
    modes = []

    def chmod(path, mode):
        modes.append(mode)
        if chmod_fails:
            raise PermissionError("denied")
    monkeypatch.setattr(OSHelper, "is_windows", staticmethod(lambda: True))
    monkeypatch.setattr(os, "chmod", chmod)
    store.cloud_manager = FakeCloud()
    store.delete_key_pair(us_east, None, "kp")
    assert modes == [0o777] and not key.exists()
    warnings = [r.getMessage() for r in halvora_caplog.records if r.levelno == logging.WARNING]
    assert warnings == (["Could not chmod " + str(key)] if chmod_fails else [])


def test_key_pairs_in_ec2_for_real(store, key_dir, ec2_endpoint, region, auth, halvora_caplog):
    import boto3

    halvora_caplog.set_level(logging.DEBUG)
    with freeze_time("2025-03-15"):
        name, path, result = store.get_latest_key_pair_name_and_path(region, auth, "analyst")
        assert store.get_latest_key_pair_name_and_path(region, auth, "analyst")[:2] == (name, path)
    assert result.success and name == PREFIX
    material = open(path).read()
    assert "PRIVATE KEY" in material and stat.S_IMODE(os.stat(path).st_mode) == 0o400
    ec2 = boto3.client("ec2", region_name="us-east-1", aws_access_key_id="x", aws_secret_access_key="y")
    [pair] = ec2.describe_key_pairs()["KeyPairs"]
    assert pair["KeyName"] == name and pair["Tags"] == [{"Key": "halvora_username", "Value": "analyst"}]
    store.delete_key_pair(region, auth, name)
    assert ec2.describe_key_pairs()["KeyPairs"] == [] and not os.path.exists(path)
    assert not [r for r in halvora_caplog.records if material.splitlines()[1] in logging.Formatter().format(r)]
