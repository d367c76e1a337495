# The Debian package (cpack -G DEB in a build folder): the programs, their private libraries, the manual
# page, the desktop entry and the icon under /usr, with the run-time dependencies worked out by dpkg-shlibdeps.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME xlimport)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "xlimport developers <xlimport@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Copy the rows of an Excel worksheet into a database table")
string(CONCAT CPACK_PACKAGE_DESCRIPTION
       "xlimport reads .xls and .xlsx workbooks and copies the rows of a worksheet into a table of an SQLite, "
       "MariaDB/MySQL, PostgreSQL, SQL Server or Oracle database, from the command line or a Qt window.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# libtabdata.so is found there through the programs' RPATH; the provider modules link it from there too.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${CMAKE_BINARY_DIR}/Source/Data)
# The ODBC drivers are chosen by the user; the SQLite command-line shell is not needed.
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "odbc-mariadb, odbc-postgresql, tdsodbc")
include(CPack)
