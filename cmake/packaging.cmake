# How the tool ships: on Windows a zip, elsewhere an install tree and a
# Debian package. Included by the top-level CMakeLists.txt once the
# program's target exists.

if(WIN32)
  # A zip that unpacks to the program, its guide and its licence, nothing
  # to install; the texts in Shift-JIS with CR LF, for Notepad and `type`.
  set(KIKAN_WINDOWS_TEXTS)
  foreach(text doc/kikan.txt:kikan.txt LICENSE:LICENSE.txt)
    string(REPLACE ":" ";" text ${text})
    list(GET text 0 source)
    list(GET text 1 output)
    add_custom_command(OUTPUT ${PROJECT_BINARY_DIR}/${output}
      COMMAND ${CMAKE_COMMAND} -DSOURCE=${PROJECT_SOURCE_DIR}/${source}
        -DOUTPUT=${PROJECT_BINARY_DIR}/${output} -P ${PROJECT_SOURCE_DIR}/cmake/windows_text.cmake
      DEPENDS ${source} cmake/windows_text.cmake VERBATIM)
    list(APPEND KIKAN_WINDOWS_TEXTS ${PROJECT_BINARY_DIR}/${output})
  endforeach()
  add_custom_target(kikan_windows_texts ALL DEPENDS ${KIKAN_WINDOWS_TEXTS})
  install(TARGETS kikan RUNTIME DESTINATION .)
  install(FILES ${KIKAN_WINDOWS_TEXTS} DESTINATION .)
  set(CPACK_GENERATOR ZIP)
  set(CPACK_PACKAGE_FILE_NAME kikan-${PROJECT_VERSION}-windows-x64)
  set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY OFF)
  include(CPack)
else()
  include(GNUInstallDirs)
  install(TARGETS kikan RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  # The English page for every reader, the Japanese one for a Japanese
  # locale, as man-db chooses; compressed, as Debian ships them. Beside
  # each goes its cat page, the page as man-db formats it at 80 columns in
  # UTF-8: man shows that at 80 columns whatever the reader's locale, and
  # so never caches a rendering made in a locale that cannot show the
  # Japanese texts (the C locale) for a later reader who can.
  find_program(KIKAN_GZIP gzip)
  find_program(KIKAN_MAN man)
  foreach(page man1/kikan.1:期間指定が必要 ja/man1/kikan.1:該当するファイルはありませんでした)
    string(REPLACE ":" ";" page ${page})
    list(GET page 1 shown_text)
    list(GET page 0 page)
    string(REPLACE "man1/" "" source ${page})
    get_filename_component(directory ${page} DIRECTORY)
    if(KIKAN_GZIP)
      set(compressed ${PROJECT_BINARY_DIR}/man/${page}.gz)
      add_custom_command(OUTPUT ${compressed}
        COMMAND ${CMAKE_COMMAND} -E make_directory ${PROJECT_BINARY_DIR}/man/${directory}
        COMMAND ${KIKAN_GZIP} -9nc ${PROJECT_SOURCE_DIR}/man/${source} > ${compressed}
        DEPENDS man/${source} VERBATIM)
      list(APPEND KIKAN_MAN_PAGES ${compressed})
      install(FILES ${compressed} DESTINATION ${CMAKE_INSTALL_MANDIR}/${directory})
      if(KIKAN_MAN AND NOT CMAKE_CROSSCOMPILING)
        string(REPLACE "man1" "cat1" cat_directory ${directory})
        set(cat_page ${PROJECT_BINARY_DIR}/man/${cat_directory}/kikan.1.gz)
        add_custom_command(OUTPUT ${cat_page}
          COMMAND ${CMAKE_COMMAND} -E make_directory ${PROJECT_BINARY_DIR}/man/${cat_directory}
          COMMAND sh ${PROJECT_SOURCE_DIR}/packaging/format_cat_page.sh ${KIKAN_MAN} ${compressed}
            ${cat_page} ${shown_text}
          DEPENDS ${compressed} packaging/format_cat_page.sh VERBATIM)
        list(APPEND KIKAN_MAN_PAGES ${cat_page})
        install(FILES ${cat_page} DESTINATION ${CMAKE_INSTALL_MANDIR}/${cat_directory})
      endif()
    else()
      install(FILES man/${source} DESTINATION ${CMAKE_INSTALL_MANDIR}/${directory})
    endif()
  endforeach()
  if(KIKAN_MAN_PAGES)
    add_custom_target(kikan_man_pages ALL DEPENDS ${KIKAN_MAN_PAGES})
  endif()
  # The compiler's own notes are of no use in the installed program.
  if(CMAKE_OBJCOPY)
    add_custom_command(TARGET kikan POST_BUILD
      COMMAND ${CMAKE_OBJCOPY} --remove-section=.comment $<TARGET_FILE:kikan> VERBATIM)
  endif()
  # What only the Debian package holds: `cmake --install` to a prefix
  # installs the program and its manual pages alone. The copyright file
  # holds the licence.
  install(FILES README.md packaging/copyright DESTINATION ${CMAKE_INSTALL_DOCDIR}
          COMPONENT debian EXCLUDE_FROM_ALL)
  install(FILES packaging/lintian-overrides DESTINATION ${CMAKE_INSTALL_DATADIR}/lintian/overrides
          RENAME kikan COMPONENT debian EXCLUDE_FROM_ALL)

  # Whoever publishes the package sets the address people write to.
  set(KIKAN_MAINTAINER "KIKAN developers <kikan@maintainer.invalid>" CACHE STRING
      "The Debian package's maintainer, as \"Name <address>\"")
  set(CPACK_DEBIAN_PACKAGE_RELEASE 1)
  configure_file(packaging/changelog.Debian.in ${PROJECT_BINARY_DIR}/changelog.Debian @ONLY)
  if(KIKAN_GZIP)
    set(changelog ${PROJECT_BINARY_DIR}/changelog.Debian.gz)
    add_custom_command(OUTPUT ${changelog}
      COMMAND ${KIKAN_GZIP} -9nc ${PROJECT_BINARY_DIR}/changelog.Debian > ${changelog}
      DEPENDS ${PROJECT_BINARY_DIR}/changelog.Debian VERBATIM)
    add_custom_target(kikan_changelog ALL DEPENDS ${changelog})
    install(FILES ${changelog} DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT debian
            EXCLUDE_FROM_ALL)
  endif()

  # cpack -G DEB: kikan_2.0-1_amd64.deb.
  set(CPACK_PACKAGE_NAME kikan)
  set(CPACK_PACKAGE_VENDOR "KIKAN")
  set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
      "list the files whose timestamp falls within a period of dates")
  set(CPACK_PACKAGE_DESCRIPTION
      "kikan walks one directory tree and lists every file whose chosen timestamp\n"
      "(last access, last write or creation), taken as a date in Japan time\n"
      "(UTC+9), falls within a period of dates. Its texts are Japanese.")
  string(JOIN "" CPACK_PACKAGE_DESCRIPTION ${CPACK_PACKAGE_DESCRIPTION})
  set(CPACK_STRIP_FILES ON)
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  # One package of everything, the Debian-only files included.
  set(CPACK_DEB_COMPONENT_INSTALL ON)
  set(CPACK_COMPONENTS_GROUPING ALL_COMPONENTS_IN_ONE)
  set(CPACK_COMPONENTS_ALL Unspecified debian)
  set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${KIKAN_MAINTAINER})
  set(CPACK_DEBIAN_PACKAGE_SECTION utils)
  set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
  find_program(KIKAN_DPKG_SHLIBDEPS dpkg-shlibdeps)
  if(KIKAN_DPKG_SHLIBDEPS)
    set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  endif()
  include(CPack)
endif()

