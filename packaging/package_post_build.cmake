# Run by cpack once it has made the package: the Installed-Size counted from the
# files, whatever the build tree's file system.
foreach(package IN LISTS CPACK_PACKAGE_FILES)
  execute_process(COMMAND "${CPACK_ZEM_SET_INSTALLED_SIZE}" "${package}" COMMAND_ERROR_IS_FATAL ANY)
endforeach()
