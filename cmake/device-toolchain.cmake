# The device builds' compiler: Debian's TRIPLET-g++ for the ABI that the
# cache variable WHOTOUCH_ABI names (its row of cmake/abis.txt), with its own C
# library and headers, never the host's, where it is a cross compiler. Linked
# statically, the result runs on any Linux kernel of that architecture,
# Android's included, with nothing beside it.
include(${CMAKE_CURRENT_LIST_DIR}/abi.cmake)
whotouch_abi(abi "${WHOTOUCH_ABI}" device)
if(NOT device_FOUND)
  message(FATAL_ERROR "WHOTOUCH_ABI is '${WHOTOUCH_ABI}', no ABI of cmake/abis.txt")
endif()
# Compiler checks read the ABI again.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES WHOTOUCH_ABI)

set(CMAKE_CXX_COMPILER ${device_triplet}-g++)
if(NOT device_uname STREQUAL CMAKE_HOST_SYSTEM_PROCESSOR)
  set(CMAKE_SYSTEM_NAME Linux)
  set(CMAKE_SYSTEM_PROCESSOR ${device_uname})
  set(CMAKE_FIND_ROOT_PATH /usr/${device_triplet})
  set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
  set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
  set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
  set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
endif()
