"""Cloud credentials: dictionary forms, the factory, loading keys from a named profile, text forms."""
import logging

import boto3
import pytest
from botocore.exceptions import ProfileNotFound, SSOTokenLoadError, UnauthorizedSSOTokenError

from halvoracore import util
from halvoracore.cloud_model import AWSCloudAuth, CloudAuth, CloudAuthFactory, LocalCloudAuth

KEY_ID, SECRET, TOKEN = "AKIAGIVENKEY0000", "given-secret-value", "given-session-token"
PROFILE_KEY_ID, PROFILE_SECRET, PROFILE_TOKEN = "AKIAPROFILEKEY00", "profile-secret-value", "profile-session-token"


@pytest.fixture
def aws_profile(tmp_path, monkeypatch):
    """A shared credentials file with the profile "team" holding temporary keys; no network."""
    credentials = tmp_path / "credentials"
    credentials.write_text(
        "[team]\n"
        f"aws_access_key_id = {PROFILE_KEY_ID}\n"
        f"aws_secret_access_key = {PROFILE_SECRET}\n"
        f"aws_session_token = {PROFILE_TOKEN}\n"
    )
    monkeypatch.setenv("AWS_SHARED_CREDENTIALS_FILE", str(credentials))
    monkeypatch.setenv("AWS_CONFIG_FILE", str(tmp_path / "config"))
    monkeypatch.setenv("AWS_EC2_METADATA_DISABLED", "true")
    for name in ("AWS_ACCESS_KEY_ID", "AWS_SECRET_ACCESS_KEY", "AWS_SESSION_TOKEN", "AWS_PROFILE"):
        monkeypatch.delenv(name, raising=False)
    return "team"


def stored(auth):
    return auth._aws_access_key_id, auth._aws_secret_access_key, auth._aws_session_token


def test_local_credentials():
    auth = LocalCloudAuth()
    auth.get_ready()
    assert (auth.cloud, auth.is_ready, auth.to_dict(), str(auth)) == (
        "local", True, {"cloud": "local"}, "Local Cloud Auth - none needed")
    assert isinstance(auth, CloudAuth)


def test_the_abstract_base_cannot_be_built():
    with pytest.raises(TypeError):
        CloudAuth()


def test_aws_credentials_without_anything():
    auth = AWSCloudAuth()
    auth.get_ready()
    assert not auth.is_ready
    assert (auth.aws_access_key_id, auth.aws_secret_access_key, auth.aws_session_token) == (None, None, None)
    assert auth.to_dict() == {"cloud": "AWS", "aws_access_key_id": None, "aws_secret_access_key": None,
                              "aws_session_token": None, "aws_profile": None}


def test_explicit_keys_are_never_replaced_without_a_profile():
    auth = AWSCloudAuth(KEY_ID, SECRET, TOKEN)
    auth.get_ready()
    assert auth.is_ready
    assert (auth.aws_access_key_id, auth.aws_secret_access_key, auth.aws_session_token) == (KEY_ID, SECRET, TOKEN)
    assert list(auth.to_dict()) == ["cloud", "aws_access_key_id", "aws_secret_access_key", "aws_session_token",
                                    "aws_profile"]


def test_a_profile_loads_its_keys_on_demand(aws_profile):
    auth = AWSCloudAuth(aws_profile=aws_profile)
    assert not auth.is_ready
    assert auth.aws_session_token is None
    assert not auth.is_ready
    assert auth.aws_access_key_id == PROFILE_KEY_ID
    assert auth.is_ready
    assert stored(auth) == (PROFILE_KEY_ID, PROFILE_SECRET, PROFILE_TOKEN)


def test_get_ready_replaces_given_keys_with_the_profile_keys(aws_profile):
    auth = AWSCloudAuth(KEY_ID, SECRET, None, aws_profile)
    assert (auth.aws_access_key_id, auth.aws_secret_access_key) == (KEY_ID, SECRET)
    auth.get_ready()
    assert stored(auth) == (PROFILE_KEY_ID, PROFILE_SECRET, PROFILE_TOKEN)


def test_to_dict_of_a_profile_holds_the_loaded_keys(aws_profile):
    assert AWSCloudAuth(aws_profile=aws_profile).to_dict() == {
        "cloud": "AWS", "aws_access_key_id": PROFILE_KEY_ID, "aws_secret_access_key": PROFILE_SECRET,
        "aws_session_token": PROFILE_TOKEN, "aws_profile": "team"}


def test_an_unknown_profile_passes_the_sdk_error(aws_profile):
    with pytest.raises(ProfileNotFound):
        AWSCloudAuth(aws_profile="nobody").get_ready()


class _Session:
    """A boto3 session double whose credentials look-up does what the test says."""

    outcome = None

    def __init__(self, profile_name=None):
        self.profile_name = profile_name

    def get_credentials(self):
        if isinstance(self.outcome, Exception):
            raise self.outcome
        return self.outcome


@pytest.mark.parametrize(
    "error",
    [SSOTokenLoadError(error_msg="token expired"), UnauthorizedSSOTokenError()],
    ids=["token-load", "unauthorized"],
)
def test_single_sign_on_errors_become_sso_error(monkeypatch, error):
    monkeypatch.setattr(boto3, "Session", type("S", (_Session,), {"outcome": error}))
    auth = AWSCloudAuth(KEY_ID, SECRET, None, "sso-profile")
    with pytest.raises(util.SSOError) as err:
        auth.get_ready()
    assert err.value.args == (error,)
    assert err.value.__cause__ is error
    assert stored(auth) == (KEY_ID, SECRET, None)


@pytest.mark.parametrize("outcome, expected", [(None, AssertionError), (RuntimeError("boom"), RuntimeError)])
def test_other_load_failures_leave_the_keys(monkeypatch, outcome, expected):
    monkeypatch.setattr(boto3, "Session", type("S", (_Session,), {"outcome": outcome}))
    auth = AWSCloudAuth(KEY_ID, SECRET, TOKEN, "empty-profile")
    with pytest.raises(expected):
        auth.get_ready()
    assert stored(auth) == (KEY_ID, SECRET, TOKEN)


@pytest.mark.parametrize("cloud", ["AWS", "aws", "aWs"])
def test_factory_builds_aws_credentials_in_any_case(cloud):
    auth = CloudAuthFactory.from_dict({"cloud": cloud, "aws_access_key_id": KEY_ID, "aws_secret_access_key": SECRET,
                                       "aws_session_token": None, "aws_profile": None})
    assert type(auth) is AWSCloudAuth
    assert stored(auth) == (KEY_ID, SECRET, None)
    assert auth.aws_profile is None


@pytest.mark.parametrize("cloud", ["local", "LOCAL", "Local"])
def test_factory_builds_local_credentials_in_any_case(cloud):
    assert type(CloudAuthFactory.from_dict({"cloud": cloud})) is LocalCloudAuth


@pytest.mark.parametrize("cloud", ["GCP", "Azure", "", 7])
def test_factory_refuses_other_clouds(cloud):
    with pytest.raises(SystemError) as err:
        CloudAuthFactory.from_dict({"cloud": cloud})
    assert str(err.value) == f"Unknown cloud {cloud}"


@pytest.mark.parametrize("missing", ["cloud", "aws_access_key_id", "aws_secret_access_key", "aws_session_token",
                                     "aws_profile"])
def test_factory_needs_every_key(missing):
    d = {"cloud": "AWS", "aws_access_key_id": KEY_ID, "aws_secret_access_key": SECRET, "aws_session_token": None,
         "aws_profile": None}
    del d[missing]
    with pytest.raises(KeyError):
        CloudAuthFactory.from_dict(d)


@pytest.mark.parametrize("auth", [AWSCloudAuth(KEY_ID, SECRET, TOKEN), AWSCloudAuth(aws_profile="team"),
                                  AWSCloudAuth(), LocalCloudAuth()], ids=["keys", "profile", "empty", "local"])
def test_dictionary_round_trip(aws_profile, auth):
    again = CloudAuthFactory.from_dict(auth.to_dict())
    assert type(again) is type(auth)
    assert again.to_dict() == auth.to_dict()


def test_factory_turns_values_into_text():
    auth = CloudAuthFactory.from_dict({"cloud": "AWS", "aws_access_key_id": 12, "aws_secret_access_key": SECRET,
                                       "aws_session_token": None, "aws_profile": None})
    assert auth.aws_access_key_id == "12"


def test_text_form_shows_no_key_nor_secret_nor_token(aws_profile, halvora_caplog):
    halvora_caplog.set_level(logging.DEBUG)
    given = AWSCloudAuth(KEY_ID, SECRET, TOKEN)
    from_profile = AWSCloudAuth(aws_profile=aws_profile)
    texts = [str(given), repr(given), str(from_profile), repr(from_profile)]
    for secret in (KEY_ID, SECRET, TOKEN, PROFILE_KEY_ID, PROFILE_SECRET, PROFILE_TOKEN):
        assert all(secret not in text for text in texts)
        assert secret not in halvora_caplog.text
    assert str(given) == ("aws_access_key_id: ******** - aws_secret_access_key: ******** - "
                          "aws_session_token : ******** - aws_profile: None")
    assert str(from_profile).endswith(" - aws_profile: team")
    assert from_profile.is_ready
    assert str(AWSCloudAuth()) == ("aws_access_key_id: None - aws_secret_access_key: None - "
                                   "aws_session_token : None - aws_profile: None")
