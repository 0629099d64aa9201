# Fails when a file outside the Linux platform, its tests, the tests' desktop stand-ins, main.cpp
# and the benchmarks that measure the desktop itself (the reference web view program, the roads
# into the page, the main loop beside hung services) includes a desktop library's header (GTK, GDK, GLib, GIO, WebKit, libsoup, libsecret,
# libnotify, the indicator), so the core stays free of them.
# Run as: cmake -DROOT=<source folder> -P CheckDesktopIncludes.cmake
set(pattern "^[ \t]*#[ \t]*include[ \t]*[<\"](gtk|gdk|glib|gio|gobject|webkit|webkit2|jsc|JavaScriptCore|libsoup|libsecret|libnotify|libayatana-appindicator)[-/.0-9a-z]*[/.]")
file(GLOB_RECURSE files RELATIVE ${ROOT}
  ${ROOT}/src/*.cpp ${ROOT}/src/*.hpp ${ROOT}/tests/*.cpp ${ROOT}/tests/*.hpp
  ${ROOT}/devservice/*.cpp ${ROOT}/devservice/*.hpp ${ROOT}/tools/*.cpp ${ROOT}/bench/*.cpp)
set(found)
foreach(file IN LISTS files)
  if(file MATCHES "^(src/linux|tests/linux|tests/support/linux)/" OR file STREQUAL "src/main.cpp"
     OR file MATCHES "^bench/(reference_window|answer_road_bench|main_loop_bench)[.]cpp$")
    continue()
  endif()
  file(STRINGS ${ROOT}/${file} lines REGEX "${pattern}")
  foreach(line IN LISTS lines)
    list(APPEND found "${file}: ${line}")
  endforeach()
endforeach()
if(found)
  list(JOIN found "\n  " text)
  message(FATAL_ERROR "Desktop library headers outside src/linux, tests/linux and src/main.cpp:\n  ${text}")
endif()
message(STATUS "No desktop library header outside the Linux platform")
