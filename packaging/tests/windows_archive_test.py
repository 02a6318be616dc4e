#!/usr/bin/env python3
"""The Windows release archive holds exactly the program, the hand-off library, the read-me and
the licence texts, in one folder of the archive's name; both binaries carry a version resource
with the product's name and version; the texts have CRLF line ends and a UTF-8 byte order mark.

Usage: windows_archive_test.py ARCHIVE VERSION
"""
import os
import sys
import zipfile

try:
    import pefile
except ImportError:
    print("skipped: python3-pefile, which reads the version resources, is not installed")
    sys.exit(77)

VFT_APP, VFT_DLL = 1, 2
TEXTS = ["README.txt", "licenses/GPL-3.txt", "licenses/gcc-runtime.txt",
         "licenses/mingw-w64.txt", "licenses/nlohmann-json.txt"]
BINARIES = {"quelvor.exe": VFT_APP, "CIDM.dll": VFT_DLL}

archive, version = sys.argv[1], sys.argv[2]
folder = os.path.basename(archive).removesuffix(".zip")
major, minor, patch = (int(part) for part in version.split("."))
faults = []


def version_strings(pe):
    strings = {}
    for info in pe.FileInfo[0] if hasattr(pe, "FileInfo") else []:
        for table in getattr(info, "StringTable", []):
            strings.update({key.decode(): value.decode() for key, value in table.entries.items()})
    return strings


with zipfile.ZipFile(archive) as zip_file:
    names = sorted(info.filename for info in zip_file.infolist() if not info.is_dir())
    expected = sorted(f"{folder}/{name}" for name in [*BINARIES, *TEXTS])
    if names != expected:
        faults.append(f"the archive holds {names}, not {expected}")

    for name, file_type in BINARIES.items():
        path = f"{folder}/{name}"
        if path not in names:
            continue
        pe = pefile.PE(data=zip_file.read(path))
        if not hasattr(pe, "VS_FIXEDFILEINFO"):
            faults.append(f"{name} has no version resource")
            continue
        fixed = pe.VS_FIXEDFILEINFO[0]
        numbers = (fixed.FileVersionMS, fixed.FileVersionLS, fixed.ProductVersionMS,
                   fixed.ProductVersionLS)
        wanted = (major << 16 | minor, patch << 16) * 2
        if numbers != wanted or fixed.FileType != file_type:
            faults.append(f"{name}: version numbers {numbers} and type {fixed.FileType}, "
                          f"not {wanted} and {file_type}")
        strings = version_strings(pe)
        for key, value in {"ProductName": "Quelvor", "ProductVersion": version,
                           "FileVersion": version, "OriginalFilename": name}.items():
            if strings.get(key) != value:
                faults.append(f"{name}: {key} is {strings.get(key)!r}, not {value!r}")
        if not strings.get("FileDescription"):
            faults.append(f"{name} has no file description")

    for name in TEXTS:
        path = f"{folder}/{name}"
        if path not in names:
            continue
        text = zip_file.read(path)
        if not text.startswith(b"\xef\xbb\xbf"):
            faults.append(f"{name} does not start with a UTF-8 byte order mark")
        if text.count(b"\n") == 0 or text.count(b"\n") != text.count(b"\r\n"):
            faults.append(f"{name} does not have CRLF line ends throughout")
    readme = zip_file.read(f"{folder}/README.txt").decode("utf-8-sig") if \
        f"{folder}/README.txt" in names else ""
    if f"Quelvor {version}" not in readme:
        faults.append(f"README.txt does not name version {version}")

for fault in faults:
    print(fault, file=sys.stderr)
if faults:
    sys.exit(1)
print(f"{os.path.basename(archive)}: files, version resources and texts as they should be")
