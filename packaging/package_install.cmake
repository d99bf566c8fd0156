# Run by cpack as it stages the package, before the install rules: what only
# the package installs. The lintian override has no use outside it.
file(INSTALL "${CPACK_ZEM_LINTIAN_OVERRIDES}" DESTINATION "${CPACK_PACKAGING_INSTALL_PREFIX}/share/lintian/overrides"
     RENAME zem)
