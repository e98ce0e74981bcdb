"""Page configuration of hosted apps, and the administrator flag."""
import sys

import pytest

from halvoracore.app_pages import HlvStSession, StHelper, apps
from halvoracore.core_types import CoreDef
from tests.app_pages.conftest import in_an_hour


@pytest.mark.parametrize("on_apphost, title, shown, icon", [
    (True, None, "Halvora AI", CoreDef.APPHOST_HLV_ICON), (True, "", "Halvora AI", CoreDef.APPHOST_HLV_ICON),
    (True, "Sales", "Sales | Halvora AI", CoreDef.APPHOST_HLV_ICON), (False, None, None, None),
    (False, "Sales", "Sales", None),
])
def test_page_configuration(st, monkeypatch, on_apphost, title, shown, icon):
    monkeypatch.setenv("HLV_APPHOST", "true" if on_apphost else "false")
    StHelper.secure_page(title, layout="wide")
    config = st.page_config
    assert (config["page_title"], config["page_icon"], config["layout"], config["initial_sidebar_state"]) == (
        shown, icon, "wide", "auto")
    about = config["menu_items"]["About"]
    assert about.startswith("Served on [Halvora AI](") and f") v{CoreDef.CORE_VERSION} ({CoreDef.BUILD_DATE})\n using" in about


def test_menu_items_are_the_callers_own(st):
    items = {"About": "mine", "Get help": "https://help"}
    apps.secure_page(menu_items=items)
    assert st.page_config["menu_items"] is items and items["Get help"] == "https://help" and items["About"] != "mine"


@pytest.mark.parametrize("app_id, disable, signs_on", [("42", False, True), (None, False, False), ("42", True, False)])
def test_sign_on_only_with_an_app_id(st, monkeypatch, app_id, disable, signs_on):
    if app_id:
        monkeypatch.setenv("HLV_APP_ID", app_id)
    calls = []
    monkeypatch.setattr(StHelper, "_authenticate", staticmethod(lambda **kw: calls.append(kw)))
    StHelper.secure_page(disable_authentication=disable, must_be_admin=True)
    assert calls == ([{"must_be_admin": True}] if signs_on else [])


def test_user_is_admin(st):
    assert apps.user_is_admin is StHelper.user_is_admin and apps.secure_page is StHelper.secure_page
    assert StHelper.user_is_admin() is False
    st.session_state.hlv_session = HlvStSession("t", in_an_hour(), True)
    assert apps.user_is_admin() is True


def test_without_streamlit(monkeypatch):
    monkeypatch.setitem(sys.modules, "streamlit", None)
    with pytest.raises(SystemError, match="^Please install Streamlit to use apps with UI") as caught:
        StHelper.secure_page()
    assert isinstance(caught.value.__cause__, ImportError)
    with pytest.raises(ImportError):
        StHelper.user_is_admin()


def test_a_real_page_run():
    from streamlit.testing.v1 import AppTest

    page = AppTest.from_string(
        "import streamlit as st\n"
        "from halvoracore.app_pages import StHelper\n"
        "StHelper.secure_page('Sales', disable_authentication=True)\n"
        "st.write('admin', StHelper.user_is_admin())\n")
    page.run(timeout=30)
    assert not page.exception
    assert "admin" in page.markdown[0].value
