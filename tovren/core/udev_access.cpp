/*
 * Looks for the installed udev rule and composes the advice for a user who may not open an
 * attached phone. The path found by FindInstalledUdevRule, or its empty result, fits the
 * installedRule argument of AccessHintText and selects the advice: apply the rule, or write it and
 * then apply it.
 */
#include "udev_access.h"

#include <filesystem>

#include "udev_rule.h"

namespace tovren {

std::vector<std::string> UdevRuleDirs() {
    return {"/etc/udev/rules.d", "/run/udev/rules.d", "/usr/lib/udev/rules.d", "/lib/udev/rules.d"};
}

std::string FindInstalledUdevRule(const std::vector<std::string>& ruleDirs) {
    for (const std::string& dir : ruleDirs) {
        const std::filesystem::path rule = std::filesystem::path(dir) / kUdevRuleName;
        // With an error code passed in, a missing or unreadable folder counts as holding no rule
        // and doesn't throw. The first match wins, so the order of ruleDirs matters.
        std::error_code error;
        if (std::filesystem::is_regular_file(rule, error)) return rule.string();
    }
    return {};
}

std::string_view BundledUdevRule() {
    return kBundledUdevRule;
}

std::string AccessHintText(std::string_view node, std::string_view installedRule,
                           std::string_view ruleText) {
    // Triggering both subsystems applies the rule to the phone's command
    // interface and to its modem port without a new plug-in.
    const std::string apply =
        "sudo udevadm control --reload-rules\n"
        "sudo udevadm trigger --subsystem-match=usb --subsystem-match=tty";
    std::string text = "A Motorola phone is attached (" + std::string(node) +
                       "), but this user may not open it.\n\n";
    if (!installedRule.empty()) {
        return text +
               "The udev rule that gives the logged-in user access to Motorola phones is "
               "installed (" +
               std::string(installedRule) +
               ") but does not apply to this phone yet. Apply it with these commands, or unplug "
               "the phone and plug it in again:\n\n" +
               apply;
    }
    // Each rule line goes into single quotes: the rule has none of its own.
    std::string write = "printf '%s\\n'";
    // The shell's printf repeats its format for each argument, so every quoted rule line comes out
    // on a line of its own. The last piece sets start to size + 1, which ends the loop.
    for (std::size_t start = 0; start <= ruleText.size();) {
        std::size_t end = ruleText.find('\n', start);
        if (end == std::string_view::npos) end = ruleText.size();
        std::string_view line = ruleText.substr(start, end - start);
        start = end + 1;
        while (!line.empty() && (line.front() == ' ' || line.front() == '\t'))
            line.remove_prefix(1);
        while (!line.empty() && (line.back() == ' ' || line.back() == '\t' || line.back() == '\r'))
            line.remove_suffix(1);
        // A single quote inside the line would end the shell's quoting early.
        if (line.empty() || line.front() == '#' || line.find('\'') != std::string_view::npos)
            continue;
        write += " '" + std::string(line) + "'";
    }
    // tee runs under sudo because a plain redirection would be opened by the user's own shell,
    // without root's rights.
    write += std::string(" | sudo tee /etc/udev/rules.d/") + kUdevRuleName + " >/dev/null";
    return text +
           "A udev rule gives the logged-in user access to Motorola phones. Install it with these "
           "commands; the phone is then found within a few seconds:\n\n" +
           write + "\n" + apply;
}

}  // namespace tovren
