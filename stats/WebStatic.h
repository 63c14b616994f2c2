// Milestones for the statistics tool "WebStatistics" beside our executable. Each report
// starts the tool once and returns as soon as it has started, never waiting for it to
// end; any thread.
#pragma once

// Records one event: the tool with "14" and the code.
void executeWebStatic(const char* code);
// Asks the tool to submit what it recorded: the tool with "13".
void submitWebStatic();
