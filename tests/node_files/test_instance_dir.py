"""The per-worker directory: layout, path operations, the key copy's text and the settings' refusal."""
import os

import pytest

from halvoracore.node_files import InstanceFilesManager

RETIRED = "Halvora AI is sunsetting AWS AMI workers. Please use Kubernetes"


def test_certificate_paths_come_in_order_and_leave_an_empty_directory(files, instances):
    paths = files.get_certificate_full_paths("w-1")
    folder = instances / "w-1"
    assert paths == (str(folder / "srv_rootCA.pem"), str(folder / "app_user.pem"), str(folder / "srv_aws.pem"))
    assert folder.is_dir() and list(folder.iterdir()) == []


@pytest.mark.parametrize("operation, file_name", [
    ("_get_srv_root_ca_pem_full_path", "srv_rootCA.pem"),
    ("_get_app_user_pem_full_path", "app_user.pem"),
    ("_get_key_pair_pem_instance_full_path", "srv_aws.pem"),
    ("_get_ssh_address_full_path_on_windows", "ssh_address.cmd"),
    ("_get_ssh_address_full_path_on_non_windows", "ssh_address.sh"),
])
def test_each_path_joins_its_file_name_to_the_worker_directory(files, instances, operation, file_name):
    assert getattr(files, operation)("w-2") == str(instances / "w-2" / file_name)
    assert not (instances / "w-2" / file_name).exists()


def test_key_content_is_none_without_a_copy_and_the_directory_stays(files, instances):
    assert files.get_key_pair_pem_content("w-3") is None
    assert (instances / "w-3").is_dir()


def test_key_content_is_the_copied_key_text(files, key_pair):
    files.save_certificates("w-4", "CA", "USER", str(key_pair))
    assert files.get_key_pair_pem_content("w-4") == key_pair.read_text()


def test_a_file_at_the_directory_path_is_returned_and_nothing_is_created(files, instances):
    instances.mkdir()
    (instances / "w-5").write_text("not a folder")
    assert files.get_instance_dir("w-5") == str(instances / "w-5")
    assert (instances / "w-5").read_text() == "not a folder"


def test_each_manager_reads_settings_of_its_own():
    from halvoracore.core_settings import core_settings_glbl

    first, second = InstanceFilesManager(), InstanceFilesManager()
    assert first.core_settings is not second.core_settings
    assert first.core_settings is not core_settings_glbl
    assert first.logger.name == "halvora.core"


@pytest.mark.parametrize("call", [
    lambda f: f.get_instance_dir("w"),
    lambda f: f.get_certificate_full_paths("w"),
    lambda f: f._get_key_pair_pem_instance_full_path("w"),
    lambda f: f._get_ssh_address_full_path_on_non_windows("w"),
    lambda f: f.get_key_pair_pem_content("w"),
    lambda f: f.save_certificates("w", "CA", "USER", "/nowhere"),
    lambda f: f.save_ssh_connection_file("w", "example.com"),
    lambda f: f.delete_instance_dir("w"),
])
def test_shipped_settings_refuse_every_operation_but_construction(home, core_log, call):
    files = InstanceFilesManager()
    before = sorted(p for p in home.rglob("*"))
    with pytest.raises(NotImplementedError, match=f"^{RETIRED}$"):
        call(files)
    assert sorted(p for p in home.rglob("*")) == before
    assert core_log.records == []


@pytest.mark.parametrize("uuid", ["", ".", "..", "../w", "a/b", "/etc", "a\0b", "a/..", None, 7])
def test_a_uuid_that_is_not_one_plain_name_is_refused(files, instances, tmp_path, uuid):
    with pytest.raises(ValueError, match="^Not a valid worker uuid: "):
        files.get_instance_dir(uuid)
    assert not instances.exists()


def test_uuid_names_the_directory_exactly_as_given(files, instances):
    assert files.get_instance_dir("Node 7 ä") == os.path.join(str(instances), "Node 7 ä")
    assert (instances / "Node 7 ä").is_dir()
