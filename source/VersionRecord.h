// The version record beside the bundle, rewritten from the update service's reply.
#pragma once

#include <optional>
#include <string>

// Any thread; blocks for the reply. Nothing: no reply, or one that is not UTF-8 text.
std::optional<std::string> requestUpdateInfo(const std::string& address);
// The update query's address, with the service's host and sign value (never logged).
std::string updateQueryAddress();
// Any thread. The record's version fields rewritten from the reply; without a reply, or
// without a record, the file stays as it is.
void updateVersionRecord(const std::optional<std::string>& reply);
