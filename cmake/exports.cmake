# The exported names, read at configure time from what the public headers
# declare: every declaration marked BITSLAB_API, with the type lists and
# operation macros of each family expanded by the C preprocessor.  A family's
# names are those declared in its own header, include/bitslab/<family>.h.
#
# bitslab_generate_exports(<out-dir> <family>...) writes <out-dir>/<family>.txt
# for each family, the union of them as <out-dir>/all.txt, and the linker
# version script <out-dir>/bitslab.map; the header files are made configure
# dependencies, so a change to a declaration runs this again.
function(bitslab_generate_exports out_dir)
  set(include_dir ${PROJECT_SOURCE_DIR}/include)
  file(GLOB headers ${include_dir}/bitslab/*.h)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${headers})

  # Line markers are kept: they tell which header each declaration stands in.
  execute_process(
    COMMAND ${CMAKE_C_COMPILER} -E -DBITSLAB_BUILDING -I${include_dir} ${include_dir}/bitslab/bitslab.h
    OUTPUT_VARIABLE expanded
    ERROR_VARIABLE errors
    RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "The public headers do not preprocess:\n${errors}")
  endif()

  # CMake lists are split at ';' and keep bracketed runs together: both are
  # put out of the way before the text is cut into lines.
  string(REPLACE ";" "@SEMICOLON@" expanded "${expanded}")
  string(REPLACE "[" "@LBRACKET@" expanded "${expanded}")
  string(REPLACE "]" "@RBRACKET@" expanded "${expanded}")
  string(REPLACE "\n" ";" lines "${expanded}")

  set(current "")
  foreach(line IN LISTS lines)
    if(line MATCHES "^# [0-9]+ \"([^\"]*)\"")
      set(current "")
      if(CMAKE_MATCH_1 MATCHES "/bitslab/([a-z]+)\\.h$")
        set(current ${CMAKE_MATCH_1})
      endif()
    elseif(NOT current STREQUAL "")
      string(APPEND text_${current} "${line}\n")
    endif()
  endforeach()

  # A declaration is the attribute, then its type, then the name followed
  # by "(" (a function) or "[" (an array).
  set(all "")
  foreach(family IN LISTS ARGN)
    set(names "")
    string(REGEX MATCHALL "visibility\\(\"default\"\\)\\)\\)[^(@]*" decls "${text_${family}}")
    foreach(decl IN LISTS decls)
      if(decl MATCHES "([A-Za-z_][A-Za-z0-9_]*)[ \t]*$")
        list(APPEND names ${CMAKE_MATCH_1})
      endif()
    endforeach()
    list(REMOVE_DUPLICATES names)
    list(SORT names)
    list(APPEND all ${names})
    list(JOIN names "\n" flat)
    if(NOT flat STREQUAL "")
      string(APPEND flat "\n")
    endif()
    file(CONFIGURE OUTPUT ${out_dir}/${family}.txt CONTENT "${flat}" @ONLY)
  endforeach()

  list(SORT all)
  list(JOIN all "\n" flat)
  file(CONFIGURE OUTPUT ${out_dir}/all.txt CONTENT "${flat}\n" @ONLY)
  list(JOIN all ";\n    " body)
  file(CONFIGURE OUTPUT ${out_dir}/bitslab.map
       CONTENT "BITSLAB_0 {\n  global:\n    ${body};\n  local:\n    *;\n};\n" @ONLY)
endfunction()
