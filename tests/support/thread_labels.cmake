# Read by ctest after the discovered tests are defined: gives each test tests/thread_tests.txt
# names the label "threads" besides its folder's. A name that matches no test is passed over
# here; the ThreadSanitizer stage compares the selection with the list.
file(STRINGS "${CMAKE_CURRENT_LIST_DIR}/../thread_tests.txt" lines REGEX "^[a-z_]+ [A-Za-z0-9_.]+$")
foreach(line IN LISTS lines)
  string(REPLACE " " ";" fields "${line}")
  list(GET fields 0 folder)
  list(GET fields 1 name)
  set_tests_properties("${name}" PROPERTIES LABELS "${folder};threads")
endforeach()
