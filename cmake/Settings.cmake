# The downloader's settings: baked into a generated header, never read at run time.
set(LUMIDESK_DEMO_PORT 18517)
set(LUMIDESK_DOWNLOAD_HOST "127.0.0.1:${LUMIDESK_DEMO_PORT}" CACHE STRING "Host (and port) of the download server")
set(LUMIDESK_UPDATE_HOST "127.0.0.1:${LUMIDESK_DEMO_PORT}" CACHE STRING "Host (and port) of the update service")
set(LUMIDESK_UPDATE_SIGN "5f0c3a9e1b7d4c2a8e6f1d3b9a7c5e21" CACHE STRING "Sign value the update service expects")
set(LUMIDESK_FORUM_HOST "127.0.0.1:18518" CACHE STRING "Host of the help forum (https)")
set(LUMIDESK_PACKAGE_SIGNER "Corvane Demo Signing Authority" CACHE STRING "Expected signer of the installer package")
set(LUMIDESK_PACKAGE_MAX_BYTES "3221225472" CACHE STRING "Largest installer package accepted, in bytes (probe, transfer and package check)")
set(LUMIDESK_TOOL_DEADLINE_SECONDS "600" CACHE STRING "How long a tool run with administrator rights (the package installer above all) may take before it is stopped")
set(LUMIDESK_SYSTEM_ROOT "${CMAKE_BINARY_DIR}/demo/root" CACHE STRING "Where the product platform's system folders live; empty for the real root")

configure_file(${CMAKE_CURRENT_LIST_DIR}/LumideskSettings.h.in ${CMAKE_BINARY_DIR}/generated/LumideskSettings.h @ONLY)
