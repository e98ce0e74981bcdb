from tests.compute_node.conftest import auth, ec2_endpoint, moto_url, no_saved_accounts, region  # noqa: F401
