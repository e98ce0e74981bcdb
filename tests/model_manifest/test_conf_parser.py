"""The model description file: keys, features and help texts, the artifact list."""
import configparser
import os

import pytest

from halvoracore.model_manifest import ModelConfParser

MISSING = {
    "name": "'name' key (model name) is missing.\n",
    "desc": "'desc' key (model description) is missing.\n",
    "features": "'features' key with a list of features separated by comma (,) is missing.\n",
    "label": "'predicted_label_name' key is missing.\n",
    "file": "'model_file' key needs to be defined.\n",
}


@pytest.fixture
def model_dir(tmp_path):
    (tmp_path / "m.pkl").write_bytes(b"model")
    return tmp_path


def write_conf(folder, text, name="model.conf"):
    path = folder / name
    path.write_text(text)
    return str(path)


def test_only_the_model_file(model_dir):
    path = write_conf(model_dir, "[model]\nmodel_file = m.pkl\n")
    p = ModelConfParser(path)
    assert list(vars(p)) == ["config", "model_conf_content", "model_conf_path", "model_root_dir", "name", "desc",
                             "features_list", "predicted_label_name", "contact", "features_help_list",
                             "model_artifacts", "model_artifacts_include_sub_dirs", "model_file"]
    assert isinstance(p.config, configparser.ConfigParser)
    assert [p.name, p.desc, p.predicted_label_name, p.contact, p.model_artifacts,
            p.model_artifacts_include_sub_dirs] == [None] * 6
    assert (p.features_list, p.features_help_list) == ([], [])
    assert p.model_root_dir == str(model_dir)
    assert p.verify_model_conf() == MISSING["name"] + MISSING["desc"] + MISSING["features"] + MISSING["label"]
    assert p.get_model_artifact_list() == [path, os.path.join(str(model_dir), "m.pkl")]


def test_complete_description_and_cleaned_values(model_dir):
    path = write_conf(model_dir, '[model]\nName = " my model "\ndesc = \'churn\'\nfeatures = age, "income" ,\'city\'\n'
                                 "predicted_label_name = churned\ncontact = a@b.io ; not a comment\n"
                                 "model_artifacts_include_sub_dirs = True\nmodel_file = m.pkl\n")
    p = ModelConfParser(path)
    assert p.name == " my model "
    assert p.desc == "churn"
    assert p.features_list == ["age", "income", "city"]
    assert p.contact == "a@b.io ; not a comment"
    assert p.model_artifacts_include_sub_dirs == "True"
    assert p.verify_model_conf() == ""


@pytest.mark.parametrize("text, features, help_list", [
    ("features = a,,b\nfeatures_help = x,y,z", ["a", "", "b"], ["x", "y", "z"]),
    ("features = a,\n  b\nfeatures_help = 'one',\n  two", ["a", "\nb"], ["one", "two"]),
    ("features = a, b, c\nfeatures_help = \"a, b\", c", ["a", "b", "c"], ["a", "b", "c"]),
    ("features =\nfeatures_help =", [], []),
])
def test_features_and_help(model_dir, text, features, help_list):
    p = ModelConfParser(write_conf(model_dir, f"[model]\n{text}\nmodel_file = m.pkl\n"))
    assert (p.features_list, p.features_help_list) == (features, help_list)


@pytest.mark.parametrize("text, helps, features", [
    ("features = a, b\nfeatures_help = x, y, z", 3, 2),
    ("features_help = x", 1, 0),
])
def test_help_count_mismatch_is_reported_and_ignored(model_dir, capsys, text, helps, features):
    p = ModelConfParser(write_conf(model_dir, f"[model]\n{text}\n"))
    assert p.features_help_list == []
    assert capsys.readouterr().err == (
        f"Error reading 'features_help' key in model .conf file. Number of help info ({helps}) does not match "
        f"number of items in 'features' ({features}). Feature help will be ignored\n")


def test_wrong_section_case_and_default_section(model_dir):
    p = ModelConfParser(write_conf(model_dir, "[Model]\nname = x\n"))
    assert p.name is None
    assert p.verify_model_conf() == "".join(MISSING.values())
    p = ModelConfParser(write_conf(model_dir, "[DEFAULT]\ncontact = ops\n[model]\nname = %(contact)s-100%%\n"))
    assert (p.contact, p.name) == ("ops", "ops-100%")


@pytest.mark.parametrize("text, error", [
    ("[model]\nname = 100%\n", configparser.InterpolationSyntaxError),
    ("[model]\nname = %(nope)s\n", configparser.InterpolationMissingOptionError),
    ("name = x\n[model]\n", configparser.MissingSectionHeaderError),
    ("[model]\nname = a\nname = b\n", configparser.DuplicateOptionError),
])
def test_unreadable_text_fails_construction(model_dir, text, error):
    with pytest.raises(error):
        ModelConfParser(write_conf(model_dir, text))


def test_percent_in_a_key_not_read_is_harmless(model_dir):
    assert ModelConfParser(write_conf(model_dir, "[model]\nother = 100%\nname = n\n")).name == "n"


def test_given_content_wins_over_the_file(model_dir):
    path = write_conf(model_dir, "[model]\nname = from file\n")
    p = ModelConfParser(model_conf_path=path, model_conf_content="[model]\nname = given\n")
    assert (p.name, p.model_conf_content) == ("given", "[model]\nname = given\n")


def test_path_checks(model_dir, monkeypatch):
    with pytest.raises(AssertionError) as err:
        ModelConfParser(str(model_dir / "missing.conf"), "[model]\n")
    assert err.value.args == ()
    with pytest.raises(AssertionError) as err:
        ModelConfParser("s3://bucket/model.conf", "[model]\n")
    assert err.value.args == ()
    monkeypatch.chdir(model_dir)
    with pytest.raises(AssertionError) as err:
        ModelConfParser("m.pkl", "[model]\n")
    assert err.value.args == ()
    with pytest.raises(AssertionError, match="^A local path with model conf or model conf content needs to passed$"):
        ModelConfParser(write_conf(model_dir, ""))


@pytest.mark.parametrize("artifacts, expected", [
    ("*", ["{d}", "{conf}", "{d}/m.pkl"]),
    ('"*"', ["{d}", "{conf}", "{d}/m.pkl"]),
    ("data.csv, sub, m.pkl", ["{d}/data.csv", "{d}/sub", "{d}/m.pkl", "{conf}"]),
    ("data.csv,", ["{d}/data.csv", "{d}/", "{conf}", "{d}/m.pkl"]),
    ("data.csv, *, data.csv", ["{d}/data.csv", "{d}/", "{d}/data.csv", "{conf}", "{d}/m.pkl"]),
    ("*data.csv*, {abs}", ["{d}/data.csv", "{abs}", "{conf}", "{d}/m.pkl"]),
])
def test_artifact_list(model_dir, tmp_path_factory, artifacts, expected):
    (model_dir / "data.csv").write_text("a\n")
    (model_dir / "sub").mkdir()
    outside = tmp_path_factory.mktemp("other") / "extra.bin"
    outside.write_bytes(b"x")
    path = write_conf(model_dir, f"[model]\nmodel_artifacts = {artifacts.format(abs=outside)}\nmodel_file = m.pkl\n")
    fill = {"d": str(model_dir), "conf": path, "abs": str(outside)}
    assert ModelConfParser(path).get_model_artifact_list() == [e.format(**fill) for e in expected]


@pytest.mark.parametrize("artifacts, model_file, missing", [
    ("*.pkl", "m.pkl", ".pkl"),
    ("* m.pkl", "m.pkl", " m.pkl"),
    ("", "gone.pkl", "gone.pkl"),
])
def test_artifact_not_found(model_dir, artifacts, model_file, missing):
    path = write_conf(model_dir, f"[model]\nmodel_artifacts = {artifacts}\nmodel_file = {model_file}\n")
    with pytest.raises(FileNotFoundError, match=f"^File {missing} not found in dir {model_dir}$"):
        ModelConfParser(path).get_model_artifact_list()


def test_artifact_list_needs_a_model_file(model_dir):
    with pytest.raises(AssertionError):
        ModelConfParser(write_conf(model_dir, "[model]\nname = x\n")).get_model_artifact_list()
