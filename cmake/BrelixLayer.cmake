# brelix_layer(<folder> [<lower layers>...])
# Builds every .cpp of <folder> and of its part subfolders into the static
# library brelix_<folder>. A folder without sources yet becomes an
# interface library, so the layer graph stays complete while the tree grows.
#
# brelix_layer_part(<folder>/<part> [<lower parts and layers>...])
# Declares a subfolder of a layer folder as one of its parts and what the
# part is built on: parts of the same folder listed before it, and layers
# below the folder's. Parts share their folder's library; the line is the
# include rule tests/rtl/LayeringTest.cpp checks (a part includes its own
# headers and those of what it is built on, followed through).
find_package(Threads REQUIRED)
function(brelix_layer name)
  file(GLOB _srcs CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/${name}/*.cpp ${CMAKE_SOURCE_DIR}/${name}/*/*.cpp)
  # The driver library's main routine belongs to the shared library itself.
  list(FILTER _srcs EXCLUDE REGEX "/DriverLibrary\\.cpp$")
  set(_target brelix_${name})
  if(_srcs)
    add_library(${_target} STATIC ${_srcs})
    target_include_directories(${_target} PUBLIC ${CMAKE_SOURCE_DIR})
    set(_deps)
    foreach(dep ${ARGN})
      list(APPEND _deps brelix_${dep})
    endforeach()
    target_link_libraries(${_target} PUBLIC ${_deps} Threads::Threads ${CMAKE_DL_LIBS})
  else()
    add_library(${_target} INTERFACE)
    target_include_directories(${_target} INTERFACE ${CMAKE_SOURCE_DIR})
    foreach(dep ${ARGN})
      target_link_libraries(${_target} INTERFACE brelix_${dep})
    endforeach()
  endif()
endfunction()
function(brelix_layer_part part)
  if(NOT IS_DIRECTORY ${CMAKE_SOURCE_DIR}/${part})
    message(FATAL_ERROR "brelix_layer_part: no folder ${part}")
  endif()
endfunction()
