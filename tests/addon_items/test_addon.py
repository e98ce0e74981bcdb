"""The notebook view of one add-on service of a region."""
import pytest

from halvoracore import console_records as records
from halvoracore.addon_items import AddOn


def addon(name="Grafana board", url="https://dash.example", kind=records.ObservabilityService):
    return AddOn(kind(key="svc-1", name=name, url=url), region="the region")


@pytest.mark.parametrize("kind, title", [
    (records.ObservabilityService, "Grafana"), (records.WorkflowService, "Airflow"),
    (records.ExperimentService, "Mlflow"),
])
def test_service_type_is_capitalised(kind, title):
    assert addon(kind=kind).service_type == title


def test_row_and_representation():
    a = addon(name="dash, prod")
    assert a.get_csv_header() == "key,name,service_type,url"
    assert str(a) == "svc-1,dash  prod,Grafana,https://dash.example"
    assert repr(a) == "key: svc-1\nname: dash  prod\nservice_type: Grafana\nurl: https://dash.example"
    assert str(addon(url=None)).endswith(",None")
    assert (a.key, a.url, a.region) == ("svc-1", "https://dash.example", "the region")


def test_comma_in_the_address_gives_the_row(halvora_caplog):
    a = addon(url="https://x.example/?a=1,2")
    assert repr(a) == str(a)
    assert halvora_caplog.records[-1].getMessage() == (
        "Header items do not match string items for Addon. Will return a simpler representation.")


@pytest.mark.parametrize("url", [None, ""])
def test_open_without_address(url, monkeypatch):
    opened = []
    monkeypatch.setattr("halvoracore.util.BrowserHelper.smart_open", opened.append)
    with pytest.raises(ValueError, match=r"^Could not locate addon url\.$"):
        addon(url=url).open()
    assert opened == []


def test_open_hands_the_address_to_the_browser(monkeypatch):
    opened = []
    monkeypatch.setattr("halvoracore.util.BrowserHelper.smart_open", opened.append)
    assert addon().open() is None
    assert opened == ["https://dash.example"]
