"""The sign-on of a hosted app's user: cookie, origin, console exchange and token checks."""
import datetime

import pytest

from halvoracore.app_pages import HlvStSession, StHelper
from tests.app_pages.conftest import APP_ID, StopRun, in_an_hour

ORIGIN = "https://console.example.com"


@pytest.fixture
def browser(st):
    st.context.headers = {"Origin": ORIGIN, "X-HLV-Path": "/apps/sales/v3/"}
    st.context.cookies = {"refresh_token_abc": "refresh-secret"}
    return st


@pytest.mark.parametrize("claims, must_be_admin, outcome", [
    ({}, False, "signed on"),
    ({"admin": True}, True, "admin"),
    ({"admin": "TRUE"}, False, "admin"),
    ({"admin": "yes"}, False, "signed on"),
    ({"app_id": str(APP_ID)}, False, "signed on"),
    ({"exp_in": None}, False, "Could not get security access token for the app: API access JWT token does not "
                              "have expiry date (exp)"),
    ({"iss": "https://other.example"}, False, "Could not get security access token for the app: API access JWT "
                                              "token has wrong issuer (iss)"),
    ({"iss": None}, False, "Could not get security access token for the app: API access JWT token does not have "
                           "issuer (iss)"),
    ({"app_id": 7}, False, "Could not get security access token for the app: Access token gives permission to "
                           "another app"),
    ({"app_id": None}, False, "Could not get security access token for the app: Access token does not have app_id "
                              "in it"),
])
def test_sign_on_table(browser, console, app_context, make_token, halvora_caplog, claims, must_be_admin, outcome):
    halvora_caplog.set_level("DEBUG", logger="halvora.core.apps")
    token = make_token(**claims)
    console.token = token
    if outcome.startswith("Could not"):
        with pytest.raises(ConnectionError) as caught:
            StHelper._authenticate(must_be_admin=must_be_admin)
        assert str(caught.value) == outcome and "hlv_session" not in browser.session_state
    else:
        StHelper._authenticate(must_be_admin)
        record = browser.session_state.hlv_session
        assert (record.access_token, record.is_admin) == (token, outcome == "admin")
        assert record.expiry_date > datetime.datetime.now()
    assert console.exchanges == [(ORIGIN, "refresh-secret", APP_ID)]
    text = " ".join(r.getMessage() for r in halvora_caplog.records)
    assert token not in text and "refresh-secret" not in text


def test_a_token_that_does_not_verify_is_refused_by_the_library(browser, console, app_context, make_token, keys):
    import jwt
    from cryptography.hazmat.primitives.asymmetric import rsa

    console.token = make_token(exp_in=-60)
    with pytest.raises(jwt.ExpiredSignatureError):
        StHelper._authenticate()
    console.token = jwt.encode({"iss": "x", "app_id": APP_ID},
                               rsa.generate_private_key(public_exponent=65537, key_size=2048), algorithm="RS256")
    with pytest.raises(jwt.InvalidSignatureError):
        StHelper._authenticate()
    assert "hlv_session" not in browser.session_state


def test_a_valid_record_costs_no_exchange(browser, console, app_context):
    browser.session_state.hlv_session = HlvStSession("t", in_an_hour(), True)
    StHelper._authenticate(must_be_admin=True)
    assert console.exchanges == []
    browser.session_state.hlv_session = HlvStSession("t", datetime.datetime.now() - datetime.timedelta(seconds=1))
    console.token = ""
    with pytest.raises(StopRun):
        StHelper._authenticate()
    assert browser.shown == [("error", "You do not have permission to use this application. Please contact your "
                                       "admin to request.", {})]


def test_non_admin_on_an_admin_page_keeps_the_record(browser, console, app_context, make_token):
    console.token = make_token()
    with pytest.raises(StopRun):
        StHelper._authenticate(must_be_admin=True)
    assert browser.shown[-1][1] == "You must have administrative permissions to view this page."
    assert browser.session_state.hlv_session.is_admin is False
    StHelper._authenticate()
    assert len(console.exchanges) == 1


def test_no_cookie_forwards_to_the_login_page(browser, console, app_context):
    browser.context.cookies = {"Refresh_token": "x", "other": "y"}
    browser.context.headers = {"origin": "", "x-hlv-path": "/apps/s&a'les/v3/"}
    with pytest.raises(StopRun):
        StHelper._authenticate()
    assert browser.shown[0] == ("write", "<meta http-equiv=\"refresh\" content=\"0; url='/authx/accounts/login/"
                                         "?next=/apps/s&amp;a&#x27;les/v3/'\">", {"unsafe_allow_html": True})
    assert browser.shown[1][1] == "Forwarding to login page.."
    assert console.exchanges == []


@pytest.mark.parametrize("headers, hosts", [
    ({}, []),
    ({"origin": ""}, []),
    ({"origin": "javascript:alert(1)"}, []),
    ({"origin": "https://evil.example"}, ["console.example.com"]),
    ({"origin": "https://console.example.com.evil.example"}, ["console.example.com"]),
])
def test_foreign_or_missing_origin_gets_no_token(browser, console, app_context, headers, hosts):
    browser.context.headers = headers or {"x-hlv-path": "/apps/s/v1/"}
    app_context.k8s_host_list = hosts
    with pytest.raises(SystemError, match=r"^Could not locate web socket origin\. Please re-install the app\.$"):
        StHelper._authenticate()
    assert console.exchanges == []


def test_listed_origins_and_the_cookie_rules(browser, console, app_context, make_token):
    app_context.k8s_host_list = ["console.example.com"]
    browser.context.headers = {"origin": "", "Origin": ORIGIN}
    browser.context.cookies = {" refresh_token": "first", "refresh_token2": "second"}
    console.token = make_token()
    StHelper._authenticate()
    assert console.exchanges == [(ORIGIN, "first", APP_ID)]


def test_app_path(app_context, monkeypatch, halvora_caplog):
    assert StHelper._get_app_path({"X-HLV-Path": "/a/", "x-hlv-path": "/b/"}) == "/a/"
    for name, value in (("HLV_APP_PREFIX", "apps"), ("HLV_APP_NAME", "sales"), ("HLV_APP_VERSION", "3")):
        monkeypatch.setenv(name, value)
    assert StHelper._get_app_path({"x-hlv-path": ""}) == "/apps/sales/v3/"
    assert halvora_caplog.records[-1].getMessage() == "x-hlv-path not found in header, will use: /apps/sales/v3/"
    monkeypatch.delenv("HLV_APP_NAME")
    with pytest.raises(AssertionError, match="^x-hlv-path not found in header and apphost_app_name is not defined$"):
        StHelper._get_app_path({})
    with pytest.raises(AssertionError, match="^Must provide app headers$"):
        StHelper._get_app_path(None)


def test_error_display_and_record_text(st):
    with pytest.raises(StopRun):
        StHelper.error_and_stop("Broken", "the details")
    assert st.shown == [("error", "Broken", {}), ("expander", "Error Details", {}), ("error", "the details", {})]
    st.stop = lambda: None
    with pytest.raises(SystemError, match="^App has failed to stop, and circuit breaker activated.$"):
        StHelper.error_and_stop("Broken")
    assert str(HlvStSession("secret-token", None)) == "Halvora AI session instance, do not remove from Streamlit session."
