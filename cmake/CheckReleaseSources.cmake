# scripts/release from a clone and from an unpacked `git archive` of one
# commit: both say "clean" and name the commit (BUILDINFO.txt, the DLL's
# product version), and the two zips are the same bytes. A changed file
# makes either refuse, and --allow-dirty then names the zip, BUILDINFO.txt,
# the SPDX document and the DLL's version resource as such.
#
# The commit is the source tree as it lies (tracked and untracked files, not
# the ignored ones), committed into a scratch repository of its own, so the
# check covers changes not yet committed and writes nothing into the
# source's repository.
#   cmake -DSOURCE_DIR=... -DWORK=... -DNAME=zelvodll-VERSION -DVERSION=... -P CheckReleaseSources.cmake

include(${CMAKE_CURRENT_LIST_DIR}/RunChecked.cmake)
find_package(Git REQUIRED)

# The texts of a Windows binary's version resource (UTF-16) that begin
# with one of the given ones.
function(version_texts variable binary)
    file(STRINGS ${binary} texts ENCODING UTF-16LE)
    set(found "")
    foreach(text IN LISTS texts)
        foreach(start IN LISTS ARGN)
            string(FIND "${text}" "${start}" at)
            if(at EQUAL 0)
                list(APPEND found "${text}")
            endif()
        endforeach()
    endforeach()
    set(${variable} "${found}" PARENT_SCOPE)
endfunction()

file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK})
set(origin ${WORK}/origin.git)
set(identity -c user.name=release-check -c user.email=release-check@localhost -c core.autocrlf=false)
run(${GIT_EXECUTABLE} init -q --bare ${origin})
run(${GIT_EXECUTABLE} -C ${SOURCE_DIR} ${identity} --git-dir=${origin} --work-tree=${SOURCE_DIR} add -A .)
run(${CMAKE_COMMAND} -E env GIT_AUTHOR_DATE=@1700000000 GIT_COMMITTER_DATE=@1700000000
    ${GIT_EXECUTABLE} ${identity} --git-dir=${origin} --work-tree=${SOURCE_DIR} commit -q -m snapshot)
run(${GIT_EXECUTABLE} --git-dir=${origin} rev-parse HEAD)
string(STRIP "${run_output}" commit)

run(${GIT_EXECUTABLE} clone -q ${origin} ${WORK}/clone)
file(MAKE_DIRECTORY ${WORK}/archive)
run(${GIT_EXECUTABLE} --git-dir=${origin} archive -o ${WORK}/archive.tar HEAD)
run(${CMAKE_COMMAND} -E chdir ${WORK}/archive ${CMAKE_COMMAND} -E tar xf ${WORK}/archive.tar)

# Not the caller's SOURCE_DATE_EPOCH: each tree takes the commit's time.
set(release ${CMAKE_COMMAND} -E env --unset=SOURCE_DATE_EPOCH CMAKE_BUILD_PARALLEL_LEVEL=6)
# The second tree's compiles come from the first's through a compiler cache
# that ignores where each tree lies (the objects map the tree's path out, so
# they are the same bytes either way): one build's time instead of two. A
# source that differs is compiled anew, so a difference still shows.
find_program(CCACHE ccache)
if(CCACHE)
    list(APPEND release CMAKE_C_COMPILER_LAUNCHER=${CCACHE} CMAKE_CXX_COMPILER_LAUNCHER=${CCACHE}
        CCACHE_DIR=${WORK}/ccache CCACHE_BASEDIR=${WORK} CCACHE_NOHASHDIR=1 CCACHE_MAXSIZE=2G)
endif()
set(sums "")
foreach(tree clone archive)
    set(root ${WORK}/${tree})
    run(${release} ${root}/scripts/release)
    file(GLOB zip ${root}/build/release/package/*.zip)
    if(NOT zip STREQUAL "${root}/build/release/package/${NAME}-win64.zip")
        message(FATAL_ERROR "the release from the ${tree} is '${zip}', not ${NAME}-win64.zip")
    endif()
    file(STRINGS ${root}/build/release/sdk/BUILDINFO.txt lines REGEX "^(commit|tree|SOURCE_DATE_EPOCH): ")
    set(expected "commit: ${commit};tree: clean;SOURCE_DATE_EPOCH: 1700000000")
    if(NOT lines STREQUAL expected)
        message(FATAL_ERROR "BUILDINFO.txt from the ${tree} says\n  ${lines}\nnot\n  ${expected}")
    endif()
    version_texts(texts ${root}/build/release/bin/zelvodll.dll "${VERSION}+" "local changes")
    if(NOT texts STREQUAL "${VERSION}+g${commit}")
        message(FATAL_ERROR "the DLL from the ${tree} gives the product version '${texts}', not ${VERSION}+g${commit}")
    endif()
    file(SHA256 ${zip} sum)
    list(APPEND sums ${sum})
endforeach()
list(GET sums 0 from_clone)
list(GET sums 1 from_archive)
if(NOT from_clone STREQUAL from_archive)
    message(FATAL_ERROR "the zip from the clone (${from_clone}) and from git archive (${from_archive}) differ")
endif()

# A changed file: refused, then made with --allow-dirty and named so.
foreach(tree clone archive)
    set(root ${WORK}/${tree})
    file(APPEND ${root}/CHANGELOG.md "\nA local change.\n")
    execute_process(COMMAND ${release} ${root}/scripts/release RESULT_VARIABLE failed
        OUTPUT_VARIABLE out ERROR_VARIABLE err)
    if(NOT failed OR NOT err MATCHES "release: refused: the sources are not a clean commit")
        message(FATAL_ERROR "scripts/release in the changed ${tree} did not refuse (${failed}):\n${out}${err}")
    endif()
endforeach()
run(${release} ${WORK}/archive/scripts/release --allow-dirty)
set(dirty ${WORK}/archive/build/release/package/${NAME}-dirty-win64.zip)
if(NOT EXISTS ${dirty})
    message(FATAL_ERROR "--allow-dirty made no ${NAME}-dirty-win64.zip:\n${run_output}")
endif()
file(STRINGS ${WORK}/archive/build/release/sdk/BUILDINFO.txt tree REGEX "^tree: ")
if(NOT tree MATCHES "^tree: local changes \\(the files give tree [0-9a-f]+, the commit has [0-9a-f]+\\)$")
    message(FATAL_ERROR "BUILDINFO.txt of the changed archive says '${tree}'")
endif()
string(REGEX REPLACE "^tree: " "" changes "${tree}")
version_texts(texts ${WORK}/archive/build/release/bin/zelvodll.dll "${VERSION}+" "local changes")
string(REGEX REPLACE "^local changes \\((.*)\\)$" "local changes: \\1" private_build "${changes}")
if(NOT texts STREQUAL "${VERSION}+g${commit}.dirty;${private_build}")
    message(FATAL_ERROR "the changed archive's DLL gives '${texts}', not its commit marked .dirty and "
                        "'${private_build}'")
endif()
file(READ ${WORK}/archive/build/release/sdk/zelvodll.spdx.json sbom)
string(JSON package GET "${sbom}" packages 0)
string(JSON comment GET "${package}" comment)
string(JSON version GET "${package}" versionInfo)
string(FIND "${comment}" "built from commit ${commit} with ${changes}." at)
if(at EQUAL -1 OR NOT version STREQUAL "${VERSION}+g${commit}.dirty")
    message(FATAL_ERROR "the changed archive's SPDX document gives version '${version}' and says '${comment}'")
endif()
message(STATUS "one zip from the clone and from git archive of ${commit}: ${from_clone}")
