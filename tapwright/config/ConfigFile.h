#pragma once
#include <functional>
#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "runrecord/AgentEnvironment.h"

namespace tapwright::ConfigFile {

// Finding and reading config.ini: KEY=VALUE lines in the line syntax both programs share
// (platform/ConfigLines.h); sections are ignored, a later key wins.

using Values = std::map<std::string, std::string>;

Values parse(std::string_view text);

// The parsed file; none when it is missing, not a regular file, unreadable or not UTF-8.
std::optional<Values> readConfigFile(const std::string& path);
// Why a file that exists at the path cannot be used ("Permission denied", "Is a directory",
// "not a regular file", "not UTF-8 text"); none when nothing is there or it can be read.
std::optional<std::string> unreadableReason(const std::string& path);
// ./config.ini, beside the executable, in its parent directory, in the home directory.
std::vector<std::string> defaultCandidates();

// The values tapwright runs with and where they came from.
struct Loaded {
    Values values;
    std::optional<std::string> file;    // the file the values were read from; none when none was usable
    std::vector<std::string> searched;  // the places tried, in order (only the named file with -c)
    bool named = false;                 // the file was named on the command line
};

// The values of `path` when one was named (with a warning on the console, and no values at all,
// when it cannot be read; a second line gives the reason when the file exists), otherwise of the
// first usable one of `candidates` (the default search), none merged with another.
Loaded loadWithSource(const std::optional<std::string>& path, std::ostream& console,
                      const std::vector<std::string>& candidates = defaultCandidates());
Values load(const std::optional<std::string>& path, std::ostream& console);

// The keys that the environment may also set, in place of the file's value: the phone to use and
// the adb server to reach it through, and the replay folder, so that a caller (basketeer with
// several phones) can choose them per run without a file of its own. An empty variable counts as set.
inline constexpr std::string_view kEnvironmentKeys[] = {runrecord::kDeviceEnvironment, runrecord::kAdbServerEnvironment,
                                                        runrecord::kReplayDirectoryEnvironment};
// Puts those of kEnvironmentKeys that `lookup` finds into `values`.
void applyEnvironment(Values& values, const std::function<const char*(const char*)>& lookup);
// The line after the missing-key error, without its newline: the file that was read, or every
// place that was searched (a relative place also as the folder it stood for), so that a user who
// ran the program from another folder sees where to put config.ini.
std::string sourceLine(const Loaded& loaded);

}  // namespace tapwright::ConfigFile
