# Set and range algebra of the specialised types.
target_sources(bitslab PRIVATE
  ${CMAKE_CURRENT_SOURCE_DIR}/algebra_frame.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/algebra_single.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/algebra_combine.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/algebra_subset.cpp)
