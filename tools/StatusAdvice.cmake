# Writes OUTPUT, a table of C++ initialisers {"<status text>", "<what to do>"},
# from the rows of INPUT (help/status.html) that have a "What to do" column:
#   <tr><td class="text">Status: ...</td><td>meaning</td><td>what to do</td></tr>
# The help is the one source of that advice: zentrel-log's page shows it
# beside each incident. Tags are dropped and the page's entities written as
# the ASCII they stand for; an entity or a byte outside ASCII that the page
# cannot show stops the build, so that no advice is ever garbled.
#   cmake -DINPUT=<status.html> -DOUTPUT=<file.inc> -P StatusAdvice.cmake
file(STRINGS "${INPUT}" rows ENCODING UTF-8 REGEX "^<tr><td class=\"text\">Status: ")
set(table "// Written from help/status.html by tools/StatusAdvice.cmake: edit the help, not this.\n")
set(count 0)
foreach(row IN LISTS rows)
  if(NOT row MATCHES "^<tr><td class=\"text\">(Status: [^<]*)</td><td>.*</td><td>(.*)</td></tr>$")
    continue()  # a table without the column
  endif()
  set(status "${CMAKE_MATCH_1}")
  set(advice "${CMAKE_MATCH_2}")
  string(REGEX REPLACE "<[^>]*>" "" advice "${advice}")
  string(REPLACE "&ldquo;" "\"" advice "${advice}")
  string(REPLACE "&rdquo;" "\"" advice "${advice}")
  string(REPLACE "&rsquo;" "'" advice "${advice}")
  string(REPLACE "&nbsp;" " " advice "${advice}")
  string(REPLACE "&amp;" "&" advice "${advice}")
  if(advice MATCHES "&[a-zA-Z0-9#]+;" OR advice MATCHES "[^ -~]")
    message(FATAL_ERROR "${INPUT}: the advice for \"${status}\" holds \"${CMAKE_MATCH_0}\", which "
                        "${CMAKE_CURRENT_LIST_FILE} does not write as ASCII")
  endif()
  string(REPLACE "\\" "\\\\" advice "${advice}")
  string(REPLACE "\"" "\\\"" advice "${advice}")
  string(APPEND table "{\"${status}\", \"${advice}\"},\n")
  math(EXPR count "${count} + 1")
endforeach()
if(count EQUAL 0)
  message(FATAL_ERROR "${INPUT}: no status text with a \"What to do\" column")
endif()
# Written only when it changes, so that an edit elsewhere in the help
# rebuilds nothing.
file(CONFIGURE OUTPUT "${OUTPUT}" CONTENT "${table}" @ONLY)
