# check_links.cmake on small folders made here: it must pass good links, skip
# code and links with a scheme, and name each link that leads nowhere.
#   cmake -DWORK=<folder> -P check_links_test.cmake
cmake_minimum_required(VERSION 3.25)
set(checker "${CMAKE_CURRENT_LIST_DIR}/check_links.cmake")
set(failures "")

# Every case has docs/a.md with two headings, and a file beside the folder.
set(page_a "# Page A\n\nBack to the [README](../README.md).\n\n## The video's rate, size and time\n")

# link_case(<name> <README text> <expected: "ok" or a regex of the report>)
function(link_case name readme expected)
  set(root "${WORK}/${name}/root")
  file(REMOVE_RECURSE "${WORK}/${name}")
  file(WRITE "${root}/README.md" "${readme}")
  file(WRITE "${root}/docs/a.md" "${page_a}")
  file(WRITE "${WORK}/${name}/outside.md" "# Outside\n")
  execute_process(COMMAND ${CMAKE_COMMAND} "-DROOT=${root}" -P "${checker}"
                  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(expected STREQUAL "ok")
    if(NOT rc EQUAL 0)
      set(failures "${failures}\n${name}: should pass, failed:\n${out}${err}" PARENT_SCOPE)
    endif()
  elseif(rc EQUAL 0 OR NOT err MATCHES "${expected}")
    set(failures "${failures}\n${name}: should fail matching '${expected}', exit ${rc}:\n${out}${err}"
        PARENT_SCOPE)
  endif()
endfunction()

link_case(good
  "# Top\n\nSee [a](docs/a.md), [its rates](docs/a.md#the-videos-rate-size-and-time),\n[the top](#top), [a site](https://example.org/x.md) and [mail](mailto:x@example.org).\nA list; with [brackets] and a path C:\\\\dir\\\\ at a line end\\\\\n[still read](docs/a.md#page-a).\n"
  ok)
# A link in code is no link: fenced, inline, and inline wrapped onto the next line.
link_case(code_skipped
  "# Top\n\n```sh\necho [x](gone.md)\n```\n\nText `[x](gone.md)` and `wrapped\n[x](gone.md)` here.\n"
  ok)
link_case(missing_file "# Top\n\n[gone](docs/gone.md)\n" "README.md: 'docs/gone.md': no such file")
link_case(missing_heading "# Top\n\n[a](docs/a.md#nowhere) and [here](#nor-here)\n"
  "README.md: 'docs/a.md#nowhere': no heading makes #nowhere\n *README.md: '#nor-here': no heading makes #nor-here")
link_case(out_of_folder "# Top\n\n[out](../outside.md)\n" "README.md: '../outside.md' leads out of the folder")
# A page of docs/ is checked too, relative to its own folder: ../README.md is
# fine there, docs/a.md would be docs/docs/a.md.
link_case(docs_page "# Top\n\n[a](docs/a.md)\n" ok)
file(APPEND "${WORK}/docs_page/root/docs/a.md" "\nAnd [itself](docs/a.md).\n")
execute_process(COMMAND ${CMAKE_COMMAND} "-DROOT=${WORK}/docs_page/root" -P "${checker}"
                RESULT_VARIABLE rc ERROR_VARIABLE err)
if(rc EQUAL 0 OR NOT err MATCHES "docs/a.md: 'docs/a.md': no such file")
  set(failures "${failures}\ndocs_page: a link relative to the wrong folder passed (${rc}):\n${err}")
endif()

if(failures)
  message(FATAL_ERROR "check_links.cmake:${failures}")
endif()
message(STATUS "check_links.cmake passes good links and names the bad ones")
