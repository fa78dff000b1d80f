// What a front end tells a user whose phone is on the bus but may not be
// opened: the udev rule that gives the logged-in user access is missing or
// not yet applied.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace tovren {

// File name of the udev rule that gives the logged-in user the phone.
inline constexpr char kUdevRuleName[] = "70-tovren-motorola-p2k.rules";

// The folders udev reads its rules from, in its order of precedence.
std::vector<std::string> UdevRuleDirs();

// The installed copy of the rule in one of ruleDirs, or empty.
std::string FindInstalledUdevRule(const std::vector<std::string>& ruleDirs = UdevRuleDirs());

// The message for a device node that may not be opened, with the commands to
// run: when the rule is installed (installedRule), only those that apply it;
// otherwise also the one that writes the rule, whose lines are ruleText's
// (comments and blank lines left out).
std::string AccessHintText(std::string_view node, std::string_view installedRule,
                           std::string_view ruleText);

// The rule as shipped, built into the program.
std::string_view BundledUdevRule();

}  // namespace tovren
