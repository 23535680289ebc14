# Runs the driver on small scripts and checks its exit codes and messages.
function(run_script name text expected_code expected_err)
  file(WRITE "${WORK}/${name}.txt" "${text}")
  execute_process(COMMAND "${DRIVER}" "${WORK}/${name}.txt"
    RESULT_VARIABLE code ERROR_VARIABLE err OUTPUT_VARIABLE out)
  if(NOT code EQUAL expected_code)
    message(FATAL_ERROR "${name}: exit ${code}, expected ${expected_code}\n${err}")
  endif()
  if(expected_err AND NOT err MATCHES "${expected_err}")
    message(FATAL_ERROR "${name}: stderr does not match '${expected_err}':\n${err}")
  endif()
endfunction()

run_script(empty "# nothing but a comment\n\n" 0 "")
run_script(wait "wait 10\nidle\n" 0 "")
run_script(unknown "wait 1\nfrobnicate now\n" 2 "line 2: unknown command: frobnicate now")
run_script(arity "wait\n" 2 "line 1: wrong number of arguments")
run_script(bad_value "wait soon\n" 1 "line 1: wait: expected milliseconds")
# An empty quoted word is an argument of its own.
run_script(empty_argument "wait \"\"\n" 1 "line 1: wait: expected milliseconds")
run_script(quoted_words "\"wait\"  \"1\"0\n" 0 "")
run_script(session_arity "session\n" 2 "line 1: wrong number of arguments")
# A manifest that cannot be read is the engine's report; the script goes on.
run_script(session_missing "session missing.noltmeta\nstate\n" 0 "Assembler: Failed to load .noltmeta")
