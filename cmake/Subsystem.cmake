# One static library per subsystem folder, built from every .cpp in it, so that
# tests can link just the parts they need. The driver's shared library is made
# of these archives; symbols stay hidden unless the export list names them.
function(zv_subsystem name)
  cmake_parse_arguments(ARG "" "" "DEPENDS" ${ARGN})
  file(GLOB_RECURSE srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  if(srcs)
    add_library(${name} STATIC ${srcs})
    set_target_properties(${name} PROPERTIES
      CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON)
    target_link_libraries(${name} PUBLIC ${ARG_DEPENDS})
  else()
    add_library(${name} INTERFACE)
    target_link_libraries(${name} INTERFACE ${ARG_DEPENDS})
  endif()
endfunction()

# One test executable per test source file, so that each file builds, links
# and runs on its own; ctest runs every executable as one test.
function(zv_test_folder prefix)
  cmake_parse_arguments(ARG "" "" "LIBS" ${ARGN})
  file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  foreach(src ${srcs})
    get_filename_component(stem ${src} NAME_WE)
    set(name ${prefix}_${stem})
    add_executable(${name} ${src})
    target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gmock GTest::gtest GTest::gtest_main Threads::Threads)
    add_test(NAME ${name} COMMAND ${name} --gtest_brief=1)
    # Tests never see the machine's registry, IVI folders or configuration
    # store: they get an empty environment of their own under the build tree.
    # ZV_TEST_SOURCE_DIR names the test's source folder (for its data files);
    # __FILE__ cannot, since the compiler cache may make it relative.
    set_tests_properties(${name} PROPERTIES TIMEOUT 600
      ENVIRONMENT_MODIFICATION
        "ZV_TEST_SOURCE_DIR=set:${CMAKE_CURRENT_SOURCE_DIR};ZVSCOPE_REGISTRY_FILE=set:${CMAKE_BINARY_DIR}/test-env/registry.txt;IVIROOTDIR=set:${CMAKE_BINARY_DIR}/test-env/ivi;IVICONFIGSERVERDEFAULT=unset:")
  endforeach()
endfunction()
