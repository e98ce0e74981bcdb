"""Machine-image templates: reading image names, pay types and marketplace products."""
from datetime import datetime

import pytest

from halvoracore import cloud_model
from halvoracore.cloud_model import (CpuByolMpSubscription, CpuPaygMpSubscription, GpuByolMpSubscription,
                                     GpuPaygMpSubscription, InstanceTemplate, InstanceTemplatePayType,
                                     MpSubscription)

PATTERN_PART = "HALVORA_AI_GPU_v_24.8.2_min_app_v_24.1.0_rec_app_v_24.8.0"
IMAGE_NAME = PATTERN_PART + " 2024-08-20_13_45_00"
PASSED_DATE = datetime(2020, 1, 2, 3, 4, 5)
REGION = object()
KINDS = [CpuPaygMpSubscription, GpuPaygMpSubscription, CpuByolMpSubscription, GpuByolMpSubscription]


def create(name, code=None):
    return InstanceTemplate.create_from("ami-1", name, PASSED_DATE, REGION, code)


def test_an_image_name_in_the_convention():
    t = create(IMAGE_NAME, GpuByolMpSubscription.get_product_code())
    assert (t.instance_template_id, t.region, t.name) == ("ami-1", REGION, IMAGE_NAME)
    assert t.is_gpu is True
    assert (t.version, t.min_app_version, t.rec_app_version) == ("24.8.2", "24.1.0", "24.8.0")
    assert t.created_date == datetime(2024, 8, 20, 13, 45, 0)
    assert t.product_pay_type is InstanceTemplatePayType.MP_BYOL
    assert (t.order, t.startup_script, t.description) == (-1000000, "", "")


@pytest.mark.parametrize(
    "code, pay_type",
    [(None, "DEV"), ("", "DEV"), ("someothercode", "MP_PAYG"), (CpuPaygMpSubscription.get_product_code(), "MP_PAYG"),
     (CpuByolMpSubscription.get_product_code(), "MP_BYOL"), (GpuByolMpSubscription.get_product_code(), "MP_BYOL")],
)
def test_pay_type_follows_the_product_code(code, pay_type):
    t = create(IMAGE_NAME.replace("GPU", "CPU"), code)
    assert t.is_gpu is False
    assert t.product_pay_type is InstanceTemplatePayType[pay_type]
    assert InstanceTemplate._get_pay_type(code) is InstanceTemplatePayType[pay_type]


@pytest.mark.parametrize(
    "name, created",
    [
        ("pre-" + PATTERN_PART + "-post 2024-08-20_13_45_00", datetime(2024, 8, 20, 13, 45)),
        (PATTERN_PART + " 2024-02-30_10_00_00", PASSED_DATE),
        (PATTERN_PART + " 2024-08-20", PASSED_DATE),
        (PATTERN_PART + "  2024-08-20_13_45_00", PASSED_DATE),
        (PATTERN_PART + " build-2024-08-20_13_45_00-final", datetime(2024, 8, 20, 13, 45)),
        (PATTERN_PART + " 2024-8-2_3_4_5", datetime(2024, 8, 2, 3, 4, 5)),
    ],
    ids=["text-around-pattern", "no-such-day", "date-only", "two-blanks", "text-around-date", "short-fields"],
)
def test_date_parts_that_do_not_parse_keep_the_passed_date(name, created):
    t = create(name)
    assert t.version == "24.8.2" and t.is_gpu
    assert t.created_date == created


@pytest.mark.parametrize("name", [PATTERN_PART, None])
def test_a_name_without_a_date_part_gives_the_fallback(name):
    t = create(name, "someothercode")
    assert t.is_gpu is False
    assert (t.version, t.min_app_version, t.rec_app_version) == (None, None, None)
    assert t.created_date == PASSED_DATE
    assert t.name == (name or "ami-1")
    assert t.product_pay_type is InstanceTemplatePayType.MP_PAYG


@pytest.mark.parametrize(
    "name",
    [
        "HALVORA_AI_CPU_v_24_min_app_v_24.1.0_rec_app_v_24.8.0 2024-08-20_13_45_00",
        "HALVORA_AI_gpu_v_24.8.2_min_app_v_24.1.0_rec_app_v_24.8.0 2024-08-20_13_45_00",
        "halvora_ai_GPU_v_24.8.2_min_app_v_24.1.0_rec_app_v_24.8.0 2024-08-20_13_45_00",
        "2024-08-20_13_45_00 " + PATTERN_PART,
        "some image 2024-08-20_13_45_00",
    ],
)
def test_names_outside_the_convention_give_none(name):
    assert create(name) is None


def test_constructor_defaults_and_replacements():
    before = datetime.now()
    t = InstanceTemplate("img", REGION, "")
    assert t.name == "img" and t.friendly_name == "img"
    assert t.product_pay_type is InstanceTemplatePayType.DEV
    assert before <= t.created_date <= datetime.now()
    assert (t.is_gpu, t.version, t.order, t.startup_script, t.description) == (False, None, -1000000, "", "")


def test_text_form():
    t = InstanceTemplate("img-7", REGION, product_pay_type=InstanceTemplatePayType.MP_PAYG)
    assert str(t) == "InstanceTemplate: id:img-7 , pay_type : MP_PAYG,  version : None ,  name: img-7"
    t.product_pay_type = None
    assert str(t) == "InstanceTemplate: id:img-7 , pay_type : ,  version : None ,  name: img-7"


@pytest.mark.parametrize(
    "is_gpu, pay_type, kind",
    [(True, "MP_PAYG", GpuPaygMpSubscription), (True, "MP_BYOL", GpuByolMpSubscription),
     (True, "DEV", GpuByolMpSubscription), (False, "MP_PAYG", CpuPaygMpSubscription),
     (False, "MP_BYOL", CpuByolMpSubscription), (False, "DEV", CpuByolMpSubscription)],
)
def test_product_url_picks_the_product_by_gpu_and_pay_type(is_gpu, pay_type, kind):
    t = InstanceTemplate("img", REGION, product_pay_type=InstanceTemplatePayType[pay_type], is_gpu=is_gpu)
    assert t.product_url == kind().get_url()


@pytest.mark.parametrize(
    "kind, pay_type, gpu, processor",
    [(CpuPaygMpSubscription, "MP_PAYG", False, "CPU"), (GpuPaygMpSubscription, "MP_PAYG", True, "GPU"),
     (CpuByolMpSubscription, "MP_BYOL", False, "CPU"), (GpuByolMpSubscription, "MP_BYOL", True, "GPU")],
)
def test_product_kinds(kind, pay_type, gpu, processor):
    product = kind()
    assert product.get_instance_template_pay_type() is InstanceTemplatePayType[pay_type]
    assert (product.is_gpu, product.get_processor_type_name()) == (gpu, processor)
    code = kind.get_product_code()
    assert code.isalnum() and code == code.lower()
    url = product.get_url()
    assert url.endswith("/marketplace/pp?sku=" + code)


def test_the_four_products_have_distinct_codes_and_the_base_none():
    assert len({kind.get_product_code() for kind in KINDS}) == 4
    assert MpSubscription.get_product_code() is None
    with pytest.raises(TypeError):
        MpSubscription()


def test_the_base_gpu_flag_is_not_implemented():
    class Partial(MpSubscription):
        def get_instance_template_pay_type(self):
            return cloud_model.InstanceTemplatePayType.DEV

        def get_processor_type_name(self):
            return "CPU"

    with pytest.raises(NotImplementedError):
        Partial().is_gpu
    assert Partial().get_url().endswith("sku=None")
