# The manual pages kalo(1) and kalo-sim(1), made at build time by help2man (Debian: help2man) from
# the programs' own --help and --version, so that they say what the programs built say. kalo(1)
# has a section for each command the tool's --help lists ("KALO DS1631"), taken from
# `kalo COMMAND --help`, with a subsection for each of the command's own subcommands
# ("kalo ds1631 th"). Installed under share/man/man1, so into the .deb and the .tar.gz.
#
# Made on Linux only, and not when cross-compiling (the programs would not run here) or in a
# sanitizer build (the programs would run under the sanitizers during the build).
#
# This file is also the script that makes a page, run at build time as
#   cmake -DKALO_MAN_PROGRAM=... -DKALO_MAN_OUTPUT=... [...] -P ManPages.cmake

if(CMAKE_SCRIPT_MODE_FILE)
  # ---- Making one page -------------------------------------------------------------------------
  # KALO_MAN_PROGRAM    the program
  # KALO_MAN_OUTPUT     the page to write (NAME.1)
  # KALO_MAN_HELP2MAN   help2man
  # KALO_MAN_COMMANDS   ON: a section for each command of the program's --help
  # KALO_MAN_SEE_ALSO   the other pages of the package, as "kalo-sim"
  # KALO_MAN_COPYRIGHT  the legal line

  # The same text whatever the builder's language.
  set(ENV{LC_ALL} C)

  # Characters that CMake's lists would take as their own (";" separates, "[" and "]" group)
  # travel as control characters until the text is written out.
  string(ASCII 1 _semicolon)
  string(ASCII 2 _open)
  string(ASCII 3 _close)

  # HELP_VAR: the output of `PROGRAM ARGS... --help`.
  function(kalo_man_help help_var)
    execute_process(COMMAND ${KALO_MAN_PROGRAM} ${ARGN} --help
                    OUTPUT_VARIABLE help ERROR_VARIABLE errors RESULT_VARIABLE status)
    if(NOT status EQUAL 0)
      list(JOIN ARGN " " words)
      message(FATAL_ERROR "${KALO_MAN_PROGRAM} ${words} --help failed (${status}): ${errors}")
    endif()
    set(${help_var} "${help}" PARENT_SCOPE)
  endfunction()

  # LINES_VAR: the lines of TEXT, as a list, with ; [ and ] in disguise.
  function(kalo_man_lines lines_var text)
    string(REPLACE ";" "${_semicolon}" text "${text}")
    string(REPLACE "[" "${_open}" text "${text}")
    string(REPLACE "]" "${_close}" text "${text}")
    string(REGEX REPLACE "\n$" "" text "${text}")
    string(REPLACE "\n" ";" lines "${text}")
    set(${lines_var} "${lines}" PARENT_SCOPE)
  endfunction()

  # TEXT_VAR: TEXT as roff text: backslashes and hyphens escaped, a leading . or ' kept as text.
  function(kalo_man_roff text_var text)
    string(REPLACE "\\" "\\e" text "${text}")
    string(REPLACE "-" "\\-" text "${text}")
    string(REGEX REPLACE "^([.'])" "\\\\&\\1" text "${text}")
    set(${text_var} "${text}" PARENT_SCOPE)
  endfunction()

  # The lines of a CLI11 help text: the description, then the usage line; then a heading
  # ("Options:", "Subcommands:", any line ending in a colon) opens a list of entries, "  NAME"
  # with its description at CLI11's column 30 (on the next line when NAME is longer) and more of
  # it on lines indented to that column; a blank line ends the list. Outside lists, text is text.
  set(_kalo_cli11_column 30)

  # ROFF_VAR: the roff of HELP, the help of `kalo WORDS...`; SUBCOMMANDS_VAR: the names its
  # "Subcommands:" list holds.
  function(kalo_man_command_roff roff_var subcommands_var help words)
    kalo_man_lines(lines "${help}")
    set(roff "")
    set(subcommands "")
    set(list_name "")
    set(paragraph TRUE)
    set(heading "")
    set(entry_has_text TRUE)
    set(skipped_entry FALSE)
    set(described FALSE)  # the description, above the usage line, is text
    foreach(line IN LISTS lines)
      if(line STREQUAL "")
        set(list_name "")
        set(paragraph TRUE)
      elseif(NOT described AND line MATCHES "^Usage: [^ ]+(.*)$")
        # CLI11 names only the last word of the command ("Usage: th [OPTIONS]").
        kalo_man_roff(rest "${CMAKE_MATCH_1}")
        kalo_man_roff(command "${words}")
        string(APPEND roff ".PP\n\\fBUsage:\\fR \\fB${command}\\fR${rest}\n")
        set(paragraph FALSE)
        set(described TRUE)
      elseif(described AND list_name STREQUAL "" AND line MATCHES "^([^ ].*):$")
        # Written with the list's first entry: a list of -h,--help alone has no heading.
        set(list_name "${CMAKE_MATCH_1}")
        kalo_man_roff(heading "${line}")
        set(heading ".PP\n\\fB${heading}\\fR\n")
        set(paragraph FALSE)
      elseif(NOT list_name STREQUAL "" AND line MATCHES "^  -h,--help ")
        # Each command's help, which the page's OPTIONS has once.
        set(skipped_entry TRUE)
      elseif(NOT list_name STREQUAL "" AND line MATCHES "^  [^ ]")
        string(APPEND roff "${heading}")
        set(heading "")
        set(skipped_entry FALSE)
        string(LENGTH "${line}" length)
        math(EXPR name_end "${_kalo_cli11_column} - 1")
        set(text "")
        set(name "${line}")
        if(length GREATER _kalo_cli11_column)
          string(SUBSTRING "${line}" ${name_end} 1 gap)
          string(SUBSTRING "${line}" ${_kalo_cli11_column} 1 first)
          if(gap STREQUAL " " AND NOT first STREQUAL " ")
            string(SUBSTRING "${line}" 0 ${name_end} name)
            string(SUBSTRING "${line}" ${_kalo_cli11_column} -1 text)
          endif()
        endif()
        string(STRIP "${name}" name)
        if(list_name STREQUAL "Subcommands")
          string(REGEX REPLACE " .*" "" subcommand "${name}")
          list(APPEND subcommands "${subcommand}")
        endif()
        kalo_man_roff(name "${name}")
        string(APPEND roff ".TP\n\\fB${name}\\fR\n")
        if(text STREQUAL "")
          set(entry_has_text FALSE)
        else()
          kalo_man_roff(text "${text}")
          string(APPEND roff "${text}\n")
          set(entry_has_text TRUE)
        endif()
      elseif(NOT list_name STREQUAL "" AND line MATCHES "^   ")
        # More of an entry's description, on a line of its own.
        if(skipped_entry)
          continue()
        endif()
        string(STRIP "${line}" text)
        kalo_man_roff(text "${text}")
        if(entry_has_text)
          string(APPEND roff ".br\n")
        endif()
        string(APPEND roff "${text}\n")
        set(entry_has_text TRUE)
      else()
        if(paragraph)
          string(APPEND roff ".PP\n")
          set(paragraph FALSE)
        endif()
        # A line of its own, as the help has it (an indented one keeps its indent in roff).
        kalo_man_roff(text "${line}")
        string(APPEND roff "${text}\n.br\n")
      endif()
    endforeach()
    set(${roff_var} "${roff}" PARENT_SCOPE)
    set(${subcommands_var} "${subcommands}" PARENT_SCOPE)
  endfunction()

  get_filename_component(_name "${KALO_MAN_OUTPUT}" NAME_WE)
  kalo_man_help(_help)

  # The page's one-line summary (NAME) is the first line of the help, "NAME: SUMMARY".
  string(REGEX MATCH "^[^\n]*" _first_line "${_help}")
  if(NOT _first_line MATCHES "^${_name}: (.+)$")
    message(FATAL_ERROR "${_name} --help does not begin with \"${_name}: \": ${_first_line}")
  endif()
  string(REGEX REPLACE "\\.$" "" _summary "${CMAKE_MATCH_1}")

  set(_include "")
  if(KALO_MAN_COMMANDS)
    # The commands are the entries of the lists of the top-level help other than its options.
    # What follows the last blank line is the footer, which each command's help repeats.
    string(FIND "${_help}" "\n\n" _footer_at REVERSE)
    math(EXPR _footer_at "${_footer_at} + 2")
    string(SUBSTRING "${_help}" ${_footer_at} -1 _footer)
    kalo_man_lines(_lines "${_help}")
    set(_commands "")
    set(_in_list FALSE)
    foreach(_line IN LISTS _lines)
      if(_line MATCHES "^([^ ].*):$")
        set(_in_list TRUE)
        if(CMAKE_MATCH_1 STREQUAL "Options" OR CMAKE_MATCH_1 STREQUAL "Positionals")
          set(_in_list FALSE)
        endif()
      elseif(_line STREQUAL "")
        set(_in_list FALSE)
      elseif(_in_list AND _line MATCHES "^  ([^ ]+)")
        list(APPEND _commands "${CMAKE_MATCH_1}")
      endif()
    endforeach()
    if(_commands STREQUAL "")
      message(FATAL_ERROR "${_name} --help lists no commands")
    endif()

    # HELP_VAR: the help of `kalo WORDS...`, without the footer it shares with the top level.
    function(kalo_man_command_help help_var)
      kalo_man_help(help ${ARGN})
      string(LENGTH "${help}" length)
      string(LENGTH "\n${_footer}" footer_length)
      if(length GREATER footer_length)
        math(EXPR footer_start "${length} - ${footer_length}")
        string(SUBSTRING "${help}" ${footer_start} -1 tail)
        if(tail STREQUAL "\n${_footer}")
          string(SUBSTRING "${help}" 0 ${footer_start} help)
        endif()
      endif()
      set(${help_var} "${help}" PARENT_SCOPE)
    endfunction()

    foreach(_command IN LISTS _commands)
      kalo_man_command_help(_command_help ${_command})
      kalo_man_command_roff(_roff _subcommands "${_command_help}" "${_name} ${_command}")
      string(TOUPPER "${_name} ${_command}" _section)
      string(APPEND _include "[${_section}]\n${_roff}")
      foreach(_subcommand IN LISTS _subcommands)
        kalo_man_command_help(_subcommand_help ${_command} ${_subcommand})
        kalo_man_command_roff(_roff _unused "${_subcommand_help}"
                              "${_name} ${_command} ${_subcommand}")
        kalo_man_roff(_heading "${_name} ${_command} ${_subcommand}")
        string(APPEND _include ".SS \"${_heading}\"\n${_roff}")
      endforeach()
    endforeach()
  endif()

  if(KALO_MAN_SEE_ALSO)
    string(REPLACE "," ";" KALO_MAN_SEE_ALSO "${KALO_MAN_SEE_ALSO}")
    string(APPEND _include "[SEE ALSO]\n")
    set(_separator "")
    foreach(_page IN LISTS KALO_MAN_SEE_ALSO)
      kalo_man_roff(_page "${_page}")
      string(APPEND _include "${_separator}.BR ${_page} (1)")
      set(_separator ",\n")
    endforeach()
    string(APPEND _include "\n")
  endif()
  if(KALO_MAN_COPYRIGHT)
    kalo_man_roff(_copyright "${KALO_MAN_COPYRIGHT}")
    string(APPEND _include "[COPYRIGHT]\n${_copyright}\n")
  endif()

  string(REPLACE "${_semicolon}" ";" _include "${_include}")
  string(REPLACE "${_open}" "[" _include "${_include}")
  string(REPLACE "${_close}" "]" _include "${_include}")
  file(WRITE "${KALO_MAN_OUTPUT}.h2m" "${_include}")

  # Written beside the page and moved onto it whole, so that a failure leaves no page behind.
  execute_process(COMMAND ${KALO_MAN_HELP2MAN} --no-info "--name=${_summary}"
                          "--include=${KALO_MAN_OUTPUT}.h2m" "--output=${KALO_MAN_OUTPUT}.new"
                          ${KALO_MAN_PROGRAM}
                  RESULT_VARIABLE _status)
  if(NOT _status EQUAL 0)
    message(FATAL_ERROR "help2man failed on ${KALO_MAN_PROGRAM} (${_status})")
  endif()
  file(RENAME "${KALO_MAN_OUTPUT}.new" "${KALO_MAN_OUTPUT}")
  return()
endif()

# ---- The build's part ----------------------------------------------------------------------------

if(NOT CMAKE_SYSTEM_NAME STREQUAL "Linux" OR CMAKE_CROSSCOMPILING)
  message(STATUS "Manual pages: not made (they are made on Linux, from the programs built, and "
                 "not when cross-compiling)")
  return()
endif()
if(KALO_SANITIZE)
  message(STATUS "Manual pages: not made in a sanitizer build (the programs would run under "
                 "${KALO_SANITIZE} while building)")
  return()
endif()
find_program(KALO_HELP2MAN help2man)
if(NOT KALO_HELP2MAN)
  message(WARNING "Manual pages kalo(1) and kalo-sim(1) not made: they need help2man "
                  "(Debian: help2man; ./dev installs it)")
  return()
endif()

set(KALO_MAN_DIR ${PROJECT_BINARY_DIR}/man)
file(MAKE_DIRECTORY ${KALO_MAN_DIR})
# The programs built, and the page each has.
set(_kalo_man_targets "")
set(_kalo_man_names "")
if(TARGET kalo_tool)
  list(APPEND _kalo_man_targets kalo_tool)
  list(APPEND _kalo_man_names kalo)
endif()
if(TARGET kalo-sim)
  list(APPEND _kalo_man_targets kalo-sim)
  list(APPEND _kalo_man_names kalo-sim)
endif()

set(_kalo_man_pages "")
foreach(_kalo_man_target _kalo_man_name IN ZIP_LISTS _kalo_man_targets _kalo_man_names)
  set(_kalo_man_page ${KALO_MAN_DIR}/${_kalo_man_name}.1)
  # The tool's page has a section for each of its commands.
  set(_kalo_man_commands OFF)
  if(_kalo_man_target STREQUAL "kalo_tool")
    set(_kalo_man_commands ON)
  endif()
  # Each page points to the others ("," between them: a ";" would split the command).
  set(_kalo_man_see_also ${_kalo_man_names})
  list(REMOVE_ITEM _kalo_man_see_also ${_kalo_man_name})
  list(JOIN _kalo_man_see_also "," _kalo_man_see_also)
  add_custom_command(
    OUTPUT ${_kalo_man_page}
    COMMAND ${CMAKE_COMMAND} -DKALO_MAN_PROGRAM=$<TARGET_FILE:${_kalo_man_target}>
            -DKALO_MAN_OUTPUT=${_kalo_man_page} -DKALO_MAN_HELP2MAN=${KALO_HELP2MAN}
            -DKALO_MAN_COMMANDS=${_kalo_man_commands} -DKALO_MAN_SEE_ALSO=${_kalo_man_see_also}
            -DKALO_MAN_COPYRIGHT=${KALO_LEGAL_COPYRIGHT} -P ${CMAKE_CURRENT_LIST_FILE}
    DEPENDS ${_kalo_man_target} ${CMAKE_CURRENT_LIST_FILE}
    COMMENT "Making the manual page ${_kalo_man_name}(1) with help2man"
    VERBATIM)
  list(APPEND _kalo_man_pages ${_kalo_man_page})
endforeach()
if(_kalo_man_pages)
  add_custom_target(kalo_man_pages ALL DEPENDS ${_kalo_man_pages})
  install(FILES ${_kalo_man_pages} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
endif()

# The pages hold a section for each command and subcommand of the tool and every option of both
# programs, and render (tests/manpages/check-man-pages).
if(KALO_BUILD_TESTS AND TARGET kalo_tool AND TARGET kalo-sim)
  add_test(NAME man_pages
           COMMAND ${PROJECT_SOURCE_DIR}/tests/manpages/check-man-pages $<TARGET_FILE:kalo_tool>
                   $<TARGET_FILE:kalo-sim> ${KALO_MAN_DIR})
  set_tests_properties(man_pages PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 60)
endif()

unset(_kalo_man_target)
unset(_kalo_man_name)
unset(_kalo_man_page)
unset(_kalo_man_commands)
unset(_kalo_man_see_also)
