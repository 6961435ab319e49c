# The copy commands against a real X clipboard, read back with xclip.
find_package(Python3 REQUIRED COMPONENTS Interpreter)
vorlane_x11_test(NAME clipboard_x11 COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_LIST_DIR}/clipboard_x11_test.py
  TIMEOUT 120)
