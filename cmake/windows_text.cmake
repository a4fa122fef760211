# Writes a UTF-8 text as Windows' Notepad and a Japanese console's `type`
# read it: in code page 932 (Shift-JIS), each line ending in CR LF.
#
#   cmake -DSOURCE=... -DOUTPUT=... -P windows_text.cmake
#
# Needs iconv (glibc's, in Debian's libc-bin).
find_program(ICONV iconv REQUIRED)
execute_process(COMMAND ${ICONV} -f UTF-8 -t CP932 ${SOURCE}
  OUTPUT_VARIABLE text RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${SOURCE} has a character code page 932 cannot hold")
endif()
string(REPLACE "\n" "\r\n" text "${text}")
file(WRITE ${OUTPUT} "${text}")
