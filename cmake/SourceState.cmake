# What a source tree is: the commit it comes from, whether it has local
# changes, and that commit's time.
#
# zelvo_source_state(SOURCE_DIR WORK_DIR) sets, in the caller's scope:
#   zelvo_source_kind     "git checkout", "git archive" or "unknown"
#   zelvo_source_commit   the commit's 40-digit id, or "(unknown)"
#   zelvo_source_changes  "clean", "local changes" or "(unknown: ...)"
#   zelvo_source_detail   what differs, or why it is not known ("" when clean)
#   zelvo_source_time     the commit's time in seconds since 1970, or ""
#
# A checkout asks git. A tree unpacked from `git archive` knows its commit
# from cmake/archived-commit, which the archive fills in (export-subst in
# .gitattributes) with the commit, its tree id and its time; the tree id of
# the files as they lie here is recomputed in a scratch repository under
# WORK_DIR and the tree is clean only when the two agree.
#
# As a script, prints the state alone ("clean", ...) on its first line and
# in words on the second (scripts/release):
#   cmake -DSOURCE_DIR=... -DWORK_DIR=... -P SourceState.cmake

set(zelvo_archived_commit_file cmake/archived-commit)

function(zelvo_git_output variable directory)
    execute_process(COMMAND ${GIT_EXECUTABLE} ${ARGN} WORKING_DIRECTORY ${directory}
        OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE failed OUTPUT_STRIP_TRAILING_WHITESPACE)
    if(failed)
        set(${variable} "" PARENT_SCOPE)
        set(${variable}_error "${err}" PARENT_SCOPE)
    else()
        set(${variable} "${out}" PARENT_SCOPE)
        set(${variable}_error "" PARENT_SCOPE)
    endif()
endfunction()

function(zelvo_source_state source_dir work_dir)
    find_package(Git QUIET)
    set(kind "unknown")
    set(commit "(unknown)")
    set(changes "(unknown: neither a git checkout nor a tree from git archive)")
    set(detail "")
    set(time "")

    file(READ ${source_dir}/${zelvo_archived_commit_file} archived)
    string(STRIP "${archived}" archived)
    set(top "")
    if(GIT_EXECUTABLE)
        zelvo_git_output(top ${source_dir} rev-parse --show-toplevel)
    endif()
    if(top)
        file(REAL_PATH "${top}" top)
        file(REAL_PATH "${source_dir}" here)
    endif()

    if(top AND top STREQUAL here)
        set(kind "git checkout")
        zelvo_git_output(commit ${source_dir} rev-parse HEAD)
        zelvo_git_output(time ${source_dir} log -1 --format=%ct)
        # Tracked files that differ and files git does not know, except
        # those it is told to ignore (the build folders).
        zelvo_git_output(status ${source_dir} status --porcelain=v1 --untracked-files=all)
        if(commit STREQUAL "")
            set(commit "(unknown)")
            set(changes "(unknown: git found no commit)")
            set(detail "${commit_error}")
        elseif(status STREQUAL "")
            set(changes "clean")
        else()
            set(changes "local changes")
            # The first few, and how many there are.
            string(REPLACE "\n" ";" entries "${status}")
            list(LENGTH entries count)
            list(SUBLIST entries 0 5 shown)
            list(TRANSFORM shown STRIP)
            list(JOIN shown ", " detail)
            if(count GREATER 5)
                string(APPEND detail " and ${count} in all")
            endif()
        endif()
    elseif(archived MATCHES "^([0-9a-f]+) ([0-9a-f]+) ([0-9]+)$")
        set(kind "git archive")
        set(commit ${CMAKE_MATCH_1})
        set(expected_tree ${CMAKE_MATCH_2})
        set(time ${CMAKE_MATCH_3})
        if(NOT GIT_EXECUTABLE)
            set(changes "(unknown: no git to recompute the tree id)")
        else()
            # The files as they lie here, in a scratch index of their own;
            # the filled-in file counts with its text before the archive
            # filled it in, as the commit holds it.
            set(scratch ${work_dir}/source-tree-id)
            file(REMOVE_RECURSE ${scratch})
            file(MAKE_DIRECTORY ${scratch})
            set(git ${GIT_EXECUTABLE} --git-dir=${scratch}/git --work-tree=${source_dir})
            execute_process(COMMAND ${GIT_EXECUTABLE} init -q --bare ${scratch}/git RESULT_VARIABLE failed)
            if(NOT failed)
                execute_process(COMMAND ${git} -c core.autocrlf=false add -A . WORKING_DIRECTORY ${source_dir}
                    RESULT_VARIABLE failed ERROR_QUIET)
            endif()
            if(NOT failed)
                file(WRITE ${scratch}/placeholder "$Format:%H %T %ct$\n")
                execute_process(COMMAND ${git} hash-object -w ${scratch}/placeholder
                    OUTPUT_VARIABLE placeholder OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE failed)
            endif()
            if(NOT failed)
                execute_process(COMMAND ${git} update-index --cacheinfo
                    100644,${placeholder},${zelvo_archived_commit_file} RESULT_VARIABLE failed)
            endif()
            if(NOT failed)
                execute_process(COMMAND ${git} write-tree OUTPUT_VARIABLE tree
                    OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE failed)
            endif()
            if(failed)
                set(changes "(unknown: git could not recompute the tree id)")
            elseif(tree STREQUAL expected_tree)
                set(changes "clean")
            else()
                set(changes "local changes")
                set(detail "the files give tree ${tree}, the commit has ${expected_tree}")
            endif()
            file(REMOVE_RECURSE ${scratch})
        endif()
    endif()

    set(zelvo_source_kind "${kind}" PARENT_SCOPE)
    set(zelvo_source_commit "${commit}" PARENT_SCOPE)
    set(zelvo_source_changes "${changes}" PARENT_SCOPE)
    set(zelvo_source_detail "${detail}" PARENT_SCOPE)
    set(zelvo_source_time "${time}" PARENT_SCOPE)
endfunction()

if(CMAKE_SCRIPT_MODE_FILE STREQUAL CMAKE_CURRENT_LIST_FILE)
    zelvo_source_state(${SOURCE_DIR} ${WORK_DIR})
    # First line the state alone, for the caller to test; then in words.
    set(words "${zelvo_source_kind}, commit ${zelvo_source_commit}, ${zelvo_source_changes}")
    if(zelvo_source_detail)
        string(APPEND words ": ${zelvo_source_detail}")
    endif()
    execute_process(COMMAND ${CMAKE_COMMAND} -E echo "${zelvo_source_changes}")
    execute_process(COMMAND ${CMAKE_COMMAND} -E echo "${words}")
endif()
