/*
 * Forwards each WebMediator operation unchanged to the platform function of the same name. This
 * lets visit_web_page, which reaches the platform only through a WebMediator, get the system's own
 * behaviour here. No call adds checks, retries or conversions, so every result and failure comes
 * straight from the platform. The only state is the pending-events function given at construction.
 */
#include "http/web_mediator.h"

#include <utility>

namespace quelvor {

namespace pf = platform;

// When pending_events is empty, process_pending_events does nothing; the visit_web_page overload
// that builds its own mediator relies on that to run without event points.
SystemWebMediator::SystemWebMediator(std::function<void()> pending_events)
    : pending_events_(std::move(pending_events)) {}

// A false result makes visit_web_page report failure 700 before any handle is opened.
bool SystemWebMediator::WinHttpCheckPlatform() {
  return pf::WinHttpCheckPlatform();
}

// visit_web_page passes a NUL-terminated URL with length 0 and every component length set to
// kAskForPart, so the parts come back as pointers into that URL, valid only while it lives.
bool SystemWebMediator::WinHttpCrackUrl(const char16_t* url, std::uint32_t url_length,
                                        std::uint32_t flags, pf::WinHttpUrlComponents* components) {
  return pf::WinHttpCrackUrl(url, url_length, flags, components);
}

// With a proxy, visit_web_page passes "http=" before the proxy for plain requests and the bare
// proxy for secure ones.
pf::WinHttpHandle SystemWebMediator::WinHttpOpen(const char16_t* user_agent,
                                                 std::uint32_t access_type,
                                                 const char16_t* proxy_list,
                                                 const char16_t* proxy_bypass,
                                                 std::uint32_t flags) {
  return pf::WinHttpOpen(user_agent, access_type, proxy_list, proxy_bypass, flags);
}

pf::WinHttpHandle SystemWebMediator::WinHttpConnect(pf::WinHttpHandle session,
                                                    const char16_t* server_name,
                                                    std::uint16_t server_port,
                                                    std::uint32_t reserved) {
  return pf::WinHttpConnect(session, server_name, server_port, reserved);
}

pf::WinHttpHandle SystemWebMediator::WinHttpOpenRequest(
    pf::WinHttpHandle connection, const char16_t* verb, const char16_t* object_name,
    const char16_t* version, const char16_t* referrer, const char16_t* const* accept_types,
    std::uint32_t flags) {
  return pf::WinHttpOpenRequest(connection, verb, object_name, version, referrer, accept_types,
                                flags);
}

bool SystemWebMediator::WinHttpSetTimeouts(pf::WinHttpHandle handle, int resolve_timeout,
                                           int connect_timeout, int send_timeout,
                                           int receive_timeout) {
  return pf::WinHttpSetTimeouts(handle, resolve_timeout, connect_timeout, send_timeout,
                                receive_timeout);
}

// Called for the server and for the proxy, each only when both its user name and password are
// non-empty; false gives failure 707.
bool SystemWebMediator::WinHttpSetCredentials(pf::WinHttpHandle request, std::uint32_t auth_targets,
                                              std::uint32_t auth_scheme, const char16_t* user_name,
                                              const char16_t* password, void* auth_params) {
  return pf::WinHttpSetCredentials(request, auth_targets, auth_scheme, user_name, password,
                                   auth_params);
}

// buffer points at one uint32 value and buffer_length is its size.
bool SystemWebMediator::WinHttpSetOption(pf::WinHttpHandle handle, std::uint32_t option,
                                         const void* buffer, std::uint32_t buffer_length) {
  return pf::WinHttpSetOption(handle, option, buffer, buffer_length);
}

// length counts UTF-16 units without the terminating NUL; visit_web_page refuses texts of
// kWinHttpLengthToNul units or more before calling.
bool SystemWebMediator::WinHttpAddRequestHeaders(pf::WinHttpHandle request, const char16_t* headers,
                                                 std::uint32_t length, std::uint32_t modifiers) {
  return pf::WinHttpAddRequestHeaders(request, headers, length, modifiers);
}

// The post body goes as optional data with total_length equal to its length, so the whole body is
// sent in this one call.
bool SystemWebMediator::WinHttpSendRequest(pf::WinHttpHandle request, const char16_t* headers,
                                           std::uint32_t headers_length, const void* optional,
                                           std::uint32_t optional_length,
                                           std::uint32_t total_length, std::uintptr_t context) {
  return pf::WinHttpSendRequest(request, headers, headers_length, optional, optional_length,
                                total_length, context);
}

bool SystemWebMediator::WinHttpReceiveResponse(pf::WinHttpHandle request, void* reserved) {
  return pf::WinHttpReceiveResponse(request, reserved);
}

bool SystemWebMediator::WinHttpQueryDataAvailable(pf::WinHttpHandle request,
                                                  std::uint32_t* bytes_available) {
  return pf::WinHttpQueryDataAvailable(request, bytes_available);
}

bool SystemWebMediator::WinHttpReadData(pf::WinHttpHandle request, void* buffer,
                                        std::uint32_t bytes_to_read, std::uint32_t* bytes_read) {
  return pf::WinHttpReadData(request, buffer, bytes_to_read, bytes_read);
}

// With a null buffer the call fails and fills only buffer_length; read_raw_headers uses that as a
// size query before the real read.
bool SystemWebMediator::WinHttpQueryHeaders(pf::WinHttpHandle request, std::uint32_t info_level,
                                            const char16_t* name, void* buffer,
                                            std::uint32_t* buffer_length, std::uint32_t* index) {
  return pf::WinHttpQueryHeaders(request, info_level, name, buffer, buffer_length, index);
}

// OpenHandles calls this for request, connection and session in that order, skipping null handles.
bool SystemWebMediator::WinHttpCloseHandle(pf::WinHttpHandle handle) {
  return pf::WinHttpCloseHandle(handle);
}

pf::ObjectFactory& SystemWebMediator::objects() {
  return pf::system_objects();
}

// process_response calls this once per response header line and again before returning.
void SystemWebMediator::process_pending_events() {
  if (pending_events_) pending_events_();
}

}  // namespace quelvor
