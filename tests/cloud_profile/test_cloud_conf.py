"""CloudConf: credentials and region at construction, the stored dictionary and the account's identity."""
import pytest

from halvoracore.cloud_model import AWSCloudAuth
from halvoracore.cloud_profile import CloudConf

NOT_VALID = "^AWS local profile or HLV profile is not valid$"


def test_none_reads_as_none_and_an_empty_dictionary_has_no_credentials():
    assert CloudConf.from_conf_dict(None) is None
    with pytest.raises(OSError, match=NOT_VALID):
        CloudConf.from_conf_dict({})


def test_a_profile_alone_names_the_credentials_and_is_not_ready_yet():
    account = CloudConf.from_conf_dict({"profile": "dev"})
    assert (account.cloud, account.cloud_region, account.cloud_region_name) == ("AWS", None, None)
    assert isinstance(account.cloud_auth, AWSCloudAuth) and account.cloud_auth.aws_profile == "dev"
    assert account.is_ready is False


def test_a_profile_wins_over_keys_which_stay_in_the_record():
    account = CloudConf(profile="dev", access_key="AK", secret_key="SK")
    assert account.cloud_auth.aws_profile == "dev" and account.cloud_auth.is_ready is False
    assert account.to_conf_dict() == {"cloud": "AWS", "profile": "dev", "access_key": "AK", "secret_key": "SK"}


@pytest.mark.parametrize("profile, access_key, secret_key", [("", "AK", "SK"), (None, "", "")])
def test_keys_make_the_credentials_when_there_is_no_profile(profile, access_key, secret_key):
    account = CloudConf(profile=profile, access_key=access_key, secret_key=secret_key)
    assert account.cloud_auth.aws_profile is None and account.is_ready is True


@pytest.mark.parametrize("kwargs", [{"access_key": "AK"}, {"secret_key": "SK"}, {"profile": "", "access_key": "AK"}])
def test_one_key_without_a_profile_is_refused_without_naming_it(kwargs):
    with pytest.raises(OSError, match=NOT_VALID) as failure:
        CloudConf(**kwargs)
    assert "SK" not in str(failure.value) and "AK" not in str(failure.value)


@pytest.mark.parametrize("stored, message", [
    ({"cloud_region": "nowhere"}, "Could not find AWS nowhere"),
    ({"cloud_region": "", "profile": "dev"}, "Could not find AWS "),
])
def test_an_unknown_region_fails_before_the_credentials_are_checked(stored, message):
    with pytest.raises(SystemError) as failure:
        CloudConf.from_conf_dict(stored)
    assert str(failure.value) == message


def test_empty_keys_are_not_written_so_their_dictionary_does_not_read_back():
    account = CloudConf(access_key="", secret_key="")
    assert account.to_conf_dict() == {"cloud": "AWS"}
    with pytest.raises(OSError, match=NOT_VALID):
        CloudConf.from_conf_dict(account.to_conf_dict())


def test_an_empty_cloud_is_left_out_and_reads_back_as_aws():
    stored = CloudConf(cloud="", access_key="AK", secret_key="SK").to_conf_dict()
    assert list(stored) == ["access_key", "secret_key"]
    assert CloudConf.from_conf_dict(stored).cloud == "AWS"


def test_the_dictionary_keeps_the_key_order_and_reads_back_to_the_same_account(regions):
    account = CloudConf("AWS", "dev", "123456789012", "ada", "AK", "SK", "us-east-1", "worker-role", "arn:mfa/ada")
    stored = account.to_conf_dict()
    assert list(stored) == ["cloud", "cloud_region", "profile", "account_id", "user_name", "access_key",
                            "secret_key", "instance_profile_name", "mfa_device"]
    again = CloudConf.from_conf_dict(stored)
    fields = ["cloud", "profile", "account_id", "user_name", "access_key", "secret_key", "cloud_region_name",
              "instance_profile_name", "mfa_device"]
    assert [getattr(again, f) for f in fields] == [getattr(account, f) for f in fields]
    assert again == account and again.cloud_region is regions[0]


def test_values_are_read_as_text_and_unknown_keys_are_ignored():
    account = CloudConf.from_conf_dict({"profile": "dev", "account_id": 123456789012, "colour": "blue"})
    assert account.account_id == "123456789012" and not hasattr(account, "colour")


def test_readiness_without_credentials_and_region_rederivation(regions):
    account = CloudConf(access_key="AK", secret_key="SK", cloud_region_name="us-east-1")
    account.cloud_auth = None
    assert account.is_ready is True
    account.cloud_region_name = "EU-WEST-1"
    account.set_cloud_profile_cloud_region()
    assert account.cloud_region is regions[1]
    account.cloud_region_name = "nowhere"
    with pytest.raises(SystemError):
        account.set_cloud_profile_cloud_region()
    account.cloud_region_name = None
    account.set_cloud_profile_cloud_region()
    assert account.cloud_region is regions[1]


def test_the_secret_key_stays_out_of_the_text_forms():
    account = CloudConf(access_key="AK", secret_key="TOPSECRET")
    assert "TOPSECRET" not in repr(account) and "TOPSECRET" not in str(account)


# -- identity ------------------------------------------------------------------------------

def test_accounts_agreeing_on_the_five_identity_values_are_equal():
    a = CloudConf(profile="dev", account_id="1", user_name="ada", access_key="A1", secret_key="S1",
                  mfa_device="m1")
    b = CloudConf(profile="dev", account_id="1", user_name="ada", access_key="A2", secret_key="S2",
                  instance_profile_name="other")
    c = CloudConf(profile="dev", account_id="1", user_name="bob")
    assert a == b and hash(a) == hash(b) and a.unique_id == b.unique_id
    assert a != c
    assert a.unique_id == str(a.__hash__()) == str(hash(("AWS", None, "dev", "1", "ada")))
    assert a._CloudConf__key() == ("AWS", None, "dev", "1", "ada")


@pytest.mark.parametrize("other", [None, {"profile": "dev"}, "dev"])
def test_comparing_with_anything_else_fails(other):
    with pytest.raises(AttributeError, match="^'other' must be type of CloudConf$"):
        CloudConf(profile="dev") == other
