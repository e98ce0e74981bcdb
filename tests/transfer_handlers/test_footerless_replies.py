"""A worker that answers its own copy or upload without a footer has done it:
such a reply is a success, as the worker has always been allowed to send."""
from halvoracore.transfer_handlers import NodeToCloudFileTransferHandler as WorkerUpload
from halvoracore.transfer_handlers import WorkerToSameWorkerFileTransferHandler as WorkerCopy
from halvoracore.wire_base import WorkerFileConnConf


def test_a_copy_and_an_upload_answered_without_a_footer_succeed(socket, worker, s3, bucket_conf):
    conf = bucket_conf()
    worker.files.update({"/data/in/a.csv": (b"a,b", 5.0)})
    worker.bare("CopyFiles")
    worker.bare("UploadWorkerFiles")
    reports = []
    for handler in (WorkerCopy(socket, WorkerFileConnConf(), ["/data/in"], "/copy", lambda p, n: reports.append(p),
                               "/data/"),
                    WorkerUpload(socket, conf, ["/data/in"], "backup/", lambda p, n: reports.append(p), "/data/")):
        handler.load_source_file_status()
        handler.load_target_file_status()
        handler.transfer()
    assert worker.files["/copy/in/a.csv"] == (b"a,b", 5.0)
    assert s3.get_object(Bucket=conf.s3_bucket, Key="backup/in/a.csv")["Body"].read() == b"a,b"
    assert reports == ["/data/in/a.csv", "/data/in/a.csv"]
