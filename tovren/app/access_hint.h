// What the window tells a user whose phone is on the bus but may not be
// opened: the udev rule that gives the logged-in user access is missing or
// not yet applied.
#pragma once

#include <QString>
#include <QStringList>

#include "udev_access.h"

// The panel text while a Motorola device is present that cannot be opened.
inline constexpr char kNoAccessText[] = "No Access";

using tovren::kUdevRuleName;

// The folders udev reads its rules from, in its order of precedence.
QStringList UdevRuleDirs();

// The installed copy of the rule in one of ruleDirs, or empty.
QString FindInstalledUdevRule(const QStringList& ruleDirs = UdevRuleDirs());

// The message for a device node that may not be opened, with the commands to
// run: when the rule is installed (installedRule), only those that apply it;
// otherwise also the one that writes the rule, whose lines are ruleText's
// (comments and blank lines left out).
QString AccessHintText(const QString& node, const QString& installedRule, const QString& ruleText);

// The rule shipped inside the program.
QString BundledUdevRule();
