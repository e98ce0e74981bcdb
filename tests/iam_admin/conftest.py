import pytest

from halvoracore.cloud_model import AWSCloudAuth, AWSRegion


@pytest.fixture
def aws(monkeypatch):
    """An in-process moto account with AWS's managed policies loaded; fake credentials only."""
    for name, value in {"AWS_ACCESS_KEY_ID": "testing", "AWS_SECRET_ACCESS_KEY": "testing",
                        "AWS_SESSION_TOKEN": "testing", "AWS_DEFAULT_REGION": "us-east-1",
                        "MOTO_IAM_LOAD_MANAGED_POLICIES": "true"}.items():
        monkeypatch.setenv(name, value)
    from moto import mock_aws

    with mock_aws():
        yield


@pytest.fixture
def region():
    return AWSRegion("us-east-1", "US East (N. Virginia)", "use1")


@pytest.fixture
def admin_auth():
    return AWSCloudAuth("AKIAADMINFAKE", "admin-secret-fake")


@pytest.fixture
def iam(aws):
    import boto3

    return boto3.client("iam", region_name="us-east-1")


@pytest.fixture
def manager(aws, region, admin_auth):
    from halvoracore.iam_admin import AWSIAMManager

    return AWSIAMManager(region, admin_auth)
