"""ModelType look-ups, equality and hashing; ModelAlgorithm.find."""
from enum import Enum

import pytest

from halvoracore.core_types import ModelAlgorithm, ModelType


def test_plain_enum_with_text_form():
    assert ModelType.__bases__ == (Enum,)
    assert [m.value for m in ModelType] == ["CLASSIFICATION", "REGRESSION", "ANOMALY", "CLUSTERING", "TIME_SERIES"]
    assert str(ModelType.REGRESSION) == "REGRESSION"


@pytest.mark.parametrize("other, equal", [
    (ModelType.REGRESSION, True), ("REGRESSION", True), ("regression", False), ("Regression", False),
    (ModelType.CLASSIFICATION, False), (None, False), (1, False),
])
def test_equality_by_text(other, equal):
    assert (ModelType.REGRESSION == other) is equal
    assert (other == ModelType.REGRESSION) is equal
    assert (ModelType.REGRESSION != other) is not equal


def test_members_stay_usable_as_keys():
    table = {ModelType.REGRESSION: "r", ModelType.TIME_SERIES: "t"}
    assert table["REGRESSION"] == "r" and table[ModelType.TIME_SERIES] == "t"
    assert len({*ModelType, *ModelType}) == 5
    assert all(hash(m) == hash(m.value) for m in ModelType)


@pytest.mark.parametrize("text, member", [
    ("Classification", ModelType.CLASSIFICATION),
    ("two-class classification", ModelType.CLASSIFICATION),
    (ModelType.CLASSIFICATION, ModelType.CLASSIFICATION),
    ("time series", ModelType.TIME_SERIES),
    ("TIME_SERIES", ModelType.TIME_SERIES),
    ("clusters", ModelType.CLUSTERING),
    ("anomaly detection", ModelType.ANOMALY),
    ("regression and classification", ModelType.CLASSIFICATION),
    ("clustering over time", ModelType.CLUSTERING),
    ("time regression", ModelType.REGRESSION),
])
def test_get_from_str(text, member):
    assert ModelType.get_from_str(text) is member


@pytest.mark.parametrize("text, message", [("forecast", "Unknown model type FORECAST"), ("", "Unknown model type ")])
def test_get_from_str_refusals(text, message):
    with pytest.raises(NotImplementedError) as e:
        ModelType.get_from_str(text)
    assert str(e.value) == message


@pytest.mark.parametrize("short, model_type, found", [
    ("LR", ModelType.REGRESSION, ("lr", "Linear Regression")),
    ("lr", ModelType.CLASSIFICATION, ("lr", "Logistic Regression")),
    ("lr", "CLASSIFICATION", ("lr", "Logistic Regression")),
    ("svm", ModelType.CLASSIFICATION, ("svm", "SVM - Linear Kernel")),
    ("rbfsvm", ModelType.CLASSIFICATION, ("rbfsvm", "SVM - Radial Kernel")),
    ("knn", ModelType.ANOMALY, ("knn", "K-Nearest Neighbors Detector")),
    ("dbscan", ModelType.CLUSTERING, ("dbscan", "Density-Based Spt. Cls.")),
    ("br_cds_dt", ModelType.TIME_SERIES,
     ("br_cds_dt", "Bayesian Ridge w/ Cond. Deseasonalize & Deseasonalize & Detrending")),
    ("kmeans", ModelType.REGRESSION, None),
])
def test_find(short, model_type, found):
    algo = ModelAlgorithm.find(short, model_type)
    assert (algo if algo is None else (algo.short_name, algo.long_name)) == found


@pytest.mark.parametrize("model_type, message", [
    ("regression", "model_type: regression not found"),
    (None, "model_type: None not found"),
    (3, "model_type: 3 not found"),
])
def test_find_refuses_other_model_types(model_type, message):
    with pytest.raises(TypeError) as e:
        ModelAlgorithm.find("lr", model_type)
    assert str(e.value) == message


def test_find_wants_a_text_short_name():
    with pytest.raises(AttributeError):
        ModelAlgorithm.find(1, ModelType.REGRESSION)


def test_find_reads_the_lists_at_call_time(monkeypatch):
    from halvoracore.core_types import CoreDef
    monkeypatch.setattr(CoreDef, "MODEL_CLUSTERING_ALGO_LIST", ["new - Brand-new Clusters"])
    algo = ModelAlgorithm.find("NEW", ModelType.CLUSTERING)
    assert (algo.short_name, algo.long_name) == ("new", "Brand-new Clusters")
