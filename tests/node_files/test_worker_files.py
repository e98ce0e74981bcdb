"""Writing a worker's certificates, key copy and SSH script, and removing its directory."""
import logging
import os
import stat

import pytest

from halvoracore.node_files import InstanceFilesManager


def mode(path):
    return stat.S_IMODE(os.lstat(path).st_mode)


def write_user_conf(home, text):
    (home / ".halvora" / "core.conf").write_text(text)


# -- certificates and the key copy ---------------------------------------------------------

def test_certificates_are_owner_only_and_the_key_copy_owner_read_only(files, instances, key_pair, not_windows):
    files.save_certificates("w", "CA TEXT\n", "USER TEXT\n", str(key_pair))
    folder = instances / "w"
    assert (folder / "srv_rootCA.pem").read_text() == "CA TEXT\n"
    assert (folder / "app_user.pem").read_text() == "USER TEXT\n"
    assert (folder / "srv_aws.pem").read_bytes() == key_pair.read_bytes()
    assert [mode(folder / n) for n in ("srv_rootCA.pem", "app_user.pem", "srv_aws.pem")] == [0o600, 0o600, 0o400]


def test_an_existing_certificate_is_emptied_and_narrowed(files, instances, key_pair, not_windows):
    ca = files._get_srv_root_ca_pem_full_path("w")
    with open(ca, "w") as f:
        f.write("a much longer old certificate text")
    os.chmod(ca, 0o644)
    files.save_certificates("w", "NEW", "USER", str(key_pair))
    assert open(ca).read() == "NEW" and mode(ca) == 0o600


def test_a_link_at_a_certificate_path_is_not_written_through(files, instances, key_pair, tmp_path, not_windows):
    outside = tmp_path / "outside.txt"
    outside.write_text("keep me")
    os.symlink(outside, files._get_app_user_pem_full_path("w"))
    with pytest.raises(OSError):
        files.save_certificates("w", "CA", "PRIVATE KEY", str(key_pair))
    assert outside.read_text() == "keep me"


def test_a_missing_key_pair_fails_after_both_certificates(files, instances, tmp_path, not_windows):
    with pytest.raises(FileNotFoundError):
        files.save_certificates("w", "CA", "USER", str(tmp_path / "missing.pem"))
    assert sorted(p.name for p in (instances / "w").iterdir()) == ["app_user.pem", "srv_rootCA.pem"]


@pytest.mark.skipif(os.name != "posix" or os.geteuid() == 0, reason="root writes read-only files")
def test_a_second_save_fails_at_the_read_only_copy(files, instances, key_pair, not_windows):
    files.save_certificates("w", "CA", "USER", str(key_pair))
    with pytest.raises(PermissionError):
        files.save_certificates("w", "CA 2", "USER 2", str(key_pair))
    assert (instances / "w" / "srv_rootCA.pem").read_text() == "CA 2"


@pytest.mark.parametrize("build, narrowed", [(19999, True), (20000, False)])
def test_windows_below_build_20000_narrows_the_copy_after_mode_0400(files, instances, key_pair, windows, build,
                                                                    narrowed):
    windows.build = build
    files.save_certificates("w", "CA", "USER", str(key_pair))
    key_copy = str(instances / "w" / "srv_aws.pem")
    assert mode(key_copy) == 0o400
    expected = [["icacls", key_copy, "/Inheritance:r"], ["icacls", key_copy, "/Grant:r", "ada:(R)"]]
    assert [args for args, _ in windows.calls] == (expected if narrowed else [])


# -- the SSH script ------------------------------------------------------------------------

NO_PROXY = ""
PROXY = """[network]
proxy_host = proxy.corp
proxy_port = 3128
proxy_user = alice
proxy_pwd = hunter2
"""


@pytest.mark.parametrize("conf, kwargs, command", [
    (NO_PROXY, {}, 'ssh  -i "{key}" ubuntu@ec2-1-2-3-4.example.com '),
    (NO_PROXY, {"strict_host_checking": False}, 'ssh -oStrictHostKeyChecking=no -i "{key}" ubuntu@ec2-1-2-3-4.example.com '),
    (PROXY, {}, 'ssh  -i "{key}" ubuntu@ec2-1-2-3-4.example.com '
                '-o "ProxyCommand=nc -X connect -x proxy.corp:3128 %h %p"'),
    (PROXY, {"is_local_container": True}, "docker exec -it halvora /bin/bash"),
    (PROXY + "proxy_custom_ssh = -J jump.corp\n", {}, 'ssh  -i "{key}" ubuntu@ec2-1-2-3-4.example.com -J jump.corp'),
    ("[network]\nproxy_host = proxy.corp\nproxy_port =\n", {}, 'ssh  -i "{key}" ubuntu@ec2-1-2-3-4.example.com '),
])
def test_posix_script_holds_the_shebang_and_the_command(instances, home, not_windows, conf, kwargs, command):
    write_user_conf(home, conf)
    path = InstanceFilesManager().save_ssh_connection_file("w", "ec2-1-2-3-4.example.com", **kwargs)
    key = str(instances / "w" / "srv_aws.pem")
    assert path == str(instances / "w" / "ssh_connect.command")
    content = open(path).read()
    assert content == "#!/bin/bash\n" + command.format(key=key)
    assert "hunter2" not in content and "alice" not in content
    assert not os.stat(path).st_mode & (stat.S_IXUSR | stat.S_IXGRP | stat.S_IXOTH)


def test_windows_script_is_the_command_alone(files, instances, windows):
    path = files.save_ssh_connection_file("w", "10.0.0.7")
    assert path == str(instances / "w" / "ssh_connect.cmd")
    assert open(path).read() == f'ssh  -i "{instances / "w" / "srv_aws.pem"}" ubuntu@10.0.0.7 '


def test_the_script_can_be_written_again(files, not_windows):
    files.save_ssh_connection_file("w", "a.example.com")
    path = files.save_ssh_connection_file("w", "b.example.com")
    assert open(path).read().endswith("ubuntu@b.example.com ")


@pytest.mark.parametrize("dns", ["h; rm -rf ~", "$(id)", "a b", "host\n", "", None])
def test_an_address_that_could_add_commands_is_refused(files, instances, not_windows, dns):
    with pytest.raises(ValueError, match="^Not a valid worker address: "):
        files.save_ssh_connection_file("w", dns)
    assert not (instances / "w" / "ssh_connect.command").exists()


@pytest.mark.parametrize("uuid", ['w"x', "w$(id)", "w`id`"])
def test_a_key_path_that_would_leave_its_quotes_is_refused(files, instances, not_windows, uuid):
    with pytest.raises(ValueError, match="^The key path cannot stand in an ssh script: "):
        files.save_ssh_connection_file(uuid, "host.example.com")


# -- removal -------------------------------------------------------------------------------

def test_removing_a_missing_directory_creates_then_removes_it(files, instances, core_log, not_windows):
    files.delete_instance_dir("w")
    assert not (instances / "w").exists()
    assert [r.getMessage() for r in core_log.records] == ["Deleted instance directory. instance uuid: w"]


def test_removal_never_follows_a_link_out_of_the_folder(files, instances, tmp_path, key_pair, not_windows):
    outside = tmp_path / "outside"
    outside.mkdir()
    (outside / "precious.txt").write_text("keep")
    files.save_certificates("w", "CA", "USER", str(key_pair))
    os.symlink(outside, instances / "w" / "link")
    os.symlink(outside, instances / "linked-worker")
    files.delete_instance_dir("w")
    files.delete_instance_dir("linked-worker")
    assert not (instances / "w").exists()
    assert (outside / "precious.txt").read_text() == "keep"


def test_windows_removal_restores_rights_before_removing(files, instances, key_pair, windows, core_log):
    files.save_certificates("w", "CA", "USER", str(key_pair))
    windows.calls.clear()
    files.delete_instance_dir("w")
    key_copy = str(instances / "w" / "srv_aws.pem")
    assert [args for args, _ in windows.calls] == [["icacls", key_copy, "/Grant:r", "ada:(W)"],
                                                  ["attrib", "-r", key_copy]]
    assert not (instances / "w").exists()


def test_windows_removal_goes_on_after_a_failed_rights_change(files, instances, windows, core_log):
    windows.fail = FileNotFoundError(2, "icacls")
    files.delete_instance_dir("w")
    assert not (instances / "w").exists()
    assert [r.levelno for r in core_log.records] == [logging.ERROR, logging.DEBUG]


def test_a_failure_inside_the_removal_is_logged_with_its_trace(files, instances, core_log, monkeypatch):
    from halvoracore import util

    def broken():
        raise RuntimeError("no platform")

    monkeypatch.setattr(util.OSHelper, "is_windows", staticmethod(broken))
    files.delete_instance_dir("w")
    [record] = core_log.records
    assert record.getMessage() == "Couldn't delete instance directory. instance uuid: w"
    assert record.levelno == logging.ERROR and record.exc_info[0] is RuntimeError
