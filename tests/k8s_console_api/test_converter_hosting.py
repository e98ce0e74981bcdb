"""Model and app hosting records of the console: prefixes, models, apps, versions and deployments."""
import pytest

from halvoracore import console_records as records
from halvoracore.k8s_console_api import K8sResponseConverter

CONVERTER = K8sResponseConverter()
DEPLOYMENT = {"key": "d1", "name": "serve", "worker_type": "small", "scaling": "1-3", "startup_script": "true",
              "custom_image": "img:1"}


def version(version_id, **changes):
    return {"id": version_id, "version": f"v{version_id}", "stage": "prod", "model_deployment": DEPLOYMENT,
            "app_deployment_setting": DEPLOYMENT, **changes}


def without(record, *keys):
    return {k: v for k, v in record.items() if k not in keys}


def test_model_with_prefix_and_published_versions():
    model = CONVERTER.convert_model_dict_to_model_meta({
        "id": "12", "name": 5, "model_prefix": {"key": 1, "prefix": "models"},
        "model_versions": [version(1), version(2, draft=True), version(3, draft="TRUE"), version(4, draft=1),
                           version(5, draft=None), version(6, draft=False)]})
    assert type(model) is records.ModelMeta
    assert (model.model_id, model.name, model.model_prefix.key, model.model_prefix.prefix) == (12, "5", "1", "models")
    assert [v.version_id for v in model.model_versions] == [1, 4, 5, 6]
    first = model.model_versions[0]
    assert type(first) is records.ModelMetaVersion and type(first.model_deployment) is records.ModelDeployment
    assert (first.id, first.version, first.stage) == (1, "v1", "prod")


def test_app_with_all_fields():
    app = CONVERTER.convert_app_dict_to_app_meta({
        "id": 3.9, "name": "dash", "visible_name": None, "owner_email": "me@example.com", "sort_order": "4",
        "has_extra_conf": "True", "has_extra_secret": 1,
        "app_prefix": {"key": "k", "prefix": "apps", "icon": None, "sort_order": None, "has_extra_conf": True},
        "app_versions": [version(7), version(8, draft=True)]})
    assert type(app) is records.AppMeta
    assert (app.app_id, app.name, app.visible_name, app.description, app.owner_email, app.icon, app.sort_order,
            app.has_extra_conf, app.has_extra_secret) == (3, "dash", None, "", "me@example.com", "", 4, True, False)
    prefix = app.app_prefix
    assert (prefix.key, prefix.prefix, prefix.visible_name, prefix.description, prefix.icon, prefix.sort_order,
            prefix.has_extra_conf, prefix.has_extra_secret) == ("k", "apps", "", "", None, None, True, False)
    assert [(v.id, type(v.app_deployment_setting)) for v in app.app_versions] == [(7, records.AppDeploymentSetting)]


@pytest.mark.parametrize("versions", [..., [], [version(1, draft=True)]])
def test_model_and_app_without_published_versions(versions):
    model = {"id": 1, "name": "m", "model_prefix": {"key": "k", "prefix": "p"}}
    app = {"id": 1, "name": "a", "app_prefix": {"key": "k", "prefix": "p"}}
    if versions is not ...:
        model["model_versions"] = app["app_versions"] = versions
    assert CONVERTER.convert_model_dict_to_model_meta(model).model_versions == []
    assert CONVERTER.convert_app_dict_to_app_meta(app).app_versions == []


@pytest.mark.parametrize("operation, record", [
    ("convert_model_deployment_dict_to_model_deployment", records.ModelDeployment),
    ("convert_app_deployment_setting_dict_to_app_deployment_setting", records.AppDeploymentSetting),
])
@pytest.mark.parametrize("changes, expected", [
    ({}, ("d1", "serve", "small", "1-3", True, "img:1")),
    ({"startup_script": "#!/bin/sh\necho hi"}, ("d1", "serve", "small", "1-3", False, "img:1")),
    ({"startup_script": True, "worker_type": None, "scaling": 2, "custom_image": None},
     ("d1", "serve", "None", "2", True, "None")),
])
def test_deployments(operation, record, changes, expected):
    result = getattr(K8sResponseConverter, operation)({**DEPLOYMENT, **changes})
    assert type(result) is record
    assert (result.key, result.name, result.worker_type, result.scaling, result.startup_script,
            result.custom_image) == expected


def test_minimal_deployment_defaults():
    result = K8sResponseConverter.convert_model_deployment_dict_to_model_deployment(model_depl_dict={"key": 1,
                                                                                                    "name": "n"})
    assert (result.key, result.worker_type, result.scaling, result.startup_script, result.custom_image) == (
        "1", "", "", False, "")


@pytest.mark.parametrize("stage, expected", [("", None), (None, None), (0, None), ("dev", "dev"), (2, "2")])
def test_version_stage(stage, expected):
    assert CONVERTER.convert_model_version_dict_to_model_version(version(1, stage=stage)).stage == expected
    assert CONVERTER.convert_app_version_dict_to_app_version(version_dict=version(1, stage=stage)).stage == expected


def test_created_version_is_converted_even_as_draft():
    assert CONVERTER.convert_model_version_dict_to_model_version(version(9, draft=True)).id == 9


def test_nested_conversions_go_through_the_instance():
    class Counting(K8sResponseConverter):
        def convert_model_deployment_dict_to_model_deployment(self, model_depl_dict):
            return "overridden"

    model = Counting().convert_model_dict_to_model_meta({"id": 1, "name": "m", "model_prefix": {"key": "k",
                                                                                                  "prefix": "p"},
                                                         "model_versions": [version(1)]})
    assert model.model_versions[0].model_deployment == "overridden"


@pytest.mark.parametrize("operation, record, error", [
    ("convert_model_version_dict_to_model_version", without(version(1), "stage"), KeyError),
    ("convert_model_version_dict_to_model_version", without(version(1), "model_deployment"), KeyError),
    ("convert_app_version_dict_to_app_version", version(None), TypeError),
    ("convert_app_version_dict_to_app_version", version("x"), ValueError),
    ("convert_app_version_dict_to_app_version", version(1, app_deployment_setting=None), TypeError),
    ("convert_model_dict_to_model_meta", {"id": 1, "name": "m", "model_prefix": None}, TypeError),
    ("convert_model_dict_to_model_meta", {"id": 1, "name": "m", "model_prefix": {"key": "k", "prefix": "p"},
                                          "model_versions": None}, TypeError),
    ("convert_app_dict_to_app_meta", {"id": 1, "name": "a", "app_prefix": {"key": "k"}}, KeyError),
    ("convert_app_dict_to_app_meta", {"id": 1, "name": "a", "app_prefix": {"key": "k", "prefix": "p"},
                                      "sort_order": "first"}, ValueError),
    ("convert_app_prefix_dict_to_app_prefix", {"prefix": "p"}, KeyError),
    ("convert_model_prefix_dict_to_model_prefix", {"key": "k"}, KeyError),
    ("convert_model_deployment_dict_to_model_deployment", {"key": "k"}, KeyError),
])
def test_malformed_records_fail(operation, record, error):
    with pytest.raises(error):
        getattr(CONVERTER, operation)(record)


def test_model_reads_its_versions_before_its_own_keys_and_the_app_after():
    bad_version = [without(version(1), "version")]
    with pytest.raises(KeyError, match="version"):
        CONVERTER.convert_model_dict_to_model_meta({"id": "x", "model_versions": bad_version})
    with pytest.raises(ValueError):
        CONVERTER.convert_app_dict_to_app_meta({"id": "x", "app_versions": bad_version})
