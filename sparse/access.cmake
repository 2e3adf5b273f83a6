# Bit access, searches, runs and text of the specialised types.
target_sources(bitslab PRIVATE
  ${CMAKE_CURRENT_SOURCE_DIR}/access_bits.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/access_search.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/access_ranges.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/access_text.cpp)
