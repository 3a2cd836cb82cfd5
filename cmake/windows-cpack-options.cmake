# Read by cpack once for each generator: the zip unpacks into a folder of its own name, while the
# installer picks its own folder (NSIS refuses the top-level folder and says so on every run).
if(CPACK_GENERATOR STREQUAL "ZIP")
  set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
else()
  set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY OFF)
endif()
