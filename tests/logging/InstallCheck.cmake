# Installs the component "quorvel" of the build in BUILD_DIR into a fresh
# prefix and builds and runs a small program against what was installed:
# the headers under include/quorvel and libQuorvel_VCL.so.
#   cmake -DBUILD_DIR=... -DWORK_DIR=... -DCXX=... -DFMT_LIB=... -P InstallCheck.cmake
file(REMOVE_RECURSE "${WORK_DIR}")
set(prefix "${WORK_DIR}/prefix")
execute_process(COMMAND ${CMAKE_COMMAND} --install "${BUILD_DIR}" --component quorvel
                        --prefix "${prefix}"
                RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "Install failed: ${out}")
endif()

include(GNUInstallDirs)
foreach(f
    ${CMAKE_INSTALL_LIBDIR}/libQuorvel_VCL.so
    ${CMAKE_INSTALL_INCLUDEDIR}/quorvel/logging/Connect.h
    ${CMAKE_INSTALL_INCLUDEDIR}/quorvel/logging/EventLog.h
    ${CMAKE_INSTALL_INCLUDEDIR}/quorvel/logging/LogTerm.h
    ${CMAKE_INSTALL_INCLUDEDIR}/quorvel/logging/Stream.h
    ${CMAKE_INSTALL_INCLUDEDIR}/quorvel/logging/Terminal.h
    ${CMAKE_INSTALL_INCLUDEDIR}/quorvel/logging/TerminalBuffer.h
    ${CMAKE_INSTALL_INCLUDEDIR}/quorvel/logging/TerminalSink.h
    ${CMAKE_INSTALL_LIBDIR}/cmake/Quorvel/QuorvelConfig.cmake
    ${CMAKE_INSTALL_LIBDIR}/cmake/Quorvel/QuorvelConfigVersion.cmake
    ${EXPECT_PLUGIN})
  if(NOT EXISTS "${prefix}/${f}")
    message(FATAL_ERROR "Not installed: ${prefix}/${f}")
  endif()
endforeach()

file(WRITE "${WORK_DIR}/consumer.cpp" [=[
#include "logging/LogTerm.h"
#include <cstdio>
int main(int argc, char** argv) {
  TFileLogger logger;
  logger.SetLogFile(argv[1]);
  logger.SetLogFlags({lfAutoCR});
  logger.SetAutoOpen(true);
  logger.Log("", 0, "installed");
  std::FILE* f = std::fopen(argv[1], "rb");
  char buf[32] = {};
  const size_t n = f ? std::fread(buf, 1, sizeof buf - 1, f) : 0;
  if (f) std::fclose(f);
  return n == 11 && std::string(buf) == "installed\r\n" ? 0 : 1;
}
]=])
set(libdir "${prefix}/${CMAKE_INSTALL_LIBDIR}")
execute_process(
  COMMAND "${CXX}" -std=c++20 "-I${prefix}/${CMAKE_INSTALL_INCLUDEDIR}/quorvel"
          "${WORK_DIR}/consumer.cpp" -o "${WORK_DIR}/consumer" "-L${libdir}" -lQuorvel_VCL
          "${FMT_LIB}" "-Wl,-rpath,${libdir}"
  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "Building against the installed package failed: ${out}")
endif()
execute_process(COMMAND "${WORK_DIR}/consumer" "${WORK_DIR}/consumer.log" RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "The program built against the installed package failed (${rc})")
endif()

# The same program as a CMake project that finds the installed package.
file(WRITE "${WORK_DIR}/project/CMakeLists.txt" [=[
cmake_minimum_required(VERSION 3.25)
project(consumer CXX)
find_package(Quorvel 2 REQUIRED)
add_executable(consumer ../consumer.cpp)
target_link_libraries(consumer PRIVATE Quorvel::Quorvel_VCL)
]=])
execute_process(
  COMMAND ${CMAKE_COMMAND} -S "${WORK_DIR}/project" -B "${WORK_DIR}/project/build"
          "-DCMAKE_PREFIX_PATH=${prefix}" "-DCMAKE_CXX_COMPILER=${CXX}"
          "-DCMAKE_BUILD_RPATH=${libdir}"
  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "find_package(Quorvel) on the installed package failed: ${out}")
endif()
execute_process(COMMAND ${CMAKE_COMMAND} --build "${WORK_DIR}/project/build"
                RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "Building with the installed CMake package failed: ${out}")
endif()
execute_process(COMMAND "${WORK_DIR}/project/build/consumer" "${WORK_DIR}/consumer2.log"
                RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "The program built with the CMake package failed (${rc})")
endif()
file(REMOVE_RECURSE "${WORK_DIR}")
