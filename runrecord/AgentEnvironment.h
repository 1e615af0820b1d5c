#pragma once

// What a program that starts tapwright may hand it in the child's environment, for that child
// only: the settings file stays as the user wrote it. tapwright reads these and no other variables.
namespace runrecord {

// The phone to use (a serial, as adb devices lists it) and the adb server to reach it through
// (HOST:PORT), in place of the settings file's values of the same names. Set but empty counts as set.
inline constexpr const char* kDeviceEnvironment = "PHONE_AGENT_DEVICE";
inline constexpr const char* kAdbServerEnvironment = "PHONE_AGENT_ADB_SERVER";
// The folder known steps are recorded in and replayed from, in place of the settings file's value.
inline constexpr const char* kReplayDirectoryEnvironment = "PHONE_AGENT_REPLAY_DIR";

// The job this run is one task of, as a JSON object (RunGroup, see RunRecord.h); kept in the trace.
inline constexpr const char* kGroupEnvironment = "PHONE_AGENT_TRACE_GROUP";

// Where tapwright leaves the run's result record when the run is over (RunResult.h), however it
// ended. Without it no record is written and nothing else changes.
inline constexpr const char* kResultFileEnvironment = "PHONE_AGENT_RESULT_FILE";

}  // namespace runrecord
