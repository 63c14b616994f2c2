// Milestones for the statistics tool "WebStatistics" beside our executable. Each call
// starts the tool once and never waits for it; any thread.
#pragma once

// Records one event: the tool with "14" and the code.
void executeWebStatic(const char* code);
// Asks the tool to submit what it recorded: the tool with "13".
void submitWebStatic();
