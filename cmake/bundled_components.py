"""What the release's programs and DLL are made of, found from their links:
every object file and every archive member each linker map shows taken in
(an archive the linker only searched adds nothing), and every header the
objects taken in were compiled from (Ninja's record of dependencies), each
traced to the Debian package it came from, or to a source package unpacked
for the Windows build. A header counts only for a library that is all
headers (Boost, nlohmann-json) or whose code its headers carry (the GCC
and mingw-w64 runtimes); a compiled library counts only by its members.
Writes into the SDK folder:

  licenses/NAME.txt    the licence texts and notices of each component,
                       the binaries it is in, and the files of it used
  zelvodll.spdx.json   an SPDX 2.3 document: the SDK, each shipped binary
                       as a File with its checksums and a STATIC_LINK to
                       each component in it, each component with its
                       version and licence
  BUILDINFO.txt        HEAD (the build's own lines), then each component
                       with its version and the binaries it is in

A file that traces to no known component fails the build, so a new library
cannot ship without its licence.

    python3 bundled_components.py --build-dir DIR --ninja NINJA --deps-dir DIR --sdk-dir DIR
        --head BUILDINFO-HEAD --name zelvodll-VERSION-win64 --version PRODUCT-VERSION
        --epoch SECONDS --commit ID --tree STATE BINARY=MAP=FILE...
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
# ship in licenses/NAME.txt, whether a header of it alone puts its code in a
# binary ("headers"), and who supplies it. Debian packages
# name the component they belong to in DEBIAN_PACKAGES; winpthreads shares
# its Debian package with the rest of the mingw-w64 runtime and is told
# apart by file name.
COMPONENTS = {
    "gcc-runtime": {
        "title": "GCC runtime libraries (libgcc, libstdc++)",
        "license": "GPL-3.0-or-later WITH GCC-exception-3.1",
        "texts": [doc("g++-mingw-w64-x86-64-posix"), GPL3],
        "headers": True,
        "supplier": "Organization: Free Software Foundation",
    },
    "mingw-w64-runtime": {
        "title": "mingw-w64 runtime (C runtime start-up, Windows import libraries, headers)",
        "license": "ZPL-2.1 AND LicenseRef-mingw-w64-parts",
        "texts": [doc("mingw-w64-x86-64-dev")],
        "headers": True,
        "supplier": "Organization: mingw-w64 project",
    },
    "winpthreads": {
        "title": "winpthreads (POSIX threads for Windows, from mingw-w64)",
        "license": "MIT AND BSD-3-Clause",
        "texts": [doc("mingw-w64-x86-64-dev")],
        "headers": False,
        "supplier": "Organization: mingw-w64 project",
    },
    "boost": {
        "title": "Boost (Beast, Asio and the headers they use)",
        "license": "BSL-1.0",
        "texts": [doc("libboost1.74-dev")],
        "headers": True,
        "supplier": "Organization: Boost",
    },
    "nlohmann-json": {
        "title": "JSON for Modern C++ (nlohmann-json)",
        "license": "MIT",
        "texts": [doc("nlohmann-json3-dev")],
        "headers": True,
        "supplier": "Person: Niels Lohmann",
    },
    "pugixml": {
        "title": "pugixml",
        "license": "MIT",
        "texts": ["{deps}/pugixml/LICENSE.md"],
        "headers": False,
        "supplier": "Person: Arseny Kapoulkine",
    },
    "qrcodegen": {
        "title": "QR Code generator library (C++)",
        "license": "MIT",
        # The library states its licence at the top of its source.
        "texts": ["{deps}/qrcodegen/cpp/qrcodegen.cpp:comment"],
        "headers": False,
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

# The licences SPDX has no identifier for: each with its name and the file
# whose text it is (the text itself goes into the document).
EXTRACTED = {
    "LicenseRef-mingw-w64-parts": {
        "name": "mingw-w64 runtime: the licences of its parts besides ZPL-2.1",
        "text": doc("mingw-w64-x86-64-dev"),
        "comment": "Parts of the mingw-w64 runtime are in the public domain or under other permissive "
                   "licences; its Debian copyright file names each part's files with the full text of "
                   "its licence.",
    }
}

# The project's own terms: LICENSE at the top of the sources and of the SDK.
PROJECT_LICENCE = "MIT"
PROJECT_COPYRIGHT = "Copyright (c) 2026 the zelvodll authors"


class Unknown(Exception):
    pass


def sha256(path):
    with open(path, "rb") as data:
        return hashlib.sha256(data.read()).hexdigest()


def map_inputs(map_path):
    """Every object file and archive member a GNU ld map says the link took
    in: (path, None) for an object, (archive, member) for a member. An
    archive the link only searched (its LOAD line) adds nothing."""
    inputs = set()
    with open(map_path, encoding="utf-8", errors="replace") as lines:
        for line in lines:
            loaded = re.match(r"^LOAD (.+)$", line.rstrip("\n"))
            if loaded:
                path = loaded.group(1)
                # Link-time optimisation's partitions of objects named
                # already, the searched archives, and the linker's own
                # stubs ("LOAD dll stuff").
                if (re.search(r"\.ltrans[0-9]*\.ltrans\.o$", path) or path.endswith(".a")
                        or " " in path):
                    continue
                inputs.add((os.path.normpath(path), None))
                continue
            # The list of members at the top: "ARCHIVE(MEMBER)", the reason
            # beside it or on the next line.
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
    """The project's own objects a link took in, by their Ninja names, each
    with the archive it came from (None for an object linked by itself)."""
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
                found.append((relative, None))
            continue
        # lib/libNAME.a(FILE.obj): FILE.obj of target NAME.
        target = re.sub(r"^lib", "", os.path.basename(path))[: -len(".a")]
        found += [(obj, absolute) for obj in by_name.get(member, []) if f"/{target}.dir/" in f"/{obj}"]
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


def file_sums(path):
    with open(path, "rb") as data:
        contents = data.read()
    return {"SHA1": hashlib.sha1(contents).hexdigest(), "SHA256": hashlib.sha256(contents).hexdigest()}


def conjunction(expressions):
    """One SPDX expression for all of them: their terms joined by AND, each
    once (an expression with OR or parentheses stays one term)."""
    terms = []
    for expression in expressions:
        parts = [f"({expression})"] if re.search(r"\bOR\b|\(", expression) else expression.split(" AND ")
        terms += [part for part in parts if part not in terms]
    return " AND ".join(terms)


def trace(args, deps, cache):
    """component -> {"binaries", "packages", "files", "members"} for every
    component the links took in."""
    found = {}
    for link in args.links:
        binary, map_path, _ = link.split("=", 2)
        inputs = map_inputs(map_path)
        # What the link took in, and the headers of the project's objects
        # among it.
        taken = {}
        for path, member in inputs:
            taken.setdefault(path, set())
            if member is not None:
                taken[path].add(member)
        # Each header with the components whose objects were compiled
        # from it: a compiled library's own sources and headers count for
        # the objects of its archive.
        headers = {}
        for obj, archive in objects_of(args.build_dir, inputs, deps):
            owner = component_of(archive, args.build_dir, args.deps_dir, cache) if archive else None
            for header in deps[obj]:
                headers.setdefault(header, set()).add(owner)
        for path in sorted(set(taken) | set(headers)):
            absolute = path if os.path.isabs(path) else os.path.join(args.build_dir, path)
            component = component_of(absolute, args.build_dir, args.deps_dir, cache)
            if component is None:
                continue
            if (path not in taken and not COMPONENTS[component]["headers"]
                    and component not in headers.get(path, ())):
                continue
            entry = found.setdefault(component, {"binaries": set(), "packages": set(), "files": set(),
                                                 "members": {}})
            entry["binaries"].add(binary)
            # The archives built here from unpacked sources are known by
            # those sources, not by a path of this build.
            if not os.path.realpath(absolute).startswith(os.path.realpath(args.build_dir) + os.sep):
                entry["files"].add(os.path.normpath(absolute))
                if taken.get(path):
                    entry["members"].setdefault(os.path.normpath(absolute), set()).update(taken[path])
            package = cache.get(os.path.realpath(absolute))
            if package:
                entry["packages"].add(package)
    return found


def manifest_of(entry):
    """The files of a component the build took in, each with its checksum,
    an archive with the members taken from it."""
    lines = []
    for path in sorted(set(entry["files"]) | set(entry["members"])):
        lines.append(f"{sha256(path)}  {path}\n")
        if entry["members"].get(path):
            lines.append(f"    members taken: {' '.join(sorted(entry['members'][path]))}\n")
    return "".join(lines)


def source_words(commit, tree):
    if commit == "(unknown)":
        return f"from sources of unknown origin ({tree})"
    if tree == "clean":
        return f"from commit {commit}, unchanged"
    return f"from commit {commit} with {tree}" if tree.startswith("local changes") else \
        f"from commit {commit}, its changes {tree}"


def spdx_document(args, found, versions, binaries):
    stamp = time.strftime("%Y-%m-%dT%H:%M:%SZ", time.gmtime(int(args.epoch)))
    # The namespace names this document alone: the binaries' sums are in it,
    # so two builds of changed sources of one commit differ.
    digest = hashlib.sha256("".join(sums["SHA256"] for _, _, sums in binaries).encode()).hexdigest()[:16]
    in_binary = {binary: sorted(c for c in found if binary in found[c]["binaries"]) for binary, _, _ in binaries}
    all_licences = [PROJECT_LICENCE] + [COMPONENTS[c]["license"] for c in sorted(found)]
    document = {
        "spdxVersion": "SPDX-2.3",
        "dataLicense": "CC0-1.0",
        "SPDXID": "SPDXRef-DOCUMENT",
        "name": args.name,
        "documentNamespace": f"https://zelvodll.example.invalid/spdx/{args.name}-{args.commit}-{digest}",
        "creationInfo": {"created": stamp, "creators": ["Tool: zelvodll bundled_components.py"]},
        "documentDescribes": ["SPDXRef-zelvodll"],
        "packages": [{
            "SPDXID": "SPDXRef-zelvodll",
            "name": "zelvodll",
            "versionInfo": args.version,
            "supplier": "Organization: the zelvodll authors",
            "downloadLocation": "NOASSERTION",
            "filesAnalyzed": False,
            "primaryPackagePurpose": "LIBRARY",
            "licenseConcluded": conjunction(all_licences),
            "licenseDeclared": PROJECT_LICENCE,
            "copyrightText": PROJECT_COPYRIGHT,
            "comment": f"The Windows SDK of zelvodll, built {source_words(args.commit, args.tree)}. Its own "
                       f"files are under the MIT licence (LICENSE); its binaries link the components below "
                       f"(each binary's STATIC_LINK relationships).",
        }],
        "files": [],
        "relationships": [{"spdxElementId": "SPDXRef-DOCUMENT", "relationshipType": "DESCRIBES",
                           "relatedSpdxElement": "SPDXRef-zelvodll"}],
        "hasExtractedLicensingInfos": [],
    }
    for binary, _, sums in binaries:
        file_id = f"SPDXRef-File-{binary}"
        licences = [PROJECT_LICENCE] + [COMPONENTS[c]["license"] for c in in_binary[binary]]
        document["files"].append({
            "SPDXID": file_id,
            "fileName": f"./{binary}",
            "fileTypes": ["BINARY"],
            "checksums": [{"algorithm": algorithm, "checksumValue": value} for algorithm, value in sums.items()],
            "licenseConcluded": conjunction(licences),
            "licenseInfoInFiles": ["NOASSERTION"],
            "copyrightText": f"{PROJECT_COPYRIGHT}; the linked components' in licenses/",
            "comment": f"Links statically: {', '.join(in_binary[binary])}",
        })
        document["relationships"].append({"spdxElementId": "SPDXRef-zelvodll", "relationshipType": "CONTAINS",
                                          "relatedSpdxElement": file_id})
        for component in in_binary[binary]:
            document["relationships"].append({"spdxElementId": file_id, "relationshipType": "STATIC_LINK",
                                              "relatedSpdxElement": f"SPDXRef-{component}"})
    used_refs = set()
    for component in sorted(found):
        info = COMPONENTS[component]
        used_refs.update(re.findall(r"LicenseRef-[A-Za-z0-9.-]+", info["license"]))
        # No checksum: the component is known by the files of it the build
        # took in (listed, each with its checksum, in licenses/NAME.txt), not
        # by one package file.
        document["packages"].append({
            "SPDXID": f"SPDXRef-{component}",
            "name": component,
            "versionInfo": versions[component][0],
            "supplier": info["supplier"],
            "downloadLocation": "NOASSERTION",
            "filesAnalyzed": False,
            "primaryPackagePurpose": "LIBRARY",
            "licenseConcluded": info["license"],
            "licenseDeclared": info["license"],
            "copyrightText": f"see licenses/{component}.txt",
            "comment": f"{info['title']}: {versions[component][1]}; in "
                       + ", ".join(sorted(found[component]["binaries"])),
        })
    for ref in sorted(used_refs):
        extracted = EXTRACTED[ref]
        with open(extracted["text"], encoding="utf-8", errors="replace") as text:
            document["hasExtractedLicensingInfos"].append({"licenseId": ref, "name": extracted["name"],
                                                           "extractedText": text.read(),
                                                           "comment": extracted["comment"]})
    return document


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--deps-dir", default="")
    for option in ("--build-dir", "--ninja", "--sdk-dir", "--head", "--name", "--version", "--epoch",
                   "--commit", "--tree"):
        parser.add_argument(option, required=True)
    parser.add_argument("links", nargs="+", help="BINARY=MAP=FILE")
    args = parser.parse_args()
    # Without the bench tools no unpacked sources are used.
    args.deps_dir = args.deps_dir or "/nonexistent"

    deps = ninja_headers(args.ninja, args.build_dir)
    cache = {}
    try:
        found = trace(args, deps, cache)
    except Unknown as problem:
        sys.exit(f"bundled_components: {problem}")
    binaries = []
    for link in args.links:
        binary, _, path = link.split("=", 2)
        binaries.append((binary, path, file_sums(path)))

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
    for component in sorted(found):
        text = "\n".join(licence_text(source, args.deps_dir) for source in COMPONENTS[component]["texts"])
        with open(os.path.join(licence_dir, f"{component}.txt"), "w", encoding="utf-8", newline="\n") as out:
            out.write(f"{COMPONENTS[component]['title']}, {versions[component][1]}\n"
                      f"Licence: {COMPONENTS[component]['license']}\n"
                      f"In: {', '.join(sorted(found[component]['binaries']))}\n\n{text}\n"
                      f"==> the files of it this release was built from <==\n{manifest_of(found[component])}")

    with open(os.path.join(args.sdk_dir, "zelvodll.spdx.json"), "w", encoding="utf-8", newline="\n") as out:
        json.dump(spdx_document(args, found, versions, binaries), out, indent=2)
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
