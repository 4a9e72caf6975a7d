// A static initialiser that throws when asked, linked into test copies of the plug-in libraries
// (static_set_up_fault.cpp): the failed set-up of a library loading in a host.
#pragma once

namespace testsupport {

/** The environment variable that, set to "1" before the library loads, makes its initialiser throw
 *  std::bad_alloc, as an allocation that failed while a file-scope object was made. */
constexpr const char* kFailStaticSetUpVariable = "QV_TEST_FAIL_STATIC_SET_UP";

/** The environment variable that, set to a number N, makes each guarded step of the test plug-in's
 *  set-up (kiv::GuardStaticSetUp) throw std::bad_alloc the first N times it runs. */
constexpr const char* kFailGuardedStepsVariable = "QV_TEST_FAIL_GUARDED_STEPS";

}  // namespace testsupport
