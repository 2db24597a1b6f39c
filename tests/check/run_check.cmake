# Runs zelvodll-check as a host developer would and judges what it printed.
#   CHECKER    the program; EMULATOR runs it when set (Wine)
#   ARGS       its arguments, "@@" between them
#   STATUS     the exit status it must end with
#   EXPECT     regular expressions its output must match, "@@" between them
#   REJECT     regular expressions it must not match, "@@" between them
string(REPLACE "@@" ";" arguments "${ARGS}")
string(REPLACE "@@" ";" expected "${EXPECT}")
string(REPLACE "@@" ";" rejected "${REJECT}")
execute_process(COMMAND ${EMULATOR} ${CHECKER} ${arguments}
    RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err TIMEOUT 600)
set(all "${out}${err}")
set(problems "")
if(NOT status STREQUAL STATUS)
    string(APPEND problems "exit status ${status}, expected ${STATUS}\n")
endif()
foreach(pattern IN LISTS expected)
    if(NOT all MATCHES "${pattern}")
        string(APPEND problems "missing: ${pattern}\n")
    endif()
endforeach()
foreach(pattern IN LISTS rejected)
    if(all MATCHES "${pattern}")
        string(APPEND problems "present: ${pattern}\n")
    endif()
endforeach()
if(problems)
    message(FATAL_ERROR "zelvodll-check ${arguments}\n${problems}--- output ---\n${all}")
endif()
