// How the downloader ends: the statistics tool asked to submit, libcurl's global state
// released, then the exit. The window's closings and the product's start both end here.
#pragma once

// The submit and libcurl's clean-up, without the exit (the window went away, the process
// goes on). Any thread.
void submitAndReleaseCurl();
// The same, then the process ends with status 0. Any thread.
[[noreturn]] void endProcess();
