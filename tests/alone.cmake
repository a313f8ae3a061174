# SPDX-License-Identifier: MIT
# Read by ctest after the discovered tests: the test that times its stops by
# a run measured before runs alone, so that another test's load does not
# move them.
set_tests_properties(InProgress.EveryWayOutLeavesWholeSamplesOrWhatWasThere PROPERTIES RUN_SERIAL TRUE)
