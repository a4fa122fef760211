# Makes the one Wine prefix the Windows tests share, and its drives.
#
#   cmake -DWINE=... -DEXE=... -DPREFIX=... -DFIXTURES=... -P wine_prefix.cmake
#
# Wine runs as "nobody" when this runs as root, so that a directory without
# permissions is really unreadable to it; Wine insists on a prefix that its
# user owns. The prefix loses Wine's default z:, which links to "/", so that
# a walk of the build tree never leaves it: the tests reach their fixtures
# through T: alone.

execute_process(COMMAND id -u OUTPUT_VARIABLE uid OUTPUT_STRIP_TRAILING_WHITESPACE)
if(uid STREQUAL "0")
  set(owner 65534)
  set(as_user /usr/bin/setpriv --reuid=65534 --regid=65534 --clear-groups --)
else()
  set(owner ${uid})
  set(as_user)
endif()

# A prefix of another user (or of an older layout) is made anew.
if(EXISTS ${PREFIX})
  execute_process(COMMAND stat -c %u ${PREFIX} OUTPUT_VARIABLE prefix_owner
                  OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(NOT prefix_owner STREQUAL owner OR EXISTS ${PREFIX}/dosdevices/z:)
    file(REMOVE_RECURSE ${PREFIX})
  endif()
endif()
file(REMOVE_RECURSE ${PREFIX}-nobody)

file(MAKE_DIRECTORY ${PREFIX} ${FIXTURES})
if(uid STREQUAL "0")
  execute_process(COMMAND chown ${owner}:${owner} ${PREFIX} COMMAND_ERROR_IS_FATAL ANY)
endif()

# The first run makes the prefix; the program's usage screen is all it does.
execute_process(
  COMMAND ${CMAKE_COMMAND} -E env LANG=ja_JP.UTF-8 WINEDEBUG=-all WINEPREFIX=${PREFIX}
          HOME=${PREFIX} ${as_user} ${WINE} ${EXE}
  WORKING_DIRECTORY ${FIXTURES}
  RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "wine ${EXE} ended with ${status}")
endif()

file(REMOVE ${PREFIX}/dosdevices/z:)
file(CREATE_LINK ${FIXTURES} ${PREFIX}/dosdevices/t: SYMBOLIC)
# A start that names a file.
file(TOUCH ${FIXTURES}/not-a-directory)
