"""Worker sizes and images: read-through views with their listing forms."""
from halvoracore.cloud_model import CloudInstanceTypeDef, InstanceTemplate
from halvoracore.worker_pool import WorkerImage, WorkerSize


def size(name="large", cores=4, memory=16.0, gpus=1, default=True, distributed=False):
    return CloudInstanceTypeDef("k8s", name, 0.0, cores, memory, gpus, None, None, [], [], 0.0,
                                default=default, distributed=distributed)


def template(**fields):
    values = dict(instance_template_id="reg/w:1", region=None, name="Worker 1", order=3, version="1.2",
                  min_app_version="1.0", rec_app_version="1.1", description="Standard")
    values.update(fields)
    return InstanceTemplate(**values)


def test_size_row_and_columns(halvora_caplog):
    view = WorkerSize(size())
    assert str(view) == "large,4,16.0,1,True,False"
    lines = repr(view).splitlines()
    assert (len(lines), lines[0], lines[-1]) == (6, "name: large", "distributed: False")
    comma = WorkerSize(size(name="a,b"))
    assert repr(comma) == str(comma) and halvora_caplog.records[-1].levelname == "WARNING"


def test_image_row_cleans_name_and_description():
    view = WorkerImage(template(name="A, B", description="two\nlines", order=None))
    assert str(view) == "reg/w:1,A  B,None,1.2,1.0,1.1,two lines"
    assert repr(WorkerImage(template(description=None))).splitlines()[-1] == "description: "
    assert str(WorkerImage(template(description=None))).endswith(",")


def test_views_read_through_and_are_read_only():
    record = size()
    view = WorkerSize(record)
    record.instance_type = "xl"
    assert view.name == "xl" and view._instance_type is record
    image = WorkerImage(template())
    assert (image.url, image.order, image.min_client_v, image.recommended_client_v) == ("reg/w:1", 3, "1.0", "1.1")
    try:
        view.name = "x"
    except AttributeError:
        pass
    else:
        raise AssertionError("a view property took a value")


def test_signatures_and_loggers():
    from halvoracore.worker_pool import Worker

    assert WorkerSize.logger is WorkerImage.logger is Worker.logger
    assert Worker.logger.name == "halvora.core.sdk"
    assert WorkerSize.__init__.__annotations__ == {"instance_type": "'CloudInstanceTypeDef'"}
    assert WorkerImage.order.fget.__annotations__ == {"return": "int | None"}
    assert WorkerSize.get_csv_header(None) == "name,cpu_cores,memory_gb,gpu_cores,default,distributed"
