# External libraries, all from Debian packages (see tools/deps.sh).
find_package(Threads REQUIRED)
find_package(PkgConfig REQUIRED)
find_package(GTest REQUIRED)
find_package(ICU REQUIRED COMPONENTS uc i18n data)
find_library(ZV_MD_LIB md REQUIRED)
find_library(ZV_PCRE_LIB pcre REQUIRED)
find_library(ZV_GMP_LIB gmp REQUIRED)
# Password hashes (yescrypt through crypt_r).
find_library(ZV_CRYPT_LIB crypt REQUIRED)
# Generators of the SQL layer: node records, grammars (tools/gen_*.py) and Bison.
find_package(Python3 REQUIRED COMPONENTS Interpreter)
find_package(BISON 3.8 REQUIRED)
