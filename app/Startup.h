// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <string>
#include <vector>

// The program's entry function: names the application, creates the
// application object, relaunches once with "--disable-web-security" when the
// switch is missing, otherwise runs the start-up function and the event loop.
int shellEntry(int argc, char** argv);

// The start-up function: builds the declarative engine, publishes the
// managers, prepares the storage folders, registers the element types and
// loads qrc:/Main.qml. Returns 0 on success.
int startShell();

// Starts a copy of the running program with `arguments` (the first stands
// for the program and is replaced by its path; the rest pass byte for byte),
// in a session of its own, without waiting for it. False when it could not
// be started.
bool startDetachedCopy(const std::vector<std::string>& arguments);

// "--course=<folder|archive>": runs that course in place instead of the
// configured content, in the mode its path calls for (a SCORM package's
// folder is served like an archive, through a folder reader). The settings
// it overrides are read only later, by the bridge. Returns the exit code of
// a start that cannot go on (after reporting why), or 0.
int applyCourseArgument(const class QStringList& arguments);

// Whether the list holds "--disable-web-security" in any letter case.
bool hasWebSecuritySwitch(const class QStringList& arguments);

// Registers the documents' native element types: the barcode decoder
// "QZXing" and its video filter "QZXingFilter" (module "QZXing" 2.3), then
// "DesktopBridge" 1.0.
void registerElementTypes();
