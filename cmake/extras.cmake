# Message catalogues, manual page, bash completion and their checks.
#
# Included by the top CMakeLists.txt.  The same file also runs in script mode
# (cmake -DPLAZE_POT_ACTION=update|check ... -P cmake/extras.cmake) to
# regenerate po/quorvane.pot or to verify that it matches the sources.

# ---------------------------------------------------------------------------
# Script mode: extract the messages with xgettext.
# ---------------------------------------------------------------------------

# Writes the template for the sources under SOURCE_DIR to OUT.  Locations are
# kept to file names: line numbers would make the template stale on every edit
# that does not touch a message.
function(_plaze_extract_pot SOURCE_DIR XGETTEXT VERSION OUT)
  file(GLOB _srcs RELATIVE ${SOURCE_DIR} ${SOURCE_DIR}/platform/*.cc ${SOURCE_DIR}/lib/*.cc ${SOURCE_DIR}/engine/*.cc ${SOURCE_DIR}/front/*.cc)
  list(SORT _srcs)
  execute_process(
    COMMAND ${XGETTEXT} --language=C++ --from-code=UTF-8
            --keyword=_ --keyword=N_
            --add-comments=TRANSLATORS:
            --add-location=file
            --package-name=quorvane --package-version=${VERSION}
            "--copyright-holder=The plaze developers"
            --msgid-bugs-address=https://plaze.example.org/translations/
            -o ${OUT} ${_srcs}
    WORKING_DIRECTORY ${SOURCE_DIR}
    RESULT_VARIABLE _rc)
  if(NOT _rc EQUAL 0)
    message(FATAL_ERROR "xgettext failed (${_rc})")
  endif()
  file(READ ${OUT} _pot)
  string(REPLACE "# SOME DESCRIPTIVE TITLE." "# Messages of plaze (text domain quorvane)." _pot "${_pot}")
  file(WRITE ${OUT} "${_pot}")
endfunction()

# The template without its creation date, which changes on every run.
function(_plaze_pot_body FILE OUTVAR)
  file(STRINGS ${FILE} _lines REGEX "^\"POT-Creation-Date: " LIMIT_COUNT 1)
  file(READ ${FILE} _text)
  if(_lines)
    string(REPLACE "${_lines}\n" "" _text "${_text}")
  endif()
  set(${OUTVAR} "${_text}" PARENT_SCOPE)
endfunction()

if(CMAKE_SCRIPT_MODE_FILE)
  if(NOT PLAZE_SOURCE_DIR OR NOT PLAZE_XGETTEXT OR NOT PLAZE_POT_WORK)
    message(FATAL_ERROR "needs -DPLAZE_SOURCE_DIR, -DPLAZE_XGETTEXT and -DPLAZE_POT_WORK")
  endif()
  set(_committed ${PLAZE_SOURCE_DIR}/po/quorvane.pot)
  set(_fresh ${PLAZE_POT_WORK}/quorvane.pot)
  file(MAKE_DIRECTORY ${PLAZE_POT_WORK})
  _plaze_extract_pot(${PLAZE_SOURCE_DIR} ${PLAZE_XGETTEXT} "${PLAZE_VERSION}" ${_fresh})
  _plaze_pot_body(${_fresh} _new)
  set(_old "")
  if(EXISTS ${_committed})
    _plaze_pot_body(${_committed} _old)
  endif()
  if(PLAZE_POT_ACTION STREQUAL "update")
    if(_new STREQUAL _old)
      message(STATUS "po/quorvane.pot is up to date")
    else()
      configure_file(${_fresh} ${_committed} COPYONLY)
      message(STATUS "po/quorvane.pot updated; run the update-po target to merge it into the translations")
    endif()
  elseif(PLAZE_POT_ACTION STREQUAL "check")
    if(NOT _new STREQUAL _old)
      execute_process(COMMAND diff -u ${_committed} ${_fresh})
      message(FATAL_ERROR "po/quorvane.pot is out of date: build the update-pot target")
    endif()
    message(STATUS "po/quorvane.pot matches the sources")
  else()
    message(FATAL_ERROR "PLAZE_POT_ACTION must be update or check")
  endif()
  return()
endif()

# ---------------------------------------------------------------------------
# Project mode.
# ---------------------------------------------------------------------------

include(GNUInstallDirs)

find_program(PLAZE_MSGFMT msgfmt)
find_program(PLAZE_XGETTEXT xgettext)
find_program(PLAZE_MSGMERGE msgmerge)
if(NOT PLAZE_MSGFMT)
  message(FATAL_ERROR "msgfmt not found: install gettext (scripts/setup-deps.sh)")
endif()

file(STRINGS ${CMAKE_SOURCE_DIR}/po/LINGUAS PLAZE_LINGUAS REGEX "^[^#]")
string(REGEX REPLACE "[ \t]+" ";" PLAZE_LINGUAS "${PLAZE_LINGUAS}")
list(REMOVE_ITEM PLAZE_LINGUAS "")

# The catalogues go where the binary looks for them: under the prefix when the
# directory follows it (so `cmake --install --prefix` moves them along),
# otherwise to the configured directory itself.
if(PLAZE_LOCALEDIR STREQUAL "${CMAKE_INSTALL_PREFIX}/share/locale")
  set(PLAZE_LOCALE_INSTALL_DIR ${CMAKE_INSTALL_DATAROOTDIR}/locale)
else()
  set(PLAZE_LOCALE_INSTALL_DIR ${PLAZE_LOCALEDIR})
endif()

set(PLAZE_BUILD_LOCALEDIR ${CMAKE_BINARY_DIR}/locale)
set(_plaze_mo_files "")
foreach(lang ${PLAZE_LINGUAS})
  set(_po ${CMAKE_SOURCE_DIR}/po/${lang}.po)
  set(_mo ${PLAZE_BUILD_LOCALEDIR}/${lang}/LC_MESSAGES/quorvane.mo)
  add_custom_command(
    OUTPUT ${_mo}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${PLAZE_BUILD_LOCALEDIR}/${lang}/LC_MESSAGES
    COMMAND ${PLAZE_MSGFMT} --check -o ${_mo} ${_po}
    DEPENDS ${_po}
    COMMENT "Compiling the ${lang} message catalogue"
    VERBATIM)
  list(APPEND _plaze_mo_files ${_mo})
  install(FILES ${_mo} DESTINATION ${PLAZE_LOCALE_INSTALL_DIR}/${lang}/LC_MESSAGES)
endforeach()
add_custom_target(plaze-catalogues ALL DEPENDS ${_plaze_mo_files})

# The installed manual page names the catalogue directory of this build.
file(READ ${CMAKE_SOURCE_DIR}/doc/plaze.1 _plaze_man)
string(REPLACE "/usr/local/share/locale/" "${PLAZE_LOCALEDIR}/" _plaze_man "${_plaze_man}")
file(WRITE ${CMAKE_BINARY_DIR}/doc/plaze.1.tmp "${_plaze_man}")
configure_file(${CMAKE_BINARY_DIR}/doc/plaze.1.tmp ${CMAKE_BINARY_DIR}/doc/plaze.1 COPYONLY)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/doc/plaze.1)
install(FILES ${CMAKE_BINARY_DIR}/doc/plaze.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
# The schema of --report, which the manual page and the info manual name.
install(FILES ${CMAKE_SOURCE_DIR}/doc/report.schema.json DESTINATION ${CMAKE_INSTALL_DOCDIR})
install(FILES ${CMAKE_SOURCE_DIR}/completion/plaze.bash
        DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/bash-completion/completions
        RENAME plaze)

# The info manual, which the help text names, with its entry in the directory
# file share/info/dir.  Packagers whose system maintains that file itself
# (Debian does, by a trigger) turn the entry off.
find_program(PLAZE_MAKEINFO makeinfo)
if(NOT PLAZE_MAKEINFO)
  message(FATAL_ERROR "makeinfo not found: install texinfo (scripts/setup-deps.sh)")
endif()
option(PLAZE_INSTALL_INFO_DIR "Add the info manual to share/info/dir at install time" ON)
set(PLAZE_INFO_FILE ${CMAKE_BINARY_DIR}/doc/quorvane.info)
file(WRITE ${CMAKE_BINARY_DIR}/doc/version.texi.tmp "@set VERSION ${PLAZE_VERSION}\n")
configure_file(${CMAKE_BINARY_DIR}/doc/version.texi.tmp ${CMAKE_BINARY_DIR}/doc/version.texi COPYONLY)
add_custom_command(
  OUTPUT ${PLAZE_INFO_FILE}
  COMMAND ${PLAZE_MAKEINFO} --no-split -I ${CMAKE_BINARY_DIR}/doc -o ${PLAZE_INFO_FILE}
          ${CMAKE_SOURCE_DIR}/doc/quorvane.texi
  DEPENDS ${CMAKE_SOURCE_DIR}/doc/quorvane.texi ${CMAKE_BINARY_DIR}/doc/version.texi
  COMMENT "Building the info manual"
  VERBATIM)
add_custom_target(plaze-info ALL DEPENDS ${PLAZE_INFO_FILE})
install(FILES ${PLAZE_INFO_FILE} DESTINATION ${CMAKE_INSTALL_INFODIR})
if(PLAZE_INSTALL_INFO_DIR)
  find_program(PLAZE_INSTALL_INFO install-info)
  # The prefix and DESTDIR are those of the installation, not of the build.
  install(CODE "
    set(_info_dir \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_INFODIR}\")
    if(\"${PLAZE_INSTALL_INFO}\" STREQUAL \"\" OR NOT EXISTS \"${PLAZE_INSTALL_INFO}\")
      message(WARNING \"install-info not found: \${_info_dir}/dir has no entry for quorvane\")
    else()
      message(STATUS \"Adding quorvane to \${_info_dir}/dir\")
      execute_process(
        COMMAND \"${PLAZE_INSTALL_INFO}\" --info-dir=\${_info_dir} \${_info_dir}/quorvane.info
        RESULT_VARIABLE _rc)
      if(NOT _rc EQUAL 0)
        message(FATAL_ERROR \"install-info failed (\${_rc})\")
      endif()
    endif()")
endif()

set(_plaze_pot_script
    ${CMAKE_COMMAND} -DPLAZE_SOURCE_DIR=${CMAKE_SOURCE_DIR} -DPLAZE_XGETTEXT=${PLAZE_XGETTEXT}
    -DPLAZE_VERSION=${PLAZE_VERSION})
if(PLAZE_XGETTEXT)
  add_custom_target(update-pot
    COMMAND ${_plaze_pot_script} -DPLAZE_POT_ACTION=update -DPLAZE_POT_WORK=${CMAKE_BINARY_DIR}/pot
            -P ${CMAKE_CURRENT_LIST_FILE}
    COMMENT "Extracting messages into po/quorvane.pot"
    VERBATIM)
endif()
if(PLAZE_MSGMERGE)
  set(_merge "")
  foreach(lang ${PLAZE_LINGUAS})
    list(APPEND _merge COMMAND ${PLAZE_MSGMERGE} --quiet --update --backup=none --previous
         ${CMAKE_SOURCE_DIR}/po/${lang}.po ${CMAKE_SOURCE_DIR}/po/quorvane.pot)
  endforeach()
  add_custom_target(update-po ${_merge}
    COMMENT "Merging po/quorvane.pot into the translations"
    VERBATIM)
endif()

# A copy of the binary that reads the catalogues of this build tree, for the
# translation tests: the real binary only looks in the installed directory.
# It differs from the real one only by its config.h (LOCALEDIR), which comes
# first on its include path.
if(PLAZE_TESTS)
  function(_plaze_l10n_config)
    set(PLAZE_LOCALEDIR ${PLAZE_BUILD_LOCALEDIR})
    configure_file(${CMAKE_SOURCE_DIR}/config.h.in ${CMAKE_BINARY_DIR}/l10n-config/config.h @ONLY)
  endfunction()
  _plaze_l10n_config()
  add_executable(plaze-l10n EXCLUDE_FROM_ALL ${CMAKE_SOURCE_DIR}/main.cc ${CMAKE_SOURCE_DIR}/front/command-line.cc)
  target_include_directories(plaze-l10n BEFORE PRIVATE ${CMAKE_BINARY_DIR}/l10n-config)
  target_link_libraries(plaze-l10n PRIVATE plaze_front)
  set_target_properties(plaze-l10n PROPERTIES
    OUTPUT_NAME plaze RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/l10n)
endif()

# The test executables are made after this file is read; wire them up at the
# end of the directory.
function(_plaze_extras_tests)
  if(NOT PLAZE_TESTS)
    return()
  endif()
  if(PLAZE_XGETTEXT)
    add_test(NAME pot_up_to_date
      COMMAND ${_plaze_pot_script} -DPLAZE_POT_ACTION=check -DPLAZE_POT_WORK=${CMAKE_BINARY_DIR}/pot-check
              -P ${CMAKE_SOURCE_DIR}/cmake/extras.cmake)
  endif()
  string(REPLACE ";" " " _langs "${PLAZE_LINGUAS}")
  set(_defs
    PLAZE_SOURCE_DIR="${CMAKE_SOURCE_DIR}"
    PLAZE_BUILD_DIR="${CMAKE_BINARY_DIR}"
    PLAZE_BUILD_LOCALEDIR="${PLAZE_BUILD_LOCALEDIR}"
    PLAZE_INFO_FILE="${PLAZE_INFO_FILE}"
    PLAZE_CMAKE_COMMAND="${CMAKE_COMMAND}"
    PLAZE_LINGUAS="${_langs}")
  foreach(t i18n_test manpage_test install_test completion_test infomanual_test report_test
            uninstall_test ansible_test transaction_test)
    if(TARGET ${t})
      target_compile_definitions(${t} PRIVATE ${_defs})
      add_dependencies(${t} plaze-catalogues plaze-info)
    endif()
  endforeach()
  foreach(t i18n_test report_test)
    if(TARGET ${t})
      target_compile_definitions(${t} PRIVATE PLAZE_L10N_BINARY="$<TARGET_FILE:plaze-l10n>")
      add_dependencies(${t} plaze-l10n)
    endif()
  endforeach()
endfunction()
cmake_language(DEFER CALL _plaze_extras_tests)
