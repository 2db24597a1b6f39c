"""What the release's programs and DLL are made of, found from their links:
every archive and object file each linker map names, and every header the
objects linked in were compiled from (Ninja's record of dependencies), each
traced to the Debian package it came from, or to a source package unpacked
for the Windows build. Writes into the SDK folder:

  licenses/NAME.txt    the licence texts and notices of each component
  zelvodll.spdx.json   an SPDX 2.3 document: each component with its
                       version, licence and checksum
  BUILDINFO.txt        HEAD (the build's own lines), then each component
                       with its version

A file that traces to no known component fails the build, so a new library
cannot ship without its licence.

    python3 bundled_components.py --build-dir DIR --ninja NINJA --deps-dir DIR --sdk-dir DIR
        --head BUILDINFO-HEAD --name zelvodll-VERSION-win64 --version VERSION
        --epoch SECONDS --commit ID BINARY=MAP...
"""

import argparse
import functools
import hashlib
import json
import os
import re
import subprocess
import sys
import time

GPL3 = "/usr/share/common-licenses/GPL-3"


def doc(package):
    return f"/usr/share/doc/{package}/copyright"


# Each component: its licence (an SPDX expression), the files whose texts
# ship in licenses/NAME.txt, and how its version is known. Debian packages
# name the component they belong to in DEBIAN_PACKAGES; winpthreads shares
# its Debian package with the rest of the mingw-w64 runtime and is told
# apart by file name.
COMPONENTS = {
    "gcc-runtime": {
        "title": "GCC runtime libraries (libgcc, libstdc++)",
        "license": "GPL-3.0-or-later WITH GCC-exception-3.1",
        "texts": [doc("g++-mingw-w64-x86-64-posix"), GPL3],
        "supplier": "Organization: Free Software Foundation",
    },
    "mingw-w64-runtime": {
        "title": "mingw-w64 runtime (C runtime start-up, Windows import libraries, headers)",
        "license": "ZPL-2.1 AND LicenseRef-mingw-w64-parts",
        "texts": [doc("mingw-w64-x86-64-dev")],
        "supplier": "Organization: mingw-w64 project",
    },
    "winpthreads": {
        "title": "winpthreads (POSIX threads for Windows, from mingw-w64)",
        "license": "MIT AND BSD-3-Clause",
        "texts": [doc("mingw-w64-x86-64-dev")],
        "supplier": "Organization: mingw-w64 project",
    },
    "boost": {
        "title": "Boost (Beast, Asio and the headers they use)",
        "license": "BSL-1.0",
        "texts": [doc("libboost1.74-dev")],
        "supplier": "Organization: Boost",
    },
    "nlohmann-json": {
        "title": "JSON for Modern C++ (nlohmann-json)",
        "license": "MIT",
        "texts": [doc("nlohmann-json3-dev")],
        "supplier": "Person: Niels Lohmann",
    },
    "pugixml": {
        "title": "pugixml",
        "license": "MIT",
        "texts": ["{deps}/pugixml/LICENSE.md"],
        "supplier": "Person: Arseny Kapoulkine",
    },
    "qrcodegen": {
        "title": "QR Code generator library (C++)",
        "license": "MIT",
        # The library states its licence at the top of its source.
        "texts": ["{deps}/qrcodegen/cpp/qrcodegen.cpp:comment"],
        "supplier": "Organization: Project Nayuki",
    },
}

DEBIAN_PACKAGES = {
    "g++-mingw-w64-x86-64-posix": "gcc-runtime",
    "gcc-mingw-w64-x86-64-posix": "gcc-runtime",
    "gcc-mingw-w64-x86-64-posix-runtime": "gcc-runtime",
    "mingw-w64-x86-64-dev": "mingw-w64-runtime",
    "mingw-w64-common": "mingw-w64-runtime",
    "libboost1.74-dev": "boost",
    "nlohmann-json3-dev": "nlohmann-json",
}

# The source packages scripts/install-deps unpacks for the Windows build,
# by their folder there.
SOURCE_FOLDERS = {"pugixml": "pugixml", "qrcodegen": "qrcodegen"}

EXTRACTED = {
    "LicenseRef-mingw-w64-parts": (
        "Parts of the mingw-w64 runtime are in the public domain or under other "
        "permissive licences (BSD-2-Clause, BSD-3-Clause, ISC and others), each "
        "named with its files and its full text in licenses/mingw-w64-runtime.txt."
    )
}


class Unknown(Exception):
    pass


def sha256(path):
    with open(path, "rb") as data:
        return hashlib.sha256(data.read()).hexdigest()


def map_inputs(map_path):
    """Every archive member and object file a GNU ld map says it linked."""
    inputs = set()
    with open(map_path, encoding="utf-8", errors="replace") as lines:
        for line in lines:
            loaded = re.match(r"^LOAD (.+)$", line.rstrip("\n"))
            # Link-time optimisation's partitions of objects named already.
            if loaded and re.search(r"\.ltrans[0-9]*\.ltrans\.o$", loaded.group(1)):
                continue
            if loaded:
                inputs.add((os.path.normpath(loaded.group(1)), None))
                continue
            member = re.match(r"^(/?[^ (]+\.a)\(([^)]+)\)", line)
            if member:
                inputs.add((os.path.normpath(member.group(1)), member.group(2)))
    return inputs


def ninja_headers(ninja, build_dir):
    """Object file (as Ninja names it, relative to the build folder) to the
    source and headers it was compiled from."""
    out = subprocess.run([ninja, "-C", build_dir, "-t", "deps"], check=True, capture_output=True,
                         text=True).stdout
    deps, current = {}, None
    for line in out.splitlines():
        if line and not line.startswith(" "):
            current = line.split(":")[0]
            deps[current] = []
        elif line.strip() and current is not None:
            deps[current].append(line.strip())
    return deps


def objects_of(build_dir, inputs, deps):
    """The Ninja object names of the project's own objects a link took in."""
    by_name = {}
    for obj in deps:
        by_name.setdefault(os.path.basename(obj), []).append(obj)
    found = []
    for path, member in inputs:
        absolute = os.path.join(build_dir, path) if not os.path.isabs(path) else path
        if not os.path.realpath(absolute).startswith(os.path.realpath(build_dir) + os.sep):
            continue
        if member is None:
            relative = os.path.relpath(absolute, build_dir)
            if relative in deps:
                found.append(relative)
            continue
        # lib/libNAME.a(FILE.obj): FILE.obj of target NAME.
        target = re.sub(r"^lib", "", os.path.basename(path))[: -len(".a")]
        found += [obj for obj in by_name.get(member, []) if f"/{target}.dir/" in f"/{obj}"]
    return found


DPKG_INFO = "/var/lib/dpkg/info"


@functools.cache
def installed_files():
    """Each file the installed packages list, to the one package listing
    it: dpkg's own records, read once (a query per file takes a tenth of a
    second, and the links name thousands of headers). A path two packages
    list is left to dpkg-query."""
    owners, shared = {}, set()
    try:
        names = [name for name in os.listdir(DPKG_INFO) if name.endswith(".list")]
    except OSError:
        return {}
    for name in names:
        package = name[: -len(".list")].split(":")[0]
        with open(os.path.join(DPKG_INFO, name), encoding="utf-8", errors="surrogateescape") as listed:
            for line in listed:
                path = line.rstrip("\n")
                if owners.setdefault(path, package) != package:
                    shared.add(path)
    for path in shared:
        del owners[path]
    return owners


def owning_package(path, cache):
    real = os.path.realpath(path)
    if real not in cache:
        package = installed_files().get(real) or installed_files().get(path)
        if package is None:
            result = subprocess.run(["dpkg-query", "-S", real], capture_output=True, text=True)
            if result.returncode != 0 and real != path:
                result = subprocess.run(["dpkg-query", "-S", path], capture_output=True, text=True)
            if result.returncode == 0:
                package = result.stdout.splitlines()[0].split(":")[0].split(",")[0].strip()
        cache[real] = package
    return cache[real]


def component_of(path, build_dir, deps_dir, cache):
    """The component a linked file or header belongs to; None for the
    project's own files."""
    real = os.path.realpath(path)
    deps_real = os.path.realpath(deps_dir)
    for folder, component in SOURCE_FOLDERS.items():
        if real.startswith(os.path.join(deps_real, folder) + os.sep):
            return component
    build_real = os.path.realpath(build_dir)
    if real.startswith(build_real + os.sep):
        # The project's own objects, and the archives compiled here from
        # the unpacked sources.
        name = os.path.basename(real)
        for component in SOURCE_FOLDERS.values():
            if name == f"libzelvo_{component}.a":
                return component
        return None
    source_root = os.path.realpath(os.path.join(os.path.dirname(__file__), ".."))
    if real.startswith(source_root + os.sep):
        return None
    package = owning_package(path, cache)
    if package is None:
        raise Unknown(f"{path}: belongs to no Debian package and is not one of the sources of {deps_dir}")
    if package == "mingw-w64-x86-64-dev" and "pthread" in os.path.basename(real):
        return "winpthreads"
    if package not in DEBIAN_PACKAGES:
        raise Unknown(f"{path}: from the Debian package {package}, whose licence this release does not know: "
                      "add it to cmake/bundled_components.py")
    return DEBIAN_PACKAGES[package]


def debian_version(package):
    return subprocess.run(["dpkg-query", "-W", "-f=${Version}", package], check=True, capture_output=True,
                          text=True).stdout.strip()


def source_version(deps_dir, folder):
    with open(os.path.join(deps_dir, folder, ".debian-source-version"), encoding="utf-8") as recorded:
        package, version = recorded.read().split()
    return package, version


def licence_text(source, deps_dir):
    path, _, part = source.format(deps=deps_dir).partition(":")
    with open(path, encoding="utf-8", errors="replace") as source:
        text = source.read()
    if part == "comment":
        text = text[: text.index("*/") + 2] + "\n"
    return f"==> {os.path.basename(path)} <==\n{text}"


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--deps-dir", default="")
    for option in ("--build-dir", "--ninja", "--sdk-dir", "--head", "--name", "--version", "--epoch",
                   "--commit"):
        parser.add_argument(option, required=True)
    parser.add_argument("links", nargs="+", help="BINARY=MAP")
    args = parser.parse_args()
    # Without the bench tools no unpacked sources are used.
    args.deps_dir = args.deps_dir or "/nonexistent"

    deps = ninja_headers(args.ninja, args.build_dir)
    cache = {}
    # component -> {"binaries": set, "packages": set, "files": set}
    found = {}
    try:
        for link in args.links:
            binary, map_path = link.split("=", 1)
            inputs = map_inputs(map_path)
            files = {path for path, _ in inputs}
            for obj in objects_of(args.build_dir, inputs, deps):
                files.update(deps[obj])
            for path in sorted(files):
                absolute = path if os.path.isabs(path) else os.path.join(args.build_dir, path)
                component = component_of(absolute, args.build_dir, args.deps_dir, cache)
                if component is None:
                    continue
                entry = found.setdefault(component, {"binaries": set(), "packages": set(), "files": set()})
                entry["binaries"].add(binary)
                if not os.path.realpath(absolute).startswith(os.path.realpath(args.build_dir) + os.sep):
                    entry["files"].add(os.path.normpath(absolute))
                package = cache.get(os.path.realpath(absolute))
                if package:
                    entry["packages"].add(package)
    except Unknown as problem:
        sys.exit(f"bundled_components: {problem}")

    versions = {}
    for component, entry in found.items():
        if component in SOURCE_FOLDERS.values():
            package, version = source_version(args.deps_dir, component)
            versions[component] = (version, f"Debian source package {package} {version}")
        else:
            named = sorted(f"{p} {debian_version(p)}" for p in entry["packages"])
            main_package = sorted(entry["packages"])[0]
            versions[component] = (debian_version(main_package), "Debian " + ", ".join(named))

    licence_dir = os.path.join(args.sdk_dir, "licenses")
    os.makedirs(licence_dir, exist_ok=True)
    for old in os.listdir(licence_dir):
        os.remove(os.path.join(licence_dir, old))
    checksums = {}
    for component in sorted(found):
        # The files of it that the build took in, each with its checksum;
        # the component's checksum is that list's.
        manifest = "".join(f"{sha256(path)}  {path}\n" for path in sorted(found[component]["files"]))
        checksums[component] = hashlib.sha256(manifest.encode()).hexdigest()
        text = "\n".join(licence_text(source, args.deps_dir) for source in COMPONENTS[component]["texts"])
        with open(os.path.join(licence_dir, f"{component}.txt"), "w", encoding="utf-8", newline="\n") as out:
            out.write(f"{COMPONENTS[component]['title']}, {versions[component][1]}\n"
                      f"Licence: {COMPONENTS[component]['license']}\n"
                      f"In: {', '.join(sorted(found[component]['binaries']))}\n\n{text}\n"
                      f"==> the files of it this release was built from (their list sums to "
                      f"{checksums[component]}) <==\n{manifest}")

    stamp = time.strftime("%Y-%m-%dT%H:%M:%SZ", time.gmtime(int(args.epoch)))
    document = {
        "spdxVersion": "SPDX-2.3",
        "dataLicense": "CC0-1.0",
        "SPDXID": "SPDXRef-DOCUMENT",
        "name": args.name,
        "documentNamespace": f"https://zelvodll.example.invalid/spdx/{args.name}-{args.commit}",
        "creationInfo": {"created": stamp, "creators": ["Tool: zelvodll bundled_components.py"]},
        "packages": [{
            "SPDXID": "SPDXRef-zelvodll",
            "name": "zelvodll",
            "versionInfo": args.version,
            "supplier": "NOASSERTION",
            "downloadLocation": "NOASSERTION",
            "filesAnalyzed": False,
            "licenseConcluded": "NOASSERTION",
            "licenseDeclared": "NOASSERTION",
            "copyrightText": "NOASSERTION",
            "comment": f"The Windows SDK of zelvodll, built from commit {args.commit}",
        }],
        "relationships": [{"spdxElementId": "SPDXRef-DOCUMENT", "relationshipType": "DESCRIBES",
                           "relatedSpdxElement": "SPDXRef-zelvodll"}],
        "hasExtractedLicensingInfos": [],
    }
    used_refs = set()
    for component in sorted(found):
        info = COMPONENTS[component]
        used_refs.update(re.findall(r"LicenseRef-[A-Za-z0-9.-]+", info["license"]))
        document["packages"].append({
            "SPDXID": f"SPDXRef-{component}",
            "name": component,
            "versionInfo": versions[component][0],
            "supplier": info["supplier"],
            "downloadLocation": "NOASSERTION",
            "filesAnalyzed": False,
            # The checksum of the list of its files that the build took in
            # (with their own checksums), at the end of licenses/NAME.txt.
            "checksums": [{"algorithm": "SHA256", "value": checksums[component]}],
            "licenseConcluded": info["license"],
            "licenseDeclared": info["license"],
            "copyrightText": f"see licenses/{component}.txt",
            "comment": f"{info['title']}: {versions[component][1]}; in "
                       + ", ".join(sorted(found[component]["binaries"])),
        })
        document["relationships"].append({"spdxElementId": "SPDXRef-zelvodll",
                                          "relationshipType": "CONTAINS",
                                          "relatedSpdxElement": f"SPDXRef-{component}"})
    for ref in sorted(used_refs):
        document["hasExtractedLicensingInfos"].append({"licenseId": ref, "extractedText": EXTRACTED[ref]})
    with open(os.path.join(args.sdk_dir, "zelvodll.spdx.json"), "w", encoding="utf-8", newline="\n") as out:
        json.dump(document, out, indent=2)
        out.write("\n")

    with open(args.head, encoding="utf-8") as head:
        buildinfo = head.read()
    buildinfo += "bundled:\n"
    for component in sorted(found):
        buildinfo += (f"  {component} {versions[component][0]} ({COMPONENTS[component]['license']}; "
                      f"{versions[component][1]}) in {', '.join(sorted(found[component]['binaries']))}\n")
    with open(os.path.join(args.sdk_dir, "BUILDINFO.txt"), "w", encoding="utf-8", newline="\n") as out:
        out.write(buildinfo)


if __name__ == "__main__":
    main()
