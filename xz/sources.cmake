# Decoder sources for the host projects (fuzz, bench), which include this file.
set(XZ_DECODER_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/crc32.cpp
  ${CMAKE_CURRENT_LIST_DIR}/arm_filter.cpp
  ${CMAKE_CURRENT_LIST_DIR}/lzma2.cpp
  ${CMAKE_CURRENT_LIST_DIR}/container.cpp)
