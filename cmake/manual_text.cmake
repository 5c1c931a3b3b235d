# Renders the manual page as plain text for the Windows zip, which has no man:
#   cmake -DGROFF=... -DCOL=... -DIN=namswap.1 -DOUT=namswap.txt -P manual_text.cmake
# groff draws bold and underline by overstriking (-P-c) and col takes that out, so the text
# holds no escape sequence and no backspace.
execute_process(COMMAND ${GROFF} -man -Tutf8 -P-c ${IN}
                COMMAND ${COL} -bx
                OUTPUT_FILE ${OUT}
                RESULTS_VARIABLE statuses)
foreach(status IN LISTS statuses)
  if(NOT status EQUAL 0)
    file(REMOVE ${OUT})
    message(FATAL_ERROR "Rendering ${IN} as text failed: ${statuses}")
  endif()
endforeach()
