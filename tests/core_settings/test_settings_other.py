import pytest

SIZES = "[cloud]\nupload_chunk_mb = 10\ndownload_chunk_mb = 10\ndefault_cpu_node_disk_size = 100\n" \
        "default_gpu_node_disk_size = 200\n"


@pytest.mark.parametrize("key, stored, expected, message", [
    ("upload_chunk_mb", "1000", 1000, None),
    ("upload_chunk_mb", "1001", 10, "Must be <= 1000"),
    ("upload_chunk_mb", "0", 10, "Must be > 0"),
    ("download_chunk_mb", "0", 10, "Must be > 0"),
    ("default_cpu_node_disk_size", "20", 20, None),
    ("default_cpu_node_disk_size", "100000", 100000, None),
    ("default_cpu_node_disk_size", "19", 100, "Must be >= 20"),
    ("default_gpu_node_disk_size", "59", 200, "Must be >= 60"),
    ("default_gpu_node_disk_size", "100001", 200, "Must be <= 100000"),
])
def test_size_bounds(make_conf, caplog_core, key, stored, expected, message):
    conf = make_conf(user=f"[cloud]\n{key} = {stored}\n", default=SIZES)
    assert getattr(conf, f"cloud__{key}") == expected
    warnings = [r.getMessage() for r in caplog_core.records if r.levelname == "WARNING"]
    assert warnings == ([f"[cloud] {key} value {stored} is not valid. {message}"] if message else [])


def test_size_raises_on_request(make_conf):
    conf = make_conf(user="[cloud]\nupload_chunk_mb = 1001\n", default=SIZES)
    conf.raise_validation_error = True
    with pytest.raises(ValueError, match="^Must be <= 1000$"):
        conf.cloud__upload_chunk_mb


def test_disk_size_lower_limit_over_a_low_default(make_conf):
    conf = make_conf(user="[cloud]\ndefault_cpu_node_disk_size = 200000\n",
                     default="[cloud]\ndefault_cpu_node_disk_size = 10\n")
    assert conf.cloud__default_cpu_node_disk_size == 20


def test_fallbacks_when_neither_file_has_the_key(make_conf, user_file):
    conf = make_conf(user="[k8s]\n", default="[k8s]\n")
    before = user_file.read_text()
    assert conf.org_config__refresh_interval_in_minutes == 1440
    assert conf.org_config__hash_value is None and conf.org_config__last_check_date is None
    assert conf.container__engine == "docker" and conf.cnt_eng == "docker"
    assert conf.cloud__google_maps_api_key == ""
    assert conf.cloud__local_container_enabled is False and conf.cloud__preview_saas is False
    conf.org_config__refresh_interval_in_minutes = 1440
    conf.cloud__google_maps_api_key = None
    assert user_file.read_text() == before
    conf.cnt_eng = "podman"
    assert conf.container__engine == "podman" == conf.cnt_eng
    assert "[container]\nengine = podman\n" in user_file.read_text()


@pytest.mark.parametrize("name, default", [("max_unpacked_entry_mb", 2048), ("max_csv_line_mb", 16)])
@pytest.mark.parametrize("user, expected, warning", [
    ("[k8s]\n", None, None),
    ("[files]\n{name} = 64\n", 64, None),
    ("[files]\n{name} = 0\n", None, "[files] {name} value 0 is not valid. Must be > 0"),
])
def test_file_limits(make_conf, caplog_core, name, default, user, expected, warning):
    conf = make_conf(user=user.format(name=name))
    assert getattr(conf, "files__" + name) == (default if expected is None else expected)
    warnings = [r.getMessage() for r in caplog_core.records if r.levelname == "WARNING"]
    assert warnings == ([warning.format(name=name)] if warning else [])


@pytest.mark.parametrize("user, message, expanded", [
    ("[k8s]\n", 2048, 4096),
    ("[network]\nmax_message_mb = 64\nmax_expanded_mb = 0\n", 64, 4096),
])
def test_worker_message_limits(make_conf, user, message, expanded):
    conf = make_conf(user=user)
    assert (conf.network__max_message_mb, conf.network__max_expanded_mb) == (message, expanded)


@pytest.mark.parametrize("user, expected", [
    ("[k8s]\n", 8),
    ("[network]\nmax_stream_line_mb = 32\n", 32),
    ("[network]\nmax_stream_line_mb = 0\n", 8),
])
def test_stream_line_limit(make_conf, user, expected):
    assert make_conf(user=user).network__max_stream_line_mb == expected


def test_last_check_date_saved_every_time(make_conf, monkeypatch):
    conf = make_conf(user="[org_config]\nlast_check_date = 12\n")
    assert conf.org_config__last_check_date == 12.0
    saves = []
    monkeypatch.setattr(conf, "_save", lambda: saves.append(1), raising=False)
    conf.org_config__last_check_date = 12.5
    conf.org_config__last_check_date = 12.5
    assert len(saves) == 2 and conf.org_config__last_check_date == 12.5


@pytest.mark.parametrize("stored, expected", [
    ("False", False), ("TRUE", True), ("  true ", True), ("yes", False), (None, False),
])
def test_use_development_ami_reads_loaded_settings_only(make_conf, stored, expected):
    user = "[k8s]\n" if stored is None else f"[development_settings]\nuse_development_ami = {stored}\n"
    assert make_conf(user=user).development_settings__use_development_ami is expected


def test_use_development_ami_setter(make_conf, user_file):
    conf = make_conf(user="[k8s]\n")
    conf.development_settings__use_development_ami = False
    assert "development_settings" not in user_file.read_text()
    conf.development_settings__use_development_ami = True
    assert "[development_settings]\nuse_development_ami = True\n" in user_file.read_text()


@pytest.mark.parametrize("stored, expected", [("30", 30), (" -4 ", -4), ("2.5", 0), ("many", 0), (None, 0)])
def test_profiler_node_second(make_conf, stored, expected):
    user = "[development_settings]\n" + ("" if stored is None else f"profiler_node_second = {stored}\n")
    assert make_conf(user=user).development_settings__profiler_node_second == expected


def test_vendor_flags_independent(make_conf):
    conf = make_conf(user="[cloud]\nalways_wait_until_cloud_vendor_ready = true\n"
                          "never_wait_until_cloud_vendor_ready = true\n")
    assert conf.cloud__always_wait_until_cloud_vendor_ready is True
    assert conf.cloud__never_wait_until_cloud_vendor_ready is True


def test_maps_key_never_in_file(make_conf, user_file, caplog_core, keyring_double):
    conf = make_conf(user="[cloud]\ngoogle_maps_api_key = OLDKEY\n")
    assert conf.cloud__google_maps_api_key == "OLDKEY"
    conf.cloud__google_maps_api_key = "NEWKEY"
    assert conf.cloud__google_maps_api_key == "NEWKEY"
    assert "KEY" not in user_file.read_text()
    fresh = make_conf(user="[k8s]\n")
    assert fresh.cloud__google_maps_api_key == "NEWKEY"
    assert "KEY" not in caplog_core.text
    assert keyring_double.values() == {"NEWKEY"}


def test_hash_value_refuses_non_text(make_conf):
    conf = make_conf(user="[k8s]\n")
    with pytest.raises(TypeError):
        conf.org_config__hash_value = 5
    assert conf.config.has_section("org_config") and conf.org_config__hash_value is None
    conf.org_config__hash_value = "abc"
    assert conf.org_config__hash_value == "abc"


def test_integer_setter_compares_without_conversion(make_conf, user_file):
    conf = make_conf(user="[org_config]\nrefresh_interval = 60\n")
    before = user_file.read_text()
    conf.org_config__refresh_interval_in_minutes = 60
    assert user_file.read_text() == before
    conf.org_config__refresh_interval_in_minutes = "90"
    assert conf.org_config__refresh_interval_in_minutes == 90
