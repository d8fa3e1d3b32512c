# The Firebird client library (object API in firebird/Interface.h) and the
# allocator of libib_util that external functions must use for free_it results.
find_path(FIREBIRD_INCLUDE_DIR firebird/Interface.h REQUIRED)
find_library(FIREBIRD_CLIENT_LIBRARY NAMES fbclient REQUIRED)
find_library(FIREBIRD_IBUTIL_LIBRARY NAMES ib_util REQUIRED)

add_library(Firebird::client UNKNOWN IMPORTED)
set_target_properties(Firebird::client PROPERTIES
  IMPORTED_LOCATION "${FIREBIRD_CLIENT_LIBRARY}"
  INTERFACE_INCLUDE_DIRECTORIES "${FIREBIRD_INCLUDE_DIR}")

add_library(Firebird::ib_util UNKNOWN IMPORTED)
set_target_properties(Firebird::ib_util PROPERTIES
  IMPORTED_LOCATION "${FIREBIRD_IBUTIL_LIBRARY}"
  INTERFACE_INCLUDE_DIRECTORIES "${FIREBIRD_INCLUDE_DIR}")

# Folder of the packaged Firebird (plugins, intl, messages); the test bed and
# the install rule of the external-function library need it.
set(FIREBIRD_HOME "/usr/lib/${CMAKE_LIBRARY_ARCHITECTURE}/firebird/3.0"
    CACHE PATH "Folder of the installed Firebird 3 server")
