"""icacls and attrib on the key copy: argument lists, debug records and the guarded removal step."""
import logging

import pytest

KEY = r"C:\Users\Ada Lovelace\.halvora\instances\w 1\srv_aws.pem"


def debug_lines(log):
    return [r.getMessage() for r in log.records if r.levelno == logging.DEBUG]


def test_narrowing_strips_inheritance_then_grants_the_user_read(files, windows, core_log):
    windows.answers["icacls"] = (b"processed file", b"", 0)
    files._update_pem_perm_for_windows(KEY)
    assert [args for args, _ in windows.calls] == [
        ["icacls", KEY, "/Inheritance:r"],
        ["icacls", KEY, "/Grant:r", "ada:(R)"],
    ]
    assert all(kwargs == {"capture_output": True} for _, kwargs in windows.calls)
    assert debug_lines(core_log) == [
        "Windows setup for .pem, step1: std_out:processed file std_err:",
        "Windows setup for .pem, step2: std_out:processed file std_err:",
    ]


def test_a_refusing_tool_does_not_stop_the_second_step(files, windows, core_log):
    windows.answers["icacls"] = (b"", "Zugriff verweigert".encode(), 5)
    files._update_pem_perm_for_windows(KEY)
    assert len(windows.calls) == 2
    assert debug_lines(core_log)[0] == "Windows setup for .pem, step1: std_out: std_err:Zugriff verweigert"


def test_narrowing_fails_on_output_that_is_not_utf8_and_stops(files, windows):
    windows.answers["icacls"] = (b"\xff\xfe", b"", 0)
    with pytest.raises(UnicodeDecodeError):
        files._update_pem_perm_for_windows(KEY)
    assert len(windows.calls) == 1


def test_removal_grants_write_and_clears_read_only(files, windows, core_log):
    files._update_pem_perm_for_windows_remove(KEY)
    assert [args for args, _ in windows.calls] == [
        ["icacls", KEY, "/Grant:r", "ada:(W)"],
        ["attrib", "-r", KEY],
    ]
    assert debug_lines(core_log) == [
        "Windows remove for .pem, step1: std_out: std_err:",
        "Windows remove for .pem, step2: std_out: std_err:",
    ]


@pytest.mark.parametrize("failure, calls", [(FileNotFoundError(2, "icacls"), 1), ("undecodable", 1)])
def test_removal_logs_a_failure_and_returns(files, windows, core_log, failure, calls):
    if failure == "undecodable":
        windows.answers["icacls"] = (b"\xff", b"", 0)
    else:
        windows.fail = failure
    files._update_pem_perm_for_windows_remove(KEY)
    assert len(windows.calls) == calls
    errors = [r for r in core_log.records if r.levelno == logging.ERROR]
    assert [r.getMessage() for r in errors] == [f"Could not change permissions for {KEY}."]
    assert errors[0].exc_info is not None


def test_user_falls_back_to_the_login_name_without_USERNAME(files, windows, monkeypatch):
    import getpass

    monkeypatch.delenv("USERNAME")
    monkeypatch.setattr(getpass, "getuser", lambda: "fallback")
    files._update_pem_perm_for_windows(KEY)
    assert windows.calls[1][0][-1] == "fallback:(R)"
