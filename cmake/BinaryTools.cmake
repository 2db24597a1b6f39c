# For the check scripts run with cmake -P: reading a built library's tables
# from what objdump and readelf print. Each script runs the tool with run()
# and hands its output to one of these.

include(${CMAKE_CURRENT_LIST_DIR}/RunChecked.cmake)

# The rows of text that match row_regex, each replaced by the first group of
# value_regex, in out.
function(row_values text row_regex value_regex out)
    string(REGEX MATCHALL "${row_regex}" rows "${text}")
    set(values "")
    foreach(row IN LISTS rows)
        string(REGEX REPLACE "${value_regex}" "\\1" value "${row}")
        list(APPEND values "${value}")
    endforeach()
    set(${out} "${values}" PARENT_SCOPE)
endfunction()

# The names in the export table of `objdump -p` output, in out.
function(pe_exports table out)
    string(REGEX MATCH "\\[Ordinal/Name Pointer\\] Table[^\n]*\n(([ \t]+\\[[ 0-9]+\\][^\n]*\n)*)" section "${table}")
    row_values("${CMAKE_MATCH_1}" "\\[[ 0-9]+\\] [^\n]+" "^\\[[ 0-9]+\\] (.+)$" names)
    set(${out} "${names}" PARENT_SCOPE)
endfunction()

# The imports in `objdump -p` output as DLL:function pairs, in out.
function(pe_imports table out)
    string(REGEX MATCHALL "DLL Name: [^\n]+|\n\t[0-9a-fA-F]+\t +[0-9]+ +[A-Za-z_][A-Za-z0-9_@]*" rows "${table}")
    set(pairs "")
    set(current "")
    foreach(row IN LISTS rows)
        if(row MATCHES "^DLL Name: (.+)$")
            string(STRIP "${CMAKE_MATCH_1}" current)
        elseif(row MATCHES "([A-Za-z_][A-Za-z0-9_@]*)$")
            list(APPEND pairs "${current}:${CMAKE_MATCH_1}")
        endif()
    endforeach()
    set(${out} "${pairs}" PARENT_SCOPE)
endfunction()

# The values of one tag (NEEDED, SONAME) in `readelf -d` output, in out.
function(elf_dynamic table tag out)
    row_values("${table}" "\\(${tag}\\)[^\n]*\\[[^]\n]+\\]" ".*\\[([^]]+)\\]$" values)
    set(${out} "${values}" PARENT_SCOPE)
endfunction()
