# The module's code below its interface as library targets, which the module,
# the unit tests and the fuzz targets link instead of compiling it again:
#   hello_core     src/common and src/workers: platform-independent C++ that
#                  calls the Win32 seam and node-addon-api
#   hello_standin  src/platform/standin, our Win32 subset for other hosts,
#                  compiled once (hello_standin_objects):
#                  static for the test programs; the modules load it as one
#                  shared object, hello_standin_shared (hello-standin.node)
#   hello_apps_core  src/workers/apps: the companion module's native side,
#                  over hello_core
#   hello_interface  what of src/interface both modules use: the JavaScript
#                  results and their builders, initLogger's destination and
#                  the bridge between the modules' Loggers
# Sources are listed, not globbed: a new file is added here. All are
# position-independent, to go into a shared module.
# Needs HELLO_REPO (the checkout) and HELLO_NODE_INCLUDES.
if(TARGET hello_core)
  return()
endif()

set(HELLO_CORE_SOURCES
    src/common/AppsFolder.cpp
    src/common/Disk.cpp
    src/common/ElevatedStart.cpp
    src/common/InstallerExit.cpp
    src/common/InstallerType.cpp
    src/common/Launch.cpp
    src/common/Logger.cpp
    src/common/Parsers.cpp
    src/common/Paths.cpp
    src/common/ProcessTree.cpp
    src/common/RegistryListing.cpp
    src/common/RegistryValue.cpp
    src/common/RegistryWatch.cpp
    src/common/Text.cpp
    src/common/Threads.cpp
    src/workers/BlurWorker.cpp
    src/workers/InstallAsyncWorker.cpp
    src/workers/AppListing.cpp
    src/workers/AppLookup.cpp
    src/workers/AppsFolderList.cpp
    src/workers/InventoryKeys.cpp
    src/workers/MachineIdentity.cpp
    src/workers/RequestRunner.cpp
    src/workers/StartApp.cpp
    src/workers/StartTarget.cpp
    src/workers/UninstallAsyncWorker.cpp
    src/workers/UninstallWait.cpp)
set(HELLO_STANDIN_SOURCES
    src/platform/standin/core.cpp
    src/platform/standin/environment.cpp
    src/platform/standin/event.cpp
    src/platform/standin/files.cpp
    src/platform/standin/handles.cpp
    src/platform/standin/key_listing.cpp
    src/platform/standin/notify.cpp
    src/platform/standin/process.cpp
    src/platform/standin/registry.cpp
    src/platform/standin/shell.cpp
    src/platform/standin/snapshot.cpp
    src/platform/standin/system.cpp
    src/platform/standin/text.cpp
    src/platform/standin/thread.cpp)
set(HELLO_APPS_CORE_SOURCES
    src/workers/apps/entries/AppEntry.cpp
    src/workers/apps/entries/EntryListing.cpp
    src/workers/apps/install/InstallCommand.cpp
    src/workers/apps/install/InstallEntries.cpp
    src/workers/apps/install/InstallFlow.cpp
    src/workers/apps/install/InstallQueue.cpp
    src/workers/apps/promises/CallPool.cpp
    src/workers/apps/promises/Caller.cpp
    src/workers/apps/watch/InventoryWatch.cpp
    src/workers/apps/watch/ListDelta.cpp)
set(HELLO_INTERFACE_SOURCES
    src/interface/inventory_results.cpp
    src/interface/LogBridge.cpp
    src/interface/LogDestination.cpp
    src/interface/ResultObject.cpp
    src/interface/SharedText.cpp)

# Warnings, and on GCC and clang hidden symbols: only a module's registration
# is ever exported.
function(hello_code_options target)
  if(MSVC)
    target_compile_options(${target} PRIVATE /W4 /EHsc /utf-8)
  else()
    target_compile_options(${target} PRIVATE -Wall -Wextra -fvisibility=hidden
                                             -fvisibility-inlines-hidden)
  endif()
  if(MINGW)
    # A section per function and datum, so that a module's link keeps only
    # what it reaches (node_module.cmake: --gc-sections).
    target_compile_options(${target} PRIVATE -ffunction-sections -fdata-sections)
  endif()
endfunction()

# hello_library(TARGET SOURCES <files below HELLO_REPO...> [LIBRARIES
# <targets...>]): one of the libraries, static and position-independent, with
# the code options and, on Windows, the static C runtime the modules link;
# the LIBRARIES are linked publicly, so what links it gets them too.
function(hello_library target)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "" "SOURCES;LIBRARIES")
  list(TRANSFORM arg_SOURCES PREPEND ${HELLO_REPO}/)
  add_library(${target} STATIC ${arg_SOURCES})
  set_target_properties(${target} PROPERTIES POSITION_INDEPENDENT_CODE ON)
  hello_code_options(${target})
  if(arg_LIBRARIES)
    target_link_libraries(${target} PUBLIC ${arg_LIBRARIES})
  endif()
  if(WIN32)
    # The module links the C runtime statically; so must everything in it.
    set_property(TARGET ${target} PROPERTY MSVC_RUNTIME_LIBRARY "MultiThreaded")
  endif()
endfunction()

if(WIN32)
  hello_library(hello_core SOURCES ${HELLO_CORE_SOURCES} LIBRARIES ole32 shell32 user32 uuid)
else()
  find_package(Threads REQUIRED)
  # Compiled once, for both copies: static for the test programs, and one
  # shared copy for both modules, beside them, as Windows has one advapi32 a
  # process: a listing one module read is the other's too. That one is named
  # .node so that what unpacks a package's .node files from an archive
  # unpacks it, and built only for what links it.
  list(TRANSFORM HELLO_STANDIN_SOURCES PREPEND ${HELLO_REPO}/ OUTPUT_VARIABLE standin_sources)
  add_library(hello_standin_objects OBJECT ${standin_sources})
  set_target_properties(hello_standin_objects PROPERTIES POSITION_INDEPENDENT_CODE ON)
  hello_code_options(hello_standin_objects)
  add_library(hello_standin STATIC $<TARGET_OBJECTS:hello_standin_objects>)
  target_link_libraries(hello_standin PUBLIC Threads::Threads)
  add_library(hello_standin_shared SHARED EXCLUDE_FROM_ALL $<TARGET_OBJECTS:hello_standin_objects>)
  set_target_properties(hello_standin_shared PROPERTIES OUTPUT_NAME hello-standin PREFIX ""
                                                        SUFFIX ".node")
  # Its calls to its own functions bind inside it.
  target_link_options(hello_standin_shared PRIVATE -Wl,-Bsymbolic -Wl,--no-undefined
                      -Wl,--version-script=${HELLO_REPO}/cmake/standin-exports.map)
  set_property(TARGET hello_standin_shared APPEND PROPERTY LINK_DEPENDS
                                                           ${HELLO_REPO}/cmake/standin-exports.map)
  target_link_libraries(hello_standin_shared PRIVATE Threads::Threads)
  # The copy each program links: the shared one for a target whose
  # HELLO_SHARED_STANDIN is set (the modules), else the static one.
  add_library(hello_platform INTERFACE)
  target_link_libraries(
    hello_platform
    INTERFACE $<IF:$<BOOL:$<TARGET_PROPERTY:HELLO_SHARED_STANDIN>>,hello_standin_shared,hello_standin>)
  hello_library(hello_core SOURCES ${HELLO_CORE_SOURCES} LIBRARIES hello_platform)
endif()
target_include_directories(hello_core PUBLIC ${HELLO_NODE_INCLUDES})
# A terminated worker's environment cannot take an exception: node-addon-api
# then drops it instead of aborting the process.
target_compile_definitions(hello_core PUBLIC NAPI_VERSION=8 NAPI_CPP_EXCEPTIONS
                                             NODE_ADDON_API_DISABLE_DEPRECATED
                                             NODE_API_SWALLOW_UNTHROWABLE_EXCEPTIONS)

hello_library(hello_apps_core SOURCES ${HELLO_APPS_CORE_SOURCES} LIBRARIES hello_core)
hello_library(hello_interface SOURCES ${HELLO_INTERFACE_SOURCES} LIBRARIES hello_core)
