# The event history's list primitive is recorded by the settings tests.
target_link_options(${TEST_TARGET} PRIVATE -Wl,--wrap=_Z20event_record_in_listP18event_list_state_sjPvj)
