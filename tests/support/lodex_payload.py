#!/usr/bin/python3
"""Builds binary print-job payloads and messages for the tests.

As a module: job(), zip_files(), group(), message().
As a program: `lodex_payload.py golden <folder>` writes one <name>.bin payload per case and
cases.json, the list of cases with what the agent must answer.
"""
import io
import json
import stat
import struct
import sys
import zipfile


def job(data, job_json, prefix=b""):
    """A LodexJob payload: N, the prefix, the data, then the job JSON (a dict, str or bytes)."""
    if isinstance(job_json, dict):
        job_json = json.dumps(job_json)
    if isinstance(job_json, str):
        job_json = job_json.encode()
    body = prefix + data
    return struct.pack("<I", len(body)) + body + job_json


def copies_prefix(digits):
    return b"PCC=" + digits.encode() + b"|"


def tags_prefix(tags_text):
    return b"PCTAGS=" + tags_text.encode() + b"|"


def zip_files(files, metadata=None, symlinks=()):
    """A ZIP archive of {name: bytes}; metadata (a list, or raw text) becomes metadata.json."""
    out = io.BytesIO()
    with zipfile.ZipFile(out, "w", zipfile.ZIP_DEFLATED) as archive:
        if metadata is not None:
            text = metadata if isinstance(metadata, (str, bytes)) else json.dumps(metadata)
            archive.writestr("metadata.json", text)
        for name, content in files.items():
            archive.writestr(name, content)
        for name, target in symlinks:
            info = zipfile.ZipInfo(name)
            info.create_system = 3
            info.external_attr = (stat.S_IFLNK | 0o777) << 16
            archive.writestr(info, target)
    return out.getvalue()


def with_declared_sizes(archive, declared):
    """The archive with the uncompressed sizes of the entries named in `declared` ({name: size},
    below 4 GiB) changed in their local and central headers, their data left as it is."""
    data = bytearray(archive)
    offsets = {info.filename: info.header_offset
               for info in zipfile.ZipFile(io.BytesIO(archive)).infolist()}
    central = struct.unpack_from("<I", data, data.rindex(b"PK\x05\x06") + 16)[0]
    while data[central:central + 4] == b"PK\x01\x02":
        name_length, extra_length, comment_length = struct.unpack_from("<HHH", data, central + 28)
        name = data[central + 46:central + 46 + name_length].decode()
        if name in declared:
            struct.pack_into("<I", data, central + 24, declared[name])
            struct.pack_into("<I", data, offsets[name] + 22, declared[name])
        central += 46 + name_length + extra_length + comment_length
    return bytes(data)


def group(jobs, index=None, count=None):
    """A LodexJobGroup payload; the index is computed from the jobs unless given."""
    area = b"".join(jobs)
    if index is None:
        index, start = [], 0
        for one in jobs:
            index.append({"startIndex": start, "endIndex": start + len(one) - 1})
            start += len(one)
    if not isinstance(index, (str, bytes)):
        index = json.dumps(index)
    if isinstance(index, str):
        index = index.encode()
    count = len(jobs) if count is None else count
    return struct.pack("<II", count, len(area)) + area + index


def message(payload, request_id, is_group=False):
    """The whole binary message: magic, payload, two unread bytes and the 8-byte id."""
    magic = b"ldjg\x02" if is_group else b"ldj\x02"
    rid = request_id.encode()
    assert len(rid) == 8, "binary request ids are 8 bytes"
    return magic + payload + b"\0\0" + rid


RAW = {"type": 0}
INDEX = "Invalid LodexJob: The data indexes are not consistent"
GROUP_INDEX = "Invalid LodexJobGroup: The data indexes are not consistent"
TYPE = "LodexJob parsing error: Invalid printer type"
ZIP = "Invalid LodexJob: Invalid ZIP file"
CORRUPT = "Invalid LodexJob: The PrintFileGroup is corrupt: "


def one_file(name="a.bin"):
    return [{"file_name": name, "copies": 1, "file_type": 1}]


def golden_cases():
    """(name, payload, case): case says the stage ("parse", "extract" or "group"), the expected
    error (exact, or "prefix" when it embeds a reader's message), or the expected result."""
    cases = []

    def add(name, payload, **case):
        cases.append((name, payload, case))

    # Prefixes and indexes
    add("copies-3", job(b"\x01\x02", RAW, copies_prefix("3")), stage="parse",
        ok={"copies": 3, "data": "0102", "kind": "default", "file_type": 0})
    add("copies-1000", job(b"xy", RAW, copies_prefix("1000")), stage="parse",
        ok={"copies": 1000, "data": "7879"})
    add("tags-empty", job(b"d", RAW, tags_prefix("")), stage="parse",
        ok={"copies": 1, "doc_name": "", "data": "64"})
    add("tags-label", job(b"d", RAW, tags_prefix('{"copies": 2, "doc_name": "Label"}')),
        stage="parse", ok={"copies": 2, "doc_name": "Label", "data": "64"})
    add("not-a-prefix", job(b"PCX=data", RAW), stage="parse", ok={"copies": 1, "data": b"PCX=data".hex()})
    add("pk56-is-raw", job(b"PK\x05\x06rest", RAW), stage="parse", ok={"file_type": 0})
    add("copies-empty", job(b"d", RAW, copies_prefix("")), stage="parse",
        error='"" is an invalid integer')
    add("copies-letter", job(b"d", RAW, b"PCC=x|"), stage="parse", error='"" is an invalid integer')
    # Counts beyond 32 bits are kept as the largest, as the tags prefix keeps them; the printer
    # kind refuses them with its copies limit.
    add("copies-huge", job(b"d", RAW, copies_prefix("99999999999")), stage="parse",
        ok={"copies": 2147483647})
    add("tags-copies-huge", job(b"d", RAW, tags_prefix('{"copies": 1e300}')), stage="parse",
        ok={"copies": 2147483647})
    add("tags-invalid", job(b"d", RAW, tags_prefix("{nope")), stage="parse", error="parse error",
        prefix=True)
    add("too-short", b"\x01\x00", stage="parse", error=INDEX)
    add("n-beyond", struct.pack("<I", 100) + b"abc" + b'{"type": 0}', stage="parse", error=INDEX)
    add("n-all-bits", struct.pack("<I", 0xFFFFFFFF) + b"abc", stage="parse", error=INDEX)
    add("prefix-longer-than-n", struct.pack("<I", 3) + b"PCC=12|" + b'{"type": 0}', stage="parse",
        error=INDEX)
    add("prefix-unended", struct.pack("<I", 0) + b"PCC=1234", stage="parse", error=INDEX)
    add("tags-unended", struct.pack("<I", 0) + b"PCTAGS={}", stage="parse", error=INDEX)
    # Job JSON and printer kinds
    add("json-empty", job(b"d", ""), stage="parse", error=TYPE)
    add("json-blank", job(b"d", "  \n "), stage="parse", error=TYPE)
    add("json-cut", job(b"d", '{"type": 0'), stage="parse",
        error="Invalid LodexJob: JSON data is invalid: parse error", prefix=True)
    add("json-array", job(b"d", "[0]"), stage="parse", error=TYPE)
    for value in ("7", "-1", '"1"'):
        add("type-" + value.strip('"'), job(b"d", '{"type": %s}' % value), stage="parse", error=TYPE)
    add("type-missing", job(b"d", "{}"), stage="parse", error=TYPE)
    add("network-keys", job(b"d", {"type": 4, "ip": "127.0.0.1"}), stage="parse",
        error="NetworkPrinter required parameters were not specified.")
    add("json-bad-utf8", job(b"d", b'{"type": 0, "x": "\xff"}'), stage="parse", ok={"kind": "default"})
    # ZIP groups
    add("zip-corrupt", job(b"PK\x03\x04 not really", RAW), stage="parse", error=CORRUPT + "Not a zip archive")
    add("zip-no-metadata", job(zip_files({"a.bin": b"x"}), RAW), stage="parse", error=ZIP)
    add("zip-metadata-invalid", job(zip_files({}, metadata="[{"), RAW), stage="parse",
        error="parse error", prefix=True)
    add("zip-metadata-copies", job(zip_files({}, metadata=[{"file_name": "a"}]), RAW), stage="parse",
        error="FileInfo invalid. Must have copies property and must be greater than 0")
    add("zip-metadata-symlink", job(zip_files({}, symlinks=[("metadata.json", "/etc/passwd")]), RAW),
        stage="parse", error=ZIP)
    add("zip-two-files", job(zip_files({"a.bin": b"first", "sub/b.bin": b"second"},
                                       metadata=[{"file_name": "a.bin", "copies": 1},
                                                 {"file_name": "sub/b.bin", "copies": 2}]), RAW),
        stage="parse", ok={"file_type": 1, "files": ["a.bin", "sub/b.bin"]},
        extract={"sub/b.bin": "second", "a.bin": "first"})
    for name in ("../evil.bin", "/etc/evil.bin", "a/../../evil.bin"):
        add("zip-traversal-" + name.replace("/", "_"),
            job(zip_files({name: b"x"}, metadata=one_file(name)), RAW), stage="extract", file=name,
            error=ZIP)
    add("zip-entry-symlink", job(zip_files({}, metadata=one_file("a.bin"),
                                           symlinks=[("a.bin", "/etc/passwd")]), RAW),
        stage="extract", file="a.bin", error=ZIP)
    add("zip-url-empty", job(zip_files({"u.json": b'{"url": ""}'},
                                       metadata=[{"file_name": "u.json", "copies": 1,
                                                  "file_content_type": 4}]), RAW),
        stage="parse", extract={"u.json": '{"url": ""}'})
    add("zip-url-invalid-json", job(zip_files({"u.json": b'{"url"'},
                                              metadata=[{"file_name": "u.json", "copies": 1,
                                                         "file_content_type": 4}]), RAW),
        stage="extract", file="u.json", content_type=4, error="parse error", prefix=True)
    add("zip-url-file-scheme", job(zip_files({"u.json": b'{"url": "file:///etc/passwd"}'},
                                             metadata=[{"file_name": "u.json", "copies": 1,
                                                        "file_content_type": 4}]), RAW),
        stage="extract", file="u.json", content_type=4,
        error="Only http and https URLs can be downloaded: file:///etc/passwd")
    # Groups
    one = job(b"first", RAW)
    two = job(b"second", RAW)
    add("group-two", group([one, two]), stage="group", ok={"count": 2})
    add("group-count-mismatch", group([one, two], count=3), stage="group",
        error="Invalid LodexJobGroup: Jobs Count does not match JSON metadata value")
    add("group-empty", group([], index=""), stage="group", ok={"count": 0})
    add("group-empty-array", group([]), stage="group", ok={"count": 0})
    add("group-incomplete", group([one], index=[{"startIndex": 0}]), stage="group",
        error="Invalid LodexJobGroup: JSON metadata is not complete")
    add("group-not-object", group([one], index=[5]), stage="group",
        error="Invalid LodexJobGroup: JSON metadata is not complete")
    add("group-string-start", group([one], index=[{"startIndex": "0", "endIndex": len(one) - 1}]),
        stage="group", ok={"count": 1})
    add("group-json-invalid", group([one], index="[{"), stage="group",
        error="Invalid LodexJobGroup: JSON data is not valid: parse error", prefix=True)
    add("group-m-beyond", struct.pack("<II", 1, 1000) + one, stage="group", error=GROUP_INDEX)
    add("group-short", b"\x01\x00\x00", stage="group", error=GROUP_INDEX)
    add("group-window-reversed", group([one], index=[{"startIndex": 5, "endIndex": 3}]),
        stage="group-job", job=0, error=GROUP_INDEX)
    add("group-window-beyond", group([one], index=[{"startIndex": 0, "endIndex": 5000}]),
        stage="group-job", job=0, error=GROUP_INDEX)
    add("group-window-before", group([one], index=[{"startIndex": -8, "endIndex": 3}]),
        stage="group-job", job=0, error=GROUP_INDEX)
    add("group-window-empty", group([one], index=[{"startIndex": 4, "endIndex": 3}]),
        stage="group-job", job=0, error=INDEX)
    add("group-bad-job", group([one, job(b"d", "{}")]), stage="group-job", job=1, error=TYPE)
    add("group-overflow", group([one]), stage="group-job", job=1,
        error="LodexJobGroup parsing error: Index overflow")
    return cases


def write_golden(folder):
    listing = []
    for name, payload, case in golden_cases():
        with open(f"{folder}/{name}.bin", "wb") as out:
            out.write(payload)
        listing.append(dict(name=name, **case))
    with open(f"{folder}/cases.json", "w") as out:
        json.dump(listing, out, indent=1)


def url_job(url):
    """A ZIP job of one file whose entry names `url` (file_content_type 4)."""
    entry = json.dumps({"url": url}).encode()
    return job(zip_files({"doc.bin": entry}, metadata=[{"file_name": "doc.bin", "copies": 1,
                                                        "file_content_type": 4}]), RAW)


def minimal_odt(text):
    """A one-paragraph OpenDocument text."""
    out = io.BytesIO()
    with zipfile.ZipFile(out, "w") as archive:
        archive.writestr(zipfile.ZipInfo("mimetype"), "application/vnd.oasis.opendocument.text")
        archive.writestr("META-INF/manifest.xml",
                         '<?xml version="1.0" encoding="UTF-8"?>'
                         '<manifest:manifest xmlns:manifest="urn:oasis:names:tc:opendocument:xmlns:manifest:1.0" manifest:version="1.2">'
                         '<manifest:file-entry manifest:full-path="/" manifest:media-type="application/vnd.oasis.opendocument.text"/>'
                         '<manifest:file-entry manifest:full-path="content.xml" manifest:media-type="text/xml"/>'
                         '</manifest:manifest>')
        archive.writestr("content.xml",
                         '<?xml version="1.0" encoding="UTF-8"?>'
                         '<office:document-content xmlns:office="urn:oasis:names:tc:opendocument:xmlns:office:1.0" '
                         'xmlns:text="urn:oasis:names:tc:opendocument:xmlns:text:1.0" office:version="1.2">'
                         '<office:body><office:text><text:p>' + text + '</text:p></office:text></office:body>'
                         '</office:document-content>')
    return out.getvalue()


def build(layout):
    """A whole binary message from a JSON layout:
    {"id": 8 chars, "job": JOB} or {"id", "group": [JOB, ...]} where JOB is
    {"json": {...}, "prefix": "PCC=3|" (optional), and "data_hex": raw data or
     "files": {name: text}, "files_hex": {name: hex}, "odt": {name: text},
     "metadata": [FileInfo...], "declared_sizes": {name: size} (optional, see
     with_declared_sizes), "groups": {name: {"files", "metadata", "declared_sizes"}} (file
     groups: a ZIP inside the ZIP)}."""
    def one(job_spec):
        prefix = job_spec.get("prefix", "").encode()
        if "metadata" in job_spec:
            files = {name: text.encode() for name, text in job_spec.get("files", {}).items()}
            files.update({name: bytes.fromhex(hex_text)
                          for name, hex_text in job_spec.get("files_hex", {}).items()})
            files.update({name: minimal_odt(text) for name, text in job_spec.get("odt", {}).items()})
            for name, inner in job_spec.get("groups", {}).items():
                inner_files = {n: text.encode() for n, text in inner.get("files", {}).items()}
                files[name] = with_declared_sizes(zip_files(inner_files, metadata=inner["metadata"]),
                                                  inner.get("declared_sizes", {}))
            data = zip_files(files, metadata=job_spec["metadata"])
            if "declared_sizes" in job_spec:
                data = with_declared_sizes(data, job_spec["declared_sizes"])
        else:
            data = bytes.fromhex(job_spec.get("data_hex", ""))
        return job(data, job_spec["json"], prefix)
    if "group" in layout:
        return message(group([one(j) for j in layout["group"]]), layout["id"], is_group=True)
    return message(one(layout["job"]), layout["id"])


if __name__ == "__main__":
    if len(sys.argv) == 4 and sys.argv[1] == "build":
        with open(sys.argv[3]) as source, open(sys.argv[2], "wb") as out:
            out.write(build(json.load(source)))
        sys.exit(0)
    elif len(sys.argv) == 3 and sys.argv[1] == "golden":
        write_golden(sys.argv[2])
    elif len(sys.argv) == 4 and sys.argv[1] == "url-job":
        with open(sys.argv[2], "wb") as out:
            out.write(url_job(sys.argv[3]))
    else:
        sys.exit("usage: lodex_payload.py golden <folder> | url-job <file> <url> | build <file> <layout>")
