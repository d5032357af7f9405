# brelix_layer(<folder> [<lower layers>...])
# Builds every .cpp of <folder> and of its subfolders (one level down) into
# the static library brelix_<folder>. A folder without sources yet becomes
# an interface library, so the layer graph stays complete while the tree
# grows.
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
