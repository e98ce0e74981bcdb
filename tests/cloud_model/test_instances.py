"""Instance families, instance-type records and the catalogue look-ups."""
import pytest

from halvoracore import cloud_model as cm

Family = cm.CloudInstanceFamily
DEV_TYPES = ["local.container", "t3.small", "t3.medium", "t3.large"]


def type_def(cloud="AWS", instance_type="t3.micro", **extra):
    return cm.CloudInstanceTypeDef(cloud=cloud, instance_type=instance_type, power=1.0, cpu_cores=2.0,
                                   memory_gb=4.0, gpu_cores=0.0, local_ssd=None, network="10",
                                   instance_family_list=[Family.GENERAL_PURPOSE], available_regions=[],
                                   discount=0.0, **extra)


def names(records):
    return [r.instance_type for r in records]


def test_to_list():
    members = Family.to_list()
    assert members == [Family.POPULAR, Family.GENERAL_PURPOSE, Family.MEMORY_OPTIMIZED,
                       Family.ACCELERATED_COMPUTING]
    assert all(type(m) is Family for m in members)
    assert members is not Family.to_list()


@pytest.mark.parametrize("make, cloud, name", [
    (cm.CloudInstanceTypeDef.get_empty_aws, "AWS", "m5.large"),
    (cm.CloudInstanceTypeDef.get_empty_k8s, "k8s", "Medium"),
])
def test_placeholders(make, cloud, name):
    first, second = make(), make()
    assert (first.cloud, first.instance_type, str(first)) == (cloud, name, name)
    assert (first.power, first.cpu_cores, first.memory_gb, first.gpu_cores, first.discount) == (0.0,) * 5
    assert all(type(v) is float for v in (first.power, first.cpu_cores, first.memory_gb, first.gpu_cores))
    assert (first.local_ssd, first.network) == (None, None)
    assert first.instance_family_list == [Family.GENERAL_PURPOSE] and first.available_regions == []
    assert (first.development_instance, first.default, first.distributed) == (False, False, False)
    first.instance_family_list.append(Family.POPULAR)
    first.available_regions.append("eu-west-1")
    assert second.instance_family_list == [Family.GENERAL_PURPOSE] and second.available_regions == []
    assert first is not second


@pytest.mark.parametrize("cloud, name, free", [
    ("AWS", "t3.micro", True),
    ("aws", "t3.micro", False),
    ("AWS", "T3.micro", False),
    ("AWS", "m5.large", False),
    ("local", "t3.micro", False),
])
def test_is_free_tier(cloud, name, free):
    assert type_def(cloud, name).is_free_tier is free


def test_text_form_of_a_catalogue_record():
    assert str(cm.CloudInstances.find("AWS", "t3.micro")) == "t3.micro"


def test_find_ignores_case_and_returns_the_catalogue_record():
    record = cm.CloudInstances.find("AWS", "t3.micro")
    assert cm.CloudInstances.find("aws", "T3.MICRO") is record
    assert record in cm.CloudInstances.instance_type_list


@pytest.mark.parametrize("cloud, name", [("AWS", "local.container"), ("k8s", "t3.micro"), ("AWS", "z9.huge")])
def test_find_miss(cloud, name):
    with pytest.raises(SystemError) as raised:
        cm.CloudInstances.find(cloud, name)
    assert str(raised.value) == f"Could not find {cloud} {name}"


@pytest.mark.parametrize("is_gpu, name, figures", [
    (True, "g4dn.xlarge", (4.0, 16.0, 1.0)),
    (False, "t3.micro", (2.0, 1.0, 0.0)),
])
def test_default_instance_type(is_gpu, name, figures):
    record = cm.CloudInstances.get_default_instance_type_def("AWS", is_gpu)
    assert record.instance_type == name
    assert (record.cpu_cores, record.memory_gb, record.gpu_cores) == figures
    assert record.is_free_tier is (not is_gpu)


@pytest.mark.parametrize("is_gpu, name", [(False, "t3.micro"), (True, "g4dn.xlarge")])
def test_default_instance_type_of_k8s(is_gpu, name):
    with pytest.raises(SystemError, match=f"^Could not find k8s {name}$"):
        cm.CloudInstances.get_default_instance_type_def("k8s", is_gpu)


def test_default_local_instance_type():
    record = cm.CloudInstances.get_default_local_instance_type()
    assert (record.cloud, record.instance_type, record.cpu_cores, record.memory_gb, record.gpu_cores) == (
        "local", "local.container", 4.0, 8.0, 0.0)
    assert record.development_instance is True


def test_filter_popular():
    popular = names(cm.CloudInstances.filter(Family.POPULAR))
    assert popular[0] == "t3.micro"
    assert not set(DEV_TYPES) & set(popular)
    with_dev = names(cm.CloudInstances.filter(Family.POPULAR, include_development_instances=True))
    assert with_dev == popular + DEV_TYPES
    assert names(cm.CloudInstances.filter("Popular")) == popular


def test_filter_by_region():
    accelerated = names(cm.CloudInstances.filter(Family.ACCELERATED_COMPUTING))
    in_stockholm = names(cm.CloudInstances.filter(Family.ACCELERATED_COMPUTING, region_name="eu-north-1"))
    assert "g4dn.xlarge" in accelerated and "g4dn.xlarge" not in in_stockholm
    assert set(in_stockholm) <= set(accelerated)


@pytest.mark.parametrize("region_name", ["xx-nowhere-1", ""])
def test_filter_unknown_region_keeps_types_offered_everywhere(region_name):
    everywhere = [r for r in cm.CloudInstances.filter(Family.GENERAL_PURPOSE) if not r.available_regions]
    assert cm.CloudInstances.filter(Family.GENERAL_PURPOSE, region_name) == everywhere
    assert everywhere


def test_add_dev_instances_rebuilds(monkeypatch):
    old = cm.CloudInstances.instance_type_list
    monkeypatch.setattr(cm.CloudInstances, "instance_type_list", old)
    cm.CloudInstances.add_dev_instances()
    rebuilt = cm.CloudInstances.instance_type_list
    assert rebuilt is not old and len(rebuilt) == 69
    assert names(rebuilt) == names(old)
    assert rebuilt[0] is not old[0]
