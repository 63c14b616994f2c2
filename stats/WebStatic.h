// Milestones for the statistics tool "WebStatistics" beside our executable. Each report
// starts the tool once, in the order the reports were made, and never waits for it; any
// thread.
#pragma once

// Records one event: the tool with "14" and the code.
void executeWebStatic(const char* code);
// Asks the tool to submit what it recorded: the tool with "13".
void submitWebStatic();
// Before the process ends, off the window's way: returns once every report made so far has
// been started (a tool still running before one of them is waited for, within its bound), or
// after at most twice that bound.
void awaitWebStaticStarted();
