# The screen-capture tests that need an X server: the monitor source under the private Xvfb.
vorlane_x11_test(NAME capture_x11 COMMAND $<TARGET_FILE:capture_test> TIMEOUT 60)
