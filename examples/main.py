"""What halvoracore offers so far: run with `make demo`."""
import importlib


def section(title):
    print(f"\n== {title} ==")


def main():
    core_types = importlib.import_module("halvoracore.core_types")
    CoreDef, HLVEng, HLVConn = core_types.CoreDef, core_types.HLVEng, core_types.HLVConn

    section("halvoracore")
    print(f"version {CoreDef.CORE_VERSION} (built {CoreDef.BUILD_DATE})")
    print(f"running on a worker: {CoreDef.IS_COMPUTE_NODE}")

    section("data engines")
    print(", ".join(str(e) for e in HLVEng))

    section("connection types")
    names = core_types.HLVConnNames
    for conn in HLVConn:
        label = getattr(names, "get_name", None)
        print(f"  {conn.value:<24} {label(conn) if label else ''}")


if __name__ == "__main__":
    main()
