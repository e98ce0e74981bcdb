"""Encoding detection answers as chardet's UniversalDetector does, ASCII fast path included."""
import codecs
import logging
import sys

import chardet
import pytest

from halvoracore.disk_file import LocalFile

TEXT = "Grüße aus Köln, naïve café, déjà vu. " * 40
CORPUS = {
    "ascii": (b"id,name\n1,plain text\n" * 200, None),
    "ascii top and bottom": (b"id,name\n" * 50, b"9,last\n" * 50),
    "utf-8": (TEXT.encode("utf-8"), None),
    "utf-8 with BOM": (codecs.BOM_UTF8 + TEXT.encode("utf-8"), None),
    "cp1252": (("Price: 5€ – “quoted” " * 50).encode("cp1252"), None),
    "utf-16": (TEXT.encode("utf-16"), None),
    "shift-jis": (("日本語のテキストです。" * 60).encode("shift_jis"), None),
    "NUL bytes": ("plain ascii text\n".encode("utf-16-le") * 40, None),
    "escape sequence": ("こんにちは".encode("iso2022_jp") * 30, None),
    "tilde brace split": (b"abc~", b"{def"),
    "tilde brace": (b"x~{y" * 30, None),
    "empty": (b"", None),
    "empty top": (b"", b"only the bottom\n"),
    "empty bottom": (b"top only\n", b""),
}


def _chardet_answer(top, bottom):
    detector = chardet.UniversalDetector()
    detector.feed(top)
    if bottom is not None:
        detector.feed(bottom)
    result = detector.close()
    confidence = float(result["confidence"]) if result["confidence"] > 0 else 0.0
    return result["encoding"] or "utf-8", confidence


@pytest.mark.parametrize("top, bottom", CORPUS.values(), ids=CORPUS.keys())
def test_answer_matches_chardet(top, bottom):
    assert LocalFile()._detect_encoding(top, bottom) == _chardet_answer(top, bottom)


def test_names_pass_unchanged_and_no_name_gives_utf8(monkeypatch):
    class Detector:
        result = {}

        def feed(self, data):
            pass

        def close(self):
            return self.result

    for result, expected in [({"encoding": "Windows-1252", "confidence": 0}, ("Windows-1252", 0.0)),
                             ({"encoding": None, "confidence": 0.4}, ("utf-8", 0.4)),
                             ({"encoding": "", "confidence": "high"}, ("utf-8", 0.0)),
                             ({}, ("utf-8", 0.0))]:
        monkeypatch.setattr(Detector, "result", result)
        monkeypatch.setattr(chardet, "UniversalDetector", Detector)
        assert LocalFile()._detect_encoding(b"\xe9t\xe9") == expected


def test_without_chardet_falls_back_to_utf8(monkeypatch, halvora_caplog):
    monkeypatch.setitem(sys.modules, "chardet", None)
    halvora_caplog.set_level(logging.INFO, logger="halvora.core")
    assert LocalFile()._detect_encoding(b"plain", b"ascii") == ("utf-8", 0.0)
    assert [r.getMessage() for r in halvora_caplog.records] == ["Can't detect encoding"]
