// Single blocking HTTP(S) transfers of the plug-ins (libcurl's easy interface). The helpers only
// move bytes and report whether the transfer happened; callers read statuses and replies. Reply
// bodies are kept up to kMaxReplyBytes (ServiceLimits.h): a longer reply ends the transfer, which
// then counts as failed. Nothing here throws for transfer problems.
#pragma once

#include <cstddef>
#include <string>

namespace zenoth::module {

// Transfer sink: appends the bytes to the std::string at userData while the limit allows.
std::size_t write_callback(char* data, std::size_t size, std::size_t count, void* userData);

// GET with a 3000 ms limit. True when the transfer completed, whatever the HTTP status. timedOut
// is set when the limit ended it and never reset here.
bool execute_curl(const std::string& url, std::string& reply, bool& timedOut);
// GET with "Authorization: Bearer <token>" and a 20 s limit. False when the transfer failed
// (reply and status untouched); else true with the decimal HTTP status and the body. Without a
// transfer handle: true, status "0", empty reply.
bool execute_curl(const std::string& token, const std::string& url, std::string& reply, std::string& status);
// POST of a JSON body ("Content-Type: application/json"), 20 s; results as the bearer GET.
bool execute_post_curl(const std::string& body, const std::string& url, std::string& reply, std::string& status);
// A request without reply body (HEAD), 3000 ms; true when it completed.
bool isConnectionVersionServer(const std::string& url);

}  // namespace zenoth::module
